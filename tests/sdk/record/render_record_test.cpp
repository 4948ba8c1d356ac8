// End to end: the stand-in camera's pictures hop to the render thread as the camera recorder posts
// them, each rendered buffer goes to the native recorder at its capture time, and the finished
// file is read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <mivora/native/recorder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "platform/capture/CaptureSources.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoopThread.h"
#include "platform/media/PixelBuffer.h"
#include "sdk/record/MivoraCamera.h"
#include "sdk/record/MivoraRender.h"
#include "support/CameraPictures.h"
#include "support/FfmpegDecode.h"
#include "support/MediaProbe.h"
#include "support/RecorderAppend.h"
#include "support/RecorderWaiter.h"
#include "support/SyntheticCamera.h"
#include "support/TempDir.h"
#include "support/ThreadSanitizer.h"

namespace {

namespace cap = platform::capture;
using mivora::test::LightUnderTsan;
using platform::media::PixelBuffer;

// The recorder's size and the preset that gives it upright (half under ThreadSanitizer).
constexpr uint32_t kW = LightUnderTsan(720u, 360u), kH = LightUnderTsan(1280u, 640u);
constexpr const char* kPreset = LightUnderTsan(cap::kPreset1280x720, cap::kPreset640x480);
constexpr uint32_t kCameraW = LightUnderTsan(720u, 480u), kCameraH = LightUnderTsan(1280u, 640u);
// Two seconds of pictures (under ThreadSanitizer, where each costs many times more, two thirds
// of a second: the threads meet as often per picture).
constexpr int kFrames = LightUnderTsan(60, 20);

// The camera recorder's road from camera to file: the first picture prepares the render thread,
// the next kFrames hop there one by one, and each rendered buffer is appended with its capture
// time counted from the first one's.
class CameraToRecorder : public MivoraCameraDelegate {
public:
    CameraToRecorder(std::shared_ptr<MivoraRender> render, int64_t recorder)
        : render_(std::move(render)), recorder_(recorder) {}

    std::weak_ptr<MivoraCamera> camera;
    std::atomic<int> posted{0}, appended{0}, failed{0};

    void setupInputFormatDescription(const std::shared_ptr<const platform::media::VideoFormatDescription>& f) override {
        render_->prepareForInputWithFormatDescription(std::const_pointer_cast<platform::media::VideoFormatDescription>(f),
                                 {double(kW), double(kH)}, 6);
        if (auto c = camera.lock()) c->setOutputVideoFormatDescription(f);
    }
    void didOutputVideoSampleBuffer(const cap::SampleBufferRef& s) override {
        if (posted.load() >= kFrames) return;
        ++posted;
        render_->executeOnRenderThreadBlock([this, s] { renderFrame(s); });
    }

private:
    // Render thread.
    void renderFrame(const cap::SampleBufferRef& s) {
        std::shared_ptr<PixelBuffer> o = render_->copyRenderedPixelBuffer(s->imageBuffer());
        if (!o) {
            ++failed;
            return;
        }
        const auto t = s->presentationTimeStamp();
        const int64_t us = t.value * 1000000 / t.timescale;
        if (firstUs_ < 0) firstUs_ = us;
        if (mivora::test::AppendVideoWhenRoom(recorder_, us - firstUs_, int32_t(o->bytesPerRow()), o->baseAddress()) == 0)
            ++appended;
        else
            ++failed;
    }

