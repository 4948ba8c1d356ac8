/*
 * Exercises an offscreen render target against the GL state it touches: binding and clearing,
 * restoring what was bound before, size limits, replacement and release, and reading back as RGBA
 * and I420. Tests fill a target by a clear or by uploadTexture and compare the pixels that come
 * back. Row order matters throughout: RGBA keeps GL's bottom row first, while I420 comes out top
 * row first. The last clear colour is shared between targets, so a test that depends on it sets it
 * first. The final test covers the GL error check.
 */
#include <gtest/gtest.h>

#include <libyuv/convert.h>

#include <cstring>
#include <vector>

#include "GlTestContext.h"
#include "render/GlCheck.h"
#include "render/texture/RenderTarget.h"
#include "render/texture/TextureUpload.h"
#include "support/LogCapture.h"

using korva::render::RenderTarget;
using render_test::GlTest;
using render_test::pixelAt;
using render_test::Rgba;

namespace {

GLint boundFramebuffer() {
    // -1 is never a framebuffer name, so a query that wrote nothing cannot pass for binding 0.
    GLint fb = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    return fb;
}

std::array<GLint, 4> viewport() {
    std::array<GLint, 4> v{};
    glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

// Pixels of a width x height picture, RGBA, in GL row order (row 0 = bottom); every pixel differs.
std::vector<uint8_t> gradient(int width, int height) {
    std::vector<uint8_t> px(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &px[(size_t(y) * size_t(width) + size_t(x)) * 4];
            // Red depends on the column and green on the row, so a flip or a swapped axis shows.
            // In the largest picture used, 6 x 4, red reaches 220, green 210 and blue falls to 0,
            // so no channel wraps.
            p[0] = uint8_t(20 + 40 * x);
            p[1] = uint8_t(30 + 60 * y);
            p[2] = uint8_t(200 - 25 * (x + y));
            p[3] = 255;
        }
    return px;
}

}  // namespace

class RenderTargetTest : public GlTest {};

TEST_F(RenderTargetTest, BindWithClearUsesTheTargetsColourAndReadsBack) {
    RenderTarget t;
    t.setClearColor(0x336699);  // 51, 102, 153
    ASSERT_TRUE(t.init(8, 4));
    EXPECT_NE(t.framebuffer(), 0u);
    EXPECT_NE(t.texture(), 0u);
    EXPECT_EQ(t.bufferSize(), 8u * 4u * 4u);
    EXPECT_EQ(t.stride(), 32u);

    // Binding also sets the viewport to the target's size; the argument asks for the clear.
    t.bind(true);
    EXPECT_EQ(boundFramebuffer(), GLint(t.framebuffer()));
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 8, 4}));
    EXPECT_EQ(pixelAt(0, 0), (Rgba{51, 102, 153, 255}));
    t.unbind();

    std::vector<uint8_t> px(t.bufferSize());
    // Called after unbind: reading back must not depend on the target being bound by the caller.
    t.readPixels(px.data());
    for (size_t i = 0; i < px.size(); i += 4) {
        ASSERT_EQ((Rgba{px[i], px[i + 1], px[i + 2], px[i + 3]}), (Rgba{51, 102, 153, 255})) << i;
    }
}

TEST_F(RenderTargetTest, TargetsTakeTheLastClearColourWhenCreated) {
    // Makes the shared last colour black, whatever earlier tests left, before the targets below
    // are created.
    RenderTarget reset;
    reset.setClearColor(0x000000);
    RenderTarget before;
    ASSERT_TRUE(before.init(2, 2));
    RenderTarget setter;
    ASSERT_TRUE(setter.init(2, 2));
    // Becomes the starting colour of targets created from here on; `before` keeps the black it
    // already took.
    setter.setClearColor(0xFF0000);
    EXPECT_EQ(RenderTarget::lastClearColor(), 0xFF0000u);
    RenderTarget after;
    ASSERT_TRUE(after.init(2, 2));

    after.bind(true);
    EXPECT_EQ(pixelAt(1, 1), (Rgba{255, 0, 0, 255}));
    after.unbind();
    before.bind(true);
    EXPECT_EQ(pixelAt(1, 1), (Rgba{0, 0, 0, 255}));
    before.unbind();
    // The last colour outlives these targets, so black is put back for those created later.
    reset.setClearColor(0);
}

