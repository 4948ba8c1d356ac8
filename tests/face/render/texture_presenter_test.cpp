// The texture presenter: orientation of a presented texture, the caller's viewport, and the shadow
// blend against a frame texture read back pixel by pixel.
#include <gtest/gtest.h>

#include <vector>

#include "FaceRenderTestSupport.h"
#include "face/render/RenderTextureID.h"

namespace {
namespace texture_presenter_tests {

namespace zr = libZelkoRenderGLES;
using namespace face_render_test;

class TexturePresenter : public GlTest {};

// Opaque test image, row 0 first: red rises from 0 to 255 along x and green along y, so a flip or
// shift shows up. Both sizes must be at least 2 because of the divisions by w - 1 and h - 1.
std::vector<uint8_t> pattern(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            p[2] = uint8_t((x * 7 + y * 13) & 0xff);
            p[3] = 255;
        }
    return px;
}

TEST_F(TexturePresenter, RenderPutsTheFirstRowOnTopAndKeepsTheCallersViewport) {
    // 2 x 2 texture: row 0 red, green; row 1 blue, white.
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    PlainTarget source(2, 2, texels);
    PlainTarget screen(640, 480);
    screen.clear(0, 0, 0, 1);
    // A small viewport unlike the presenter's own. If the draw used it, the probes at x = 630
    // would still be black; if the draw left its own behind, the check after Render would fail.
    glViewport(3, 4, 50, 60);

    zr::CRenderTextureID presenter;
    ASSERT_TRUE(presenter.InitMemory(0, 0, 0, 0));  // no size: the default 640 x 480 stays
    ASSERT_NE(presenter.presentGlslProgram().programId, 0u);
    ASSERT_TRUE(presenter.Render(static_cast<int>(source.tex)));
    EXPECT_TRUE(currentViewport() == (Viewport{{3, 4, 50, 60}}));

    // Uploaded row 0 sits at v = 0, which a plain copy would show at the bottom, so red at y = 470
    // proves the vertical flip. The probes stay away from the middle, where neighbouring texels
    // meet.
    struct Probe {
        int x, y;  // GL window coordinates, origin bottom left
        Rgba expected;
    } probes[] = {
        {10, 470, {255, 0, 0, 255}},   // top left: row 0, column 0
        {630, 470, {0, 255, 0, 255}},  // top right: row 0, column 1
        {10, 10, {0, 0, 255, 255}},    // bottom left: row 1, column 0
        {630, 10, {255, 255, 255, 255}},
    };
    for (const auto& p : probes) {
        const Rgba got = render_test::pixelAt(p.x, p.y);
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], p.expected[c], 1) << p.x << "," << p.y << " channel " << c;
    }
}

TEST_F(TexturePresenter, ShadowBlendCopiesUnderAClearShadowAndBlackensUnderAnOpaqueOne) {
    constexpr int W = 32, H = 16;
    const auto frame = pattern(W, H);
    PlainTarget frameTex(W, H, frame.data());
    std::vector<uint8_t> clear(size_t(W) * H * 4, 0), opaque(size_t(W) * H * 4, 255);
    PlainTarget clearShadow(W, H, clear.data()), opaqueShadow(W, H, opaque.data());
    PlainTarget out(W, H);

    zr::CRenderTextureID presenter;
    presenter.InitMemory(0, 0, W, H);
    // BlurRender is given no target: it draws into the framebuffer bound here, the one readAll
    // then reads.
    out.bind();
    ASSERT_TRUE(presenter.BlurRender(static_cast<int>(clearShadow.tex), static_cast<int>(frameTex.tex), W, H));
    auto px = render_test::readAll(W, H);
    // One maximum over 32 * 16 * 4 = 2048 bytes, alpha included. The opaque case below looks at
    // red, green and blue only.
    int worst = 0;
    for (size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(int(px[i]) - int(frame[i])));
    EXPECT_LE(worst, 1) << "the frame is copied unchanged";

    ASSERT_TRUE(presenter.BlurRender(static_cast<int>(opaqueShadow.tex), static_cast<int>(frameTex.tex), W, H));
    px = render_test::readAll(W, H);
    worst = 0;
    for (size_t i = 0; i < px.size(); i += 4)
        for (int c = 0; c < 3; ++c) worst = std::max(worst, int(px[i + c]));
    EXPECT_LE(worst, 1) << "an opaque shadow gives black";
    // Blending is state of the GL context, so it is switched off for whatever draws next.
    glDisable(GL_BLEND);
}

TEST_F(TexturePresenter, RotationMovesTheBiasOnlyForRightAngles) {
    zr::CRenderTextureID presenter;
    // One presenter runs through the table, so the order matters: 45 follows 180 and must find (0,
    // -0.008) untouched, although rotationDegrees then reports 45.
    struct Case {
        int degrees;
        float x, y;
    } cases[] = {{90, 0.008f, 0}, {180, 0, -0.008f}, {45, 0, -0.008f}, {270, -0.008f, 0}, {-90, -0.008f, 0},
                 {0, 0, 0.008f}};
    EXPECT_FLOAT_EQ(presenter.bias()[1], 0.008f);
    for (const auto& c : cases) {
        presenter.SetRotate(c.degrees);
        EXPECT_EQ(presenter.rotationDegrees(), c.degrees);
        EXPECT_FLOAT_EQ(presenter.bias()[0], c.x) << c.degrees;
        EXPECT_FLOAT_EQ(presenter.bias()[1], c.y) << c.degrees;
    }
}

}  // namespace texture_presenter_tests
}  // namespace
