// MV packages playing in the preview, through the preview's entry functions: packages and media
// made at test time with the ffmpeg command line, pictures read back from the frames the preview
// renders on this thread, the music announced to the callback checked against ffprobe.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <mivora/native/preview.h>

#include "PreviewFixtures.h"
#include "common/WkErrorCode.h"
#include "native/encoder/FakePacketOutput.h"
#include "panel/PreviewInterface.h"
#include "render/RenderFlags.h"
#include "render/view/MergeView.h"
#include "support/LogCapture.h"
#include "support/MediaProbe.h"
#include "support/MvPackage.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {
namespace mv_stream_tests {

namespace fs = std::filesystem;
using mivora::test::ReportedCodes;
using mivora::test::TempDir;
using preview_test::sameColour;
using preview_test::Screen;

constexpr uint32_t kGrey = 0x808080, kBlack = 0x000000, kRed = 0xFF0000, kBlue = 0x0000FF;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Long enough for a loaded machine under ThreadSanitizer; a passing run never waits for it.
constexpr auto kPatience = std::chrono::seconds(30);
// What a stop logs when its wait for the canvas ran out (the canvas never ran the clear).
constexpr const char* kClearTimedOut = "did not clear";

// The media every package copies its files from (made once per test program).
struct Media {
    TempDir dir{"mivora-mv-media"};
    fs::path grey, black, white, redBlue, music;
};

fs::path colourVideo(const fs::path& dir, const std::string& name, const std::string& filter) {
    const fs::path out = dir / name;
    mivora::test::runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", filter, "-c:v", "libx264",
                              "-pix_fmt", "yuv420p", "-g", "25", out.string()});
    return out;
}

Media& media() {
    static Media* m = [] {
        auto* made = new Media;
        const fs::path& d = made->dir.path();
        made->grey = colourVideo(d, "grey.mp4", "color=c=0x808080:s=32x32:r=25:d=2");
        made->black = colourVideo(d, "black.mp4", "color=c=black:s=32x32:r=25:d=2");
        made->white = colourVideo(d, "white.mp4", "color=c=white:s=32x32:r=25:d=2");
        made->redBlue = colourVideo(
            d, "redblue.mp4", "color=c=red:s=32x32:r=25:d=1[a];color=c=blue:s=32x32:r=25:d=1[b];[a][b]concat=n=2:v=1:a=0");
        made->music = d / "music.m4a";
        mivora::test::runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=3:r=44100", "-ac",
                                  "1", "-c:a", "aac", made->music.string()});
        return made;
    }();
    return *m;
}

using Video = mivora::test::MvVideo;

// An MV package in `dir` whose music (when named) is the shared music file.
void writePackage(const fs::path& dir, const std::string& music, const std::vector<Video>& videos,
                  const std::vector<std::string>& effects, const std::string& extra = "") {
    mivora::test::writeMvPackage(dir, music, music.empty() ? fs::path() : media().music, videos, effects, extra);
}

std::string effect(int eid, const std::string& src, const std::string& filter) {
    return mivora::test::mvEffect(eid, src, filter);
}

// Records the start events (they arrive on a decoder thread).
struct Started : OnMvPlayStartedCallback {
    struct Log {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::string> paths;
        std::vector<int64_t> durations;
        std::vector<bool> updates;
        bool deleted = false;
    };
    std::shared_ptr<Log> log;
    explicit Started(std::shared_ptr<Log> l) : log(std::move(l)) {}
    ~Started() override {
        std::lock_guard<std::mutex> lock(log->mutex);
        log->deleted = true;
    }
    void onMvPlayStarted(char* path, int64_t duration, bool needupdate) override {
        std::lock_guard<std::mutex> lock(log->mutex);
        log->paths.push_back(path ? path : "(null)");
        log->durations.push_back(duration);
        log->updates.push_back(needupdate);
        log->cv.notify_all();
    }
};

size_t threadCount() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        (void)e;
        ++n;
    }
    return n;
}

class MvStreamTest : public render_test::GlTest {
protected:
    static constexpr int kW = 32, kH = 32;

