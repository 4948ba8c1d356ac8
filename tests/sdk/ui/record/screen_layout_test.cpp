// The recording screen's geometry, gestures and device rotation: the layout for each screen and
// ratio, a job the screen cannot record, injected taps, drags and pinches read back from the
// recorder and the focus square, and gravity samples of the motion stand-in turned into the
// rotation of the next segment.
#include <cmath>
#include <limits>

#include "RecordScreenTest.h"
#include "platform/motion/MotionManager.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Screen.h"
#include "support/LogCapture.h"

using namespace record_screen_test;

namespace {

void ExpectRect(const platform::ui::Rect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.origin.x, x, 0.01);
    EXPECT_NEAR(r.origin.y, y, 0.01);
    EXPECT_NEAR(r.size.width, w, 0.01);
    EXPECT_NEAR(r.size.height, h, 0.01);
}

using ScreenLayout = RecordScreenTest;

TEST_F(ScreenLayout, PreviewBarAndLabelFollowTheScreenAndTheRatio) {
    struct Case {
        const char* name;
        MivoraSize screenSize, video;
        platform::ui::Rect preview;
        double barHeight;        // > 0: the bar keeps its frame and places its buttons by this
        platform::ui::Rect bar;  // otherwise its frame
        double labelX, labelY;   // NaN: not checked
    } cases[] = {
        {"9:16 on 375x667", {375, 667}, {180, 320}, {0, 0, 375, 375 / 0.5625}, 375 / 0.5625 - 544, {}, 187.5, 534},
        {"3:4 on 375x812", {375, 812}, {180, 240}, {0, 88, 375, 500}, 0, {0, 588, 375, 224}, NAN, NAN},
        {"1:1 on 320x480", {320, 480}, {240, 240}, {0, 44, 320, 320}, 0, {0, 364, 320, 116}, 160, 310},
        {"9:16 on 320x480", {320, 480}, {180, 320}, {25, 0, 270, 480}, 0, {0, 382, 320, 98}, 160, 372},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ui::setMainScreenSize(c.screenSize);
        load(job(c.video));
        ASSERT_TRUE(screen->recorder());
        const auto& preview = *screen->previewView();
        const platform::ui::Rect p = preview.frame();
        ExpectRect(p, c.preview.origin.x, c.preview.origin.y, c.preview.size.width, c.preview.size.height);
        // The preview moves there in 0.2 s.
        MainLoop::advance(0.25);
        ExpectRect(preview.presentationFrame(), p.origin.x, p.origin.y, p.size.width, p.size.height);
        if (c.barHeight > 0) EXPECT_NEAR(screen->bottomView()->height(), c.barHeight, 0.01);
        else ExpectRect(screen->bottomView()->frame(), c.bar.origin.x, c.bar.origin.y, c.bar.size.width, c.bar.size.height);
        if (!std::isnan(c.labelX)) {
            EXPECT_NEAR(screen->durationLabel()->center().x, c.labelX, 0.01);
            EXPECT_NEAR(screen->durationLabel()->center().y, c.labelY, 0.01);
        }
        EXPECT_EQ(screen->isSmallScreen(), c.screenSize.width == 320);
        // The recorder's view fills the preview.
        ASSERT_FALSE(preview.subviews().empty());
        EXPECT_EQ(preview.subviews().front()->bounds().size.height, p.size.height);
        screen.reset();
    }
}

TEST_F(ScreenLayout, TheTimeLabelShowsWholeMinutesAndSeconds) {
    load(job());
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "00:00"}, {59.99, "00:59"}, {125.9, "02:05"}, {NAN, "00:00"}};
    for (const auto& c : cases) {
        screen->showDuration(c.seconds);
        EXPECT_EQ(screen->durationLabel()->text(), c.text) << c.seconds;
    }
}

// A job the screen cannot record: no recorder (an error in the log, at any log level), the bars
// are there, back still reaches the delegate, and a record touch leaves no segment behind.
TEST_F(ScreenLayout, AJobWithoutAUsableSizeMakesNoRecorder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        bool hasJob;
        MivoraSize size;
    } cases[] = {{"no job", false, {}}, {"zero width", true, {0, 240}}, {"NaN height", true, {180, nan}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mivora_test::LogCapture log;
        open(c.hasJob ? job(c.size) : nullptr);
        EXPECT_EQ(screen->recorder(), nullptr);
        EXPECT_EQ(log.count(kWkLogError, "no recorder is made"), 1u);
        ASSERT_TRUE(screen->bottomView() && screen->navigationView());
        EXPECT_TRUE(screen->bottomView()->isDescendantOf(screen->view().get()));
        screen->navigationView()->backButton()->sendActions(platform::ui::kTouchUpInside);
        EXPECT_EQ(delegate->exits, 1);
        tapRecord();
        EXPECT_EQ(barSegments(), 0);
        EXPECT_FALSE(screen->bottomView()->recording());
        delegate->exits = 0;
        driver.reset();
        nav.reset();
        window.reset();
        screen.reset();
    }
}

