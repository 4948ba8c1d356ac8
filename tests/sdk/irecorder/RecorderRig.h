// The camera recorder under test: the capture stand-in on the manual clock, a Documents root and a
// task directory per test, telemetry to a loopback server, and a delegate that writes down every
// call with the queue or thread it came on. step() moves the clock frame by frame and waits until
// the capture, the render thread and (while recording) the encoder have caught up, draining the
// main queue as the application's main thread would.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <mivora/MivoraEventManager.h>
#include <mivora/MivoraIRecorder.h>
#include <mivora/MivoraMediaRecorder.h>
#include <mivora/MivoraPathManager.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/CaptureSession.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/RunLoopThread.h"
#include "platform/gl/GlLayer.h"
#include "platform/ui/View.h"
#include "sdk/record/MivoraIRecorderInternals.h"
#include "support/LoopbackServer.h"
#include "support/ProjectFiles.h"
#include "support/TempDir.h"
#include "support/ThreadSanitizer.h"

class MivoraIRecorderTestAccess {
public:
    static MivoraIRecorder::Internals& in(MivoraIRecorder& r) { return *r.in_; }
    /// What an MV's decoder thread reports when the MV begins to play.
    static void frontMVBeginPlay(MivoraIRecorder& r, const char* path, float duration, bool needupdate) {
        r.frontMVBeginPlay(path, duration, needupdate);
    }
};

namespace irecorder_test {

namespace cap = platform::capture;
namespace dispatch = platform::dispatch;
using Access = MivoraIRecorderTestAccess;

inline constexpr int64_t kSecond = 1'000'000'000;
/// Seconds of camera time of a test's full segment (half of it under ThreadSanitizer, where every
/// frame costs many times more and half a second still runs every thread of the recording).
inline constexpr double kSegmentSeconds = mivora::test::LightUnderTsan(1.0, 0.5);

/// One delegate call: its name, a detail, and where it ran ("main" for the main queue, the queue
/// or thread label otherwise, "caller" for the test's own thread outside a drain).
/// Stands between a media recorder and the camera recorder and holds a segment's end on the
/// encoder thread, before the recorder settles it (syncs, renames and reads back its file), as
/// slow storage would, until the test lets it go.
class HeldSegmentEnd : public MivoraMediaRecorderDelegate {
public:
    explicit HeldSegmentEnd(std::shared_ptr<MivoraMediaRecorderDelegate> next) : next_(std::move(next)) {}
    void recorderDidRecordDuration(int64_t us) override { next_->recorderDidRecordDuration(us); }
    void recorderDidStopRecording(MivoraMediaRecorder* r) override {
        {
            std::unique_lock<std::mutex> l(mu_);
            held_ = true;
            cv_.notify_all();
            cv_.wait(l, [&] { return released_; });
        }
        next_->recorderDidStopRecording(r);
    }
    void recorderDidFailWithError(MivoraMediaRecorder* r, int32_t code) override {
        next_->recorderDidFailWithError(r, code);
    }
    /// Whether a segment's end reached the hold within a minute.
    bool waitHeld() {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, std::chrono::seconds(60), [&] { return held_; });
    }
    /// Waits up to `patience` for release() (false: none came, and the end is let go now).
    bool releasedWithin(std::chrono::seconds patience) {
        std::unique_lock<std::mutex> l(mu_);
        const bool released = cv_.wait_for(l, patience, [&] { return released_; });
        released_ = true;
        cv_.notify_all();
        return released;
    }
    void release() {
        std::lock_guard<std::mutex> l(mu_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::shared_ptr<MivoraMediaRecorderDelegate> next_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false, released_ = false;
};

struct Call {
    std::string name;
    std::string thread;
    double value = 0;
};

class RecordingDelegate : public MivoraIRecorderDelegate {
public:
    std::thread::id testThread = std::this_thread::get_id();

    void recorderDeviceAuthorization(int64_t status) override { add("authorization", double(status)); }
    void recorderDidStartPreview() override {
        add("didStartPreview");
        if (onStartPreview) onStartPreview();
    }
    /// Run on the main queue at the preview's start (set before the preview starts).
    std::function<void()> onStartPreview;
    void recorderVideoDuration(double seconds) override { add("duration", seconds); }
    void recorderDidStopRecording() override { add("didStop"); }
    void recorderDidStopWithMaxDuration() override { add("didStopMax"); }
    void recoderError(const MivoraError& e) override {
        {
            std::lock_guard<std::mutex> l(mu);
            errors.push_back(e);
        }
        add("error", double(e.code));
    }
    void recorderDidFinishRecording() override { add("didFinish"); }

    void add(std::string name, double value = 0) {
        std::string where = dispatch::currentQueueLabel();
        if (where == "com.mivora.main-thread") where = "main";
        else if (where.empty() && std::this_thread::get_id() == testThread) where = "caller";
        else if (where.empty()) {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            where = name;
        }
        std::lock_guard<std::mutex> l(mu);
        calls.push_back({std::move(name), std::move(where), value});
    }
    std::vector<Call> named(const std::string& name) {
        std::lock_guard<std::mutex> l(mu);
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.name == name) out.push_back(c);
        return out;
    }
    size_t count(const std::string& name) { return named(name).size(); }
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> l(mu);
        std::vector<std::string> out;
        for (const Call& c : calls) out.push_back(c.name);
        return out;
    }

