// Render thread: camera pictures through the effect chain into pooled BGRA buffers, read back and
// checked pixel by pixel; the texture hooks, the pool's limit, refusals, preparation and release.
#include <gtest/gtest.h>

#include <mivora/MivoraPathManager.h>

#include <GLES2/gl2.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/dispatch/RunLoopThread.h"
#include "platform/gl/GlContext.h"
#include "platform/gl/GlLayer.h"
#include "platform/gl/GlTextureCache.h"
#include "platform/media/PixelBuffer.h"
#include "sdk/record/MivoraOpenGLPixelBufferView.h"
#include "sdk/record/MivoraRender.h"
#include "support/CameraPictures.h"
#include "support/GlTextures.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/MvPackage.h"
#include "support/SyntheticCamera.h"
#include "support/TempDir.h"
#include "support/ThreadSanitizer.h"

namespace {
namespace render_tests {

using platform::media::kPixelFormatBGRA;
using platform::media::kPixelFormatI420;
using platform::media::kPixelFormatNV12Full;
using platform::media::kPixelFormatNV12Video;
using platform::media::PixelBuffer;
using mivora_test::LogCapture;
using mivora::test::cameraPicture;
using mivora::test::LightUnderTsan;
using mivora::test::makeQuadrantPicture;
using mivora::test::nearRgb;
using mivora::test::quadrantPng;
using mivora::test::solidPng;
using mivora::test::rgbAtFromTop;
using mivora::test::solidTexture;

using Rgb = std::array<int, 3>;
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// A delegate whose texture answers the test sets. Its green and blue pictures are made on the
// render thread in the camera's own format: one RGBA texture for a BGRA camera, a luma and a
// chroma texture for a 4:2:0 camera (the texture answers then replace the luma plane and the
// chroma answer the chroma plane).
class HookDelegate : public MivoraRenderDelegate {
public:
    enum Answer { kNone, kGreen, kBlue, kInput, kGrey };
    std::atomic<int> textureAnswer{kNone};
    std::atomic<int> bufferAnswer{kInput};
    std::atomic<int> uvAnswer{kInput};
    std::atomic<bool> customBlue{false};

    struct Planes {
        uint32_t y = 0, uv = 0;
    };
    Planes green, blue, grey;
    uint32_t rgbaBlue = 0;  // the custom-render answer: the scene is RGBA whatever the camera

    // Render thread: the pictures for a camera of `format`.
    void makeTextures(uint32_t format) {
        cache = platform::gl::GlTextureCache::create();
        held.clear();
        auto planes = [&](uint32_t f, std::array<uint8_t, 3> rgb) {
            auto picture = mivora::test::makeSolidPicture(16, 16, f, rgb);
            Planes p;
            held.push_back(cache->textureFromImage(*picture, 0));
            p.y = held.back().name();
            if (f != platform::media::kPixelFormatBGRA) {
                held.push_back(cache->textureFromImage(*picture, 1));
                p.uv = held.back().name();
            }
            return p;
        };
        green = planes(format, {0, 255, 0});
        blue = planes(format, {0, 0, 255});
        grey = planes(format, {128, 128, 128});
        rgbaBlue = planes(platform::media::kPixelFormatBGRA, {0, 0, 255}).y;
    }
    // Render thread.
    void dropTextures() {
        held.clear();
        cache.reset();
    }

    uint32_t luma(int answer, uint32_t input) const {
        switch (answer) {
            case kGreen: return green.y;
            case kBlue: return blue.y;
            case kInput: return input;
            default: return 0;
        }
    }
    uint32_t renderOutputTextureName(uint32_t texture, MivoraSize) override {
        if (duringFrame) duringFrame();
        return luma(textureAnswer, texture);
    }
    uint32_t renderOutputPixelBuffer(const std::shared_ptr<PixelBuffer>&, uint32_t texture) override {
        return luma(bufferAnswer, texture);
    }
    uint32_t renderOutputUVPannelTextureName(uint32_t texture) override {
        switch (uvAnswer) {
            case kGreen: return green.uv;
            case kBlue: return blue.uv;
            case kGrey: return grey.uv;
            case kInput: return texture;
            default: return 0;
        }
    }
    int32_t customRender(int32_t texture, MivoraSize) override { return customBlue ? int32_t(rgbaBlue) : texture; }
    /// Runs on the render thread inside each frame's GL work (from the texture answer).
    std::function<void()> duringFrame;
    void frontMVBeginPlay(const char* path, float duration, bool needupdate) override {
        std::lock_guard<std::mutex> lock(mu);
        mvPaths.push_back(path ? path : "");
        mvDurations.push_back(duration);
        mvUpdates.push_back(needupdate);
        cv.notify_all();
    }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> mvPaths;
    std::vector<float> mvDurations;
    std::vector<bool> mvUpdates;

private:
    std::shared_ptr<platform::gl::GlTextureCache> cache;
    std::vector<platform::gl::GlTextureCache::Texture> held;
};

// The camera's picture of a PNG of its own size, for the preset's upright size; taken once per
// PNG and format for the whole program (the pictures are only read).
std::shared_ptr<PixelBuffer> camera(const std::filesystem::path& png, uint32_t format, const char* preset) {
    static std::map<std::pair<std::string, uint32_t>, std::shared_ptr<PixelBuffer>> taken;
    auto& p = taken[{png.string(), format}];
    if (!p) p = cameraPicture(png, format, preset);
    EXPECT_TRUE(p) << png;
    return p;
}

// The recorder's size and the camera preset that gives it upright (half of both under
// ThreadSanitizer); a small output from the smallest camera.
constexpr uint32_t kW = LightUnderTsan(720u, 360u), kH = LightUnderTsan(1280u, 640u);
constexpr const char* kPreset = LightUnderTsan(platform::capture::kPreset1280x720, platform::capture::kPreset640x480);
constexpr uint32_t kCameraW = LightUnderTsan(720u, 480u), kCameraH = LightUnderTsan(1280u, 640u);
constexpr uint32_t kSmallW = 72, kSmallH = 128;
constexpr const char* kSmallPreset = platform::capture::kPreset352x288;
constexpr uint32_t kSmallCameraW = 288, kSmallCameraH = 352;

std::shared_ptr<PixelBuffer> quadrantCamera(uint32_t format, bool small = false) {
    return small ? camera(quadrantPng(kSmallCameraW, kSmallCameraH), format, kSmallPreset)
                 : camera(quadrantPng(kCameraW, kCameraH), format, kPreset);
}
std::shared_ptr<PixelBuffer> solidCamera(uint32_t format, std::array<uint8_t, 3> rgb) {
    return camera(solidPng(kCameraW, kCameraH, rgb), format, kPreset);
}

class RenderTest : public testing::Test {
protected:

