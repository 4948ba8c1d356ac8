// Recording the preview: the capture layer's road (each rendered frame read back and appended)
// and the preview as the recorder's own picture source. The files are read with ffprobe and
// ffmpeg, not with the kit.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <mivora/native/preview.h>

#include "PreviewFixtures.h"
#include "common/SemQue.h"
#include "encoder/EncoderParams.h"
#include "panel/PreviewInterface.h"
#include "panel/RecorderInterface.h"
#include "support/RecorderAppend.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {
namespace preview_record_tests {

using mivora::test::TempDir;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr int kW = 180, kH = 320, kFrames = 50;
constexpr int64_t kFrameUs = 33333;

// The recorder's events: the last duration and how the run ended.
class Events : public RecorderCallback {
public:
    void on_duration(int64_t us) override {
        std::lock_guard<std::mutex> l(mu_);
        duration_ = us;
        cv_.notify_all();
    }
    void on_exit(int32_t rv) override { end("exit", rv); }
    void on_error(int32_t code) override { end("error", code); }
    void on_encoder_info(Wk::encoder::EncoderInfo) override {}
    /// Waits until the recorder has caught up to within 400 ms of `us` (its queue has room).
    void waitCaughtUp(int64_t us) {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait_for(l, std::chrono::seconds(30), [&] { return done_ || us - duration_ <= 400000; });
    }
    bool waitDone() {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, std::chrono::seconds(60), [&] { return done_; });
    }
    std::string how() {
        std::lock_guard<std::mutex> l(mu_);
        return how_ + " " + std::to_string(value_);
    }

private:
    void end(const char* how, int32_t value) {
        std::lock_guard<std::mutex> l(mu_);
        how_ = how, value_ = value, done_ = true;
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    int64_t duration_ = 0;
    std::string how_;
    int32_t value_ = 0;
    bool done_ = false;
};

class PreviewRecordTest : public render_test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        handle = previewCreate(kW, kH);
        preview().clock().setExternalTime(0);
        preview().clock().setSource(PreviewAnimationClock::kExternalTime);
        previewCreateSurface(handle);
        previewChangeSize(handle, kW, kH);
        previewSetWindow(handle, kIdentity, float(kW) / float(kH), 0.5f);
        camera = preview_test::flatTexture(8, 8, kGreen);
        // A one-colour GIF sticker in the upper half of the picture.
        preview_test::writeGifPackage(dir / "gif", {{kRed, 0.0}}, 0.2);
        EXPECT_EQ(previewAddGif(handle, 5, (dir / "gif").c_str(), 0, 0, 0.5f, 0.25f, 0.5f, 0.25f, 0.0f), 0);
        // Views are drawn from the frame after the one that created them, as the capture layer's
        // first camera frame only sets the pipeline up.
        renderAt(0);
        renderAt(1000);
    }
    void TearDown() override {
        previewDestroy(handle);
        glDeleteTextures(1, &camera);
        GlTest::TearDown();
    }
    PreviewInterface& preview() { return *reinterpret_cast<PreviewInterface*>(handle); }
    void renderAt(int64_t us) {
        preview().clock().setExternalTime(us);
        screen.frame([&] { previewRender(handle, camera); });
    }

    // The first decoded picture of `path`: the sticker's colour in its rectangle (upper half),
    // the camera's below it.
    static void expectStickerInFile(const std::filesystem::path& path) {
        const auto probe = mivora::test::probe(path);
        const auto* video = probe.video();
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->codecName, "h264");
        EXPECT_EQ(video->width, kW);
        EXPECT_EQ(video->height, kH);
        const auto rgb = mivora::test::runChecked({"ffmpeg", "-v", "error", "-i", path.string(), "-frames:v", "1",
                                                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_EQ(rgb.out.size(), size_t(kW) * kH * 3);
        const auto at = [&](int x, int y) {
            const auto* p = reinterpret_cast<const uint8_t*>(rgb.out.data()) + (size_t(y) * kW + size_t(x)) * 3;
            return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        };
        // Sticker: centre (0.5, 0.25), size (0.5, 0.25) of the picture, y down.
        EXPECT_TRUE(preview_test::sameColour(at(kW / 2, kH / 4), kRed, 48)) << std::hex << at(kW / 2, kH / 4);
        EXPECT_TRUE(preview_test::sameColour(at(kW / 2 - 30, kH / 4 + 25), kRed, 48));
        EXPECT_TRUE(preview_test::sameColour(at(kW / 2, kH * 3 / 4), kGreen, 48)) << std::hex << at(kW / 2, kH * 3 / 4);
        EXPECT_TRUE(preview_test::sameColour(at(10, kH / 4), kGreen, 48));
    }

    TempDir dir;
    int64_t handle = 0;
    GLuint camera = 0;
    preview_test::Screen screen{kW, kH};
    Events events;
};

