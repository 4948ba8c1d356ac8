/*
 * Runs the camera view against a real GL context and compares what it draws with colours computed
 * on the CPU. Helpers fill a pixel buffer from a formula, the fixture's texture cache turns its
 * planes into GL textures, and their names reach a CamView or AdaptView inside render operations.
 * Handling an operation mostly records state. Programs, matrices and targets are settled by the
 * next draw, so the tests handle first, draw, and only then check. The last tests use the texture
 * cache without a view.
 */
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "GlTestContext.h"
#include "RenderHelpers.h"
#include "VideoFrames.h"
#include "platform/gl/GlTextureCache.h"
#include "platform/media/PixelBuffer.h"
#include "render/shader/ShaderCache.h"
#include "render/shader/ShaderProgram.h"
#include "render/texture/TextureUpload.h"
#include "render/view/CamView.h"
#include "render/view/EffectShaders.h"
#include "render/view/EffectView.h"

using namespace korva::render;
using namespace render_test;
using platform::gl::GlTextureCache;
using platform::media::PixelBuffer;

namespace {

// A picture where neighbouring pixels differ (so smoothing would show).
Rgb noisy(uint32_t x, uint32_t y) {
    // Unsigned products wrap modulo 2^32, which is well defined, so the same pixel gives the same
    // colour on each call and the tests can recompute it as the expected value.
    const uint32_t h = (x * 73856093u) ^ (y * 19349663u);
    // Each channel is an offset plus 0 to 127, so the highest value is 187 and nothing wraps in
    // the byte. Pixel (0, 0) has h = 0 and gives {40, 60, 30}; pixel (1, 0) has h = 0x466F45D and
    // gives {133, 176, 132}.
    return Rgb{uint8_t(40 + (h & 0x7F)), uint8_t(60 + ((h >> 8) & 0x7F)), uint8_t(30 + ((h >> 16) & 0x7F))};
}

// The picture is a plain function pointer, so a lambda passed here must not capture anything.
std::shared_ptr<PixelBuffer> bgraBuffer(uint32_t w, uint32_t h, Rgb (*picture)(uint32_t, uint32_t)) {
    auto pb = PixelBuffer::create(w, h, platform::media::kPixelFormatBGRA);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const Rgb c = picture(x, y);
            // Rows are addressed through bytesPerRow() because they may be padded beyond w * 4
            // bytes.
            uint8_t* p = pb->baseAddress() + y * pb->bytesPerRow() + x * 4;
            // Memory order is blue, green, red, alpha while Rgb holds red first, hence the swapped
            // indices.
            p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 255;
        }
    return pb;
}

// A '420f' buffer with a luminance ramp and one chroma value everywhere.
std::shared_ptr<PixelBuffer> nv12Buffer(uint32_t w, uint32_t h, uint8_t u, uint8_t v) {
    auto pb = PixelBuffer::create(w, h, platform::media::kPixelFormatNV12Full);
    // The ramp must stay within a byte. The largest picture used here, 36 by 20, peaks at 50 + 2 *
    // 35 + 3 * 19 = 177.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) pb->baseAddressOfPlane(0)[y * pb->bytesPerRowOfPlane(0) + x] = uint8_t(50 + 2 * x + 3 * y);
    for (uint32_t y = 0; y < pb->heightOfPlane(1); ++y)
        for (uint32_t x = 0; x < pb->widthOfPlane(1); ++x) {
            // A chroma sample is a U, V byte pair and the plane's width counts pairs, so x is
            // scaled by 2.
            uint8_t* p = pb->baseAddressOfPlane(1) + y * pb->bytesPerRowOfPlane(1) + x * 2;
            p[0] = u, p[1] = v;
        }
    return pb;
}