    void SetUp() override {
        render = MivoraRender::create({double(kW), double(kH)});
        ASSERT_TRUE(render);
        delegate = std::make_shared<HookDelegate>();
        render->setDelegate(delegate);
        prepare(kW, kH, 6);
        useHookTextures(kPixelFormatBGRA);
    }
    void TearDown() override {
        if (render) onThread([&] { delegate->dropTextures(); });
        render.reset();
    }

    void onThread(const std::function<void()>& block) { render->renderThread()->perform(block, true); }
    void prepare(double w, double h, int32_t hint) {
        render->prepareForInputWithFormatDescription(nullptr, {w, h}, hint);
        onThread([] {});
    }
    void useHookTextures(uint32_t format) {
        onThread([&] { delegate->makeTextures(format); });
    }
    std::shared_ptr<PixelBuffer> frame(const std::shared_ptr<PixelBuffer>& in) {
        std::shared_ptr<PixelBuffer> out;
        onThread([&] { out = render->copyRenderedPixelBuffer(in); });
        return out;
    }
    // The camera's quadrant picture in `format`.
    static std::shared_ptr<PixelBuffer> quadrants(uint32_t format) { return quadrantCamera(format); }

    // The quadrant colours, sampled a few pixels inside each quadrant's centre and corners.
    static void expectQuadrants(const PixelBuffer& o, Rgb tl, Rgb tr, Rgb bl, Rgb br, int tolerance) {
        const uint32_t w = o.width(), h = o.height();
        const std::pair<std::array<uint32_t, 2>, Rgb> samples[] = {
            {{w / 4, h / 4}, tl}, {{3 * w / 4, h / 4}, tr}, {{w / 4, 3 * h / 4}, bl}, {{3 * w / 4, 3 * h / 4}, br},
            {{2, 2}, tl}, {{w - 3, 2}, tr}, {{2, h - 3}, bl}, {{w - 3, h - 3}, br}};
        for (const auto& [at, want] : samples) {
            const Rgb got = rgbAtFromTop(o, at[0], at[1]);
            EXPECT_TRUE(nearRgb(got, want, tolerance))
                << "at (" << at[0] << ", " << at[1] << "): " << got[0] << "," << got[1] << "," << got[2];
        }
    }
    static void expectSolid(const PixelBuffer& o, Rgb c, int tolerance) { expectQuadrants(o, c, c, c, c, tolerance); }

    std::shared_ptr<MivoraRender> render;
    std::shared_ptr<HookDelegate> delegate;
};

// The first frame after a preparation already shows the camera (a new panel lays its views out
// during its first render step); the front camera mirrors the next frame. At the recorder's size,
// and at a size whose rows are padded beyond width x 4 (the read-back goes through a scratch copy)
// from a camera of another aspect (the picture is cropped to fill).
TEST_F(RenderTest, FirstFrameShowsTheCameraInEveryFormatAndTheFrontCameraMirrors) {
    for (const auto& [w, h, small] : {std::tuple<uint32_t, uint32_t, bool>{kW, kH, false}, {kSmallW, kSmallH, true}}) {
        for (uint32_t format : {kPixelFormatNV12Full, kPixelFormatNV12Video, kPixelFormatBGRA}) {
            SCOPED_TRACE(testing::Message() << w << " x " << h << " format " << std::hex << format);
            const auto camera = small ? quadrantCamera(format, true) : quadrants(format);
            ASSERT_TRUE(camera);
            // A camera gives one format; a new preparation makes a new panel for another.
            render->setCameraPosition(1);
            prepare(w, h, 6);
            auto o = frame(camera);
            ASSERT_TRUE(o);
            EXPECT_EQ(o->pixelFormat(), kPixelFormatBGRA);
            EXPECT_EQ(o->width(), w);
            EXPECT_EQ(o->height(), h);
            expectQuadrants(*o, kRed, kGreen, kBlue, kWhite, 6);
            render->setCameraPosition(2);
            o = frame(camera);
            ASSERT_TRUE(o);
            expectQuadrants(*o, kGreen, kRed, kWhite, kBlue, 6);
        }
    }
}

// What the on-screen view's thread does while a frame renders, told by its seams: it reached the
// making of its drawing objects, then found the GL lock held and waits for it.
struct ViewEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id viewThread;
    bool entered = false;
    bool waitingForLock = false;

    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), done);
    }
};
std::atomic<ViewEvents*> gViewEvents{nullptr};

// The GL lock's contention seam: only the view's thread counts.
void viewFindsTheLockHeld() {
    ViewEvents* e = gViewEvents.load();
    if (!e) return;
    std::lock_guard<std::mutex> lock(e->mutex);
    if (!e->entered || std::this_thread::get_id() != e->viewThread) return;
    e->waitingForLock = true;
    e->changed.notify_all();
}

