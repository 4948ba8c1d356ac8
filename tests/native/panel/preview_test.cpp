// The preview interface through its entry functions: pictures read back from the frames it
// renders, GIF timing on the media clock, sticker placement on face points, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include <mivora/native/preview.h>

#include "PreviewFixtures.h"
#include "common/WkErrorCode.h"
#include "native/encoder/FakePacketOutput.h"
#include "panel/PreviewInterface.h"
#include "support/TempDir.h"

namespace {
namespace preview_tests {

using mivora::test::ReportedCodes;
using mivora::test::TempDir;
using preview_test::rectangleMismatches;
using preview_test::Screen;

// Colours are 0xRRGGBB, the form in which the fixtures write textures and GIF frames and compare
// the pixels read back.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Holds one preview, its camera texture and the screen it renders to. GlTest's set-up runs before
// every GL call made here and its tear-down runs after them, so both overrides must keep the base
// call on the outside. Tests that need another size or a fresh preview call open() again.
class PreviewTest : public render_test::GlTest {
protected:
    static constexpr int kW = 360, kH = 640;

    void SetUp() override {
        GlTest::SetUp();
        sink = ReportedCodes::Install();
        open(kW, kH, float(kW) / float(kH));
    }
    // The handle may already be 0 here, when a test has destroyed the preview itself;
    // previewDestroy accepts that.
    void TearDown() override {
        previewDestroy(handle);
        if (camera) glDeleteTextures(1, &camera);
        ReportedCodes::Uninstall();
        GlTest::TearDown();
    }

    // A preview of width x height on the external time source at media time 0, with the window
    // set from the identity camera transform, over a green camera texture.
    void open(int width, int height, float textureAspect) {
        // On the call from SetUp both members are still 0 and nothing is released. On later calls
        // the old preview and texture must go first, because the lines below overwrite the only
        // copies of their handles.
        if (handle) previewDestroy(handle);
        if (camera) glDeleteTextures(1, &camera);
        handle = previewCreate(uint32_t(width), uint32_t(height));
        // The time is given before the clock switches to the external source, so the first
        // external reading is this 0.
        preview().clock().setExternalTime(0);
        preview().clock().setSource(PreviewAnimationClock::kExternalTime);
        previewCreateSurface(handle);
        previewChangeSize(handle, width, height);
        previewSetWindow(handle, kIdentity, textureAspect, 0.5f);
        camera = preview_test::flatTexture(8, 8, kGreen);
        screen = std::make_unique<Screen>(width, height);
    }
    // The handle is the address of the PreviewInterface as an integer. It must not be 0, so this
    // cannot be used after a test has destroyed the preview and cleared the handle.
    PreviewInterface& preview() { return *reinterpret_cast<PreviewInterface*>(handle); }

    // Renders one frame at media time `us` and reads it back.
    void renderAt(int64_t us) {
        // previewRender takes no time argument; the frame's time comes from the clock, which
        // therefore has to be set first.
        preview().clock().setExternalTime(us);
        screen->frame([&] { previewRender(handle, camera); });
    }
    // Gives null when the canvas has no view with this id, which the tests of refused and added
    // stickers rely on.
    std::shared_ptr<korva::render::View3D> view(uint32_t id) { return preview().renderer()->canvas()->findView(id); }