TEST_F(PreviewRecordTest, FramesReadBackAndAppendedMakeAFileWithTheSticker) {
    const auto path = dir / "appended.mp4";
    const int64_t rec = recorderCreate();
    recorderSetCallback(rec, &events);
    recorderSetMute(rec);
    recorderSetParam(rec, Wk::encoder::kParamBitRate, 800000);
    recorderSetParam(rec, Wk::encoder::kParamFrameRate, 30);
    ASSERT_EQ(recorderInit(rec, path.c_str(), kW, kH), 0);
    ASSERT_EQ(recorderStart(rec), 0);
    std::vector<uint8_t> bgra(size_t(kW) * kH * 4);
    for (int i = 0; i < kFrames; ++i) {
        const int64_t pts = i * kFrameUs;
        events.waitCaughtUp(pts);
        renderAt(2000 + pts);
        // The capture layer's pixel buffers are B, G, R, A, read back bottom row first.
        const auto& rgba = screen.pixels();
        for (size_t k = 0; k < rgba.size(); k += 4) {
            bgra[k] = rgba[k + 2], bgra[k + 1] = rgba[k + 1], bgra[k + 2] = rgba[k], bgra[k + 3] = rgba[k + 3];
        }
        ASSERT_EQ(mivora::test::AppendVideoWhenRoom(rec, pts, kW * 4, bgra.data()), 0) << i;
    }
    recorderFinish(rec);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.how(), "exit 0");
    recorderDestroy(rec);
    expectStickerInFile(path);
}

TEST_F(PreviewRecordTest, ThePreviewAsPictureSourceRecordsEveryFrameAndEndsTheStream) {
    const auto path = dir / "source.mp4";
    RecorderInterface rec;
    rec.setCallback(&events);
    rec.setMute();
    rec.setParam(Wk::encoder::kParamBitRate, 800000);
    rec.setParam(Wk::encoder::kParamFrameRate, 30);
    ASSERT_EQ(rec.setSize(kW, kH), 0);
    ASSERT_EQ(rec.init(path.c_str()), 0);
    rec.setImageSource(&preview());
    ASSERT_EQ(rec.start(), 0);
    EXPECT_NE(preview().renderer()->attachedOutput(), nullptr);
    for (int i = 0; i < kFrames; ++i) {
        events.waitCaughtUp(i * kFrameUs);
        renderAt(1000000 + i * kFrameUs);  // the recording starts at its first frame, not at media time 0
    }
    // finish() must hand the encoder an end item, or on_exit never comes.
    rec.finish();
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.how(), "exit 0");
    // Frames rendered after the end are not recorded (and touch no queue).
    renderAt(1000000 + kFrames * kFrameUs);
    expectStickerInFile(path);
    mivora::test::ProbeOptions options;
    options.countFrames = true;
    const auto probe = mivora::test::probe(path, options);
    ASSERT_NE(probe.video(), nullptr);
    EXPECT_EQ(probe.video()->nbReadFrames, kFrames);
    ASSERT_TRUE(probe.format.duration.has_value());
    EXPECT_NEAR(*probe.format.duration, kFrames * kFrameUs / 1e6, 0.1);
}

TEST_F(PreviewRecordTest, FinishingAfterThePreviewWasDestroyedKeepsItsPicturesAndSaysSo) {
    // The preview is destroyed during the take, without an end item: the recorder must not call
    // it any more, ends the picture stream itself and finishes the file with what it recorded.
    const auto path = dir / "cut-short.mp4";
    RecorderInterface rec;
    rec.setCallback(&events);
    rec.setMute();
    rec.setParam(Wk::encoder::kParamFrameRate, 30);
    ASSERT_EQ(rec.setSize(kW, kH), 0);
    ASSERT_EQ(rec.init(path.c_str()), 0);
    rec.setImageSource(&preview());
    ASSERT_EQ(rec.start(), 0);
    constexpr int kRecorded = kFrames / 2;
    for (int i = 0; i < kRecorded; ++i) {
        events.waitCaughtUp(i * kFrameUs);
        renderAt(1000000 + i * kFrameUs);
    }
    previewDestroy(handle);
    handle = 0;
    EXPECT_EQ(recorderFinish(reinterpret_cast<int64_t>(&rec)), 0x40003040);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.how(), "exit 0");
    EXPECT_EQ(rec.cancel(), 0);  // the source is not called again
    mivora::test::ProbeOptions options;
    options.countFrames = true;
    const auto probe = mivora::test::probe(path, options);
    ASSERT_NE(probe.video(), nullptr);
    EXPECT_EQ(probe.video()->nbReadFrames, kRecorded);
}

TEST_F(PreviewRecordTest, DestroyingAnAttachedPreviewLetsGoOfTheQueue) {
    Wk::common::SemQue<Wk::common::ImageBufferDescriptor> queue(4, kW, kH, Wk::common::kImageFormatI420, 1);
    preview().attach(&queue);
    renderAt(0);
    renderAt(kFrameUs);
    renderAt(kFrameUs);  // the media time stood still: nothing new
    Wk::common::ImageElement* first = queue.tryGet();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->eos);
    EXPECT_EQ(first->pts, 0);
    queue.release();
    Wk::common::ImageElement* second = queue.tryGet();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pts, kFrameUs);
    queue.release();
    EXPECT_EQ(queue.tryGet(), nullptr);
    previewDestroy(handle);
    handle = 0;
    EXPECT_EQ(queue.tryGet(), nullptr);  // no end item, no picture after destruction
}

}  // namespace preview_record_tests
}  // namespace