// The recording road and the on-screen preview draw in two contexts on two threads, and Mesa's
// software rasteriser reads every context's pending drawings whenever one context maps a texture
// or buffer, while each context's own thread frees its finished ones: GL work on two contexts at
// once read freed memory (a crash in the driver with MALLOC_PERTURB_ set). A picture handed to the
// on-screen view while the render thread is inside a frame (here from the frame's texture answer)
// is drawn only once that frame's GL work is over, and then shows: the view's thread is seen
// waiting for the GL lock, with nothing presented, before the frame goes on.
TEST_F(RenderTest, TheOnScreenViewDrawsNoPictureWhileAFrameRenders) {
    prepare(kSmallW, kSmallH, 6);
    const auto camera = quadrantCamera(kPixelFormatBGRA, true);
    ASSERT_TRUE(camera);
    auto view = MivoraOpenGLPixelBufferView::create({{0, 0}, {double(kSmallW), double(kSmallH)}});
    ASSERT_TRUE(view && view->layer());
    const auto first = frame(camera);
    ASSERT_TRUE(first);
    view->displayPixelBuffer(first);
    view->waitForQueuedWorkForTesting();
    view->reset();  // the next picture makes the view's drawing objects again, after the seam
    view->waitForQueuedWorkForTesting();

    ViewEvents events;
    view->setInitializeSeamForTesting([&events] {
        std::lock_guard<std::mutex> lock(events.mutex);
        if (events.entered) return;
        events.entered = true;
        events.viewThread = std::this_thread::get_id();
        events.changed.notify_all();
    });
    gViewEvents = &events;
    platform::gl::GlWorkGuard::setContendedSeamForTesting(&viewFindsTheLockHeld);
    uint64_t seen = 0;
    bool waited = false;
    uint64_t presentsWhileHeld = 0;
    std::atomic<bool> armed{true};
    delegate->duringFrame = [&] {
        if (!armed.exchange(false)) return;
        seen = view->layer()->presentCount();
        view->displayPixelBuffer(first);
        waited = events.waitFor([&] { return events.waitingForLock; });
        presentsWhileHeld = view->layer()->presentCount() - seen;
    };
    const auto second = frame(camera);
    delegate->duringFrame = nullptr;
    platform::gl::GlWorkGuard::setContendedSeamForTesting(nullptr);
    gViewEvents = nullptr;
    ASSERT_TRUE(second);
    EXPECT_TRUE(waited) << "the view's thread never waited for the GL lock the frame held";
    EXPECT_EQ(presentsWhileHeld, 0u);
    ASSERT_TRUE(view->layer()->waitForPresent(seen, std::chrono::seconds(30)));
    view->setInitializeSeamForTesting(nullptr);
    expectQuadrants(*second, kRed, kGreen, kBlue, kWhite, 6);
    // The view shows the picture upright (the buffers hold GL's row order).
    const platform::gl::GlLayer::Frame shown = view->layer()->presentedFrame();
    ASSERT_EQ(shown.width, int(kSmallW));
    ASSERT_EQ(shown.height, int(kSmallH));
    auto at = [&](int x, int y) {
        const uint8_t* p = shown.rgba.data() + (size_t(y) * size_t(shown.width) + size_t(x)) * 4;
        return Rgb{p[0], p[1], p[2]};
    };
    const int w = shown.width, h = shown.height;
    EXPECT_TRUE(nearRgb(at(w / 4, h / 4), kRed, 8));
    EXPECT_TRUE(nearRgb(at(3 * w / 4, h / 4), kGreen, 8));
    EXPECT_TRUE(nearRgb(at(w / 4, 3 * h / 4), kBlue, 8));
    EXPECT_TRUE(nearRgb(at(3 * w / 4, 3 * h / 4), kWhite, 8));
    view->destroy();
}

// The panel's own two-texture and one-texture renders of the same camera into a framebuffer of
// the output size, read back as R, G, B, A in GL's row order: what the render thread's output
// must equal byte for byte for full-range and BGRA cameras.
std::vector<uint8_t> panelOnlyPicture(const PixelBuffer& camera, uint32_t w, uint32_t h, int64_t position = 1,
                                      int64_t orientation = 0, uint32_t beauty = 0) {
    auto panel = MivoraPreviewPanel::create({double(w), double(h)});
    panel->createPreview();
    panel->changePreviewSize({double(w), double(h)});
    if (beauty != 0) panel->previewToggleBeauty(beauty);
    panel->previewSetWindow(float(camera.width()) / float(camera.height()), 0.5f, position, orientation);
    auto cache = platform::gl::GlTextureCache::create();
    GLuint target = 0, fbo = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, GLsizei(w), GLsizei(h));
    for (int i = 0; i < 2; ++i) {  // the first frame lays the views out
        auto y = cache->textureFromImage(camera, 0);
        if (camera.pixelFormat() == kPixelFormatBGRA) {
            panel->previewRender(y.name());
        } else {
            auto uv = cache->textureFromImage(camera, 1);
            panel->previewRender(y.name(), uv.name());
        }
    }
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    panel->previewRelease();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
    return rgba;
}

// Pixels of a BGRA output that differ from the panel's RGBA picture of the same size.
size_t mismatchesWith(PixelBuffer& o, const std::vector<uint8_t>& want) {
    const uint32_t w = o.width(), h = o.height();
    size_t mismatches = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = o.baseAddress() + y * o.bytesPerRow();
        const uint8_t* ref = want.data() + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x)
            mismatches += row[4 * x] != ref[4 * x + 2] || row[4 * x + 1] != ref[4 * x + 1] ||
                          row[4 * x + 2] != ref[4 * x] || row[4 * x + 3] != ref[4 * x + 3];
    }
    return mismatches;
}