    std::shared_ptr<ReportedCodes> sink;
    TempDir dir;
    // 0 means that there is no preview. A test that destroys the preview must set this back to 0,
    // or TearDown would destroy it a second time.
    int64_t handle = 0;
    GLuint camera = 0;
    std::unique_ptr<Screen> screen;
};

TEST_F(PreviewTest, ImagesAreDrawnInTheirRectangleOverTheCamera) {
    const auto png = dir / "red.png";
    ASSERT_TRUE(render_test::writeRgbaPng(png, 16, 16, render_test::flatRgba(16, 16, 255, 0, 0, 255)));
    ASSERT_EQ(previewAddImage(handle, 7, png.c_str(), 0.5f, 0.5f, 0.5f, 0.25f, 0.0f), 0);
    // The comparison below reads the screen as the last of these frames left it; the earlier two
    // are not checked.
    for (int64_t t : {0, 33000, 66000}) renderAt(t);
    EXPECT_EQ(rectangleMismatches(*screen, 0.5f, 0.5f, 0.5f, 0.25f, kRed, kGreen), 0);

    // The same picture given as B, G, R, A pixels, with rows padded beyond width x 4.
    open(kW, kH, float(kW) / float(kH));
    // The stride is 12 * 4 + 16 = 64 bytes, so the ten rows take 640 bytes and each ends in 16
    // padding bytes. Reading the rows as if they were packed would drift into the padding from the
    // second row on.
    constexpr uint32_t w = 12, h = 10, stride = w * 4 + 16;
    std::vector<uint8_t> bgra(size_t(stride) * h, 0xEE);  // padding bytes would show as grey
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Rows start 64 bytes apart: pixel (3, 2) is at 2 * 64 + 3 * 4 = 140. The bytes 0, 0,
            // 255, 255 are opaque red as B, G, R, A and would come out blue if taken as R, G, B,
            // A.
            uint8_t* p = &bgra[size_t(y) * stride + x * 4];
            p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
        }
    ASSERT_EQ(previewAddImageData(handle, 8, w, h, stride, bgra.data(), 0.5f, 0.5f, 0.5f, 0.25f, 0.0f), 0);
    for (int64_t t : {0, 33000, 66000}) renderAt(t);
    EXPECT_EQ(rectangleMismatches(*screen, 0.5f, 0.5f, 0.5f, 0.25f, kRed, kGreen), 0);
}

TEST_F(PreviewTest, TheCallbackTextureReplacesTheScene) {
    // Creates its texture when constructed and deletes it when the test body ends, which is before
    // TearDown destroys the preview. The callback therefore has to be removed from the preview
    // within the test.
    struct Blue : PreviewCallback {
        GLuint texture = preview_test::flatTexture(4, 4, kBlue);
        int calls = 0, width = 0, height = 0;
        ~Blue() override { glDeleteTextures(1, &texture); }
        // The returned texture name is what the preview shows; the size passed in is kept so that
        // the test can compare it with the preview's own.
        int customRender(int, int w, int h) override {
            ++calls, width = w, height = h;
            return int(texture);
        }
    } blue;
    previewSetCallback(handle, &blue);
    for (int64_t t : {0, 33000}) renderAt(t);
    EXPECT_GT(blue.calls, 0);
    EXPECT_EQ(blue.width, kW);
    EXPECT_EQ(blue.height, kH);
    // With the same colour expected inside and outside the rectangle, this checks the whole
    // screen: no green from the camera may be left anywhere.
    EXPECT_EQ(rectangleMismatches(*screen, 0.5f, 0.5f, 2.0f, 2.0f, kBlue, kBlue), 0);

    // Removing the callback brings the camera back.
    previewSetCallback(handle, nullptr);
    renderAt(66000);
    EXPECT_EQ(rectangleMismatches(*screen, 0.5f, 0.5f, 2.0f, 2.0f, kGreen, kGreen), 0);
}

// The steps run on one preview and each starts from the state the one before left, so their order
// matters: "filter off" proves something only because the filter was on.
TEST_F(PreviewTest, CameraTextureAndFilterFollowTheCalls) {
    const GLuint blue = preview_test::flatTexture(8, 8, kBlue);
    const auto filter = dir / "red-filter";
    std::filesystem::create_directories(filter);
    // In the raw strings \n stays a backslash and an n, which JSON then reads as a line break in
    // the shader. The shader ignores its input and paints red, so its effect cannot be confused
    // with the green camera.
    std::ofstream(filter / "config.json")
        << R"({"fragment": "precision mediump float;\nvarying vec2 textureCoordinate;\n)"
        << R"(uniform sampler2D inputImageTexture;\nvoid main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }"})";
    struct Step {
        const char* name;
        std::function<void()> call;
        GLuint texture;
        uint32_t colour;
    };
    // Shared by the loop and the two-plane step, which captures it by reference, so media time
    // moves forward 33 ms with every frame of the whole test.
    int64_t t = 0;
    const Step steps[] = {
        {"camera", [] {}, camera, kGreen},
        {"another texture", [] {}, blue, kBlue},
        {"the first again", [] {}, camera, kGreen},
        // Two planes in between (black luma): the single texture must be given again afterwards.
        {"two planes", [&] {
             // Mid-grey chroma carries no colour, so with zero luma the picture is black. The
             // chroma plane is half the luma plane's width and height.
             const GLuint y = preview_test::flatTexture(8, 8, 0x000000), uv = preview_test::flatTexture(4, 4, 0x808080);
             for (int i = 0; i < 2; ++i) {
                 preview().clock().setExternalTime(t += 33000);
                 screen->frame([&] { previewRenderTexture(handle, y, uv); });
             }
             // Some pixels must differ from green. If the planes had been ignored, the old camera
             // picture would still be there and the next check would prove nothing.
             EXPECT_GT(rectangleMismatches(*screen, 0.5f, 0.5f, 2.0f, 2.0f, kGreen, kGreen), 0);
             glDeleteTextures(1, &y);
             glDeleteTextures(1, &uv);
         },
         camera, kGreen},
        {"filter", [&] { EXPECT_EQ(previewSwitchEffect(handle, filter.c_str()), 0); }, camera, kRed},
        {"filter off", [&] { EXPECT_EQ(previewSwitchEffect(handle, nullptr), 0); }, camera, kGreen},
        {"beauty on a flat picture", [&] { previewToggleBeauty(handle, 80); }, camera, kGreen},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.call();
        // Two frames are rendered for each step and the second is the one checked.
        for (int i = 0; i < 2; ++i) {
            preview().clock().setExternalTime(t += 33000);
            screen->frame([&] { previewRender(handle, s.texture); });
        }
        EXPECT_EQ(rectangleMismatches(*screen, 0.5f, 0.5f, 2.0f, 2.0f, s.colour, s.colour), 0);
    }
    glDeleteTextures(1, &blue);
}