    std::shared_ptr<MivoraRender> render_;
    const int64_t recorder_;
    int64_t firstUs_ = -1;  // render thread
};

TEST(RenderRecord, CameraFramesRecordUprightAtTheirCaptureTimesForBothCameras) {
    mivora::test::TempDir dir;
    cap::CaptureSetup setup;
    ASSERT_EQ(cap::openPictureFile(mivora::test::quadrantPng(kCameraW, kCameraH).string(), &setup.picture),
              cap::kSourceOk);
    setup.soundless = true;
    cap::configure(setup);

    struct Case {
        int64_t position;
        bool redAtLeft;
    };
    for (const Case c : {Case{cap::kPositionBack, true}, Case{cap::kPositionFront, false}}) {
        SCOPED_TRACE(testing::Message() << "camera position " << c.position);
        const auto path = dir.path() / ("camera" + std::to_string(c.position) + ".mp4");
        mivora::test::RecorderWaiter events;
        const int64_t rec = recorderCreate();
        recorderSetCallback(rec, &events);
        recorderSetMute(rec);
        recorderSetParam(rec, 8, 30);  // the camera's rate: every picture has its place
        ASSERT_EQ(recorderInit(rec, path.c_str(), int32_t(kW), int32_t(kH)), 0);
        ASSERT_EQ(recorderStart(rec), 0);

        auto render = MivoraRender::create({double(kW), double(kH)});
        ASSERT_TRUE(render);
        render->setCameraPosition(c.position);
        auto road = std::make_shared<CameraToRecorder>(render, rec);
        {
            platform::dispatch::ScopedManualClock clock;
            auto camera = MivoraCamera::initWithVideoSize({double(kW), double(kH)});
            road->camera = camera;
            camera->setDelegate(road);
            camera->setBackCaptureSessionPreset(kPreset);
            camera->setFrontCaptureSessionPreset(kPreset);
            camera->startPreviewWithPositon(c.position);
            // The clock moves a frame at a time until the camera has delivered every picture;
            // each step waits until the render thread has taken what was posted, so the camera's
            // own buffers never run out.
            for (int step = 0; step < 4 * kFrames && road->posted.load() < kFrames; ++step) {
                clock->advance(std::chrono::nanoseconds(1'000'000'000 / 30));
                ASSERT_TRUE(camera->captureSession()->waitCaughtUp(std::chrono::seconds(60)));
                camera->videoOutputQueue()->sync([] {});
                render->renderThread()->perform([] {}, true);
            }
            camera->stopPreivew();
            render->renderThread()->perform([] {}, true);
        }
        EXPECT_EQ(road->posted.load(), kFrames);
        EXPECT_EQ(road->appended.load(), kFrames);
        EXPECT_EQ(road->failed.load(), 0);
        recorderFinish(rec);
        EXPECT_EQ(events.wait(), 0);
        recorderDestroy(rec);
        render.reset();

        mivora::test::ProbeOptions options;
        options.packets = true;
        const auto probe = mivora::test::probe(path, options);
        const auto* video = probe.first("video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->codecName, "h264");
        EXPECT_EQ(video->width, int(kW));
        EXPECT_EQ(video->height, int(kH));
        // One picture per capture, a thirtieth of a second apart.
        auto packets = probe.packetsOf(video->index);
        ASSERT_EQ(packets.size(), size_t(kFrames));
        std::vector<double> times;
        for (const auto& p : packets) times.push_back(p.ptsTime.value_or(-1));
        std::sort(times.begin(), times.end());
        EXPECT_NEAR(times.back() - times.front(), double(kFrames - 1) / 30.0, 0.002);
        for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 1.0 / 30.0, 0.002) << i;

        // The first recorded picture already shows the camera (none is lost to a black start).
        for (const int index : {0, kFrames / 2}) {
            SCOPED_TRACE(testing::Message() << "decoded frame " << index);
            const std::string rgb = mivora::test::ffmpegPicture(path, index, "rgb24");
            ASSERT_EQ(rgb.size(), size_t(kW) * kH * 3);
            auto at = [&](uint32_t x, uint32_t y) {
                const size_t k = (size_t(y) * kW + x) * 3;
                return std::array<int, 3>{uint8_t(rgb[k]), uint8_t(rgb[k + 1]), uint8_t(rgb[k + 2])};
            };
            const std::array<int, 3> red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
            const auto& left = c.redAtLeft ? red : green;
            const auto& right = c.redAtLeft ? green : red;
            const auto& bottomLeft = c.redAtLeft ? blue : white;
            const auto& bottomRight = c.redAtLeft ? white : blue;
            EXPECT_TRUE(mivora::test::nearRgb(at(kW / 4, kH / 4), left, 24));
            EXPECT_TRUE(mivora::test::nearRgb(at(3 * kW / 4, kH / 4), right, 24));
            EXPECT_TRUE(mivora::test::nearRgb(at(kW / 4, 3 * kH / 4), bottomLeft, 24));
            EXPECT_TRUE(mivora::test::nearRgb(at(3 * kW / 4, 3 * kH / 4), bottomRight, 24));
        }
    }
    cap::configure(cap::CaptureSetup{});
}

}  // namespace
