// The recording screen's top bar: the slots its buttons take from the right edge as the
// configuration hides some, the ratio cycle, the beauty, camera and flash taps, and the buttons
// disabled while recording.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ScreenTest.h"
#include "platform/ui/Control.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Touch.h"
#include "sdk/ui/MivoraRecordNavigationView.h"

namespace {

using mivora::ui::MivoraRecordNavigationView;
using platform::ui::Button;
using platform::ui::MainLoop;
using platform::ui::TouchDriver;

// Keeps the reports in the order they came, so a test can check the values and also that nothing
// came: an empty list or a zero count means no tap got through.
class NavigationDelegate : public mivora::ui::MivoraRecordNavigationViewDelegate {
public:
    void navigationBackButtonClick() override { ++backs; }
    void navigationRatioDidChangedWithValue(double ratio) override { ratios.push_back(ratio); }
    void navigationBeautyDidChangedStatus(bool selected) override { beauty.push_back(selected); }
    void navigationCamerationPositionDidChanged(bool selected) override { camera.push_back(selected); }
    // Answers 1 to the first tap and 2 to the second, whatever the bar shows, so the bar has to
    // take its flash icon from the answer.
    int64_t navigationFlashModeDidChanged() override { return nextFlashMode++; }
    int backs = 0;
    std::vector<double> ratios;
    std::vector<bool> beauty, camera;
    int64_t nextFlashMode = 1;
};

class TopBar : public screen_test::ScreenTest {
protected:
    // Set the hide flags before calling this, since the bar lays out its buttons while it is
    // built. Building again replaces the bar and the driver but keeps the same delegate.
    void build() {
        bar = MivoraRecordNavigationView::create({0, 0, 375, 44});
        bar->setDelegate(delegate);
        driver = std::make_unique<TouchDriver>(*bar);
        MainLoop::turn();
    }
    // Sends a touch to the button's centre instead of calling its handler, so a disabled button
    // gets the chance to refuse it.
    void tap(const std::shared_ptr<Button>& b) { driver->tap(b->center()); }
    static std::string imageName(const std::shared_ptr<Button>& b) { return platform::ui::imageNameOf(b->currentImage()); }