TEST_F(PreviewTest, GifFramesFollowTheMediaClockAndLoop) {
    const auto gif = dir / "gif";
    // Red starts at 0 s and blue at 0.1 s in a loop of 0.2 s.
    preview_test::writeGifPackage(gif, {{kRed, 0.0}, {kBlue, 0.1}}, 0.2);
    ASSERT_EQ(previewAddGif(handle, 5, gif.c_str(), 0, 0, 0.5f, 0.5f, 0.5f, 0.25f, 0.0f), 0);
    renderAt(0);
    struct Step {
        int64_t us;
        uint32_t colour;
    };
    // The last two times fall in the second loop: 250 ms is 50 ms into it, so red again, and 350
    // ms is 150 ms into it, so blue.
    for (const Step s : {Step{50000, kRed}, Step{150000, kBlue}, Step{250000, kRed}, Step{350000, kBlue}}) {
        renderAt(s.us);
        EXPECT_EQ(rectangleMismatches(*screen, 0.5f, 0.5f, 0.5f, 0.25f, s.colour, kGreen), 0) << s.us;
    }
}

TEST_F(PreviewTest, AGifWithoutDurationStaysPastTheFirstHalfHour) {
    // The capture layer passes duration 0: the sticker must show for 0x7FFFFFFF us from the call,
    // not only until media time 0x7FFFFFFF.
    const auto gif = dir / "gif";
    preview_test::writeGifPackage(gif, {{kRed, 0.0}}, 0.2);
    // This is 2,400,000,000 us, already past 0x7FFFFFFF (2,147,483,647). The LL makes the product
    // 64-bit; in a 32-bit int it would overflow.
    const int64_t later = 40LL * 60 * 1000000;  // 40 minutes into the preview
    // Moves the clock to 40 minutes before the GIF is added, so that its showing time is counted
    // from there.
    renderAt(later);
    ASSERT_EQ(previewAddGif(handle, 5, gif.c_str(), 0, 0, 0.5f, 0.5f, 0.5f, 0.25f, 0.0f), 0);
    for (int64_t t : {later, later + 50000, later + 100000}) renderAt(t);
    EXPECT_EQ(rectangleMismatches(*screen, 0.5f, 0.5f, 0.5f, 0.25f, kRed, kGreen), 0);
    // ... and disappears about 35.8 minutes after the call.
    renderAt(later + 0x7FFFFFFFLL + 100000);
    // The end lies at 2,400,000,000 + 2,147,483,647 = 4,547,483,647 us, which no longer fits in 32
    // bits; the frame checked is 200 ms after it.
    renderAt(later + 0x7FFFFFFFLL + 200000);
    EXPECT_EQ(rectangleMismatches(*screen, 0.5f, 0.5f, 2.0f, 2.0f, kGreen, kGreen), 0);
}

