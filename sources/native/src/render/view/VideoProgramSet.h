// korva::render::VideoProgramSet: the program that draws a video texture of a given image format
// with a view's mesh, its texture matrix and its projection.
//
// The named programs of the shader cache serve 1 and 4 ("pRGBAnormal"), 5 ("pI420"), 7
// ("pI420sp"), 8 ("pJ420"), 9 ("pJ420sp") and 12 ("pJ444"). The byte orders the named programs
// read the wrong way round get a private program with the same vertex stage: 0 (BGR) and 3 (BGRA)
// exchange red and blue, 6 (NV21, V before U) reads its chroma plane the other way round. Other
// formats have no program.
//
// Threading: the thread that owns the GL context; the private program belongs to the set and is
// deleted with it (on that thread).
#pragma once

#include <cstdint>
#include <memory>

namespace korva::render {

class ShaderProgram;

class VideoProgramSet {
public:
    VideoProgramSet();
    ~VideoProgramSet();
    VideoProgramSet(const VideoProgramSet&) = delete;
    VideoProgramSet& operator=(const VideoProgramSet&) = delete;

    /// The program for `format`, built on first use; nullptr when no program draws the format.
    ShaderProgram* get(int32_t format);

    /// True when some program draws `format`.
    static bool supports(int32_t format);
    /// The shader-cache name for `format`, or nullptr when the set uses a private program or
    /// none.
    static const char* cacheName(int32_t format);

private:
    std::unique_ptr<ShaderProgram> own_;
    int32_t ownFormat_ = -1;
};

}  // namespace korva::render