    std::shared_ptr<NavigationDelegate> delegate = std::make_shared<NavigationDelegate>();
    std::shared_ptr<MivoraRecordNavigationView> bar;
    // Declared after the bar it drives, so that it is destroyed first.
    std::unique_ptr<TouchDriver> driver;
};

TEST_F(TopBar, ButtonsTakeSlotsFromTheRightEdge) {
    using X = std::optional<double>;
    // An empty X means the button must be null. The numbers are centres: the first slot is 375 -
    // 22 = 353 and each next one lies 44 further left, so hiding the flash moves the camera from
    // 309 to 353.
    struct Case {
        const char* name;
        bool hideFlash, hideCamera, hideBeauty;
        X flash, camera, beauty, ratio;
    } cases[] = {
        {"all shown", false, false, false, 353, 309, 265, 221},
        {"flash hidden", true, false, false, {}, 353, 309, 265},
        {"camera and beauty hidden", false, true, true, 353, {}, {}, 309},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config->setHiddenFlashButton(c.hideFlash);
        config->setHiddenCameraButton(c.hideCamera);
        config->setHiddenBeautyButton(c.hideBeauty);
        // Set again for each case, because building clears it. The ratio button is still created
        // and takes its slot; it only starts out hidden.
        config->setHiddenRatioButton(true);
        build();
        const auto x = [](const std::shared_ptr<Button>& b) { return b ? X(b->center().x) : X(); };
        EXPECT_EQ(x(bar->flashButton()), c.flash);
        EXPECT_EQ(x(bar->cameraButton()), c.camera);
        EXPECT_EQ(x(bar->beautyButton()), c.beauty);
        EXPECT_EQ(x(bar->ratioButton()), c.ratio);
        EXPECT_EQ(bar->backButton()->center().x, 22);
        EXPECT_EQ(bar->backButton()->center().y, 22);
        EXPECT_EQ(bar->ratioButton()->bounds().size.width, 40);
        EXPECT_TRUE(bar->ratioButton()->isHidden());
        EXPECT_FALSE(MivoraIConfig::config()->hiddenRatioButton()) << "cleared while building";
    }
}

TEST_F(TopBar, TapsReportToTheDelegate) {
    build();
    EXPECT_EQ(bar->currentRatio(), 0.75);
    EXPECT_EQ(imageName(bar->ratioButton()), "record_ratio");
    bar->ratioButton()->setHidden(false);  // the screen shows it
    std::vector<std::string> ratioImages;
    // Three taps go once round the cycle and back to 0.75. The icon does not come back with the
    // ratio: it was record_ratio before the first tap and is record_videoSize_4_3 after the third.
    for (int i = 0; i < 3; ++i) {
        tap(bar->ratioButton());
        ratioImages.push_back(imageName(bar->ratioButton()));
    }
    EXPECT_EQ(delegate->ratios, (std::vector<double>{0.5625, 1.0, 0.75}));
    EXPECT_EQ(ratioImages[0], "record_videoSize_9_16");
    EXPECT_EQ(ratioImages[1], "record_videoSize_1_1");
    EXPECT_EQ(ratioImages[2], "record_videoSize_4_3");

    // Beauty starts selected; each tap flips and reports the new state.
    tap(bar->beautyButton());
    tap(bar->beautyButton());
    tap(bar->cameraButton());
    EXPECT_EQ(delegate->beauty, (std::vector<bool>{false, true}));
    // One tap reports true, so this button starts unselected, unlike beauty.
    EXPECT_EQ(delegate->camera, (std::vector<bool>{true}));
    EXPECT_EQ(imageName(bar->beautyButton()), "record_beauty_on");

    // The flash shows the mode the delegate answers.
    EXPECT_EQ(imageName(bar->flashButton()), "camera_flash_close");
    tap(bar->flashButton());
    EXPECT_EQ(imageName(bar->flashButton()), "camera_flash_on");
    tap(bar->flashButton());
    EXPECT_EQ(imageName(bar->flashButton()), "camera_flash_auto");
    // Sets both states without a tap: mode 0 closes the flash, which stood at auto, and false
    // takes the beauty icon from on to plain.
    bar->setupBeautyStatus(false, 0);
    EXPECT_EQ(imageName(bar->flashButton()), "camera_flash_close");
    EXPECT_EQ(imageName(bar->beautyButton()), "record_beauty");

    tap(bar->backButton());
    EXPECT_EQ(delegate->backs, 1);
}

TEST_F(TopBar, RecordingDisablesButtonsAndADurationLocksTheRatio) {
    build();
    bar->ratioButton()->setHidden(false);
    bar->updateNavigationStatusWithRecord(true);
    for (const auto& b : {bar->flashButton(), bar->cameraButton(), bar->beautyButton(), bar->backButton()}) {
        EXPECT_FALSE(b->isEnabled()) << b->name();
        tap(b);
    }
    EXPECT_EQ(delegate->backs, 0);
    EXPECT_TRUE(delegate->camera.empty());
    // Had the flash tap got through, the delegate would have answered 1 and the icon would be
    // camera_flash_on.
    EXPECT_EQ(imageName(bar->flashButton()), "camera_flash_dis");
    EXPECT_EQ(imageName(bar->cameraButton()), "camera_id_dis");
    bar->updateNavigationStatusWithRecord(false);
    EXPECT_TRUE(bar->backButton()->isEnabled());

    // Recording has ended by now, so the duration alone locks the ratio: 1.5 and 2.5 keep it
    // disabled, 0 frees it.
    bar->updateNavigationStatusWithDuration(1.5);
    EXPECT_EQ(imageName(bar->ratioButton()), "record_ratio_dis");
    tap(bar->ratioButton());
    EXPECT_TRUE(delegate->ratios.empty());
    bar->updateNavigationStatusWithDuration(2.5);
    EXPECT_FALSE(bar->ratioButton()->isEnabled());
    bar->updateNavigationStatusWithDuration(0);
    EXPECT_TRUE(bar->ratioButton()->isEnabled());
}

}  // namespace