// The colour "pJ420sp" makes of (y, u, v).
Rgb m709(uint8_t y, uint8_t u, uint8_t v) {
    // Luminance uses the full 0 to 255 range, without an offset; both chroma values are centred by
    // subtracting one half.
    const double Y = y / 255.0, U = u / 255.0 - 0.5, V = v / 255.0 - 0.5;
    // For (100, 100, 170), Y is 0.392, U is -0.108 and V is 0.167, which gives about 167, 85 and
    // 49.
    return {toByte(Y + 1.57481 * V), toByte(Y - 0.18732 * U - 0.46813 * V), toByte(Y + 1.8556 * U)};
}

RenderOperationPtr cameraTexture(uint32_t name) {
    return withArg<uint32_t>(ViewOp::kCameraTexture, name);
}

RenderOperationPtr cameraTwoTextures(uint32_t y, uint32_t uv) {
    RenderOperationPtr r = withArg<uint32_t>(ViewOp::kCameraTwoTextures, y);
    // The second texture name goes at byte offset 32, the slot where the window and position
    // operations below also put their second value.
    r->set<uint32_t>(32, uv);
    return r;
}

// The level is a percentage: the shader receives level / 100, and 0 switches the beauty pass off.
RenderOperationPtr beauty(uint32_t level) {
    return withArg<uint32_t>(ViewOp::kBeauty, level);
}

// Pixel (x, y) of a read-back taken as top-row-first memory order: the camera picture's rows land
// in GL order (no flip in the adapt pass), so the read-back matches the buffer's row order.
const uint8_t* memAt(const std::vector<uint8_t>& px, int w, int x, int y) {
    // Four bytes per pixel without row padding: with w = 64, pixel (3, 2) starts at byte (2 * 64 +
    // 3) * 4 = 524. The pointer is valid only as long as px is neither resized nor destroyed.
    return &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
}

float uniform1f(ShaderProgram* p, const char* name) {
    // GL writes as many floats as the uniform has components, so two entries hold a float or a
    // vec2 but nothing larger. If the name is no active uniform, the query writes nothing and the
    // result is 0.
    GLfloat v[2] = {0, 0};
    glGetUniformfv(p->program(), glGetUniformLocation(p->program(), name), v);
    return v[0];
}

// Gives each test its own texture cache, so counts of textures start from zero.
class CameraViewTest : public GlTest {
protected:
    void TearDown() override {
        // The cache owns GL textures, so it goes before the base teardown; left to the member's
        // destructor, it would be released only afterwards. A test that has already reset it does
        // no harm, as resetting an empty pointer does nothing.
        cache_.reset();
        GlTest::TearDown();
    }
    // Created while the fixture is constructed, which is before SetUp() runs.
    std::shared_ptr<GlTextureCache> cache_ = GlTextureCache::create();
};

TEST_F(CameraViewTest, BeautyLevelZeroLeavesAnRgbaCameraPictureUnchanged) {
    auto pb = bgraBuffer(64, 48, noisy);
    GlTextureCache::Texture tex = cache_->textureFromImage(*pb, 0);
    ASSERT_TRUE(tex);
    CamView cam(99);
    RenderOperationPtr r = cameraTexture(tex.name());
    EXPECT_EQ(cam.handle(r), OpResult::kApplied);
    Surface s(64, 48);
    // Full smoothing comes first, so level 0 also has to undo a pass that was active, not merely
    // start without one.
    for (uint32_t level : {100u, 0u}) {
        RenderOperationPtr b = beauty(level);
        EXPECT_EQ(cam.handle(b), OpResult::kApplied);
        // Starts at -1 so that a draw which never reports a result cannot pass for a successful
        // one.
        int32_t result = -1;
        std::vector<uint8_t> px = s.draw(cam, 0, &result);
        EXPECT_EQ(result, 0);
        // Mismatches are counted rather than asserted one by one, which keeps a failure to a
        // single message.
        int differing = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) differing += !near(memAt(px, 64, x, y), noisy(uint32_t(x), uint32_t(y)), 1);
        if (level == 0) {
            EXPECT_EQ(differing, 0);
        } else {
            EXPECT_GT(differing, 64 * 48 / 2);  // smoothing is on: the picture changed
        }
    }
}

