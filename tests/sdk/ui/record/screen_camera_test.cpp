// The recording screen shown through the screen host: its camera starts and stops on the camera's
// session queue, so present() returns with the screen shown while the camera is still to start,
// the preview follows once the camera runs, the last of a start and a stop wins, and a screen let
// go while its camera starts goes cleanly.
#include <mivora/MivoraPhotoLibrary.h>
#include <mivora/MivoraScreenHost.h>
#include <mivora/MivoraVideoBase.h>
#include <mivora/MivoraVideoCropParam.h>
#include <mivora/MivoraVideoRecordParam.h>
#include <mivora/MivoraVideoUIConfig.h>

#include <condition_variable>

#include "RecordScreenTest.h"
#include "sdk/ui/PackagedScreens.h"
#include "ScreenIcons.h"

namespace record_screen_test {
namespace {

/// Holds a camera's session queue (what is queued there after it waits) until released, or until
/// a minute has passed, which timedOut() then tells.
class SessionHold {
public:
    explicit SessionHold(MivoraCamera& camera) {
        camera.sessionQueue()->async([s = state_] {
            std::unique_lock<std::mutex> l(s->mu);
            s->timedOut = !s->cv.wait_for(l, std::chrono::minutes(1), [&] { return s->released; });
        });
    }
    ~SessionHold() { release(); }
    SessionHold(const SessionHold&) = delete;
    SessionHold& operator=(const SessionHold&) = delete;
    void release() {
        {
            std::lock_guard<std::mutex> l(state_->mu);
            state_->released = true;
        }
        state_->cv.notify_all();
    }
    bool timedOut() const {
        std::lock_guard<std::mutex> l(state_->mu);
        return state_->timedOut;
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool released = false, timedOut = false;
    };
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

class ScreenCamera : public RecordScreenTest {
protected:
    void SetUp() override {
        RecordScreenTest::SetUp();
        fs::create_directories(docs.path() / "Pictures");
        MivoraPhotoLibrary::setRoot((docs.path() / "Pictures").string());
        MivoraPhotoLibrary::setAuthorization(MivoraPhotoLibrary::kAuthorized);
        auto ui = MivoraVideoUIConfig::create();
        ui->setImageBundleName(mivora::screen_icons::kBundleName);
        MivoraVideoBase::shared()->registerWithMivoraIConfig(ui);
        host = MivoraScreenHost::create(375, 667, 1);
        ASSERT_TRUE(host);
    }
    void TearDown() override {
        host.reset();
        platform::dispatch::drainMain();
        MivoraPhotoLibrary::setRoot("");
        MivoraPhotoLibrary::setAuthorization(MivoraPhotoLibrary::kNotDetermined);
        RecordScreenTest::TearDown();
    }

    /// A recording screen made by the facade, its view loaded (its recorder made) and its camera
    /// on small pictures; `screen` is its controller.
    std::shared_ptr<void> recordingScreen() {
        auto param = MivoraVideoRecordParam::create();
        param->setOutputPath((docs.path() / "recorded.mp4").string());
        auto made = MivoraVideoBase::shared()->createRecordViewControllerWithRecordParam(param);
        screen = std::dynamic_pointer_cast<MivoraRecordViewController>(mivora::ui::viewControllerOf(made));
        EXPECT_TRUE(screen);
        if (!screen) return made;
        screen->view();
        if (auto r = screen->recorder()) {
            r->setBackCaptureSessionPreset(cap::kPreset352x288);
            r->setFrontCaptureSessionPreset(cap::kPreset352x288);
            if (auto c = camera()) c->setSessionPreset(cap::kPreset352x288);
        }
        return made;
    }
    std::shared_ptr<void> picker() {
        auto param = MivoraVideoCropParam::create();
        param->setOutputPath((docs.path() / "cut.mp4").string());
        return MivoraVideoBase::shared()->createPhotoViewControllerCropParam(param);
    }