// The first frame of a new panel, and the next ones (read from the scene, or laid out on the CPU
// for a BGRA camera of the output's size), with beauty off and on.
TEST_F(RenderTest, FullRangeAndBgraCamerasComeOutAsThePanelDrawsThem) {
    for (const auto& [w, h, small] : {std::tuple<uint32_t, uint32_t, bool>{kW, kH, false}, {kSmallW, kSmallH, true}}) {
        for (uint32_t format : {kPixelFormatNV12Full, kPixelFormatBGRA}) {
            for (uint32_t beauty : {0u, 60u}) {
                SCOPED_TRACE(testing::Message() << w << " x " << h << " format " << std::hex << format << std::dec
                                                << " beauty " << beauty);
                prepare(w, h, 6);
                if (beauty != 0) {
                    render->setBeautifyValue(int32_t(beauty));
                    onThread([] {});
                }
                const auto camera = small ? quadrantCamera(format, true) : quadrants(format);
                ASSERT_TRUE(camera);
                std::vector<uint8_t> want;
                onThread([&] { want = panelOnlyPicture(*camera, w, h, 1, 0, beauty); });
                for (int i = 0; i < 3; ++i) {
                    auto o = frame(camera);
                    ASSERT_TRUE(o);
                    EXPECT_EQ(mismatchesWith(*o, want), 0u) << "frame " << i;
                }
            }
        }
    }
}

// A BGRA camera picture of w x h whose every pixel differs from its neighbours, so that a row or
// a column out of place shows.
std::shared_ptr<PixelBuffer> noisePicture(uint32_t w, uint32_t h) {
    auto p = PixelBuffer::create(w, h, kPixelFormatBGRA);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = p->baseAddress() + y * p->bytesPerRow();
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t seed = (y * 7919u + x) * 2654435761u;
            seed ^= seed >> 13;
            row[4 * x] = uint8_t(seed);
            row[4 * x + 1] = uint8_t(seed >> 8);
            row[4 * x + 2] = uint8_t(seed >> 16);
            row[4 * x + 3] = 255;
        }
    }
    return p;
}

class PlainCameraTest : public RenderTest {
protected:
    static constexpr uint32_t kPlainW = 72, kPlainH = 128;
    uint64_t laidOut() {
        uint64_t n = 0;
        onThread([&] { n = render->laidOutFrames(); });
        return n;
    }
    // The output of one frame of `in`, and whether it was laid out on the CPU.
    std::pair<std::shared_ptr<PixelBuffer>, bool> plainFrame(const std::shared_ptr<PixelBuffer>& in) {
        const uint64_t before = laidOut();
        auto o = frame(in);
        return {o, laidOut() == before + 1};
    }
    std::vector<uint8_t> panelPicture(const PixelBuffer& in, int64_t position, int64_t orientation) {
        std::vector<uint8_t> want;
        onThread([&] { want = panelOnlyPicture(in, in.width(), in.height(), position, orientation); });
        return want;
    }
};

// A BGRA camera picture of the output's size that the panel would only copy is laid out on the
// CPU, byte for byte as the panel draws it: both cameras in both upright orientations (rows in
// reverse order, mirrored or not). The panel's texture hook still sees and replaces the picture.
TEST_F(PlainCameraTest, APlainCameraPictureIsLaidOutAsThePanelDrawsIt) {
    const auto in = noisePicture(kPlainW, kPlainH);
    for (const auto& [position, orientation] : {std::pair<int64_t, int64_t>{1, 0}, {2, 0}, {1, 1}, {2, 1}}) {
        SCOPED_TRACE(testing::Message() << "position " << position << " orientation " << orientation);
        render->setCameraOrientation(orientation);
        render->setCameraPosition(position);
        prepare(kPlainW, kPlainH, 6);
        ASSERT_TRUE(frame(in));  // a new panel lays its views out drawing
        const auto [o, laid] = plainFrame(in);
        ASSERT_TRUE(o);
        EXPECT_TRUE(laid);
        EXPECT_EQ(o->width(), kPlainW);
        EXPECT_EQ(o->height(), kPlainH);
        EXPECT_EQ(mismatchesWith(*o, panelPicture(*in, position, orientation)), 0u);
    }
    delegate->customBlue = true;
    const auto [o, laid] = plainFrame(in);
    ASSERT_TRUE(o);
    EXPECT_TRUE(laid);
    expectSolid(*o, kBlue, 0);
}

// Beauty or a sticker turned on between two frames draws the next frame; turned off, the frame
// after is laid out again. Every frame gives a picture of the output's size, those laid out
// equal the panel's drawing, and those drawn show the effect.
TEST_F(PlainCameraTest, EffectsSwitchedBetweenFramesMoveTheFrameBetweenTheRoads) {
    const auto in = noisePicture(kPlainW, kPlainH);
    render->setCameraPosition(1);
    prepare(kPlainW, kPlainH, 6);
    ASSERT_TRUE(frame(in));
    const auto want = panelPicture(*in, 1, 0);
    const auto png = mivora::test::makeStillPng({32, 16, 0xFF0000});
    auto expectPlain = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto [o, laid] = plainFrame(in);
        ASSERT_TRUE(o);
        EXPECT_TRUE(laid);
        EXPECT_EQ(mismatchesWith(*o, want), 0u);
    };
    // The frame drawn with an effect: of the output's size, and not the plain picture.
    auto expectDrawn = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto [o, laid] = plainFrame(in);
        ASSERT_TRUE(o);
        EXPECT_FALSE(laid);
        EXPECT_EQ(o->width(), kPlainW);
        EXPECT_EQ(o->height(), kPlainH);
        EXPECT_GT(mismatchesWith(*o, want), size_t(kPlainW) * kPlainH / 10);
    };
    expectPlain("before any effect");
    render->setBeautifyValue(80);
    render->setSkinBeautyEnabled(true);
    expectDrawn("beauty on");
    expectDrawn("beauty still on");
    render->setSkinBeautyEnabled(false);
    expectPlain("beauty off");
    ASSERT_EQ(render->addWaterMark(png.c_str(), 7, {{0.25, 0.375}, {0.5, 0.25}}), 0);
    // The sticker's view joins the scene in the frame after the one that made it.
    ASSERT_TRUE(frame(in));
    expectDrawn("sticker shown");
    render->deleteVid(7);
    // The frame after the deletion drops the view from the scene.
    ASSERT_TRUE(frame(in));
    expectPlain("sticker deleted");
}