TEST_F(CameraViewTest, BeautyLevelZeroLeavesATwoPlaneCameraPictureUnchanged) {
    auto pb = nv12Buffer(36, 20, 100, 170);  // 36 columns: rows padded to 64 bytes
    GlTextureCache::Texture y = cache_->textureFromImage(*pb, 0);
    GlTextureCache::Texture uv = cache_->textureFromImage(*pb, 1);
    ASSERT_TRUE(y && uv);
    // One U, V pair covers two columns, so 36 columns give 18.
    EXPECT_EQ(uv.width(), 18u);
    CamView cam(99);
    RenderOperationPtr r = cameraTwoTextures(y.name(), uv.name());
    cam.handle(r);
    Surface s(36, 20);
    std::vector<uint8_t> px = s.draw(cam, 0);
    // The program is picked during the draw, so this check has to follow it.
    EXPECT_EQ(cam.adaptPass().view().program(), ShaderCache::instance().get("pJ420sp"));
    // With the same chroma everywhere, interpolating the half-size plane cannot shift a colour;
    // the tolerance of 2 leaves room for rounding in the conversion.
    int differing = 0;
    for (int yy = 0; yy < 20; ++yy)
        for (int x = 0; x < 36; ++x) differing += !near(memAt(px, 36, x, yy), m709(uint8_t(50 + 2 * x + 3 * yy), 100, 170), 2);
    EXPECT_EQ(differing, 0);
}

TEST_F(CameraViewTest, BeautyProgramFollowsTheLevel) {
    ShaderCache& cache = ShaderCache::instance();
    auto pb = bgraBuffer(32, 24, noisy);
    GlTextureCache::Texture tex = cache_->textureFromImage(*pb, 0);
    CamView cam(99);
    RenderOperationPtr r = cameraTexture(tex.name());
    cam.handle(r);
    BeautyView& b = cam.beautyPass().view();
    Surface s(32, 24);
    // Level 0 leaves the beauty pass out (it would only copy): the picture is the camera's as it
    // was before any smoothing, and the pass draws nothing.
    std::vector<uint8_t> plain;
    // The list must begin with 0: that round fills the reference picture the smoothed ones are
    // compared with. The closing 0 shows that the camera picture returns exactly after smoothing.
    for (uint32_t level : {0u, 50u, 80u, 0u}) {
        SCOPED_TRACE(level);
        RenderOperationPtr l = beauty(level);
        cam.handle(l);
        EXPECT_EQ(b.level(), level);
        EXPECT_EQ(b.enabled(), level != 0);
        // Remembered before the draw, because a beauty pass that is left out must not choose or
        // change its program.
        ShaderProgram* before = b.program();
        std::vector<uint8_t> px = s.draw(cam, 0);
        if (level != 0) {
            EXPECT_EQ(b.program(), cache.get("pPreviewBty"));
            EXPECT_FLOAT_EQ(uniform1f(b.program(), "uStrength"), float(level) / 100.0f);
            EXPECT_NE(px, plain);  // the noisy picture is smoothed
        } else {
            EXPECT_EQ(b.program(), before);
            if (plain.empty()) plain = px;
            EXPECT_EQ(px, plain);
        }
    }
    // Both steps are the same distance in pixels, 1/700 of the height: for 720 by 1280 that is
    // 1280 / 700, about 1.83. Dividing it by the width and by the height gives the texture
    // coordinates expected here.
    float x = 0, y = 0;
    BeautyView::stepFor(720, 1280, x, y);
    EXPECT_FLOAT_EQ(x, 1280.0f / 700.0f / 720.0f);
    EXPECT_FLOAT_EQ(y, 1.0f / 700.0f);
    // A beauty code straight to the beauty view; others are not its own.
    BeautyView alone(0);
    // The texture name 1 is never sampled; only the operation's code matters here.
    RenderOperationPtr other = cameraTexture(1);
    EXPECT_EQ(alone.handleOwn(other), OpResult::kNotHandled);
}