    static void SetUpTestSuite() {
        GlTest::SetUpTestSuite();
        media();
    }
    void SetUp() override {
        GlTest::SetUp();
        sink = ReportedCodes::Install();
        handle = previewCreate(kW, kH);
        preview().clock().setExternalTime(0);
        preview().clock().setSource(PreviewAnimationClock::kExternalTime);
        previewCreateSurface(handle);
        previewChangeSize(handle, kW, kH);
        previewSetWindow(handle, kIdentity, 1.0f, 0.5f);
        setCamera(kGrey);
        screen = std::make_unique<Screen>(kW, kH);
    }
    void TearDown() override {
        if (handle) previewDestroy(handle);
        callbacks.clear();  // the test owns the MV callbacks, as the panel does; the preview is gone
        if (camera) glDeleteTextures(1, &camera);
        ReportedCodes::Uninstall();
        GlTest::TearDown();
    }
    void setCamera(uint32_t rgb) {
        if (camera) glDeleteTextures(1, &camera);
        camera = preview_test::flatTexture(8, 8, rgb);
    }
    PreviewInterface& preview() { return *reinterpret_cast<PreviewInterface*>(handle); }
    /// A start callback writing into `log`, kept until the preview is gone.
    Started* callback(std::shared_ptr<Started::Log> log) {
        callbacks.push_back(std::make_unique<Started>(std::move(log)));
        return callbacks.back().get();
    }
    std::vector<std::unique_ptr<Started>> callbacks;

