// The recording screen under test: the bar suites' view-tree fixture (virtual clock, screen
// configuration, 375 x 667 screen) with the capture stand-in, a Documents root per test, usage
// events to a loopback server, and the screen shown as the root of a navigation controller in a
// window. step() moves the clock a camera frame at a time and waits until the capture, the
// render thread and (while recording) the encoder have caught up, then runs the main queue and
// the main loop, as the application's main thread would.
#pragma once

#include <gtest/gtest.h>

#include <mivora/MivoraClipManager.h>
#include <mivora/MivoraEventManager.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraRecordViewControllerDelegate.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../ScreenTest.h"
#include "platform/capture/CaptureSession.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/RunLoopThread.h"
#include "platform/ui/Alert.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Touch.h"
#include "platform/ui/ViewController.h"
#include "sdk/irecorder/RecorderRig.h"  // the recorder's internals (MivoraIRecorderTestAccess)
#include "sdk/record/MivoraIRecorderInternals.h"
#include "sdk/ui/MivoraRecoderFilterPlugin.h"
#include "sdk/ui/MivoraRecordViewController.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace record_screen_test {

namespace cap = platform::capture;
namespace fs = std::filesystem;
using platform::ui::MainLoop;
using platform::ui::Point;

/// What the screen told its delegate, in order.
class ScreenDelegate : public MivoraRecordViewControllerDelegate {
public:
    void recoderFinish(MivoraRecordViewController&, const std::string& videopath) override {
        finished.push_back(videopath);
    }
    void exitRecord() override { ++exits; }
    void recordViewShowLibrary(MivoraRecordViewController&) override { ++libraries; }
    std::vector<std::string> finished;
    int exits = 0, libraries = 0;
};

