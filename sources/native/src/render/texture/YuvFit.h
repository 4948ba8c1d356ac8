// korva::render::YuvFit: scales an I420 picture into a box of an I420 picture with OpenGL ES,
// plane by plane, without going through RGB.
//
// Each plane is uploaded as a one-channel texture and drawn at its own resolution into one RGBA
// target of width x (height + chroma height): luma into the red channel of the upper rows, U and
// V into the red and green channels of the chroma rows below; one read-back gives all three
// planes. Code values, range and matrix are the source's, untouched. Each output sample is the
// mean of an n x n grid of bilinear taps spread over its footprint in the source (n = the
// scale's ceiling, at most 8), which is the box filter for whole-number ratios; at 1:1 it is the
// source sample itself, so a picture that is only placed comes out unchanged. Outside the box the
// picture holds the fill colour's code values.
//
// Threading: every member function makes GL calls and runs on the thread whose current context
// made the object, inside a GlWorkGuard; the destructor too (it deletes the GL objects).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace korva::render {

class ShaderProgram;

class YuvFit {
public:
    /// An I420 picture: three planes and their row strides.
    struct Planes {
        const uint8_t* data[3];
        int stride[3];
    };
    struct OutPlanes {
        uint8_t* data[3];
        int stride[3];
    };
    /// Where the source goes in the output: luma offsets and size, all even.
    struct Box {
        int x, y, width, height;
    };

    YuvFit();
    ~YuvFit();
    YuvFit(const YuvFit&) = delete;
    YuvFit& operator=(const YuvFit&) = delete;

    /// Draws the sw x sh source into `box` of the ow x oh output, filled elsewhere with `fill`
    /// (Y, U, V), and reads the three planes back into `dst`. False when a GL object cannot be
    /// made or the program does not link (the reason is logged).
    bool draw(const Planes& src, int sw, int sh, int ow, int oh, const Box& box, const uint8_t fill[3],
              const OutPlanes& dst);

private:
    /// The program of tx x ty taps, made on first use; null when it does not link (logged).
    ShaderProgram* program(int tx, int ty);
    bool prepare(int sw, int sh, int ow, int oh);
    void upload(int unit, const uint8_t* data, int stride, int width, int height);
    bool pass(int unitA, int unitB, int sw, int sh, int x, int y, int w, int h);

    std::map<int, std::unique_ptr<ShaderProgram>> programs_;  ///< by tap counts
    uint32_t textures_[3] = {0, 0, 0};
    int textureW_[3] = {0, 0, 0}, textureH_[3] = {0, 0, 0};
    uint32_t framebuffer_ = 0;
    uint32_t target_ = 0;
    int targetW_ = 0, targetH_ = 0;
    std::vector<uint8_t> packed_;    ///< a plane's rows without their padding, for the upload
    std::vector<uint8_t> readBack_;  ///< the target's RGBA pixels
};

}  // namespace korva::render