    std::mutex mu;
    std::vector<Call> calls;
    std::vector<MivoraError> errors;
};

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        cap::configure(setup());
        clock_ = std::make_unique<dispatch::ScopedManualClock>();
        MivoraPathManager::setDocumentsDirectory((docs_.path() / "Documents").string());
        MivoraEventManager::setBaseURL(server_.base());
    }
    void TearDown() override {
        if (recorder_) recorder_->destroyRecorder();
        recorder_.reset();
        dispatch::drainMain();
        clock_.reset();
        MivoraEventManager::setBaseURL("");
        cap::configure(cap::CaptureSetup{});
    }
    /// The capture set-up of the test (permissions, devices).
    virtual cap::CaptureSetup setup() { return cap::CaptureSetup{}; }

    /// A recorder for `size` with the recording delegate; small camera pictures unless `preset`.
    std::shared_ptr<MivoraIRecorder> make(MivoraSize size = {180, 320}, const char* preset = cap::kPreset352x288) {
        delegate_ = std::make_shared<RecordingDelegate>();
        recorder_ = MivoraIRecorder::create(delegate_, size);
        if (recorder_ && preset) usePreset(preset);
        return recorder_;
    }
    /// Both cameras at `preset`.
    void usePreset(const char* preset) {
        recorder_->setBackCaptureSessionPreset(preset);
        recorder_->setFrontCaptureSessionPreset(preset);
        // The presets apply at the next camera switch: the running session takes it now.
        if (auto c = camera()) c->setSessionPreset(preset);
    }
    /// Small camera pictures under ThreadSanitizer for a recorder made with the camera's own
    /// 1280 x 720: there, drawing the synthetic camera's pictures takes most of a test's time.
    void lightCameraUnderTsan() {
        if (mivora::test::kUnderThreadSanitizer) usePreset(cap::kPreset352x288);
    }
    /// A host view of a phone's shape holding the recorder's on-screen view.
    void attachHost() {
        host_ = std::make_shared<platform::ui::View>(platform::ui::Rect{{0, 0}, {90, 160}});
        recorder_->setPreview(host_);
    }
    std::string task() { return (docs_.path() / "task").string(); }

    MivoraIRecorder::Internals& in() { return Access::in(*recorder_); }
    std::shared_ptr<MivoraCamera> camera() {
        std::lock_guard<std::mutex> l(in().mu);
        return in().camera;
    }
    std::shared_ptr<MivoraRender> render() {
        std::lock_guard<std::mutex> l(in().mu);
        return in().render;
    }
    std::shared_ptr<MivoraMediaRecorder> mediaRecorder() {
        std::lock_guard<std::mutex> l(in().mu);
        return in().mediaRecorder;
    }

    /// Waits until what the camera made so far has been handed on and rendered (and, while a
    /// segment runs, until the encoder is within a few frames of it).
    void settle() {
        if (auto c = camera()) {
            // The camera starts and stops on its session queue: what was asked has been done.
            c->sessionQueue()->sync([] {});
            ASSERT_TRUE(c->captureSession()->waitCaughtUp(std::chrono::seconds(30)));
            c->videoOutputQueue()->sync([] {});
            c->audioOutputQueue()->sync([] {});
        }
        // Faces are found on their own queue when detection is not synchronous; the pictures it
        // holds come back to the pool once it has caught up.
        if (recorder_ && in().faceQueue) in().faceQueue->sync([] {});
        if (auto r = render()) r->renderThread()->perform([] {}, true);
        if (pace_ && in().recordingStatus.load() == 1 && lastStampSeconds_ > 0) {
            // The encoder's picture queue holds 15 pictures and the encoder keeps a few back until
            // more come: stay within 9 frames of what it reported.
            const double margin = 9.0 / 30 / in().segmentTempo.load();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (in().recordingStatus.load() == 1 && in().recordDuration.load() < lastStampSeconds_ - margin &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
        if (!holdMain_) {
            dispatch::drainMain();
            // The on-screen view draws on its own thread and holds each rendered buffer until it
            // has drawn it: let it catch up, or the render pool runs dry and frames are dropped.
            if (recorder_ && in().view && !viewHeld_) in().view->waitForQueuedWorkForTesting();
        }
    }
    /// Moves the clock by `seconds` a frame's time at a time, settling after each.
    void step(double seconds) {
        const int64_t total = int64_t(seconds * kSecond);
        for (int64_t done = 0; done < total;) {
            const int64_t s = std::min<int64_t>(kSecond / 30, total - done);
            // A camera start asked before this frame starts at its time.
            if (auto c = camera()) c->sessionQueue()->sync([] {});
            (*clock_)->advance(std::chrono::nanoseconds(s));
            done += s;
            if (in().recordingStatus.load() == 1) {
                segmentClock_ += double(s) / kSecond;
                lastStampSeconds_ = segmentClock_ / in().segmentTempo.load();
            }
            settle();
            if (HasFatalFailure()) return;
        }
    }
    /// Gives the recorder its task directory, starts the preview and lets it run a moment.
    void previewTask() {
        recorder_->setTaskPath(task());
        recorder_->startPreview();
        step(0.2);
    }
    /// Records a segment of `seconds` of camera time, up to its completion.
    void recordSegment(double seconds) {
        ASSERT_NO_FATAL_FAILURE(startSegment());
        step(seconds);
        ASSERT_TRUE(stopSegment());
    }
    /// Starts a segment (asserting success).
    void startSegment() {
        segmentClock_ = 0;
        lastStampSeconds_ = 0;
        ASSERT_EQ(recorder_->startRecording(), 0);
    }
    /// Stops the segment and runs the main queue until it has completed and been reported.
    bool stopSegment() {
        // The sound still inside the audio panel when the segment stops is not recorded: wait
        // (a little) until the reports show both streams caught up.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (in().recordingStatus.load() == 1 && in().recordDuration.load() < lastStampSeconds_ - 0.04 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        recorder_->stopRecording();
        return waitIdle();
    }
    bool waitIdle() {
        return dispatch::runUntil([&] { return in().recordingStatus.load() == 0; }, std::chrono::seconds(60)) &&
               (dispatch::drainMain(), true);
    }
    /// Runs the main queue until `n` calls named `name` arrived.
    bool waitCalls(const std::string& name, size_t n = 1) {
        return dispatch::runUntil([&] { return delegate_->count(name) >= n; }, std::chrono::seconds(30));
    }
    /// Usage events `code` seen by the loopback server so far (waiting for the first when `wait`).
    std::vector<std::string> events(const std::string& code, bool wait = true) {
        if (wait) server_.waitFor([&](const std::string& t) { return mivora::test::field(t, "e") == code; });
        std::vector<std::string> out;
        for (const auto& t : server_.targets())
            if (mivora::test::field(t, "e") == code) out.push_back(t);
        return out;
    }

    mivora::test::TempDir docs_{"mivora-irecorder"};
    mivora::test::LoopbackServer server_;
    std::unique_ptr<dispatch::ScopedManualClock> clock_;
    std::shared_ptr<RecordingDelegate> delegate_;
    std::shared_ptr<MivoraIRecorder> recorder_;
    std::shared_ptr<platform::ui::View> host_;
    bool holdMain_ = false;
    bool viewHeld_ = false;  ///< the on-screen view's thread is held: settling does not wait for it
    bool pace_ = true;  ///< keep the pictures within the encoder's queue (false: no pictures are appended)
    double segmentClock_ = 0, lastStampSeconds_ = 0;
};

/// Parameter `key` of a usage event's request ("" when absent).
inline std::string Arg(const std::string& target, const std::string& key) {
    for (const auto& [k, v] : mivora::test::splitQuery(mivora::test::percentDecode(mivora::test::field(target, "args"))))
        if (k == key) return v;
    return {};
}

/// The files of the clips in the task's "project.json", in order.
inline std::vector<std::string> ClipPaths(const std::string& task) {
    std::vector<std::string> out;
    const auto doc = mivora::test::readJson(std::filesystem::path(task) / "project.json");
    if (!doc.IsObject() || !doc.HasMember("trackList") || doc["trackList"].Empty()) return out;
    for (const auto& c : doc["trackList"][0]["clipList"].GetArray()) out.push_back(c["src"].GetString());
    return out;
}

/// The colour at (x, y) of a presented frame (top row first).
inline std::array<int, 3> PresentedRgb(const platform::gl::GlLayer::Frame& f, int x, int y) {
    const uint8_t* p = f.rgba.data() + (size_t(y) * size_t(f.width) + size_t(x)) * 4;
    return {p[0], p[1], p[2]};
}

inline bool NearRgb(std::array<int, 3> a, std::array<int, 3> b, int tolerance = 40) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

}  // namespace irecorder_test