TEST_F(CameraViewTest, TheAdaptFitPlacesTheWindowInTheView) {
    auto pb = bgraBuffer(8, 8, noisy);
    GlTextureCache::Texture tex = cache_->textureFromImage(*pb, 0);
    AdaptView view(0);
    RenderOperationPtr r = cameraTexture(tex.name());
    view.handle(r);
    Surface s(36, 64);  // aspect 0.5625

    // Window aspect 0: the fit cannot work; the matrix stays and the fit is retried.
    Matrix4 before;
    // A recognisable matrix that is not the identity, so that any rewrite by the failed fit would
    // show.
    before.translate(0.25f, 0, 0);
    view.textureMatrix() = before;
    RenderOperationPtr zero = withArg<float>(ViewOp::kWindowOffset, 0.0f);
    view.handle(zero);
    s.draw(view, 0);
    EXPECT_TRUE(view.textureMatrix() == before);
    EXPECT_TRUE(view.textureMatrixPending());

    // The earlier draw left the fit pending, and this usable aspect lets the next draw complete
    // it.
    RenderOperationPtr window = withArg<float>(ViewOp::kWindowOffset, 0.75f);
    window->set<float>(32, 0.5f);
    view.handle(window);
    EXPECT_FLOAT_EQ(view.camera().windowAspect, 0.75f);
    s.draw(view, 0);
    EXPECT_FALSE(view.textureMatrixPending());
    const Matrix4& m = view.textureMatrix();
    // The view's aspect over the window's is 0.5625 / 0.75 = 0.75, so three quarters of the width
    // is shown at full height. Half of the remaining 0.25 is the shift of 0.125, which keeps the
    // cut centred: x runs from 0.125 to 0.875.
    EXPECT_FLOAT_EQ(m[0], 0.75f);
    EXPECT_FLOAT_EQ(m[5], 1.0f);
    EXPECT_FLOAT_EQ(m[12], 0.125f);
    EXPECT_FLOAT_EQ(m[13], 0.0f);

    // The window matrix comes first; its 16 floats are copied as given.
    RenderOperationPtr matrix = RenderOperation::create(ViewOp::kWindowMatrix);
    const float values[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The floats lie back to back from byte 28, the last one at 28 + 15 * 4 = 88.
    for (int i = 0; i < 16; ++i) matrix->set<float>(28 + size_t(i) * 4, values[i]);
    view.handle(matrix);
    EXPECT_TRUE(view.camera().windowMatrix == Matrix4(values));
    s.draw(view, 0);
    // Window matrix times fit doubles both the scale, 2 * 0.75 = 1.5, and the shift, 2 * 0.125 =
    // 0.25. In the opposite order the shift would stay at 0.125.
    EXPECT_FLOAT_EQ(view.textureMatrix()[0], 1.5f);
    EXPECT_FLOAT_EQ(view.textureMatrix()[12], 0.25f);
}

// The program is chosen at the first draw and again after the camera texture's kind (one RGBA
// texture or 4:2:0 planes: a camera whose pixel format changed while it runs) or the preview flag
// changed.
TEST_F(CameraViewTest, TheProgramFollowsTheTextureKindAndThePreviewFlag) {
    auto rgba = bgraBuffer(8, 8, noisy);
    auto nv12 = nv12Buffer(8, 8, 128, 128);
    GlTextureCache::Texture t = cache_->textureFromImage(*rgba, 0);
    GlTextureCache::Texture y = cache_->textureFromImage(*nv12, 0);
    GlTextureCache::Texture uv = cache_->textureFromImage(*nv12, 1);
    ShaderCache& cache = ShaderCache::instance();
    AdaptView view(0);
    Surface s(8, 8);
    int32_t result = 0;
    s.draw(view, 0, &result);
    // Drawing without a camera texture reports 8 and leaves the program unchosen, so a later draw
    // can still pick the right one.
    EXPECT_EQ(result, 8);  // no camera picture yet
    EXPECT_EQ(view.program(), nullptr);

    RenderOperationPtr a = cameraTexture(t.name());
    view.handle(a);
    s.draw(view, 0);
    EXPECT_EQ(view.program(), cache.get("pRGBA"));
    RenderOperationPtr b = cameraTwoTextures(y.name(), uv.name());
    view.handle(b);
    EXPECT_EQ(view.camera().kind, CameraTexture::kYuv);
    s.draw(view, 0);
    EXPECT_EQ(view.program(), cache.get("pJ420sp"));
    // The preview flag makes no difference to two-plane pictures; it selects another program only
    // for a single RGBA texture, as the next steps show.
    RenderOperationPtr on = withArg<uint32_t>(ViewOp::kPreviewFlag, 1);
    view.handle(on);
    EXPECT_TRUE(view.previewFlag());
    s.draw(view, 0);
    EXPECT_EQ(view.program(), cache.get("pJ420sp"));
    RenderOperationPtr c = cameraTexture(t.name());
    view.handle(c);
    RenderOperationPtr same = withArg<uint32_t>(ViewOp::kPreviewFlag, 7);  // still on: no change
    view.handle(same);
    s.draw(view, 0);
    EXPECT_EQ(view.program(), cache.get("pPreview"));
    RenderOperationPtr off = withArg<uint32_t>(ViewOp::kPreviewFlag, 0);
    view.handle(off);
    s.draw(view, 0);
    EXPECT_EQ(view.program(), cache.get("pRGBA"));
    // The luminance plane's name serves merely as a different texture of the single-texture kind;
    // its contents are not checked.
    RenderOperationPtr again = cameraTexture(y.name());  // the same kind: the program stays
    view.handle(again);
    s.draw(view, 0);
    EXPECT_EQ(view.program(), cache.get("pRGBA"));
}

// Swaps any picture for a fixed texture and reports back through raw pointers. The variables
// behind them must outlive the hook, since its destructor still writes to one.
struct GreenHook : TextureHook {
    uint32_t texture;
    uint32_t* seen;
    bool* deleted;
    GreenHook(uint32_t t, uint32_t* s, bool* d) : texture(t), seen(s), deleted(d) {}
    ~GreenHook() override { *deleted = true; }
    uint32_t apply(uint32_t in) override {
        *seen = in;
        return texture;
    }
};

TEST_F(CameraViewTest, TheTextureHookReplacesTheCameraPictureAndIsOwnedByTheView) {
    auto pb = bgraBuffer(8, 8, noisy);
    GlTextureCache::Texture tex = cache_->textureFromImage(*pb, 0);
    const std::vector<uint8_t> greenPx = {0, 255, 0, 255};
    const uint32_t green = createTexture(1, 1, greenPx.data());
    uint32_t seen = 0;
    bool firstDeleted = false, secondDeleted = false;
    {
        // The view lives in an inner block so that its destruction can be observed while the flags
        // are still in scope.
        CamView cam(99);
        RenderOperationPtr r = cameraTexture(tex.name());
        cam.handle(r);
        RenderOperationPtr hook = RenderOperation::create(ViewOp::kTextureHook);
        // The field is stored as a pointer to the base type, so the hook is wrapped in
        // unique_ptr<TextureHook> rather than in its own type.
        hook->emplace<std::unique_ptr<TextureHook>>(kTextureHookField, std::make_unique<GreenHook>(green, &seen, &firstDeleted));
        EXPECT_EQ(cam.handle(hook), OpResult::kApplied);
        Surface s(8, 8);
        std::vector<uint8_t> px = s.draw(cam, 0);
        // The hook sits behind the adapt pass: its input is that pass's target, not the camera
        // texture itself.
        EXPECT_EQ(seen, cam.adaptPass().target()->texture());
        EXPECT_TRUE(near(memAt(px, 8, 4, 4), Rgb{0, 255, 0}, 0));

        RenderOperationPtr again = RenderOperation::create(ViewOp::kTextureHook);
        again->emplace<std::unique_ptr<TextureHook>>(kTextureHookField, std::make_unique<GreenHook>(green, &seen, &secondDeleted));
        cam.handle(again);
        // The first operation is still in scope here, so the deletion shows that the view had
        // taken the hook out of it and dropped it on replacement.
        EXPECT_TRUE(firstDeleted);
        EXPECT_FALSE(secondDeleted);
    }
    EXPECT_TRUE(secondDeleted);
    // The hook only lends out this name, so the test deletes the texture, after the view that
    // sampled it is gone.
    glDeleteTextures(1, &green);
}

// Without a colour filter the last pass draws straight into the bound framebuffer; the same
// camera view made to copy through an explicitly given copy filter shows the very same pixels.
TEST_F(CameraViewTest, TheLastPassDrawnStraightMatchesItsCopyThroughTheFilterStage) {
    auto pb = bgraBuffer(64, 48, noisy);
    GlTextureCache::Texture tex = cache_->textureFromImage(*pb, 0);
    ASSERT_TRUE(tex);
    // Level 0 makes the adapt pass the last one and level 60 the beauty pass, so both are tried as
    // the pass that draws straight.
    for (uint32_t level : {0u, 60u}) {
        SCOPED_TRACE(level);
        CamView straight(99), copied(98);
        for (CamView* cam : {&straight, &copied}) {
            RenderOperationPtr r = cameraTexture(tex.name());
            cam->handle(r);
            RenderOperationPtr b = beauty(level);
            cam->handle(b);
        }
        RenderOperationPtr filter = RenderOperation::create(OpCode::kFilterPass);
        writeFilterDescription(*filter, "", effect_shaders::kFragmentCopy);
        copied.handle(filter);
        Surface s(64, 48);
        int32_t straightResult = -1, copiedResult = -1;
        const std::vector<uint8_t> a = s.draw(straight, 0, &straightResult);
        const std::vector<uint8_t> b = s.draw(copied, 0, &copiedResult);
        EXPECT_EQ(straightResult, copiedResult);
        // Equality is exact, without tolerance: the additional copy must not alter a single byte.
        EXPECT_TRUE(a == b);
        // The pass that drew straight made no target of its own.
        EXPECT_EQ((level ? straight.beautyPass().target() : straight.adaptPass().target()), nullptr);
    }
}

TEST_F(CameraViewTest, TheCameraFilterAndTheCommonCodesReachTheirStages) {
    auto pb = bgraBuffer(16, 16, noisy);
    GlTextureCache::Texture tex = cache_->textureFromImage(*pb, 0);
    CamView cam(99);
    RenderOperationPtr r = cameraTexture(tex.name());
    cam.handle(r);
    RenderOperationPtr filter = RenderOperation::create(OpCode::kFilterPass);
    // Inverting the colours makes the filter's effect certain to show, and the expected pixel is
    // simply 255 minus each channel.
    writeFilterDescription(*filter, "", R"(precision mediump float;
varying vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
void main() { vec4 c = texture2D(inputImageTexture, textureCoordinate); gl_FragColor = vec4(1.0 - c.rgb, 1.0); })");
    EXPECT_EQ(cam.handle(filter), OpResult::kApplied);
    Surface s(16, 16);
    std::vector<uint8_t> px = s.draw(cam, 0);
    const Rgb c = noisy(3, 5);
    EXPECT_TRUE(near(memAt(px, 16, 3, 5), Rgb{uint8_t(255 - c[0]), uint8_t(255 - c[1]), uint8_t(255 - c[2])}, 1));

    // A common code goes through the adapt view (which does not know it) to the camera view.
    RenderOperationPtr pos = RenderOperation::create(OpCode::kSetPosition);
    pos->set<float>(28, 1.0f);
    pos->set<float>(32, 0.0f);
    EXPECT_EQ(cam.handle(pos), OpResult::kApplied);
    EXPECT_FLOAT_EQ(cam.position()[0], 1.0f);
    // The adapt view keeps its own position at 0; moving it too would shift the picture twice.
    EXPECT_FLOAT_EQ(cam.adaptPass().view().position()[0], 0.0f);
    // A code that no stage recognises comes back as unknown instead of being silently accepted.
    RenderOperationPtr unknown = withArg<uint32_t>(ViewOp::kVideoStop, 1);
    EXPECT_EQ(cam.handle(unknown), OpResult::kUnknownCode);
}

TEST_F(CameraViewTest, ACameraViewOfNewSizeResizesItsPasses) {
    auto pb = bgraBuffer(16, 16, noisy);
    GlTextureCache::Texture tex = cache_->textureFromImage(*pb, 0);
    CamView cam(99);
    RenderOperationPtr r = cameraTexture(tex.name());
    cam.handle(r);
    RenderOperationPtr smoothing = beauty(50);  // the beauty pass draws only while smoothing
    cam.handle(smoothing);
    Surface s(32, 32);
    s.draw(cam, 0);
    EXPECT_EQ(cam.adaptPass().target()->width(), 32u);
    // The size is a fraction of the surface: 32 * 0.5 = 16 wide and 32 * 0.25 = 8 high. The
    // targets made for 32 by 32 must be replaced at the next draw.
    RenderOperationPtr size = RenderOperation::create(OpCode::kSetSize);
    size->set<float>(28, 0.5f);
    size->set<float>(32, 0.25f);
    cam.handle(size);
    s.draw(cam, 0);
    EXPECT_EQ(cam.adaptPass().target()->width(), 16u);
    // The beauty pass comes last here yet has its own target, unlike the full-size view that draws
    // straight.
    EXPECT_EQ(cam.beautyPass().target()->height(), 8u);
}

// ---------------------------------------------------------------------------------------------
// Texture cache

TEST_F(CameraViewTest, TheTextureCacheRecyclesItsTextures) {
    auto a = nv12Buffer(20, 10, 90, 200);
    std::vector<uint32_t> names;
    // Both handles die at the end of each round and give their textures back, so the next round
    // must receive the same names. Five frames therefore end with two textures, not ten.
    for (int frame = 0; frame < 5; ++frame) {
        GlTextureCache::Texture y = cache_->textureFromImage(*a, 0);
        GlTextureCache::Texture uv = cache_->textureFromImage(*a, 1);
        EXPECT_EQ(cache_->texturesInUse(), 2u);
        if (frame == 0) names = {y.name(), uv.name()};
        EXPECT_EQ(y.name(), names[0]);
        EXPECT_EQ(uv.name(), names[1]);
    }
    EXPECT_EQ(cache_->textureCount(), 2u);
    EXPECT_EQ(cache_->texturesInUse(), 0u);

    // Planes that do not exist give empty handles; flush drops the unused textures.
    EXPECT_FALSE(cache_->textureFromImage(*a, 2));
    cache_->flush();
    EXPECT_EQ(cache_->textureCount(), 0u);

    // A handle may outlive its cache.
    GlTextureCache::Texture survivor = cache_->textureFromImage(*a, 0);
    EXPECT_TRUE(survivor);
    cache_.reset();
    // Letting go of the handle after the cache has been destroyed is the point of this step; it
    // must not reach into the cache.
    survivor = GlTextureCache::Texture();
}

TEST_F(CameraViewTest, TheTextureCacheDeliversRgbaInRedGreenBlueOrder) {
    auto pb = bgraBuffer(3, 2, [](uint32_t x, uint32_t) { return x == 0 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}; });
    GlTextureCache::Texture tex = cache_->textureFromImage(*pb, 0);
    ASSERT_TRUE(tex);
    RenderTarget t;
    t.init(3, 2);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer());
    // The cached texture is attached to the target's framebuffer so that it can be read back
    // directly, with no shader involved that might reorder channels.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex.name(), 0);
    std::vector<uint8_t> px = readAll(3, 2);
    // The target gets its own texture back before it is destroyed, so its framebuffer no longer
    // refers to the cache's texture.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture(), 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_TRUE(near(&px[0], Rgb{255, 0, 0}, 0));
    // Byte 4 starts the second pixel of the first row, where the picture is blue.
    EXPECT_TRUE(near(&px[4], Rgb{0, 0, 255}, 0));
}

}  // namespace