// Black reads 0 and white 255 from a video-range camera, also right after full-range frames on
// the same panel (the camera planes then come on the same textures: only the range changes).
TEST_F(RenderTest, VideoRangeReachesFullBlackAndWhite) {
    for (uint32_t before : {kPixelFormatNV12Full, kPixelFormatNV12Video}) {
        SCOPED_TRACE(testing::Message() << "after format " << std::hex << before);
        ASSERT_TRUE(frame(quadrants(before)));
        for (const auto& [rgb, want] : {std::pair<std::array<uint8_t, 3>, Rgb>{{0, 0, 0}, {0, 0, 0}},
                                        std::pair<std::array<uint8_t, 3>, Rgb>{{255, 255, 255}, {255, 255, 255}}}) {
            auto o = frame(solidCamera(kPixelFormatNV12Video, rgb));
            ASSERT_TRUE(o);
            const Rgb got = rgbAtFromTop(*o, kW / 2, kH / 2);
            EXPECT_TRUE(nearRgb(got, want, 2)) << got[0] << "," << got[1] << "," << got[2];
        }
    }
}

// (a, b) the texture and pixel-buffer answers, then the chroma answer for a 4:2:0 camera. For a
// BGRA camera the answers are RGBA pictures; for a 4:2:0 camera they are luma planes drawn with
// the chroma answer's plane, in the camera's range.
TEST_F(RenderTest, TextureHooksChooseWhatIsDrawnInEveryFormat) {
    using A = HookDelegate::Answer;
    // Camera luma under neutral chroma: the quadrants' BT.709 luma in grey.
    constexpr Rgb kRedLuma{54, 54, 54}, kGreenLuma{182, 182, 182}, kBlueLuma{18, 18, 18};
    struct Case {
        const char* what;
        int textureAnswer, bufferAnswer, uvAnswer;
        bool customBlue;
        std::array<Rgb, 4> want;  // top left, top right, bottom left, bottom right
        bool planarOnly;
    };
    const std::array<Rgb, 4> camera{kRed, kGreen, kBlue, kWhite};
    const Case cases[] = {
        {"(0, Y): the camera", A::kNone, A::kInput, A::kInput, false, camera, false},
        {"(0, 0): the camera", A::kNone, A::kNone, A::kNone, false, camera, false},
        {"(G, Y): green", A::kGreen, A::kInput, A::kGreen, false, {kGreen, kGreen, kGreen, kGreen}, false},
        {"(G, B): blue", A::kGreen, A::kBlue, A::kBlue, false, {kBlue, kBlue, kBlue, kBlue}, false},
        {"custom render: blue", A::kNone, A::kInput, A::kInput, true, {kBlue, kBlue, kBlue, kBlue}, false},
        {"(0, Y), grey chroma: the camera's luma", A::kNone, A::kInput, A::kGrey, false,
         {kRedLuma, kGreenLuma, kBlueLuma, kWhite}, true},
    };
    for (uint32_t format : {kPixelFormatBGRA, kPixelFormatNV12Full, kPixelFormatNV12Video}) {
        prepare(kW, kH, 6);
        useHookTextures(format);
        for (const Case& c : cases) {
            if (c.planarOnly && format == kPixelFormatBGRA) continue;
            SCOPED_TRACE(testing::Message() << "format " << std::hex << format << std::dec << ": " << c.what);
            delegate->textureAnswer = c.textureAnswer;
            delegate->bufferAnswer = c.bufferAnswer;
            delegate->uvAnswer = c.uvAnswer;
            delegate->customBlue = c.customBlue;
            auto o = frame(quadrants(format));
            ASSERT_TRUE(o);
            expectQuadrants(*o, c.want[0], c.want[1], c.want[2], c.want[3], 6);
        }
    }
}

TEST_F(RenderTest, AnExpiredDelegateRendersTheCamera) {
    delegate->textureAnswer = HookDelegate::kGreen;
    render->setDelegate(std::weak_ptr<MivoraRenderDelegate>());
    auto o = frame(quadrants(kPixelFormatBGRA));
    ASSERT_TRUE(o);
    expectQuadrants(*o, kRed, kGreen, kBlue, kWhite, 6);
}

TEST_F(RenderTest, PoolLendsSixBuffersAndDropsTheSeventhFrame) {
    LogCapture log;
    const auto& in = quadrants(kPixelFormatNV12Full);
    std::vector<std::shared_ptr<PixelBuffer>> held;
    std::set<const uint8_t*> seen;
    for (int i = 0; i < 6; ++i) {
        held.push_back(frame(in));
        ASSERT_TRUE(held.back());
        seen.insert(held.back()->baseAddress());
    }
    EXPECT_FALSE(frame(in));
    EXPECT_EQ(log.count(kWkLogError, "Pool is out of buffers, dropping frame"), 1u);
    held.erase(held.begin());
    auto next = frame(in);
    ASSERT_TRUE(next);
    expectQuadrants(*next, kRed, kGreen, kBlue, kWhite, 6);
    held.clear();
    next.reset();
    for (int i = 0; i < 20; ++i) {
        auto o = frame(in);
        ASSERT_TRUE(o);
        seen.insert(o->baseAddress());
    }
    EXPECT_LE(seen.size(), 6u);
}

