// Helpers of the face renderer's GL tests: the shared current context (render_test::GlTest), a
// plain framebuffer made with direct GL calls, read-back of a texture through such a framebuffer,
// and a scoped swap of one entry of the renderer's GL table.
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>
#include <vector>

#include "face/render/GlEntryTable.h"
#include "native/render/GlTestContext.h"

namespace face_render_test {

using render_test::GlTest;
using render_test::Rgba;

/// An RGBA texture of w x h behind its own framebuffer, made without the renderer's code.
struct PlainTarget {
    GLuint fbo = 0, tex = 0;
    int w = 0, h = 0;
    PlainTarget(int width, int height, const void* pixels = nullptr) : w(width), h(height) {
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    }
    ~PlainTarget() {
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &tex);
    }
    void bind() const {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, w, h);
    }
    void clear(float r, float g, float b, float a) const {
        bind();
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

inline GLint currentFramebuffer() {
    GLint b = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &b);
    return b;
}

struct Viewport {
    GLint v[4];
    bool operator==(const Viewport& o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && v[3] == o.v[3]; }
};
inline Viewport currentViewport() {
    Viewport vp{};
    glGetIntegerv(GL_VIEWPORT, vp.v);
    return vp;
}

/// Reads a w x h texture (bottom row first) by attaching it to a fresh framebuffer; the caller's
/// binding comes back. Empty when the texture cannot be attached.
inline std::vector<uint8_t> readTexture(GLuint tex, int w, int h) {
    const GLint previous = currentFramebuffer();
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    std::vector<uint8_t> px;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        px.resize(size_t(w) * size_t(h) * 4);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &fbo);
    return px;
}

/// Replaces one entry of the renderer's GL table for the scope.
template <typename Fn>
class SwapEntry {
public:
    SwapEntry(Fn& entry, Fn replacement) : entry_(entry), saved_(entry) { entry_ = replacement; }
    ~SwapEntry() { entry_ = saved_; }
    SwapEntry(const SwapEntry&) = delete;
    SwapEntry& operator=(const SwapEntry&) = delete;

private:
    Fn& entry_;
    Fn saved_;
};

/// Counts every call made through the renderer's GL table while it lives (each entry is wrapped
/// and still calls the platform's function). One counter at a time.
class CountGlCalls {
public:
    CountGlCalls() {
#define ZELKO_GL_WRAP(name)       \
    saved_##name = libZelkoRenderGLES::name; \
    libZelkoRenderGLES::name = &Wrap<&saved_##name, decltype(saved_##name)>::call;
        ZELKO_GL_ENTRIES(ZELKO_GL_WRAP)
#undef ZELKO_GL_WRAP
        calls() = 0;
    }
    ~CountGlCalls() {
#define ZELKO_GL_UNWRAP(name) libZelkoRenderGLES::name = saved_##name;
        ZELKO_GL_ENTRIES(ZELKO_GL_UNWRAP)
#undef ZELKO_GL_UNWRAP
    }
    CountGlCalls(const CountGlCalls&) = delete;
    CountGlCalls& operator=(const CountGlCalls&) = delete;

    long count() const { return calls(); }

private:
    static long& calls() {
        static long n = 0;
        return n;
    }
    template <auto* Saved, typename Fn>
    struct Wrap;
    template <auto* Saved, typename R, typename... A>
    struct Wrap<Saved, R (*)(A...)> {
        static R call(A... args) {
            ++calls();
            return (*Saved)(args...);
        }
    };
#define ZELKO_GL_SAVED(name) static inline decltype(&::name) saved_##name = nullptr;
    ZELKO_GL_ENTRIES(ZELKO_GL_SAVED)
#undef ZELKO_GL_SAVED
};

}  // namespace face_render_test