    void renderAt(int64_t us) {
        preview().clock().setExternalTime(us);
        screen->frame([&] { previewRender(handle, camera); });
    }
    uint32_t centre() const { return screen->rgbAt(kW / 2, kH / 2); }
    // Renders at media time `us` until the centre pixel is `rgb` (within `tolerance`).
    bool renderUntil(int64_t us, uint32_t rgb, int tolerance = 40) {
        return renderUntil(us, [&] { return sameColour(centre(), rgb, tolerance); });
    }
    template <class Predicate>
    bool renderUntil(int64_t us, Predicate&& done) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        do {
            renderAt(us);
            if (done()) return true;
            std::this_thread::yield();
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    korva::render::MergeView* layer(size_t k) {
        auto* p = preview().renderer()->canvas()->mvLayer(k);
        return p ? &static_cast<korva::render::PProcess<korva::render::MergeView, false>*>(p)->view() : nullptr;
    }
    std::string package(const std::string& name) { return (dir / name).string(); }
    // Switches on another thread while this (render) thread keeps drawing frames at `us`, as the
    // capture layer does: the stop of the running MV is answered by the next frame.
    int switchWhileRendering(const char* mv, int64_t us) {
        std::atomic<bool> done{false};
        int result = -2;
        std::thread caller([&] {
            result = previewSwitchMV(handle, mv);
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!done && std::chrono::steady_clock::now() < deadline) renderAt(us);
        caller.join();
        return result;
    }

    std::shared_ptr<ReportedCodes> sink;
    TempDir dir{"mivora-mv"};
    int64_t handle = 0;
    GLuint camera = 0;
    std::unique_ptr<Screen> screen;
};

// ---------------------------------------------------------------------------------------------

TEST_F(MvStreamTest, ScreenLayerBrightensTheCameraAndTheMusicIsAnnouncedOnce) {
    const std::string mv = package("screen");
    writePackage(mv, "music.m4a", {{"a.mp4", media().grey}}, {effect(2, "1", "Screen")});

    auto first = std::make_shared<Started::Log>();
    auto log = std::make_shared<Started::Log>();
    auto firstCallback = std::make_unique<Started>(first);
    previewSetMVCallback(handle, firstCallback.get());
    previewSetMVCallback(handle, callback(log));
    firstCallback.reset();  // replaced: its owner may delete it at once

    ASSERT_EQ(previewSwitchMVUpdate(handle, mv.c_str(), 0), 0);
    EXPECT_EQ(preview().mv().layerKeys(), std::vector<uint32_t>{256});

    // 1 - (1 - 0.5)(1 - 0.5) = 0.75 of full scale.
    ASSERT_TRUE(renderUntil(100000, 0xBFBFBF, 20)) << std::hex << centre();
    auto* merge = layer(0);
    ASSERT_NE(merge, nullptr);
    EXPECT_EQ(merge->blendMode(), 256u);
    EXPECT_STREQ(korva::render::MergeView::programName(merge->blendMode()), "pMerScreen");

    {
        std::unique_lock<std::mutex> lock(log->mutex);
        ASSERT_TRUE(log->cv.wait_for(lock, kPatience, [&] { return !log->paths.empty(); }));
    }
    for (int64_t t = 140000; t < 400000; t += 40000) renderAt(t);
    const auto probed = mivora::test::probe(mv + "/music.m4a");
    ASSERT_FALSE(probed.streams.empty());
    ASSERT_TRUE(probed.streams[0].duration.has_value());
    const auto expected = int64_t(*probed.streams[0].duration * 1e6);
    std::lock_guard<std::mutex> lock(log->mutex);
    ASSERT_EQ(log->paths.size(), 1u);
    EXPECT_EQ(log->paths[0], mv + "/music.m4a");
    EXPECT_NEAR(double(log->durations[0]), double(expected), 1024.0 * 1e6 / 44100.0);
    EXPECT_FALSE(log->updates[0]);
}

TEST_F(MvStreamTest, RepeatedMergeCodesGetOneLayerEachWithConsecutiveVideoIndices) {
    // Two black videos under "Screen" barely change the camera; the second layer's colour video
    // (black) through a white mask nearly replaces the picture: src x (1 - a) + vid.
    const std::string mv = package("minus");
    writePackage(mv, "",
                 {{"s1.mp4", media().black}, {"s2.mp4", media().black}, {"col.mp4", media().black},
                  {"mask.mp4", media().white}},
                 {effect(5, "1,2", "Screen"), effect(6, "3,4", "ColorMinusAlphaColor")});
    ASSERT_EQ(previewSwitchMV(handle, mv.c_str()), 0);
    EXPECT_EQ(preview().mv().layerKeys(), (std::vector<uint32_t>{256, 257, 1024, 1025}));

    // Both layers hold both their videos, then the picture turns black.
    ASSERT_TRUE(renderUntil(100000, [&] { return layer(1) && layer(1)->video(1) && layer(0) && layer(0)->video(1); }));
    // The videos are limited-range: black is Y 16, white Y 235, and the blend programs read Y as
    // it stands. Screen over black: s = 1 - (1 - 0.502)(1 - 16/255); then s x (1 - 235/255) + 16/255.
    const double s = 1.0 - (1.0 - 128.0 / 255.0) * (1.0 - 16.0 / 255.0);
    const double minusGrey = (s * (1.0 - 235.0 / 255.0) + 16.0 / 255.0) * 255.0;
    const uint32_t expected = uint32_t(minusGrey + 0.5) * 0x010101u;
    ASSERT_TRUE(renderUntil(100000, expected, 8)) << std::hex << centre() << " expected " << expected;
    auto* minus = layer(1);
    ASSERT_NE(minus, nullptr);
    EXPECT_EQ(minus->blendMode(), 1024u);
    EXPECT_NE(minus->video(0), nullptr);
    EXPECT_NE(minus->video(1), nullptr);  // the mask the program reads as "uTxtY1"
    EXPECT_EQ(minus->video(2), nullptr);
    ASSERT_NE(layer(0), nullptr);
    EXPECT_NE(layer(0)->video(1), nullptr);
}

TEST_F(MvStreamTest, StreamsBeyondThreeMergeCodesOrFourVideosPerCodeAreSkipped) {
    struct Case {
        const char* name;
        std::vector<std::string> filters;  // one effect over one black video each
        std::vector<uint32_t> keys;
    };
    const Case cases[] = {
        {"four codes", {"Screen", "MixColorAlpha", "AddColorColor", "MixColorColorAlpha"}, {256, 768, 1280}},
        {"five Screen videos", {"Screen", "Screen", "Screen", "Screen", "Screen"}, {256, 257, 258, 259}},
        {"unknown names", {"NoSuchBlend", "Screen", "LookColor"}, {256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mv = package(c.name);
        std::vector<Video> videos;
        std::vector<std::string> effects;
        for (size_t i = 0; i < c.filters.size(); ++i) {
            videos.push_back({"v" + std::to_string(i) + ".mp4", media().black});
            effects.push_back(effect(int(100 + i), std::to_string(i + 1), c.filters[i]));
        }
        writePackage(mv, "", videos, effects);
        ASSERT_EQ(switchWhileRendering(mv.c_str(), 100000), 0);
        EXPECT_EQ(preview().mv().layerKeys(), c.keys);
        // Each layer gets its code's videos, indices 0, 1, ... in order, and nothing else.
        std::vector<std::pair<uint32_t, int>> layers;  // (mode, videos)
        for (uint32_t key : c.keys) {
            if (layers.empty() || layers.back().first != (key & 0xFF00u)) layers.push_back({key & 0xFF00u, 0});
            ++layers.back().second;
        }
        auto placed = [&] {
            for (size_t k = 0; k < layers.size(); ++k) {
                auto* l = layer(k);
                if (!l || l->blendMode() != layers[k].first) return false;
                for (int v = 0; v < korva::render::MergeView::kMaxVideos; ++v)
                    if ((l->video(v) != nullptr) != (v < layers[k].second)) return false;
            }
            return true;
        };
        EXPECT_TRUE(renderUntil(100000, placed));
        EXPECT_EQ(layer(layers.size()), nullptr);
    }
}

TEST_F(MvStreamTest, PauseHoldsThePictureResumeMovesOnRestartReturnsToTheFirstFrame) {
    setCamera(kBlack);  // under "Screen" the video shows as it is
    const std::string mv = package("redblue");
    writePackage(mv, "", {{"rb.mp4", media().redBlue}}, {effect(2, "1", "Screen"),
                 "{\"eid\":3,\"filterName\":\"Animation\",\"info\":{\"animation\":\"move\"}}"},
                 "\"animations\":[{\"name\":\"move\",\"duration\":15,\"frames\":["
                 "{\"track\":\"t\",\"t\":0,\"a\":0,\"x\":16,\"y\":16,\"fw\":32,\"fh\":32,\"w\":1,\"h\":1},"
                 "{\"track\":\"t\",\"t\":30,\"a\":0.1,\"x\":16,\"y\":16,\"fw\":32,\"fh\":32,\"w\":1,\"h\":1}]}],");
    ASSERT_EQ(previewSwitchMV(handle, mv.c_str()), 0);
    EXPECT_EQ(preview().mv().animationCount(), 1u);
    ASSERT_TRUE(renderUntil(900000, kRed)) << std::hex << centre();

    previewPauseMV(handle);
    EXPECT_TRUE(preview().clock().paused());
    renderAt(1500000);  // past the red second: paused, the media time stands
    const std::vector<uint8_t> held = screen->pixels();
    renderAt(1600000);
    EXPECT_EQ(screen->pixels(), held);
    EXPECT_TRUE(sameColour(centre(), kRed, 40));

    previewResumeMV(handle);
    EXPECT_FALSE(preview().clock().paused());
    ASSERT_TRUE(renderUntil(2100000, kBlue)) << std::hex << centre();  // media time 1.0 s + 0.5 s

    const uint32_t viewsBefore = preview().mv().lastViewId();
    previewRestartMV(handle);
    // Playing on in 5 ms steps, the red first second comes back before the media time has
    // moved on by a second (none of the old timeline's blue pictures come first). With real-time
    // output off (as while recording) each frame waits for the decoder's picture instead of
    // keeping the last one, so the media time never runs ahead of a slow decoder.
    const bool realTime = korva::render::realTimeOutput();
    korva::render::setRealTimeOutput(false);
    int64_t t = 2100000;
    const int64_t restartedAt = t;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    bool red = false;
    while (!red && std::chrono::steady_clock::now() < deadline) {
        renderAt(t += 5000);
        red = sameColour(centre(), kRed, 40);
    }
    korva::render::setRealTimeOutput(realTime);
    ASSERT_TRUE(red) << std::hex << centre();
    EXPECT_LT(t - restartedAt, 900000);
    EXPECT_NE(preview().mv().lastViewId(), viewsBefore);  // the animation's track started again
}

TEST_F(MvStreamTest, ANullSwitchWhileFramesRenderDropsTheLayersAndJoinsTheDecoders) {
    const size_t threadsBefore = threadCount();
    const std::string mv = package("stop");
    writePackage(mv, "", {{"a.mp4", media().grey}, {"b.mp4", media().grey}}, {effect(3, "1,2", "Screen")});
    ASSERT_EQ(previewSwitchMV(handle, mv.c_str()), 0);
    ASSERT_TRUE(renderUntil(100000, 0xBFBFBF, 20));
    EXPECT_GT(threadCount(), threadsBefore);

    // The caller thread stops while this (render) thread keeps drawing frames.
    mivora_test::LogCapture log;
    std::atomic<bool> done{false};
    int result = -2;
    std::thread caller([&] {
        result = previewSwitchMV(handle, nullptr);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int64_t t = 100000;
    while (!done && std::chrono::steady_clock::now() < deadline) renderAt(t += 1000);
    caller.join();
    EXPECT_EQ(result, 0);
    // Answered by the canvas, not by the stop's timeout: the clear has run by the time the stop
    // returns, before this thread draws another frame.
    EXPECT_EQ(log.count(kWkLogWarning, kClearTimedOut), 0u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(layer(k), nullptr);

    renderAt(t += 1000);
    EXPECT_TRUE(sameColour(centre(), kGrey, 12)) << std::hex << centre();
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(layer(k), nullptr);
    EXPECT_FALSE(preview().mv().active());
    EXPECT_EQ(preview().mv().streamCount(), 0u);
    EXPECT_EQ(threadCount(), threadsBefore);
}

TEST_F(MvStreamTest, SwitchesFromAnotherThreadWhileFramesRenderAndDestroyWithAnMvRunning) {
    const std::string a = package("a"), b = package("b");
    writePackage(a, "", {{"a.mp4", media().grey}}, {effect(2, "1", "Screen")});
    writePackage(b, "", {{"b.mp4", media().black}, {"c.mp4", media().black}},
                 {effect(3, "1", "MixColorAlpha"), effect(4, "2", "Screen")});
    std::atomic<bool> done{false};
    std::vector<int> results;
    std::thread caller([&] {
        for (int i = 0; i < 4; ++i) results.push_back(previewSwitchMV(handle, (i % 2 ? b : a).c_str()));
        done = true;
    });
    // Media time runs with the wall clock, as in playback: a clock that outruns the decoders
    // would restart the 2 s clips before their first pictures could show.
    const auto began = std::chrono::steady_clock::now();
    const auto mediaNow = [&] {
        return static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count());
    };
    const auto deadline = began + kPatience;
    while (!done && std::chrono::steady_clock::now() < deadline) renderAt(mediaNow());
    caller.join();
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(preview().mv().layerKeys(), (std::vector<uint32_t>{768, 256}));
    // The last package's videos are decoded on their own threads: frames keep coming, at a
    // media time that now stands still, until their pictures show (until then the layers are
    // not drawn and the camera's grey shows), however slow the machine. Then the black video
    // darkens the camera (0x300 multiplies by its luma, limited-range 16/255) and the second
    // black video screens over it: 0x80 x 16/255 = 8, then 1 - (1 - 8/255)(1 - 16/255) = 23/255.
    const uint32_t kBlended = 0x171717;
    ASSERT_TRUE(renderUntil(mediaNow(), kBlended, 8)) << std::hex << centre();

    // On the render thread: no waiting for a frame that cannot come (a stop that waited would
    // run out of time and say so).
    mivora_test::LogCapture log;
    previewDestroy(handle);
    handle = 0;
    EXPECT_EQ(log.count(kWkLogWarning, kClearTimedOut), 0u);
}

TEST_F(MvStreamTest, BadPackagesAreRefusedAndTheCameraKeepsRendering) {
    const std::string good = package("good");
    writePackage(good, "", {{"a.mp4", media().grey}}, {effect(2, "1", "Screen")});
    const std::string noConfig = package("empty");
    fs::create_directories(noConfig);
    const std::string broken = package("broken");
    fs::create_directories(broken);
    std::ofstream(fs::path(broken) / "config.json") << "{\"music\": ";
    const std::string missingVideo = package("missing");
    writePackage(missingVideo, "", {{"gone.mp4", {}}}, {effect(2, "1", "Screen")});
    const std::string notVideo = package("notvideo");
    writePackage(notVideo, "", {{"text.mp4", {}}}, {effect(2, "1", "Screen")});
    std::ofstream(fs::path(notVideo) / "text.mp4") << "not a video at all";

    struct Case {
        std::string dir;
        int result;
        bool reported;
    };
    const Case cases[] = {
        {noConfig, int(WkErrorCode::kEditMvConfigParseFailed), true},
        {broken, int(WkErrorCode::kEditMvConfigParseFailed), true},
        {missingVideo, -1, false},
        {notVideo, -1, false},
    };
    int64_t t = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        ASSERT_EQ(switchWhileRendering(good.c_str(), t += 100000), 0);
        ASSERT_TRUE(renderUntil(t, 0xBFBFBF, 20));
        sink->clear();
        EXPECT_EQ(switchWhileRendering(c.dir.c_str(), t += 1000), c.result);
        EXPECT_EQ(preview().mv().active(), c.result == -1);  // a failed video leaves the rest to the next stop
        EXPECT_EQ(sink->has(WkErrorCode::kEditMvConfigParseFailed), c.reported);
        EXPECT_TRUE(renderUntil(t += 1000, kGrey, 12)) << std::hex << centre();  // the previous MV is gone
    }
    // A later stop releases what the failed switch left.
    EXPECT_EQ(switchWhileRendering(nullptr, t += 1000), 0);
    EXPECT_FALSE(preview().mv().active());
}

TEST_F(MvStreamTest, AMissingMusicFileIsAnnouncedWithoutADuration) {
    const std::string mv = package("nomusic");
    writePackage(mv, "", {{"a.mp4", media().black}}, {effect(2, "1", "Screen")});
    {
        std::ofstream out(fs::path(mv) / "config.json");
        out << "{\"music\":\"absent.m4a\",\"effects\":[{\"eid\":1,\"video\":\"a.mp4\"},"
            << effect(2, "1", "Screen") << "]}";
    }
    auto log = std::make_shared<Started::Log>();
    previewSetMVCallback(handle, callback(log));
    ASSERT_EQ(previewSwitchMVUpdate(handle, mv.c_str(), 1), 0);
    renderAt(100000);
    std::unique_lock<std::mutex> lock(log->mutex);
    ASSERT_TRUE(log->cv.wait_for(lock, kPatience, [&] { return !log->paths.empty(); }));
    EXPECT_EQ(log->paths[0], mv + "/absent.m4a");
    EXPECT_EQ(log->durations[0], -1);
    EXPECT_TRUE(log->updates[0]);
}

// The recorder replays its MV (without update) right after a preview start, often before the MV
// the application applied (with update) has shown its first picture: the update asked for is not
// lost with the start event that never came.
TEST_F(MvStreamTest, TheSameMvSwitchedAgainBeforeItsStartKeepsTheUpdate) {
    const std::string mv = package("again");
    writePackage(mv, "music.m4a", {{"a.mp4", media().grey}}, {effect(2, "1", "Screen")});
    auto log = std::make_shared<Started::Log>();
    previewSetMVCallback(handle, callback(log));
    ASSERT_EQ(previewSwitchMVUpdate(handle, mv.c_str(), 1), 0);
    // The second switch's stop is answered by a frame: drawn here while it waits on another thread.
    std::atomic<bool> done{false};
    int result = -2;
    std::thread caller([&] {
        result = previewSwitchMVUpdate(handle, mv.c_str(), 0);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done && std::chrono::steady_clock::now() < deadline) renderAt(0);
    caller.join();
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(renderUntil(100000, 0xBFBFBF, 20)) << std::hex << centre();
    std::unique_lock<std::mutex> lock(log->mutex);
    ASSERT_TRUE(log->cv.wait_for(lock, kPatience, [&] { return !log->paths.empty(); }));
    // Announced once with the update when the first MV never started, else once for each switch.
    EXPECT_TRUE(log->updates[0]);
    EXPECT_LE(log->updates.size(), 2u);
    for (const auto& path : log->paths) EXPECT_EQ(path, mv + "/music.m4a");
}

TEST_F(MvStreamTest, AnimationsReplayAfterTheirDurationAndTimedEffectsWithTheFirst) {
    // No overlay video: nothing to announce, the tick alone plays the package.
    const std::string mv = package("animated");
    writePackage(mv, "", {}, {"{\"eid\":1,\"filterName\":\"Animation\",\"info\":{\"animation\":\"spin\"}}",
                              "{\"eid\":2,\"filterName\":\"Animation\",\"info\":{\"animation\":\"absent\"}}"},
                 "\"filter_effects\":[{\"name\":\"ghosting\",\"start\":0,\"duration\":30}],"
                 "\"animations\":[{\"name\":\"spin\",\"duration\":1,\"frames\":["
                 "{\"track\":\"t\",\"t\":0,\"a\":0,\"x\":16,\"y\":16,\"fw\":32,\"fh\":32,\"w\":1,\"h\":1},"
                 "{\"track\":\"t\",\"t\":15,\"a\":0.1,\"x\":16,\"y\":16,\"fw\":32,\"fh\":32,\"w\":1,\"h\":1}]}],");
    auto log = std::make_shared<Started::Log>();
    previewSetMVCallback(handle, callback(log));
    ASSERT_EQ(previewSwitchMV(handle, mv.c_str()), 0);
    EXPECT_EQ(preview().mv().animationCount(), 1u);  // the missing one is skipped

    renderAt(0);
    // First tick: one view for the animation's track and one for the timed effect.
    const uint32_t first = preview().mv().lastViewId();
    EXPECT_EQ(first, MvStreamControl::kFirstViewId + 2);
    renderAt(10000);
    EXPECT_NE(preview().renderer()->canvas()->effectPass(), nullptr);
    struct Step {
        int64_t us;
        uint32_t views;  // ids taken since the first tick
    };
    for (const Step& step : {Step{500000, 0}, Step{999999, 0}, Step{1000000, 2}, Step{1500000, 2}, Step{2000000, 4}}) {
        renderAt(step.us);
        EXPECT_EQ(preview().mv().lastViewId() - first, step.views) << step.us;
    }
    std::lock_guard<std::mutex> lock(log->mutex);
    EXPECT_TRUE(log->paths.empty());
}

TEST(MvStreamControlTable, EffectCodesAndViewIds) {
    const std::pair<const char*, int32_t> codes[] = {
        {"Animation", 2},   {"LookColor", 1},    {"BlackWhite", 1},    {"MixColorGaussianCircle", 1},
        {"apparition", 16}, {"science_fiction", 32}, {"ghosting", 48}, {"shake", 64},
        {"Screen", 256},    {"MixColorAlpha", 768}, {"ColorMinusAlphaColor", 1024},
        {"AddColorColor", 1280}, {"MixColorColorAlpha", 1536}, {"screen", 0}, {"", 0},
    };
    for (const auto& [name, code] : codes) EXPECT_EQ(MvStreamControl::effectCode(name), code) << name;
    EXPECT_EQ(MvStreamControl::followingViewId(18), 19u);
    EXPECT_EQ(MvStreamControl::followingViewId(4094), 4095u);
    EXPECT_EQ(MvStreamControl::followingViewId(4095), 18u);
}

}  // namespace mv_stream_tests
}  // namespace