TEST_F(RenderTest, RefusedTextureDropsTheFrameAndGivesItsBufferBack) {
    LogCapture log;
    const auto& in = quadrants(kPixelFormatNV12Full);
    onThread([&] { render->inputTextureCache()->setMaximumSide(64); });
    EXPECT_FALSE(frame(in));
    EXPECT_EQ(log.count(kWkLogError, "Error at CVOpenGLESTextureCacheCreateTextureFromImage"), 1u);
    onThread([&] { render->outputTextureCache()->setMaximumSide(64); render->inputTextureCache()->setMaximumSide(0); });
    EXPECT_FALSE(frame(in));
    EXPECT_EQ(log.count(kWkLogError, "Error at CVOpenGLESTextureCacheCreateTextureFromImage"), 2u);
    onThread([&] { render->outputTextureCache()->setMaximumSide(0); });
    std::vector<std::shared_ptr<PixelBuffer>> held;
    for (int i = 0; i < 6; ++i) {
        held.push_back(frame(in));
        ASSERT_TRUE(held.back()) << "buffer " << i;
    }
    expectQuadrants(*held.back(), kRed, kGreen, kBlue, kWhite, 6);
}

TEST_F(RenderTest, WaterMarkCoversItsRectInRed) {
    const auto png = mivora::test::makeStillPng({32, 16, 0xFF0000});
    // Green camera: the mark's red shows where it lies.
    auto in = solidCamera(kPixelFormatBGRA, {0, 255, 0});
    ASSERT_EQ(render->addWaterMark(png.c_str(), 7, {{0.25, 0.375}, {0.5, 0.25}}), 0);
    auto o = frame(in);
    ASSERT_TRUE(o);
    // The rect is the central 360 x 320 of 720 x 1280 (x 180..540, y 480..800); a few pixels of
    // margin.
    const uint32_t left = kW / 4, right = 3 * kW / 4, top = 3 * kH / 8, bottom = 5 * kH / 8;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const bool inside = x >= left + 3 && x < right - 3 && y >= top + 3 && y < bottom - 3;
            const bool outside = x < left - 3 || x >= right + 3 || y < top - 3 || y >= bottom + 3;
            if (!inside && !outside) continue;
            const Rgb got = rgbAtFromTop(*o, x, y);
            ASSERT_TRUE(nearRgb(got, inside ? kRed : kGreen, 6))
                << "at (" << x << ", " << y << "): " << got[0] << "," << got[1] << "," << got[2];
        }
}

TEST_F(RenderTest, ResetUnpreparesAndANewPreparationTakesTheNewSize) {
    LogCapture log;
    render->reset();
    EXPECT_FALSE(frame(quadrants(kPixelFormatNV12Full)));
    EXPECT_EQ(log.count(kWkLogError, "Unintialized buffer"), 1u);
    prepare(360, 640, 6);
    auto o = frame(quadrants(kPixelFormatNV12Full));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->width(), 360u);
    EXPECT_EQ(o->height(), 640u);
    expectQuadrants(*o, kRed, kGreen, kBlue, kWhite, 6);
}

TEST_F(RenderTest, RefusedFramesAndPreparationsGiveNull) {
    LogCapture log;
    EXPECT_FALSE(frame(nullptr));
    EXPECT_EQ(log.count(kWkLogError, "NULL pixel buffer"), 1u);
    EXPECT_FALSE(frame(PixelBuffer::create(kW, kH, kPixelFormatI420)));
    EXPECT_EQ(log.count(kWkLogError, "Invalid pixel buffer format"), 1u);

    GLint maxSide = 0;
    onThread([&] { glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide); });
    // The last asks the pool to hold 4 GiB of 64 x 64 pictures: refused, not allocated.
    const std::array<double, 3> bad[] = {{0, 64, 6}, {64, 0, 6}, {double(maxSide) + 1, 64, 6}, {64, 64, 0},
                                         {64, 64, 1 << 18}};
    for (const auto& b : bad) {
        log.clear();
        prepare(b[0], b[1], int32_t(b[2]));
        EXPECT_EQ(log.count(kWkLogError, "Problem preparing renderer."), 1u) << b[0] << " x " << b[1] << " hint " << b[2];
        EXPECT_FALSE(frame(quadrants(kPixelFormatNV12Full)));
        EXPECT_EQ(log.count(kWkLogError, "Unintialized buffer"), 1u);
    }
}

TEST(RenderLifeCycle, BeforePreparationFramesAndEffectsAreRefused) {
    LogCapture log;
    auto render = MivoraRender::create({64, 64});
    ASSERT_TRUE(render);
    render->setSkinBeautyEnabled(true);
    EXPECT_FALSE(render->skinBeautyEnabled());
    std::shared_ptr<PixelBuffer> out;
    render->renderThread()->perform([&] { out = render->copyRenderedPixelBuffer(makeQuadrantPicture(64, 64, kPixelFormatBGRA)); }, true);
    EXPECT_FALSE(out);
    EXPECT_EQ(log.count(kWkLogError, "Unintialized buffer"), 1u);
    EXPECT_EQ(render->addWaterMark(nullptr, 1, {}), -1);
    EXPECT_EQ(render->startFilter(nullptr), -1);
}

TEST_F(RenderTest, WaterMarkRefusesMissingAndNonImageFiles) {
    mivora::test::TempDir dir;
    const auto text = dir.path() / "not.png";
    std::ofstream(text) << "plain text";
    EXPECT_EQ(render->addWaterMark((dir.path() / "missing.png").c_str(), 1, {{0, 0}, {1, 1}}), -1);
    EXPECT_EQ(render->addWaterMark(text.c_str(), 1, {{0, 0}, {1, 1}}), -1);
    EXPECT_EQ(render->addWaterMark(nullptr, 1, {{0, 0}, {1, 1}}), -1);
    EXPECT_EQ(render->addGif(nullptr, 1, {{0, 0}, {1, 1}}, false, 0), -1);
    auto o = frame(solidCamera(kPixelFormatBGRA, {0, 255, 0}));
    ASSERT_TRUE(o);
    expectSolid(*o, kGreen, 6);
}