TEST_F(ScreenLayout, TapFocusesDragSetsExposurePinchZooms) {
    open(job());  // 3:4: the preview is (0, 44, 375, 500)
    auto& r = *screen->recorder();
    const auto& focus = *screen->focusView();
    // While the square is invisible a drag changes nothing, not even the last drag position.
    driver->pan({200, 400}, {200, 300}, 0.2);
    settle();
    EXPECT_EQ(r.exposureValue(), 0.5);
    EXPECT_EQ(screen->lastPanY(), 0);

    driver->tap({100, 244});
    settle();
    EXPECT_EQ(r.focusPoint().x, 100);
    EXPECT_EQ(r.focusPoint().y, 200);
    EXPECT_EQ(focus.center().x, 100);
    EXPECT_EQ(focus.center().y, 200);
    EXPECT_EQ(focus.alpha(), 1.0);

    // Upward, 10 points for the recogniser to begin, then 50 points of drag on 500 points.
    const uint64_t id = driver->down({200, 400});
    driver->move(id, {200, 390});
    ASSERT_EQ(screen->panGesture()->state(), platform::ui::GestureRecognizer::State::kBegan);
    for (int i = 1; i <= 5; ++i) {
        MainLoop::advance(0.02);
        driver->move(id, {200, 390 - 10.0 * i});
    }
    driver->up(id);
    settle();
    EXPECT_NEAR(r.exposureValue(), 0.6, 1e-9);
    EXPECT_NEAR(focus.lightProgress()->progress(), 0.6, 1e-9);
    EXPECT_EQ(screen->lastPanY(), -60);

    // One finger cannot pinch; two fingers spreading at 3 per second step the camera's zoom up
    // by 3 hundredths at each move of the pinch.
    const double zoom = r.videoZoomFactor();
    driver->pan({150, 300}, {250, 300}, 0.1, 1);
    settle();
    EXPECT_EQ(r.videoZoomFactor(), zoom);
    driver->pinch({187, 300}, 100, 130, 0.1, 1);
    settle();
    const double steps = (r.videoZoomFactor() - zoom) / 0.03;
    EXPECT_GE(steps, 1 - 1e-6);
    EXPECT_NEAR(steps, std::round(steps), 1e-6);
    EXPECT_EQ(screen->pinchGesture()->scale(), 1.0);
}

TEST_F(ScreenLayout, GravityGivesTheRotationOfTheNextSegment) {
    load(job());
    struct Case {
        platform::motion::Gravity g;
        int32_t rotation;
    } cases[] = {
        {{-1, 0, 0}, 270},
        {{0, -1, 0}, 0},
        {{0, 1, 0}, 180},
        {{1, 0, 0}, 90},
        {{-1, 0, 0}, 270},
        {{0, 0, -1}, 0},  // flat
        {{-1, 0, 0}, 270},
        {{-std::sqrt(0.5), -std::sqrt(0.5), 0}, 0},  // 45 degrees between portrait and landscape
        {{-1, 0, 0}, 270},
        {{NAN, NAN, NAN}, 0},
    };
    screen->startMotionManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.g.x << ", " << c.g.y << ", " << c.g.z);
        platform::motion::setScriptedGravity(c.g);
        const uint64_t before = platform::motion::MotionManager::DeliveredUpdateCount();
        MainLoop::advance(1.0);
        ASSERT_TRUE(platform::motion::MotionManager::WaitForDeliveredUpdates(before + 1, std::chrono::seconds(30)));
        EXPECT_EQ(screen->cameraRotate(), c.rotation);
    }
    // No sample after the screen disappears.
    platform::motion::setScriptedGravity({1, 0, 0});
    screen->viewWillDisappear(false);
    MainLoop::advance(3.0);
    EXPECT_EQ(screen->cameraRotate(), 0);
    EXPECT_EQ(platform::motion::MotionManager::RunningUpdateCount(), 0u);
    platform::motion::resetScriptedMotion();
}

// Permission refused: one alert per appearance, however often the preview starts, and a record
// touch is taken back.
class RefusedCamera : public RecordScreenTest {
protected:
    cap::CaptureSetup setup() override {
        cap::CaptureSetup s;
        s.cameraStatus = cap::kAuthDenied;
        return s;
    }
};

TEST_F(RefusedCamera, OneAlertPerAppearanceAndNoSegment) {
    open(job());
    screen->recorder()->startPreview();  // as after a return to the foreground
    settle();
    auto alerts = platform::ui::Alert::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "打开相机失败");
    EXPECT_EQ(alerts[0]->message(), "摄像头无权限");
    EXPECT_EQ(alerts[0]->buttons(), std::vector<std::string>{"OK"});
    hold(0.5);
    EXPECT_EQ(barSegments(), 0);
    EXPECT_FALSE(screen->bottomView()->recording());
    EXPECT_TRUE(screen->navigationView()->backButton()->isEnabled());
    // The next appearance tells again.
    screen->viewWillDisappear(false);
    screen->viewWillAppear(false);
    settle();
    EXPECT_EQ(platform::ui::Alert::shownAlerts().size(), 2u);
}

// The screen as a person sees it with the kit's icons: each top-bar slot and the record button
// show their own picture, white over the bar, and no image is missing.
TEST_F(ScreenLayout, TheBarsShowTheirIcons) {
    mivora_test::LogCapture log;
    open(job());
    const auto& top = *screen->navigationView();
    const auto pic = platform::ui::renderPicture(*window, 1);
    struct Slot {
        const platform::ui::Button* button;
        const char* icon;
    } slots[] = {
        {top.backButton().get(), "back"},
        {top.flashButton().get(), "camera_flash_close"},
        {top.cameraButton().get(), "camera_id"},
        {top.beautyButton().get(), "record_beauty_on"},  // beauty starts selected
    };
    for (const auto& s : slots) {
        ASSERT_TRUE(s.button) << s.icon;
        EXPECT_TRUE(icon_check::showsIcon(pic, 1, *window, *s.button->imageView(), s.icon));
        // Not the neighbour's picture.
        EXPECT_FALSE(icon_check::showsIcon(pic, 1, *window, *s.button->imageView(),
                                           s.icon == std::string("back") ? "camera_id" : "back"));
    }
    const auto& record = *screen->bottomView()->recordButton();
    EXPECT_TRUE(icon_check::showsIcon(pic, 1, *window, record, "record_btn_normal"));
    EXPECT_EQ(log.count(kWkLogWarning, "packaged image"), 0u) << log.text();
}

}  // namespace