TEST_F(RenderTargetTest, UnbindRestoresTheSavedFramebufferAndViewport) {
    RenderTarget outer, inner;
    ASSERT_TRUE(outer.init(16, 16));
    ASSERT_TRUE(inner.init(4, 4));
    // Values unlike either target's size, so finding them again at the end proves they were saved.
    glViewport(1, 2, 3, 4);
    outer.bind(false);
    // Each bind saves what is current: inner saves outer's framebuffer and its 16 x 16 viewport,
    // outer saved 0 and the viewport above. Unbinding therefore has to run from the inside out.
    inner.bind(false);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 4, 4}));
    inner.unbind();
    EXPECT_EQ(boundFramebuffer(), GLint(outer.framebuffer()));
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 16, 16}));
    inner.unbind();  // twice: the same state
    EXPECT_EQ(boundFramebuffer(), GLint(outer.framebuffer()));
    outer.unbind();
    EXPECT_EQ(boundFramebuffer(), 0);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{1, 2, 3, 4}));
}

TEST_F(RenderTargetTest, UnbindAfterTheSavedFramebufferWasDeletedBindsZero) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    RenderTarget t;
    ASSERT_TRUE(t.init(4, 4));
    EXPECT_EQ(boundFramebuffer(), GLint(fbo));  // init restores the binding
    t.bind(false);
    // The name that bind saved is now stale. In OpenGL ES 2 binding an unused name creates a new
    // framebuffer without attachments, so restoring it blindly would raise no error yet leave
    // nothing to draw into.
    glDeleteFramebuffers(1, &fbo);
    t.unbind();
    EXPECT_EQ(boundFramebuffer(), 0);
}

TEST_F(RenderTargetTest, RefusesEmptyAndAbsurdSizes) {
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    // One past the texture limit tests the nearest bad size. The larger ones test overflow: 4 x
    // 0x80000000 pixels of 4 bytes are 2^35 bytes, which is 0 in 32 bits.
    struct Case {
        uint32_t w, h;
    } cases[] = {{0, 4}, {4, 0}, {uint32_t(maxTexture) + 1, 4}, {4, 0x80000000u}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        RenderTarget t;
        EXPECT_FALSE(t.init(c.w, c.h));
        // A failed init leaves no half-built objects behind, and readI420 then reports -1.
        EXPECT_EQ(t.framebuffer(), 0u);
        EXPECT_EQ(t.texture(), 0u);
        EXPECT_EQ(t.bufferSize(), 0u);
        uint8_t y[4], u[4], v[4];
        EXPECT_EQ(t.readI420(y, u, v), -1);
    }
}

TEST_F(RenderTargetTest, InitAgainReplacesTheObjectsAndReleaseDropsThem) {
    RenderTarget t;
    ASSERT_TRUE(t.init(4, 4));
    const GLuint firstTexture = t.texture();
    ASSERT_TRUE(t.init(6, 2));
    // The second init deleted the old texture; merely dropping its name would leak one at each
    // resize.
    EXPECT_FALSE(glIsTexture(firstTexture));
    EXPECT_EQ(t.width(), 6u);
    EXPECT_EQ(t.bufferSize(), 6u * 2u * 4u);
    t.release();
    EXPECT_EQ(t.framebuffer(), 0u);
    EXPECT_EQ(t.texture(), 0u);
    uint8_t y[12], u[3], v[3];
    EXPECT_EQ(t.readI420(y, u, v), -1);
}

TEST_F(RenderTargetTest, UploadTextureFillsATextureAndRefusesNullInput) {
    RenderTarget t;
    ASSERT_TRUE(t.init(3, 2));
    auto px = gradient(3, 2);
    // Uploads into the target's own texture, so reading the framebuffer returns these bytes. Both
    // directions use GL row order, hence no flip in the comparison.
    EXPECT_TRUE(korva::render::uploadTexture(t.texture(), 3, 2, px.data()));
    std::vector<uint8_t> back(t.bufferSize());
    t.readPixels(back.data());
    EXPECT_EQ(back, px);
    // Null pixels, texture name 0 and a zero width are each refused on their own.
    EXPECT_FALSE(korva::render::uploadTexture(t.texture(), 3, 2, nullptr));
    EXPECT_FALSE(korva::render::uploadTexture(0, 3, 2, px.data()));
    EXPECT_FALSE(korva::render::uploadTexture(t.texture(), 0, 2, px.data()));

    const uint32_t tex = korva::render::createTexture(3, 2, px.data());
    EXPECT_NE(tex, 0u);
    GLuint name = tex;
    glDeleteTextures(1, &name);
    EXPECT_EQ(korva::render::createTexture(0, 2, px.data()), 0u);
}