class RecordScreenTest : public screen_test::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        cap::configure(setup());
        MivoraPathManager::setDocumentsDirectory((docs.path() / "Documents").string());
        MivoraEventManager::setBaseURL(server.base());
        mivora::ui::MivoraRecoderFilterPlugin::setCurrentIndex(0);
        for (const auto& a : platform::ui::Alert::shownAlerts()) a->dismiss();
        delegate = std::make_shared<ScreenDelegate>();
    }
    void TearDown() override {
        driver.reset();
        nav.reset();
        window.reset();
        screen.reset();
        platform::dispatch::drainMain();
        MivoraEventManager::setBaseURL("");
        cap::configure(cap::CaptureSetup{});
        ScreenTest::TearDown();
    }
    /// The capture set-up of the test (permissions, devices).
    virtual cap::CaptureSetup setup() { return cap::CaptureSetup{}; }

    /// A 3:4 job of small pictures, no output path, 0.5 ... `max` seconds.
    std::shared_ptr<MivoraMediaConfig> job(MivoraSize size = {180, 240}, double max = 8.0) {
        return MivoraMediaConfig::recordConfigWithOutpusPath("", size, 0.5, max, 1, 0, 25, 5);
    }
    /// Makes the screen for `job` and loads its view (the recorder is made then).
    void load(std::shared_ptr<MivoraMediaConfig> j) {
        screen = std::make_shared<MivoraRecordViewController>();
        screen->setWkVideo(std::move(j));
        screen->setDelegate(delegate);
        screen->setIsCameraBack(true);
        screen->view();
        if (auto r = screen->recorder()) {
            // Small camera pictures keep the test light.
            r->setBackCaptureSessionPreset(cap::kPreset352x288);
            r->setFrontCaptureSessionPreset(cap::kPreset352x288);
            if (auto c = camera()) c->setSessionPreset(cap::kPreset352x288);
        }
    }
    /// Shows the loaded screen in a window as the root of a navigation controller (the preview
    /// starts) and lets the camera run a moment.
    void show() {
        nav = platform::ui::NavigationController::create(screen);
        window = platform::ui::Window::create();
        window->setRootViewController(nav);
        driver = std::make_unique<platform::ui::TouchDriver>(*window);
        step(0.2);
    }
    void open(std::shared_ptr<MivoraMediaConfig> j) {
        load(std::move(j));
        show();
    }

    MivoraIRecorder::Internals& in() { return MivoraIRecorderTestAccess::in(*screen->recorder()); }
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

    /// Waits until what the camera made so far was rendered and (while recording) encoded.
    void settle() {
        if (screen && screen->recorder()) {
            if (auto c = camera()) {
                // The camera starts and stops on its session queue: what was asked has been done.
                c->sessionQueue()->sync([] {});
                ASSERT_TRUE(c->captureSession()->waitCaughtUp(std::chrono::seconds(30)));
                c->videoOutputQueue()->sync([] {});
                c->audioOutputQueue()->sync([] {});
            }
            if (auto r = render()) r->renderThread()->perform([] {}, true);
            if (in().recordingStatus.load() == 1 && lastStamp_ > 0) {
                // The encoder keeps a few pictures back: stay within `encoderLag` frames of it.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (in().recordingStatus.load() == 1 && in().recordDuration.load() < lastStamp_ - encoderLag / 30 &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            }
        }
        platform::dispatch::drainMain();
        MainLoop::turn();
    }
    /// Moves the clock by `seconds`, a camera frame at a time, settling after each.
    void step(double seconds) {
        const int frames = int(std::lround(seconds * 30));
        for (int i = 0; i < frames; ++i) {
            // A camera start asked before this frame starts at its time.
            if (screen && screen->recorder())
                if (auto c = camera()) c->sessionQueue()->sync([] {});
            MainLoop::advance(1.0 / 30);
            // Camera time of the running segment (0 while none runs).
            const bool recording = screen && screen->recorder() && in().recordingStatus.load() == 1;
            lastStamp_ = recording && wasRecording_ ? lastStamp_ + 1.0 / 30 : 0;
            wasRecording_ = recording;
            settle();
            if (HasFatalFailure()) return;
        }
    }
    /// Runs the main queue and loop until `done` holds (real time, generous).
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds patience = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            platform::dispatch::runUntil([&] { return done(); }, std::chrono::milliseconds(20));
            MainLoop::turn();
        }
        return true;
    }
    bool waitIdle() {
        wasRecording_ = false;
        return runUntil([&] { return screen->recorder()->recordingStatus() == 0; }) &&
               (platform::dispatch::drainMain(), MainLoop::turn(), true);
    }

    /// The record button's centre in the window.
    Point recordButton() const {
        const auto& b = *screen->bottomView()->recordButton();
        return b.convertPointToView({b.bounds().size.width / 2, b.bounds().size.height / 2}, nullptr);
    }
    /// A press of the record button held `seconds` with the camera running.
    void hold(double seconds) {
        const uint64_t id = driver->down(recordButton());
        step(seconds);
        driver->up(id);
        settle();
    }
    /// A tap on the record button (0.1 s) with the camera running.
    void tapRecord() { hold(0.1); }
    /// A tap-started segment of about `seconds`, ended by a second tap, up to its completion.
    void tapSegment(double seconds) {
        tapRecord();
        step(seconds);
        tapRecord();
        ASSERT_TRUE(waitIdle());
    }
    /// Presses finish and waits for the delegate.
    bool finish(size_t reports = 1) {
        screen->bottomViewFinishVideo();
        return runUntil([&] { return delegate->finished.size() >= reports; });
    }
    int64_t barSegments() const { return screen->bottomView()->progressView()->videoCount(); }
    int64_t clips() const { return screen->clipManager()->partCount(); }

    mivora::test::TempDir docs{"mivora-record-screen"};
    mivora::test::LoopbackServer server;
    std::shared_ptr<ScreenDelegate> delegate;
    std::shared_ptr<MivoraRecordViewController> screen;
    std::shared_ptr<platform::ui::NavigationController> nav;
    std::shared_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::TouchDriver> driver;
    double lastStamp_ = 0;
    bool wasRecording_ = false;
    /// Frames the encoder may lag behind the camera between steps.
    double encoderLag = 9;
};

}  // namespace record_screen_test