// ---- Placement on face points (shared table with the face map suite) ----

TEST_F(PreviewTest, StickersArePlacedOnThreeFacePoints) {
    // Every case gets a new preview, so the same view id can be used each time and no placement
    // carries over from the case before.
    for (const preview_test::PlacementCase& c : preview_test::kPlacements) {
        SCOPED_TRACE(c.name);
        // The height follows from the aspect (width / height) and is rounded: an aspect of 0.5625
        // would give 64 / 0.5625 = 113.8, so 114.
        const int width = 64, height = int(std::lround(64 / c.aspect));
        open(width, height, c.aspect);
        // A recognisable value, read back after previewSetFace to show that the rate has not been
        // overwritten.
        previewSetRate(handle, 0.75f);
        const auto gif = dir / c.name;
        preview_test::writeGifPackage(gif, {{kRed, 0.0}}, 0.2, c.package);
        ASSERT_EQ(previewAddGif(handle, 5, gif.c_str(), 0, 0, 0.5f, 0.5f, 0.1f, 0.1f, 0.0f), 0);
        renderAt(0);
        renderAt(1000);
        // The last argument counts floats, not points: three points are six floats.
        previewSetFace(handle, 5, c.points.data(), int32_t(c.points.size()));
        renderAt(2000);
        // Face points beyond the three the preview keeps must not land in the fields after them.
        EXPECT_FLOAT_EQ(preview().rate(), 0.75f);
        auto v = view(5);
        ASSERT_TRUE(v);
        // The view keeps its position in clip coordinates: (2x - 1, 1 - 2y).
        const float x = c.hidden ? -1.0f : c.x, y = c.hidden ? -1.0f : c.y;
        // A hidden sticker is expected at (-1, -1), which becomes 2 * -1 - 1 = -3 and 1 - 2 * -1 =
        // 3 in clip coordinates, well outside the visible range of -1 to 1.
        EXPECT_NEAR(v->position()[0], 2 * x - 1, 1e-4f);
        EXPECT_NEAR(v->position()[1], 1 - 2 * y, 1e-4f);
        EXPECT_NEAR(v->size()[0], c.w, 1e-4f);
        EXPECT_NEAR(v->size()[1], c.h, 1e-4f);
        if (!c.hidden) {
            EXPECT_NEAR(v->angle(), c.rotate, 1e-4f);
        }
    }
}