double lumaVariance(const PixelBuffer& o) {
    double sum = 0, sum2 = 0;
    const size_t n = size_t(o.width()) * o.height();
    for (uint32_t y = 0; y < o.height(); ++y)
        for (uint32_t x = 0; x < o.width(); ++x) {
            const Rgb c = rgbAtFromTop(o, x, y);
            const double l = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
            sum += l;
            sum2 += l * l;
        }
    return sum2 / double(n) - (sum / double(n)) * (sum / double(n));
}

TEST_F(RenderTest, BeautyValueQueuedAfterPreparationReachesTheNewPanel) {
    // The camera films a noisy skin-toned PNG.
    const auto png = mivora::test::cachedRgbPng(
        "camera-skin-noise-" + std::to_string(kCameraW) + "x" + std::to_string(kCameraH) + ".png", kCameraW, kCameraH,
        [](uint32_t x, uint32_t y) {
            uint32_t seed = (y * 7919u + x) * 2654435761u;
            seed ^= seed >> 15;
            const int d = int(seed % 33) - 16;
            return std::array<uint8_t, 3>{uint8_t(200 + d), uint8_t(150 + d), uint8_t(120 + d)};
        });
    auto noise = camera(png, kPixelFormatNV12Full, kPreset);
    ASSERT_TRUE(noise);
    auto plain = frame(noise);
    ASSERT_TRUE(plain);
    const double before = lumaVariance(*plain);
    plain.reset();
    render->prepareForInputWithFormatDescription(nullptr, {double(kW), double(kH)}, 6);
    render->setBeautifyValue(100);
    auto smooth = frame(noise);
    ASSERT_TRUE(smooth);
    EXPECT_LT(lumaVariance(*smooth), before * 0.8);
}

TEST_F(RenderTest, MvStartReachesTheDelegateInSeconds) {
    mivora::test::TempDir dir;
    mivora::test::MediaRecipe video;
    video.width = video.height = 32;
    video.seconds = 2;
    video.audio = mivora::test::AudioCodec::None;
    mivora::test::MediaRecipe music;
    music.video = mivora::test::VideoCodec::None;
    music.container = mivora::test::Container::M4A;
    music.seconds = 3;
    const auto mv = dir.path() / "mv";
    mivora::test::writeMvPackage(mv, "music.m4a", mivora::test::makeMedia(music),
                                 {{"a.mp4", mivora::test::makeMedia(video)}},
                                 {mivora::test::mvEffect(2, "1", "Screen")});
    // Frames run until the MV starts: a small output keeps them quick.
    prepare(kSmallW, kSmallH, 6);
    auto in = quadrantCamera(kPixelFormatBGRA, true);
    ASSERT_TRUE(in);
    ASSERT_EQ(render->applyMV(mv.c_str(), true), 0);
    // Frames keep coming until the MV's videos have their first pictures.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        ASSERT_TRUE(frame(in));
        std::unique_lock<std::mutex> lock(delegate->mu);
        if (!delegate->mvPaths.empty() || std::chrono::steady_clock::now() > deadline) break;
        delegate->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return !delegate->mvPaths.empty(); });
        if (!delegate->mvPaths.empty()) break;
    }
    // Later frames announce nothing more.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(frame(in));
    const auto probed = mivora::test::probe(mv / "music.m4a");
    ASSERT_FALSE(probed.streams.empty());
    ASSERT_TRUE(probed.streams[0].duration.has_value());
    {
        std::lock_guard<std::mutex> lock(delegate->mu);
        ASSERT_EQ(delegate->mvPaths.size(), 1u);
        EXPECT_EQ(delegate->mvPaths[0], (mv / "music.m4a").string());
        EXPECT_NEAR(delegate->mvDurations[0], *probed.streams[0].duration, 0.03);
        EXPECT_TRUE(delegate->mvUpdates[0]);
    }
    EXPECT_EQ(render->applyMV(nullptr), 0);
}

// Drawn (a 4:2:0 camera cropped to the output) and laid out (a BGRA camera of the output's size).
TEST_F(RenderTest, SteadyFramesMakeNoNewTextures) {
    for (const auto& in : {quadrantCamera(kPixelFormatNV12Full, true), noisePicture(kSmallW, kSmallH)}) {
        ASSERT_TRUE(in);
        prepare(kSmallW, kSmallH, 6);
        size_t after10In = 0, after10Out = 0, after100In = 0, after100Out = 0;
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(frame(in));
            if (i == 9) onThread([&] { after10In = render->inputTextureCache()->textureCount(); after10Out = render->outputTextureCache()->textureCount(); });
        }
        onThread([&] { after100In = render->inputTextureCache()->textureCount(); after100Out = render->outputTextureCache()->textureCount(); });
        EXPECT_EQ(after100In, after10In);
        EXPECT_EQ(after100Out, after10Out);
    }
}

// Tells, as the thread that touched it ends, that it has ended.
struct ThreadEnd {
    std::atomic<bool>* ended = nullptr;
    ~ThreadEnd() {
        if (ended) *ended = true;
    }
};
thread_local ThreadEnd tThreadEnd;

// Counts the render's owners whenever the panel calls back on the render thread.
class OwnerCount : public MivoraRenderDelegate {
public:
    uint32_t renderOutputTextureName(uint32_t, MivoraSize) override { return 0; }
    uint32_t renderOutputPixelBuffer(const std::shared_ptr<PixelBuffer>&, uint32_t) override { return 0; }
    uint32_t renderOutputUVPannelTextureName(uint32_t) override { return 0; }
    int32_t customRender(int32_t texture, MivoraSize) override {
        ++calls;
        mostOwners = std::max(mostOwners.load(), render.use_count());
        return texture;
    }
    void frontMVBeginPlay(const char*, float, bool) override {}
    std::weak_ptr<MivoraRender> render;
    std::atomic<int> calls{0};
    std::atomic<long> mostOwners{0};
};

