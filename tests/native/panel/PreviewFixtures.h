// Test helpers of the preview and face-map suites: GIF sticker packages written at test time,
// flat camera textures and an off-screen frame to render into and read back.
#pragma once

#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../render/GlTestContext.h"
#include "../render/PngFiles.h"
#include "render/texture/RenderTarget.h"
#include "render/texture/TextureUpload.h"

namespace preview_test {

struct Frame {
    uint32_t rgb;      ///< 0xRRGGBB of the frame's picture
    double seconds;    ///< frame time
};

/// Placement values of a sticker package (relative to the face).
struct Placement {
    float w = 1, h = 1, a = 0, fx = 0, fy = 0, fw = 2;
};

/// Writes a GIF sticker package into `dir`: "config.json" and one flat 8x8 PNG per frame
/// ("f<N>.png", pictures numbered from 1).
inline void writeGifPackage(const std::filesystem::path& dir, const std::vector<Frame>& frames, double du,
                            const Placement& p = {}) {
    std::filesystem::create_directories(dir);
    std::string frameArry, sep;
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint32_t c = frames[i].rgb;
        ASSERT_TRUE(render_test::writeRgbaPng(dir / ("f" + std::to_string(i + 1) + ".png"), 8, 8,
                                              render_test::flatRgba(8, 8, uint8_t(c >> 16), uint8_t(c >> 8),
                                                                    uint8_t(c), 255)));
        frameArry += sep + "{\"time\": " + std::to_string(frames[i].seconds) + ", \"pic\": " + std::to_string(i + 1) + "}";
        sep = ", ";
    }
    std::ofstream out(dir / "config.json");
    out << "{\"n\": \"f\", \"du\": " << du << ", \"w\": " << p.w << ", \"h\": " << p.h << ", \"a\": " << p.a
        << ", \"fx\": " << p.fx << ", \"fy\": " << p.fy << ", \"fw\": " << p.fw << ", \"frameArry\": [" << frameArry
        << "], \"timeArry\": []}";
}

/// A width x height texture of one colour (0xRRGGBB); the caller deletes it.
inline GLuint flatTexture(int width, int height, uint32_t rgb) {
    const auto px = render_test::flatRgba(uint32_t(width), uint32_t(height), uint8_t(rgb >> 16), uint8_t(rgb >> 8),
                                          uint8_t(rgb), 255);
    return korva::render::createTexture(uint32_t(width), uint32_t(height), px.data());
}

/// An off-screen framebuffer the preview renders into, with its read-back.
class Screen {
public:
    Screen(int width, int height) : width_(width), height_(height) {
        target_.setClearColor(0);
        target_.init(uint32_t(width), uint32_t(height));
    }
    /// Binds the framebuffer, runs `draw`, reads every pixel back (bottom row first) and unbinds.
    template <class Draw>
    const std::vector<uint8_t>& frame(Draw&& draw) {
        target_.bind(true);
        glViewport(0, 0, width_, height_);
        draw();
        pixels_ = render_test::readAll(width_, height_);
        target_.unbind();
        return pixels_;
    }
    /// RGB of the last read-back at (x, y), y counted from the top of the picture.
    uint32_t rgbAt(int x, int yFromTop) const {
        const uint8_t* p = &pixels_[(size_t(height_ - 1 - yFromTop) * size_t(width_) + size_t(x)) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    korva::render::RenderTarget target_;
    std::vector<uint8_t> pixels_;
};

/// True when every channel of a and b differs by at most `tolerance`.
inline bool sameColour(uint32_t a, uint32_t b, int tolerance = 24) {
    for (int shift : {16, 8, 0}) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

/// Checks that the picture is `inside` within the rectangle centred at (cx, cy) of size (w, h)
/// (normalised, y down) and `outside` elsewhere, sampling a grid and skipping a margin of
/// `margin` pixels along the edges. Returns the number of mismatching samples.
inline int rectangleMismatches(const Screen& s, float cx, float cy, float w, float h, uint32_t inside,
                               uint32_t outside, int margin = 4) {
    const float x0 = (cx - w / 2) * float(s.width()), x1 = (cx + w / 2) * float(s.width());
    const float y0 = (cy - h / 2) * float(s.height()), y1 = (cy + h / 2) * float(s.height());
    int bad = 0;
    for (int y = 1; y < s.height(); y += 7)
        for (int x = 1; x < s.width(); x += 7) {
            const float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
            const bool in = fx > x0 + float(margin) && fx < x1 - float(margin) && fy > y0 + float(margin) &&
                            fy < y1 - float(margin);
            const bool out = fx < x0 - float(margin) || fx > x1 + float(margin) || fy < y0 - float(margin) ||
                             fy > y1 + float(margin);
            if (in && !sameColour(s.rgbAt(x, y), inside)) ++bad;
            if (out && !sameColour(s.rgbAt(x, y), outside)) ++bad;
        }
    return bad;
}

struct PlacementCase {
    const char* name;
    std::vector<float> points;
    float aspect = 1;  // texture and display
    Placement package{};
    bool hidden = false;
    float x = 0, y = 0, w = 0, h = 0, rotate = 0;
};

// Placement of a sticker (identity camera transform, w = h, a 0, fx = fy = 0, fw 2 unless the
// case says otherwise) by the preview and by the face map.
inline const PlacementCase kPlacements[] = {
    {"level eyes", {0.4f, 0.6f, 0.6f, 0.6f, 0.5f, 0.4f}, 1, {}, false, 0.5f, 0.4f, 0.2f, 0.2f, 0},
    {"eyes exchanged", {0.6f, 0.6f, 0.4f, 0.6f, 0.5f, 0.4f}, 1, {}, false, 0.5f, 0.4f, 0.2f, 0.2f, 0},
    {"turned face", {0.4f, 0.6f, 0.6f, 0.4f, 0.4f, 0.4f}, 1, {}, false, 0.5f, 0.5f, 0.28284f, 0.28284f,
     -3.1415927f / 4},
    {"offset, half height", {0.4f, 0.6f, 0.6f, 0.6f, 0.5f, 0.4f}, 1, {2, 1, 0, 0.5f, -0.5f, 2}, false, 0.55f, 0.5f,
     0.2f, 0.1f, 0},
    {"aspect 0.5", {0.4f, 0.6f, 0.6f, 0.6f, 0.5f, 0.4f}, 0.5f, {}, false, 0.5f, 0.4f, 0.2f, 0.1f, 0},
    {"more than six floats", {0.4f, 0.6f, 0.6f, 0.6f, 0.5f, 0.4f, 0.9f, 0.9f, 0.1f, 0.1f, 0.3f, 0.3f}, 1, {}, false,
     0.5f, 0.4f, 0.2f, 0.2f, 0},
    {"outside the display", {1.4f, 0.6f, 1.6f, 0.6f, 1.5f, 0.4f}, 1, {}, true},
};

}  // namespace preview_test