TEST_F(PreviewTest, UnusableFaceInputChangesNothing) {
    const auto gif = dir / "gif";
    preview_test::writeGifPackage(gif, {{kRed, 0.0}}, 0.2);
    ASSERT_EQ(previewAddGif(handle, 5, gif.c_str(), 0, 0, 0.5f, 0.5f, 0.1f, 0.1f, 0.0f), 0);
    renderAt(0);
    renderAt(1000);
    // Three points as x, y pairs: (0.4, 0.6), (0.6, 0.6) and (0.5, 0.4).
    const float good[6] = {0.4f, 0.6f, 0.6f, 0.6f, 0.5f, 0.4f};
    previewSetFace(handle, 5, good, 6);
    renderAt(2000);
    const auto placed = view(5)->position();
    const auto mapped = preview().facePoints();
    // The pointer is bad once; after that it is good and the count is too small for three points
    // or negative. The null camera transform must leave the one set in open() in force.
    previewSetFace(handle, 5, nullptr, 6);
    previewSetFace(handle, 5, good, 5);
    previewSetFace(handle, 5, good, 1);
    previewSetFace(handle, 5, good, -2);
    previewSetWindow(handle, nullptr, 1.0f, 0.5f);
    renderAt(3000);
    EXPECT_EQ(view(5)->position(), placed);
    EXPECT_EQ(preview().facePoints(), mapped);

    // A camera transform without an inverse hides the sticker.
    const float singular[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    previewSetWindow(handle, singular, 1.0f, 0.5f);
    // These are the points that placed the sticker before, so the change seen below comes from the
    // transform alone.
    previewSetFace(handle, 5, good, 6);
    renderAt(4000);
    EXPECT_FLOAT_EQ(view(5)->position()[0], -3.0f);
    EXPECT_FLOAT_EQ(view(5)->size()[0], 0.0f);
}

TEST_F(PreviewTest, BadPathsAndPixelsAreRefusedAndPostNothing) {
    const auto gif = dir / "gif";
    preview_test::writeGifPackage(gif, {{kRed, 0.0}}, 0.2);
    const auto noConfig = dir / "empty";
    std::filesystem::create_directories(noConfig);
    // A face sticker's height follows its width (h / w): a package without width is refused.
    const auto noWidth = dir / "no-width", negativeWidth = dir / "negative-width";
    preview_test::writeGifPackage(noWidth, {{kRed, 0.0}}, 0.2, preview_test::Placement{.w = 0});
    preview_test::writeGifPackage(negativeWidth, {{kRed, 0.0}}, 0.2, preview_test::Placement{.w = -1});
    const std::string missing = (dir / "missing").string();
    // Exactly 4 x 4 pixels at a stride of 16, so each 4 x 4 case below is wrong in just the one
    // argument its name gives.
    const uint8_t pixels[16 * 4] = {};
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t result;
        uint32_t view;
    };
    // In "stride short" a row needs 4 * 4 = 16 bytes and gets 15. In "huge width" a row needs
    // 0x40000000 * 4 = 2^32 bytes, which wraps to 0 in 32 bits; the size has to be worked out in
    // 64 bits to see that the stride 0xFFFFFFFF is too small.
    const Case cases[] = {
        {"image missing", [&] { return previewAddImage(handle, 11, missing.c_str(), 0.5f, 0.5f, 1, 1, 0); },
         int32_t(WkErrorCode::kImagePathInvalid), 11},
        {"image null", [&] { return previewAddImage(handle, 12, nullptr, 0.5f, 0.5f, 1, 1, 0); },
         int32_t(WkErrorCode::kImagePathInvalid), 12},
        {"gif missing", [&] { return previewAddGif(handle, 13, missing.c_str(), 0, 0, 0.5f, 0.5f, 1, 1, 0); },
         int32_t(WkErrorCode::kGifPathInvalid), 13},
        {"gif null", [&] { return previewAddGif(handle, 14, nullptr, 0, 0, 0.5f, 0.5f, 1, 1, 0); },
         int32_t(WkErrorCode::kGifPathInvalid), 14},
        {"gif without package", [&] { return previewAddGif(handle, 15, noConfig.c_str(), 0, 0, 0.5f, 0.5f, 1, 1, 0); },
         int32_t(WkErrorCode::kGifParseFailed), 15},
        {"gif without width", [&] { return previewAddGif(handle, 21, noWidth.c_str(), 0, 0, 0.5f, 0.5f, 1, 1, 0); },
         int32_t(WkErrorCode::kGifParseFailed), 21},
        {"gif with negative width", [&] { return previewAddGif(handle, 22, negativeWidth.c_str(), 0, 0, 0.5f, 0.5f, 1, 1, 0); },
         int32_t(WkErrorCode::kGifParseFailed), 22},
        {"effect missing", [&] { return previewSwitchAnimationEffect(handle, missing.c_str(), 16); },
         int32_t(WkErrorCode::kEditFilterPathInvalid), 16},
        {"pixels null", [&] { return previewAddImageData(handle, 17, 4, 4, 16, nullptr, 0.5f, 0.5f, 1, 1, 0); }, -1, 17},
        {"stride short", [&] { return previewAddImageData(handle, 18, 4, 4, 15, pixels, 0.5f, 0.5f, 1, 1, 0); }, -1, 18},
        {"no width", [&] { return previewAddImageData(handle, 19, 0, 4, 16, pixels, 0.5f, 0.5f, 1, 1, 0); }, -1, 19},
        {"huge width", [&] { return previewAddImageData(handle, 20, 0x40000000u, 1, 0xFFFFFFFFu, pixels, 0.5f, 0.5f, 1, 1, 0); },
         -1, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases expect the same code, so without this one reported by an earlier case
        // could satisfy a later one.
        sink->clear();
        EXPECT_EQ(c.call(), c.result);
        // The pixel cases return -1, which is not an error code to look for in the sink.
        if (c.result > 0) {
            EXPECT_TRUE(sink->has(uint32_t(c.result)));
        }
    }
    // Frames are rendered before looking for views, so that anything a refused call had queued
    // would have shown up by then.
    for (int64_t t : {0, 1000}) renderAt(t);
    for (const Case& c : cases) EXPECT_FALSE(view(c.view)) << c.name;
    EXPECT_EQ(preview().package(15), nullptr);
    EXPECT_EQ(rectangleMismatches(*screen, 0.5f, 0.5f, 2.0f, 2.0f, kGreen, kGreen), 0);
}

TEST_F(PreviewTest, AGifAddedAgainReplacesTheFirstAndDeletingTheViewKeepsItsPackage) {
    const auto first = dir / "first", second = dir / "second";
    preview_test::writeGifPackage(first, {{kRed, 0.0}}, 0.2);
    preview_test::writeGifPackage(second, {{kBlue, 0.0}}, 0.2, {2, 1, 0, 0, 0, 2});
    ASSERT_EQ(previewAddGif(handle, 5, first.c_str(), 0, 0, 0.5f, 0.5f, 0.5f, 0.25f, 0), 0);
    ASSERT_EQ(previewAddGif(handle, 5, second.c_str(), 0, 0, 0.5f, 0.5f, 0.5f, 0.25f, 0), 0);
    ASSERT_NE(preview().package(5), nullptr);
    // The w of 2 is the first value given to the second package, so it is that package which is
    // now kept under id 5.
    EXPECT_FLOAT_EQ(preview().package(5)->w, 2.0f);
    for (int64_t t : {0, 1000, 2000}) renderAt(t);
    // Only the second GIF plays, on the view the first one made.
    EXPECT_EQ(rectangleMismatches(*screen, 0.5f, 0.5f, 0.5f, 0.25f, kBlue, kGreen), 0);
    // Adding again under a live id must also move and resize: the GIF goes from the centre to
    // (0.25, 0.75), and the old rectangle has to be green again.
    ASSERT_EQ(previewAddGif(handle, 5, first.c_str(), 0, 0, 0.25f, 0.75f, 0.25f, 0.25f, 0), 0);
    for (int64_t t : {3000, 4000, 5000}) renderAt(t);
    EXPECT_EQ(rectangleMismatches(*screen, 0.25f, 0.75f, 0.25f, 0.25f, kRed, kGreen), 0);
    previewDeleteView(handle, 5);
    for (int64_t t : {6000, 7000}) renderAt(t);
    EXPECT_EQ(rectangleMismatches(*screen, 0.5f, 0.5f, 2.0f, 2.0f, kGreen, kGreen), 0);
    EXPECT_NE(preview().package(5), nullptr);
    // After the delete, a GIF under the same id gets a new view.
    ASSERT_EQ(previewAddGif(handle, 5, second.c_str(), 0, 0, 0.5f, 0.5f, 0.5f, 0.25f, 0), 0);
    for (int64_t t : {8000, 9000, 10000}) renderAt(t);
    EXPECT_EQ(rectangleMismatches(*screen, 0.5f, 0.5f, 0.5f, 0.25f, kBlue, kGreen), 0);
}

TEST_F(PreviewTest, MvCallsWithoutAnMvChangeNothing) {
    // Sets a flag through a pointer when deleted, so the flags are declared before the objects
    // below and outlive them.
    struct Started : OnMvPlayStartedCallback {
        bool* deleted;
        explicit Started(bool* d) : deleted(d) {}
        ~Started() override { *deleted = true; }
        void onMvPlayStarted(char*, int64_t, bool) override {}
    };
    // A null path means "no MV" and counts as success, unlike the path below, where nothing has
    // been created.
    EXPECT_EQ(previewSwitchMV(handle, nullptr), 0);
    EXPECT_EQ(previewSwitchMVUpdate(handle, nullptr, 0), 0);
    previewPauseMV(handle);  // no MV: the clock keeps running
    EXPECT_FALSE(preview().clock().paused());
    previewResumeMV(handle);
    previewRestartMV(handle);
    EXPECT_NE(previewSwitchMV(handle, (dir / "mv").c_str()), 0);
    EXPECT_FALSE(preview().mv().active());
    // The callback stays its owner's (the panel deletes both adapters): the preview deletes
    // neither the one replaced nor the last one.
    bool firstDeleted = false, secondDeleted = false;
    auto first = std::make_unique<Started>(&firstDeleted);
    auto second = std::make_unique<Started>(&secondDeleted);
    previewSetMVCallback(handle, first.get());
    previewSetMVCallback(handle, second.get());
    EXPECT_FALSE(firstDeleted);
    previewDestroy(handle);
    // The preview is destroyed inside the test, while the second callback is still alive; clearing
    // the handle keeps TearDown from destroying it again.
    handle = 0;
    EXPECT_FALSE(secondDeleted);
    // Deleting it here shows that the flag does get set, so the two checks for false above mean
    // something.
    second.reset();
    EXPECT_TRUE(secondDeleted);
}

TEST_F(PreviewTest, ANullHandleDoesNothing) {
    // Also passed as pixel data below: its 24 bytes cover the 4 bytes of a 1 x 1 picture, so the
    // null handle is the reason for the refusal.
    const float pts[6] = {};
    EXPECT_EQ(previewRender(0, camera), -1);
    EXPECT_EQ(previewAddImage(0, 1, "x", 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(previewAddImageData(0, 1, 1, 1, 4, reinterpret_cast<const uint8_t*>(pts), 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(previewAddGif(0, 1, "x", 0, 0, 0, 0, 0, 0, 0), -1);
    // With a real handle a null effect returns 0, so the -1 here comes from the handle.
    EXPECT_EQ(previewSwitchEffect(0, nullptr), -1);
    EXPECT_EQ(previewSwitchAnimationEffect(0, "x", 1), -1);
    EXPECT_EQ(previewSwitchMV(0, nullptr), -1);
    EXPECT_EQ(previewSwitchMVUpdate(0, nullptr, 1), -1);
    // The calls from here on return nothing to check; the test passes if they all come back.
    previewCreateSurface(0);
    previewChangeSize(0, 1, 1);
    previewRenderTexture(0, 1, 2);
    previewSetRate(0, 2);
    previewToggleBeauty(0, 3);
    previewPauseMV(0);
    previewResumeMV(0);
    previewRestartMV(0);
    previewDeleteView(0, 1);
    previewSetFace(0, 1, pts, 6);
    previewSetWindow(0, kIdentity, 1, 0.5f);
    previewSetPasterPosition(0, 1, 0, 0);
    previewSetPasterSize(0, 1, 0, 0);
    previewSetCallback(0, nullptr);
    previewSetMVCallback(0, nullptr);
    previewDestroy(0);
}

}  // namespace preview_tests
}  // namespace