// The render thread is named, and has ended when the owner's last release returns, frames still
// queued. The panel's calls on that thread never hold the render: were the owner to let go during
// one, that thread would otherwise release the render under the frame it draws, unable to join
// itself, and outlive the release.
TEST(RenderLifeCycle, ThreadIsNamedAndGoesWithTheRenderer) {
    LogCapture log;
    auto render = MivoraRender::create({64, 64});
    ASSERT_TRUE(render);
    auto owners = std::make_shared<OwnerCount>();
    owners->render = render;
    render->setDelegate(owners);
    char name[32] = {};
    std::atomic<bool> ended{false};
    render->renderThread()->perform(
        [&] {
            pthread_getname_np(pthread_self(), name, sizeof name);
            tThreadEnd.ended = &ended;
        },
        true);
    EXPECT_STREQ(name, "com.mivora.prev");
    EXPECT_EQ(render->renderThread()->label(), "com.mivora.preview.render");
    render->prepareForInputWithFormatDescription(nullptr, {64, 64}, 6);
    auto in = makeQuadrantPicture(64, 64, kPixelFormatNV12Full);
    auto frames = [&] {
        for (int i = 0; i < 8; ++i)
            render->executeOnRenderThreadBlock([r = render.get(), in] { r->copyRenderedPixelBuffer(in); });
    };
    frames();
    render->renderThread()->perform([] {}, true);
    EXPECT_GT(owners->calls.load(), 0);
    EXPECT_EQ(owners->mostOwners.load(), 1);  // the test's own reference alone
    frames();
    render.reset();  // frames still queued: release must not hang
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(log.count(kWkLogInfo, "~~~~~~MivoraRender delloc"), 1u);
}

// The beauty switch looks for the panel on the caller's thread while the render thread makes and
// deletes panels (ThreadSanitizer watches the look); effect forwarders do the same.
TEST(RenderLifeCycle, BeautySwitchAndForwardersMeetPanelsComingAndGoing) {
    auto render = MivoraRender::create({64, 64});
    ASSERT_TRUE(render);
    for (int i = 0; i < 20; ++i) {
        render->prepareForInputWithFormatDescription(nullptr, {64, 64}, 6);
        render->setSkinBeautyEnabled(i % 2 == 0);
        render->setBeautifyValue(i);
        render->deleteVid(1);
        if (i % 3 == 0) render->stop();
    }
    render->prepareForInputWithFormatDescription(nullptr, {64, 64}, 6);
    render->renderThread()->perform([] {}, true);
    // The last preparation made a panel: the switch now takes.
    render->setSkinBeautyEnabled(true);
    EXPECT_TRUE(render->skinBeautyEnabled());
}

// Made with its context only, a render has no thread: what would run there is dropped, nothing is
// prepared, frames give null and release does not hang.
TEST(RenderLifeCycle, WithoutAThreadNothingIsQueuedOrRendered) {
    auto render = MivoraRender::create();
    ASSERT_TRUE(render);
    EXPECT_EQ(render->renderThread(), nullptr);
    bool ran = false;
    render->executeOnRenderThreadBlock([&] { ran = true; });
    render->prepareForInputWithFormatDescription(nullptr, {64, 64}, 6);
    render->setCameraPosition(2);
    render->setBeautifyValue(3);
    render->reset();
    render->stop();
    EXPECT_EQ(render->copyRenderedPixelBuffer(makeQuadrantPicture(64, 64, kPixelFormatBGRA)), nullptr);
    EXPECT_EQ(render->outputFormatDescription(), nullptr);
    EXPECT_FALSE(ran);
    render->destroy();
}

// readFile: a resource's text as stored; nothing for a missing file or a name leaving the
// resource directory.
TEST(RenderLifeCycle, ReadFileGivesAResourcesText) {
    mivora::test::TempDir dir;
    const std::filesystem::path resources = dir.path() / "resources";
    std::filesystem::create_directories(resources);
    const std::string before = MivoraPathManager::resourceDirectory();
    MivoraPathManager::setResourceDirectory(resources.string());
    const std::string text = "precision mediump float;\n// \xE7\xBE\x8E\xE9\xA2\x9C\n";
    { std::ofstream(resources / "shader.fsh", std::ios::binary) << text; }
    { std::ofstream(dir.path() / "outside.txt") << "outside"; }
    EXPECT_EQ(MivoraRender::readFile("shader.fsh"), text);
    EXPECT_EQ(MivoraRender::readFile("missing.fsh"), std::nullopt);
    EXPECT_EQ(MivoraRender::readFile("../outside.txt"), std::nullopt);
    EXPECT_EQ(MivoraRender::readFile(""), std::nullopt);
    MivoraPathManager::setResourceDirectory(before);
}

TEST(RenderLifeCycle, CallsAfterDestroyDoNothing) {
    auto render = MivoraRender::create({64, 64});
    ASSERT_TRUE(render);
    render->prepareForInputWithFormatDescription(nullptr, {64, 64}, 6);
    render->destroy();
    render->destroy();
    bool ran = false;
    render->executeOnRenderThreadBlock([&] { ran = true; });
    render->setBeautifyValue(3);
    render->setCameraPosition(2);
    render->reset();
    render->prepareForInputWithFormatDescription(nullptr, {64, 64}, 6);
    EXPECT_EQ(render->startFilter("/nowhere"), -1);
    EXPECT_EQ(render->applyMV(nullptr, true), -1);
    EXPECT_FALSE(ran);
}

}  // namespace render_tests
}  // namespace
