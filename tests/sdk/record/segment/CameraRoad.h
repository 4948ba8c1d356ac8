// The camera recorder's road for one recording, built from its parts as the recorder wires them:
// the synthetic camera on the manual clock, the render thread at 360 x 640 (180 x 320 from a
// 352 x 288 camera under ThreadSanitizer), the media recorder
// (frame max diff 0) and an audio panel that is its sound input. Camera frames hop to the render
// thread; while recording, each rendered buffer is appended with its time since the segment's
// first frame, and each microphone buffer goes to the panel with its time since the segment's
// first sound.
//
// run() moves the clock in steps shorter than a sound buffer and waits, after each, until the
// camera has delivered everything due and the render thread has taken it; before each step it
// waits for the recorder's reported duration to come within reach of the pictures appended, so
// that the encoder's picture queue never overflows. stopAndFinish() ends appending, waits until the
// panel has mixed the sound the segment needs into the recorder, then finishes and waits for the
// stop. Nothing here waits on the wall clock.
#pragma once

#include <gtest/gtest.h>

#include <mivora/MivoraAudioPanel.h>
#include <mivora/MivoraMediaRecorder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "panel/AudioInterface.h"
#include "platform/capture/CaptureSession.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoopThread.h"
#include "sdk/record/MivoraCamera.h"
#include "sdk/record/MivoraRender.h"
#include "sdk/recorder/RecorderFixture.h"
#include "support/ThreadSanitizer.h"

namespace mivora::test {

/// The road's picture size and the camera's preset.
inline constexpr int kRoadWidth = LightUnderTsan(kWidth, kWidth / 2);
inline constexpr int kRoadHeight = LightUnderTsan(kHeight, kHeight / 2);
inline constexpr const char* kRoadPreset =
    LightUnderTsan(platform::capture::kPreset640x480, platform::capture::kPreset352x288);

class CameraRoad : public MivoraCameraDelegate, public std::enable_shared_from_this<CameraRoad> {
public:
    static constexpr int64_t kStepNs = 10'000'000;  ///< shorter than a sound buffer (23.2 ms)

    /// The road on `clock` (installed before: the camera's timing is taken from it).
    static std::shared_ptr<CameraRoad> create(platform::dispatch::ManualClock& clock) {
        std::shared_ptr<CameraRoad> road(new CameraRoad(clock));
        road->camera = MivoraCamera::initWithVideoSize({kRoadWidth, kRoadHeight});
        road->camera->setBackCaptureSessionPreset(kRoadPreset);
        road->camera->setDelegate(road);
        road->render = MivoraRender::create({kRoadWidth, kRoadHeight});
        road->recorder = MivoraMediaRecorder::create({kRoadWidth, kRoadHeight}, road->events);
        road->recorder->setFrameMaxDiff(0);
        road->panel->setRecordTarget(road->recorder);
        return road;
    }
    ~CameraRoad() override {
        if (camera) camera->stopPreivew();
        if (recorder) recorder->destroyRecord();
        if (render) render->destroy();
    }

    /// Starts the camera and lets a few frames through the render thread (the first one only
    /// lays the preview out).
    void startPreview() {
        camera->startPreview();
        run(100'000'000, false);
    }

    /// Starts a segment into `path` with fresh `events`; 0 or the recorder's code.
    int32_t startSegment(const std::string& path) {
        events = std::make_shared<RecorderEvents>();
        recorder->setDelegate(events);
        recorder->setInputPath(path);
        const int32_t rv = recorder->startRecording();
        if (rv != 0) return rv;
        pushedUs_.store(0);
        picturesEndUs_.store(0);
        newVideo_.store(true);
        newAudio_.store(true);
        recording_.store(true);
        return 0;
    }

    /// Moves the clock on by `ns`, keeping the recorder within reach when recording.
    void run(int64_t ns, bool throttle = true) {
        for (int64_t done = 0; done < ns; done += kStepNs) {
            if (throttle) events->waitCaughtUp(picturesEndUs_.load());
            clock_.advance(std::chrono::nanoseconds(std::min(kStepNs, ns - done)));
            settle();
        }
    }