// readI420 converts the picture top row first; the reference converts the same pixels, turned
// the right way up by hand, with libyuv.
TEST_F(RenderTargetTest, ReadI420MatchesLibyuvOnTheSamePixelsTopRowFirst) {
    struct Size {
        // Odd sizes test the chroma planes, which round up: 5 x 3 needs 3 x 2 samples, and 1 x 1
        // still needs one.
        int w, h;
    } sizes[] = {{4, 2}, {6, 4}, {5, 3}, {1, 1}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        RenderTarget t;
        ASSERT_TRUE(t.init(uint32_t(s.w), uint32_t(s.h)));
        auto glRows = gradient(s.w, s.h);
        ASSERT_TRUE(korva::render::uploadTexture(t.texture(), uint32_t(s.w), uint32_t(s.h), glRows.data()));

        const int cw = (s.w + 1) / 2, ch = (s.h + 1) / 2;
        // Exact-size planes: any write past them is caught by the sanitizer build.
        std::vector<uint8_t> y(size_t(s.w * s.h)), u(size_t(cw * ch)), v(size_t(cw * ch));
        ASSERT_EQ(t.readI420(y.data(), u.data(), v.data()), 0);

        std::vector<uint8_t> topDown(glRows.size());
        const size_t row = size_t(s.w) * 4;
        // Picture row r comes from GL row h - 1 - r: with three rows, row 0 is GL row 2.
        for (int r = 0; r < s.h; ++r)
            std::memcpy(&topDown[size_t(r) * row], &glRows[size_t(s.h - 1 - r) * row], row);
        std::vector<uint8_t> ey(y.size()), eu(u.size()), ev(v.size());
        // libyuv names formats by their little-endian word, so its ABGR is R, G, B, A in memory,
        // the order GL gives.
        ASSERT_EQ(libyuv::ABGRToI420(topDown.data(), s.w * 4, ey.data(), s.w, eu.data(), cw, ev.data(), cw, s.w, s.h), 0);
        EXPECT_EQ(y, ey);
        EXPECT_EQ(u, eu);
        EXPECT_EQ(v, ev);
    }
}

TEST_F(RenderTargetTest, ReadI420OfAFourByTwoTargetPutsTheTopRowFirst) {
    RenderTarget t;
    ASSERT_TRUE(t.init(4, 2));
    // GL row 1 (the top of the picture) white, row 0 black.
    std::vector<uint8_t> px(4 * 2 * 4, 0);
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    // A row is 4 pixels of 4 bytes, so bytes 16 to 31 are GL row 1.
    for (size_t i = 16; i < 32; ++i) px[i] = 255;
    ASSERT_TRUE(korva::render::uploadTexture(t.texture(), 4, 2, px.data()));
    std::vector<uint8_t> y(8), u(2), v(2);
    ASSERT_EQ(t.readI420(y.data(), u.data(), v.data()), 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(y[size_t(i)], 235, 1) << i;  // limited-range white
    for (int i = 4; i < 8; ++i) EXPECT_NEAR(y[size_t(i)], 16, 1) << i;   // limited-range black
    // Each chroma sample covers two white and two black pixels; greys carry no colour, which is
    // the midpoint 128.
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(u[size_t(i)], 128, 1);
        EXPECT_NEAR(v[size_t(i)], 128, 1);
    }
}

TEST_F(RenderTargetTest, GlErrorCheckLogsAndCountsEveryPendingError) {
    // A negative size is rejected and leaves an error pending for the check below.
    glViewport(0, 0, -1, -1);  // GL_INVALID_VALUE
    mivora_test::LogCapture log;
    EXPECT_GE(korva::render::checkGlError("glSomething"), 1);
    const std::string out = log.text();
    // The search starts at the closing bracket, so the text before it is left open.
    EXPECT_NE(out.find("] after glSomething() glError (0x501)\n\n"), std::string::npos) << out;
    // The first call took the pending errors off GL's list, so a second finds none, and glGetError
    // agrees.
    EXPECT_EQ(korva::render::checkGlError("again"), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
