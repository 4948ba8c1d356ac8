// The focus square on the virtual clock: shown at a tap, dimmed at 1.5 s, faded from 2.5 s to
// 2.7 s, restarted by a tap during the fade; the exposure slider's sun placed by the icons'
// heights, and the slider's side near the screen's right edge.
#include <gtest/gtest.h>

#include <limits>

#include "ScreenTest.h"
#include "platform/ui/MainLoop.h"
#include "sdk/ui/MivoraRecordFocusView.h"

namespace {

using mivora::ui::MivoraLightProgress;
using mivora::ui::MivoraRecordFocusView;
using platform::ui::MainLoop;
using platform::ui::View;

// Puts one square in a 375-point-wide root view and checks it through its public calls, with no
// real waiting. The timing tests start the wait with refreshPosition or changeExposureValue, move
// the clock with advanceTo, then compare alpha, the value set on the view, with presentationAlpha,
// the value showing during an animation. The two layout tests leave the clock alone and read the
// slider's geometry straight after a call. Times within a test are absolute, so its steps must run
// in rising order.
class FocusSquare : public screen_test::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        root = std::make_shared<View>(platform::ui::Rect{0, 0, 375, 667});
        focus = MivoraRecordFocusView::create({100, 200, 72, 72});
        root->addSubview(focus);
        MainLoop::turn();
    }
    // Takes a point in time, not a step: going from 5.5 to 5.6 advances the loop by only 0.1 s.
    void advanceTo(double t) { MainLoop::advance(t - elapsed()); }

    std::shared_ptr<View> root;
    std::shared_ptr<MivoraRecordFocusView> focus;
};

TEST_F(FocusSquare, ShowsDimsAndFadesOnTheClock) {
    EXPECT_EQ(focus->alpha(), 0) << "hidden until the first tap";
    EXPECT_EQ(focus->focusView()->bounds().size.width, 72) << "as large as its image";
    focus->refreshPosition();
    EXPECT_EQ(focus->alpha(), 1);
    advanceTo(1.49);
    EXPECT_EQ(focus->presentationAlpha(), 1);
    advanceTo(1.5);
    EXPECT_DOUBLE_EQ(focus->alpha(), 0.7);
    advanceTo(2.5);
    EXPECT_EQ(focus->alpha(), 0) << "the model value is set at once";
    EXPECT_NEAR(focus->presentationAlpha(), 0.7, 1e-9);
    double previous = 0.7;
    // Only a strict fall between 0.7 and 0 is required, so the test does not fix the fade's curve.
    for (double t : {2.55, 2.6, 2.65}) {
        advanceTo(t);
        EXPECT_LT(focus->presentationAlpha(), previous) << t;
        EXPECT_GT(focus->presentationAlpha(), 0) << t;
        previous = focus->presentationAlpha();
    }
    advanceTo(2.7);
    EXPECT_EQ(focus->presentationAlpha(), 0);
    advanceTo(5);
    EXPECT_EQ(focus->presentationAlpha(), 0) << "and stays hidden";
}

TEST_F(FocusSquare, ATapDuringTheFadeShowsItAgainWithAFreshWait) {
    focus->refreshPosition();
    // One jump crosses both the dimming at 1.5 s and the fade's start at 2.5 s, and lands halfway
    // through the 0.2 s fade.
    advanceTo(2.6);
    ASSERT_GT(focus->presentationAlpha(), 0);
    ASSERT_LT(focus->presentationAlpha(), 0.7);
    focus->refreshPosition();
    EXPECT_EQ(focus->alpha(), 1);
    EXPECT_EQ(focus->presentationAlpha(), 1);
    // The set alpha alone would not reveal a fade still attached to the layer.
    EXPECT_TRUE(focus->layer()->animationKeys().empty());
    advanceTo(4.09);
    EXPECT_EQ(focus->presentationAlpha(), 1);
    advanceTo(4.1);
    EXPECT_DOUBLE_EQ(focus->alpha(), 0.7);
    // An exposure change while shown restarts the wait too.
    focus->changeExposureValue(0.8);
    // Without the restart at 4.1 s the fade would have begun at 5.1 s, and alpha would already be
    // 0 here.
    advanceTo(5.5);
    EXPECT_DOUBLE_EQ(focus->alpha(), 0.7);
    advanceTo(5.6);
    EXPECT_DOUBLE_EQ(focus->alpha(), 0.7) << "dimmed again at 4.1 + 1.5 s";
    advanceTo(6.6);
    advanceTo(6.8);
    EXPECT_EQ(focus->presentationAlpha(), 0);
}

TEST_F(FocusSquare, SunFollowsTheExposure) {
    const double hUp = mivora::screen_icons::find("record_light_up")->height;
    const double hSun = mivora::screen_icons::find("record_light_sun")->height;
    const double hDown = mivora::screen_icons::find("record_light_down")->height;
    // The sun's free travel: the slider's height less the three images and four gaps of 2.
    const double track = 140 - hUp - hSun - hDown - 4 * 2.0;
    const auto& slider = focus->lightProgress();
    ASSERT_EQ(slider->bounds().size.height, 140);
    EXPECT_EQ(slider->progress(), 0.5);
    // y grows downwards, so full exposure puts the sun at the top and 0.5 halfway along the track.
    struct Case {
        double progress;
        double sunY;
    } cases[] = {
        {1.0, hUp + 2 + 2 + hSun / 2},
        {0.5, hUp + 2 + track / 2 + 2 + hSun / 2},
        {0.0, hUp + 2 + track + 2 + hSun / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        focus->changeExposureValue(c.progress);
        EXPECT_DOUBLE_EQ(slider->sunView()->center().y, c.sunY);
        EXPECT_DOUBLE_EQ(slider->sunView()->center().x, 6);
        EXPECT_DOUBLE_EQ(slider->upView()->center().y, hUp / 2);
        EXPECT_DOUBLE_EQ(slider->downView()->center().y + hDown / 2, 140) << "the down image ends the slider";
    }
    EXPECT_EQ(slider->sunView()->bounds().size.height, 19);
    EXPECT_EQ(slider->sunView()->bounds().size.width, 20);
    // The loop ended at exposure 0, so 0.5 here means NaN resets to the middle rather than being
    // ignored.
    slider->setProgress(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(slider->progress(), 0.5);
}

TEST_F(FocusSquare, SliderSitsLeftNearTheRightEdge) {
    // Centres are relative to the square: 84 is 12 past its right side, -12 is 12 beyond its left.
    // The switch includes the edge itself, so 242.9 stays right and 243 goes left.
    struct Case {
        double x;
        double sliderX;
    } cases[] = {{100, 72 + 12}, {242.9, 72 + 12}, {243, -12}, {300, -12}};  // the edge: 375 - 60 - 72
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        focus->setFrame({c.x, 200, 72, 72});
        focus->refreshPosition();
        EXPECT_DOUBLE_EQ(focus->lightProgress()->center().x, c.sliderX);
        EXPECT_DOUBLE_EQ(focus->lightProgress()->center().y, 36);
    }
}

}  // namespace