    /// Ends appending, waits for the panel's mix to cover the segment, finishes and waits for the
    /// stop (false when it does not come).
    bool stopAndFinish() {
        recording_.store(false);
        settle();
        // Sound still inside the panel at finish is not recorded: wait until the mix has given the
        // recorder what the pictures cover (the pushed microphone sound, or the music).
        const int64_t pictures = picturesEndUs_.load();
        const int64_t target = panel->dataSourceId() > 0 ? std::min(pushedUs_.load(), pictures) : pictures;
        if (!waitForMix(target)) ADD_FAILURE() << "the panel did not mix up to " << target << " us";
        recorder->finishRecording();
        return events->waitStops(1);
    }

    /// Waits until the camera has made and delivered everything due and the render thread has
    /// appended it.
    void settle() {
        ASSERT_TRUE(camera->captureSession()->waitCaughtUp(std::chrono::seconds(60)));
        camera->videoOutputQueue()->sync([] {});
        camera->audioOutputQueue()->sync([] {});
        render->renderThread()->perform([] {}, true);
    }

    /// The panel's mix clock: microseconds of sound delivered to the recorder in this segment.
    int64_t mixedUs() const { return reinterpret_cast<AudioInterface*>(panel->handle())->clock(); }

    int64_t picturesEndUs() const { return picturesEndUs_.load(); }

    // MivoraCameraDelegate, as the camera recorder answers it.
    void setupInputFormatDescription(const std::shared_ptr<const platform::media::VideoFormatDescription>& f) override {
        render->prepareForInputWithFormatDescription(std::const_pointer_cast<platform::media::VideoFormatDescription>(f),
                                {kRoadWidth, kRoadHeight}, 6);
        camera->setOutputVideoFormatDescription(f);
    }
    void didOutputVideoSampleBuffer(const platform::capture::SampleBufferRef& s) override {
        std::weak_ptr<CameraRoad> self = weak_from_this();
        render->renderThread()->perform(
            [self, s] {
                if (auto road = self.lock()) road->renderFrame(s);
            },
            false);
    }
    void didOutputAudioSampleBuffer(const platform::capture::SampleBufferRef& a) override {
        if (!recording_.load()) return;
        const int64_t t = a->presentationTimeStamp().value;
        if (newAudio_.exchange(false)) audioStartNs_ = t;
        panel->appendAudioData(a, MivoraTime::Make(t - audioStartNs_, 1000000000));
        pushedUs_.fetch_add(a->numSamples() * 1000000 / 44100);
    }

    /// What the recorder reported in the current segment.
    std::shared_ptr<RecorderEvents> events = std::make_shared<RecorderEvents>();
    std::shared_ptr<MivoraAudioPanel> panel = MivoraAudioPanel::create();
    std::shared_ptr<MivoraCamera> camera;
    std::shared_ptr<MivoraRender> render;
    std::shared_ptr<MivoraMediaRecorder> recorder;

private:
    explicit CameraRoad(platform::dispatch::ManualClock& clock) : clock_(clock) {}

    void renderFrame(const platform::capture::SampleBufferRef& s) {
        std::shared_ptr<platform::media::PixelBuffer> p = render->copyRenderedPixelBuffer(s->imageBuffer());
        if (!p || !recording_.load()) return;
        const MivoraTime pts = s->presentationTimeStamp();
        if (newVideo_.exchange(false)) videoStartNs_ = pts.value;
        const int64_t d = pts.value - videoStartNs_;
        recorder->appendVideoPixelBuffer(p, MivoraTime::Make(d, pts.timescale));
        picturesEndUs_.store(d / 1000 + 40000);
    }

    bool waitForMix(int64_t us) const {
        // The mix gives no event per buffer: its clock is re-checked until it passes `us`.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (mixedUs() < us) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // re-check the clock
        }
        return true;
    }

    platform::dispatch::ManualClock& clock_;
    std::atomic<bool> recording_{false}, newVideo_{false}, newAudio_{false};
    int64_t videoStartNs_ = 0;  ///< render thread
    int64_t audioStartNs_ = 0;  ///< audio output queue
    std::atomic<int64_t> pushedUs_{0};
    std::atomic<int64_t> picturesEndUs_{0};
};

}  // namespace mivora::test
