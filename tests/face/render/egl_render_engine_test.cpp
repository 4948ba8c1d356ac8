// The render engine and its frame pass on real frames: read-backs of the output texture are
// compared with values computed on the CPU from the frame bytes (the conversion formula evaluated
// independently), at positions where the GPU's bilinear sampling meets equal neighbours, so the
// comparison is exact up to rounding.
//
// Orientation: the quad's texture coordinates turn the frame a quarter one way and the frame
// matrix turns it back, so with camera id 1 the frame's first row lands on the target's bottom row
// (GL row 0) and target pixel (X, Y) shows frame pixel (X / 2, Y / 2).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "FaceRenderTestSupport.h"
#include "face/render/EglRenderEngine.h"

namespace {
namespace egl_render_engine_tests {

namespace zr = libZelkoRenderGLES;
using namespace face_render_test;

class RenderEngine : public GlTest {};

/// An NV12 (or NV21) frame in one exactly sized block: luma, then interleaved chroma.
struct Frame {
    int w, h;
    std::vector<uint8_t> bytes;
    Frame(int width, int height) : w(width), h(height), bytes(size_t(width) * height * 3 / 2, 128) {}
    uint8_t* y() { return bytes.data(); }
    uint8_t* uv() { return bytes.data() + size_t(w) * h; }
    uint8_t& luma(int x, int row) { return bytes[size_t(row) * w + x]; }
    uint8_t* pair(int cx, int crow) { return uv() + size_t(crow) * w + 2 * cx; }
    zr::RenderParam param(int uvOrder = 1) {
        zr::RenderParam p;
        p.y = y();
        p.uv = uv();
        p.width = w;
        p.height = h;
        p.uvOrder = uvOrder;
        return p;
    }
};

/// Luma stepped per 2 x 2 block (a ramp in block units, both directions), chroma 128.
int blockLuma(int bx, int by) { return 16 + (bx * 7 + by * 3) % 224; }
Frame greyRamp(int w, int h) {
    Frame f(w, h);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) f.luma(x, row) = uint8_t(blockLuma(x / 2, row / 2));
    return f;
}

Frame uniformFrame(int w, int h, uint8_t y) {
    Frame f(w, h);
    std::fill(f.bytes.begin(), f.bytes.begin() + size_t(w) * h, y);
    return f;
}

Rgba at(const std::vector<uint8_t>& px, int w, int x, int y) {
    const uint8_t* p = &px[(size_t(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void expectGrey(const Rgba& got, int expected, const char* where) {
    EXPECT_NEAR(got[0], expected, 1) << where;
    EXPECT_NEAR(got[1], expected, 1) << where;
    EXPECT_NEAR(got[2], expected, 1) << where;
    EXPECT_EQ(got[3], 255) << where;
}

/// The conversion of the frame pass evaluated on the CPU (full-range luma, chroma centred at 0.5).
Rgba cpuRgb(int y, int u, int v) {
    const double Y = y / 255.0, U = u / 255.0 - 0.5, V = v / 255.0 - 0.5;
    auto to8 = [](double c) { return uint8_t(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); };
    return {to8(Y + 1.402 * V), to8(Y - 0.34414 * U - 0.71414 * V), to8(Y + 1.772 * U), 255};
}

TEST_F(RenderEngine, GreyFrameFillsADoubleSizeTextureWithItsLuma) {
    // 66 is not a multiple of 4: rows must be read tightly packed.
    const struct {
        int w, h;
    } sizes[] = {{640, 480}, {66, 50}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h);
        PlainTarget caller(8, 8);
        caller.bind();
        glViewport(1, 1, 5, 5);
        Frame frame = greyRamp(s.w, s.h);
        zr::CEglRenderEngine engine;
        EXPECT_EQ(engine.getFboTextureId(), 0u);
        zr::RenderParam p = frame.param();
        engine.drawFrame(p, nullptr, 0);

        EXPECT_EQ(currentFramebuffer(), static_cast<GLint>(caller.fbo));
        EXPECT_TRUE(currentViewport() == (Viewport{{1, 1, 5, 5}}));
        const GLuint tex = engine.getFboTextureId();
        ASSERT_NE(tex, 0u);
        EXPECT_EQ(engine.outputWidth(), 2 * s.w);
        EXPECT_EQ(engine.outputHeight(), 2 * s.h);
        const auto px = readTexture(tex, 2 * s.w, 2 * s.h);
        ASSERT_FALSE(px.empty());
        // Target (4k + 1, 4j + 1) samples between frame pixels 2k and 2k + 1 (same block k).
        const int kMax = (2 * s.w - 2) / 4, jMax = (2 * s.h - 2) / 4;
        for (int j = 0; j <= jMax; j += std::max(1, jMax / 7))
            for (int k = 0; k <= kMax; k += std::max(1, kMax / 9)) expectGrey(at(px, 2 * s.w, 4 * k + 1, 4 * j + 1), blockLuma(k, j), "grid");
        expectGrey(at(px, 2 * s.w, 4 * kMax + 1, 4 * jMax + 1), blockLuma(kMax, jMax), "far corner");
    }
}

TEST_F(RenderEngine, Nv21WithOrderZeroMatchesTheSameFrameAsNv12) {
    Frame nv12(64, 48);
    std::mt19937 rng(7);
    for (auto& b : nv12.bytes) b = uint8_t(rng());
    Frame nv21 = nv12;
    for (size_t i = size_t(nv21.w) * nv21.h; i < nv21.bytes.size(); i += 2) std::swap(nv21.bytes[i], nv21.bytes[i + 1]);

    std::vector<uint8_t> results[2];
    int order = 1;
    for (Frame* f : {&nv12, &nv21}) {
        zr::CEglRenderEngine engine;
        zr::RenderParam p = f->param(order);
        engine.drawFrame(p, nullptr, 0);
        results[order] = readTexture(engine.getFboTextureId(), 128, 96);
        ASSERT_FALSE(results[order].empty());
        order = 0;
    }
    EXPECT_TRUE(results[0] == results[1]);
    // And the chroma was not ignored: the frame is not grey.
    int coloured = 0;
    for (size_t i = 0; i < results[1].size(); i += 4) coloured += results[1][i] != results[1][i + 2];
    EXPECT_GT(coloured, 1000);
}

TEST_F(RenderEngine, ColouredFrameMatchesTheConversionOnTheCpu) {
    // 16 x 16 blocks of one luma and one chroma pair each: block centres sample equal neighbours.
    constexpr int W = 64, H = 48;
    Frame f(W, H);
    auto lumaOf = [](int bx, int by) { return 40 + 45 * bx + 25 * by; };
    auto uOf = [](int bx, int by) { return 30 + 60 * bx - 10 * by; };
    auto vOf = [](int bx, int by) { return 220 - 50 * bx + 15 * by; };
    for (int row = 0; row < H; ++row)
        for (int x = 0; x < W; ++x) f.luma(x, row) = uint8_t(lumaOf(x / 16, row / 16));
    for (int crow = 0; crow < H / 2; ++crow)
        for (int cx = 0; cx < W / 2; ++cx) {
            f.pair(cx, crow)[0] = uint8_t(uOf(cx / 8, crow / 8));
            f.pair(cx, crow)[1] = uint8_t(vOf(cx / 8, crow / 8));
        }
    zr::CEglRenderEngine engine;
    zr::RenderParam p = f.param(1);
    engine.drawFrame(p, nullptr, 0);
    const auto px = readTexture(engine.getFboTextureId(), 2 * W, 2 * H);
    ASSERT_FALSE(px.empty());
    for (int by = 0; by < H / 16; ++by)
        for (int bx = 0; bx < W / 16; ++bx) {
            const Rgba expected = cpuRgb(lumaOf(bx, by), uOf(bx, by), vOf(bx, by));
            const Rgba got = at(px, 2 * W, 32 * bx + 16, 32 * by + 16);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], expected[c], 2) << "block " << bx << "," << by << " channel " << c;
        }
}

TEST_F(RenderEngine, UnusableFramesAndUnknownTypesDrawNothing) {
    Frame good = greyRamp(64, 48);
    struct Case {
        const char* what;
        int w, h;
        bool noY, noUv;
        int type;
    } cases[] = {
        {"empty", 0, 0, false, false, 2},      {"zero height", 64, 0, false, false, 2},
        {"odd width", 63, 48, false, false, 2}, {"odd height", 64, 47, false, false, 2},
        {"no luma", 64, 48, true, false, 2},   {"no chroma", 64, 48, false, true, 2},
        {"unknown type", 64, 48, false, false, 5}, {"negative type", 64, 48, false, false, -1},
    };
    PlainTarget caller(16, 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        caller.clear(0, 1, 0, 1);
        zr::CEglRenderEngine engine;
        engine.SetRenderType(static_cast<zr::RenderType>(c.type));
        zr::RenderParam p = good.param();
        p.width = c.w;
        p.height = c.h;
        if (c.noY) p.y = nullptr;
        if (c.noUv) p.uv = nullptr;
        engine.drawFrame(p, nullptr, 0);
        EXPECT_FALSE(engine.isInitialized());
        EXPECT_EQ(engine.getFboTextureId(), 0u);
        EXPECT_EQ(currentFramebuffer(), static_cast<GLint>(caller.fbo));
        EXPECT_EQ(render_test::pixelAt(3, 3), (Rgba{0, 255, 0, 255})) << "the caller's framebuffer is untouched";
    }
}

TEST_F(RenderEngine, PresentingTypesNeedAWindowAndTypeOneDrawsStraightIntoTheCaller) {
    Frame frame = greyRamp(64, 48);
    PlainTarget window(128, 96);

    // Type 1 without a window: set up, nothing drawn.
    window.clear(0, 1, 0, 1);
    zr::CEglRenderEngine typeOne;
    typeOne.SetRenderType(zr::kRenderPresentOnly);
    zr::RenderParam p = frame.param();
    typeOne.drawFrame(p, nullptr, 0);
    EXPECT_TRUE(typeOne.isInitialized());
    EXPECT_EQ(render_test::pixelAt(40, 40), (Rgba{0, 255, 0, 255}));

    // With a window: the frame pass lands in the bound framebuffer; no output texture exists.
    EXPECT_TRUE(typeOne.SetParam(128, 96, 0x1234));
    EXPECT_EQ(typeOne.windowInfo().windowHandle, 0x1234u);
    EXPECT_EQ(typeOne.windowInfo().windowWidth, 128);
    typeOne.drawFrame(p, nullptr, 0);
    EXPECT_EQ(typeOne.getFboTextureId(), 0u);
    EXPECT_EQ(currentFramebuffer(), static_cast<GLint>(window.fbo));
    auto px = render_test::readAll(128, 96);
    for (int j : {0, 5, 11})
        for (int k : {0, 9, 15}) expectGrey(at(px, 128, 4 * k + 1, 4 * j + 1), blockLuma(k, j), "type 1");

    // Type 0: drawn into the output texture and presented at the window size, first row on top.
    window.clear(0, 1, 0, 1);
    zr::CEglRenderEngine typeZero;
    typeZero.SetRenderType(zr::kRenderToFboAndPresent);
    typeZero.SetParam(128, 96, 1);
    typeZero.drawFrame(p, nullptr, 0);
    ASSERT_NE(typeZero.getFboTextureId(), 0u);
    px = render_test::readAll(128, 96);
    for (int j : {0, 5, 11})
        for (int k : {0, 9, 15}) expectGrey(at(px, 128, 4 * k + 1, 95 - (4 * j + 1)), blockLuma(k, j), "type 0");
}

TEST_F(RenderEngine, LaterFramesOfAnotherSizeFillTheFirstFramesTarget) {
    zr::CEglRenderEngine engine;
    Frame first = greyRamp(64, 48);
    zr::RenderParam p = first.param();
    engine.drawFrame(p, nullptr, 0);
    const GLuint tex = engine.getFboTextureId();
    ASSERT_NE(tex, 0u);
    const struct {
        int w, h;
        uint8_t y;
    } later[] = {{32, 24, 200}, {96, 72, 90}, {6, 2, 150}};
    for (const auto& l : later) {
        SCOPED_TRACE(::testing::Message() << l.w << "x" << l.h);
        Frame f = uniformFrame(l.w, l.h, l.y);
        zr::RenderParam q = f.param();
        engine.drawFrame(q, nullptr, 0);
        EXPECT_EQ(engine.getFboTextureId(), tex);
        EXPECT_EQ(engine.outputWidth(), 128);
        const auto px = readTexture(tex, 128, 96);
        ASSERT_FALSE(px.empty());
        for (auto [x, y] : {std::pair{0, 0}, std::pair{127, 95}, std::pair{64, 48}, std::pair{5, 90}})
            expectGrey(at(px, 128, x, y), l.y, "whole target");
    }
}

TEST_F(RenderEngine, CameraOtherThanOneFlipsVertically) {
    Frame frame = greyRamp(64, 48);
    zr::CEglRenderEngine engine;
    engine.SetCameraID(0);
    zr::RenderParam p = frame.param();
    engine.drawFrame(p, nullptr, 0);
    const auto px = readTexture(engine.getFboTextureId(), 128, 96);
    ASSERT_FALSE(px.empty());
    for (int j : {0, 4, 11})
        for (int k : {0, 7, 15}) expectGrey(at(px, 128, 4 * k + 1, 95 - (4 * j + 1)), blockLuma(k, j), "flipped");
}

TEST_F(RenderEngine, WhiteningAndSmoothingFollowTheirMasks) {
    constexpr int W = 64, H = 48;
    Frame frame = uniformFrame(W, H, 100);

    // Whitening: the left half of the mask is full, the right half empty; the table inverts.
    uint8_t mask[2] = {255, 0};
    zr::RenderParam p = frame.param();
    p.whitenEnabled = true;
    p.whitenMask = mask;
    p.whitenMaskWidth = 2;
    p.whitenMaskHeight = 1;
    for (int i = 0; i < 256; ++i) p.whitenTable[i] = uint8_t(255 - i);
    {
        zr::CEglRenderEngine engine;
        engine.drawFrame(p, nullptr, 0);
        const auto px = readTexture(engine.getFboTextureId(), 2 * W, 2 * H);
        ASSERT_FALSE(px.empty());
        expectGrey(at(px, 2 * W, 4, 40), 155, "full mask: table value");
        expectGrey(at(px, 2 * W, 2 * W - 4, 40), 100, "empty mask: unchanged");
    }

    // Smoothing: a flat bilateral image pulls the luma towards it by 0.815686 x rate; a striped
    // one (strong gradient everywhere) leaves it alone.
    std::vector<uint8_t> flat(size_t(W) * H, 200), striped(size_t(W) * H);
    for (int row = 0; row < H; ++row)
        for (int x = 0; x < W; ++x) striped[size_t(row) * W + x] = (x / 2) % 2 ? 255 : 0;
    std::vector<uint8_t> fullMask(size_t(W) * H, 255);
    uint8_t skin[1] = {255};
    const struct {
        const char* what;
        std::vector<uint8_t>* bilateral;
        double expected;
    } cases[] = {{"flat", &flat, (1 - 0.815686) * 100 + 0.815686 * 200}, {"striped", &striped, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zr::RenderParam q = frame.param();
        q.buffingEnabled = true;
        q.bilateral = c.bilateral->data();
        q.bilateralWidth = W;
        q.bilateralHeight = H;
        q.buffingMask = fullMask.data();
        q.buffingMaskWidth = W;
        q.buffingMaskHeight = H;
        q.skinModelTable = skin;
        q.skinModelWidth = q.skinModelHeight = 1;
        q.buffingRate = 1.0f;
        zr::CEglRenderEngine engine;
        engine.drawFrame(q, nullptr, 0);
        const auto px = readTexture(engine.getFboTextureId(), 2 * W, 2 * H);
        ASSERT_FALSE(px.empty());
        expectGrey(at(px, 2 * W, W + 1, H + 1), int(std::lround(c.expected)), "centre");
    }
}

void GL_APIENTRY compileNothing(GLuint) {}  // leaves every shader uncompiled

TEST_F(RenderEngine, AProgramThatDoesNotBuildDrawsNothingButTheClear) {
    Frame frame = greyRamp(64, 48);
    zr::CEglRenderEngine engine;
    zr::RenderParam p = frame.param();
    {
        SwapEntry<decltype(zr::glCompileShader)> broken(zr::glCompileShader, &compileNothing);
        engine.drawFrame(p, nullptr, 0);
    }
    engine.drawFrame(p, nullptr, 0);  // the failed program stays failed: still nothing drawn
    const auto px = readTexture(engine.getFboTextureId(), 128, 96);
    ASSERT_FALSE(px.empty());
    for (auto [x, y] : {std::pair{0, 0}, std::pair{64, 48}, std::pair{127, 95}})
        EXPECT_EQ(at(px, 128, x, y), (Rgba{255, 0, 0, 255})) << "the frame pass's clear colour only";
}

TEST_F(RenderEngine, ExtraMeshesDrawOverTheFrameAndMayChangeTheirVertexCount) {
    Frame frame = greyRamp(64, 48);
    zr::CEglRenderEngine engine;
    // Mesh A covers the whole target and samples frame pixel (0, 0) everywhere; mesh B is empty.
    float bigTriangle[6] = {-1, -1, 3, -1, -1, 3};
    float twoBig[12] = {-1, -1, 3, -1, -1, 3, -1, -1, 3, -1, -1, 3};
    float corner[12] = {0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f};
    const struct {
        float* vertices;
        int count;
    } meshes[] = {{bigTriangle, 3}, {twoBig, 6}, {bigTriangle, 3}};
    for (const auto& m : meshes) {
        SCOPED_TRACE(m.count);
        zr::RenderParam p = frame.param();
        p.meshAEnabled = true;
        p.meshAVertices = m.vertices;
        p.meshATexcoords = corner;
        p.meshACount = m.count;
        engine.drawFrame(p, nullptr, 0);
        const auto px = readTexture(engine.getFboTextureId(), 128, 96);
        ASSERT_FALSE(px.empty());
        for (auto [x, y] : {std::pair{0, 0}, std::pair{64, 48}, std::pair{127, 95}})
            expectGrey(at(px, 128, x, y), blockLuma(0, 0), "mesh colour");
    }
}

}  // namespace egl_render_engine_tests
}  // namespace