    std::shared_ptr<MivoraScreenHost> host;
};

// present() returns with the screen shown while its camera cannot start yet; the preview shows
// the camera's pictures once it runs.
TEST_F(ScreenCamera, PresentReturnsBeforeTheCameraRunsAndThePreviewFollows) {
    const auto shown = recordingScreen();
    ASSERT_TRUE(screen && screen->recorder());
    const auto cam = camera();
    ASSERT_TRUE(cam);
    auto layer = in().view->layer();
    {
        SessionHold hold(*cam);
        ASSERT_TRUE(host->present(shown));
        EXPECT_EQ(host->topScreen(), "MivoraRecordViewController");
        EXPECT_FALSE(cam->captureSession()->isRunning());
        EXPECT_FALSE(hold.timedOut()) << "present() waited for the camera";
    }
    step(0.3);
    EXPECT_TRUE(cam->captureSession()->isRunning());
    ASSERT_TRUE(layer || (layer = in().view->layer()));
    EXPECT_TRUE(layer->waitForPresent(0, std::chrono::seconds(30))) << "no camera picture was shown";
}

// Starts and stops asked while the camera is busy take effect in the order asked: the last wins.
// Each covering of the screen (a screen pushed over it) stops the camera, each showing starts it.
TEST_F(ScreenCamera, TheLastOfStartsAndStopsWins) {
    const struct {
        const char* name;
        int covers;  // coverings and uncoverings after the screen is shown, alternating
    } cases[] = {{"shown", 0}, {"shown, covered", 1}, {"shown, covered, shown", 2}, {"covered twice", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = recordingScreen();
        ASSERT_TRUE(screen && screen->recorder());
        const auto cam = camera();
        ASSERT_TRUE(cam);
        {
            SessionHold hold(*cam);
            ASSERT_TRUE(host->present(shown));
            auto* navigation = screen->navigationController();
            ASSERT_TRUE(navigation);
            for (int i = 0; i < c.covers; ++i) {
                if (i % 2 == 0) navigation->pushViewController(std::make_shared<platform::ui::ViewController>(), false);
                else navigation->popViewController(false);
            }
            EXPECT_FALSE(cam->captureSession()->isRunning());
            EXPECT_FALSE(hold.timedOut()) << "the main thread waited for the camera";
        }
        const bool running = c.covers % 2 == 0;
        cam->sessionQueue()->sync([] {});
        EXPECT_EQ(cam->captureSession()->isRunning(), running);
        step(0.2);
        EXPECT_EQ(cam->captureSession()->isRunning(), running);
        EXPECT_EQ(cam->outputVideoFormatDescription() != nullptr, running);
        ASSERT_TRUE(host->present(picker()));
        screen.reset();
        platform::dispatch::drainMain();
    }
}

// The screen let go while its camera starts (the picker shown in its place at once): it goes,
// its recorder and camera with it, and nothing reaches it afterwards.
TEST_F(ScreenCamera, AScreenLetGoWhileItsCameraStartsGoesCleanly) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto shown = recordingScreen();
        ASSERT_TRUE(screen && screen->recorder());
        std::weak_ptr<MivoraRecordViewController> weakScreen = screen;
        std::weak_ptr<MivoraIRecorder> weakRecorder = screen->recorder();
        std::weak_ptr<MivoraCamera> weakCamera = camera();
        ASSERT_TRUE(host->present(shown));
        if (round % 2 == 1) MainLoop::advance(1.0 / 30);  // a first picture may be on its way
        ASSERT_TRUE(host->present(picker()));
        screen.reset();
        shown.reset();
        EXPECT_TRUE(weakScreen.expired());
        EXPECT_TRUE(weakRecorder.expired());
        EXPECT_TRUE(runUntil([&] { return weakCamera.expired(); }, std::chrono::seconds(30)));
        runUntil([] { return false; }, std::chrono::seconds(0));
        EXPECT_EQ(host->topScreen(), "MivoraPhotoViewController");
    }
}

}  // namespace
}  // namespace record_screen_test
