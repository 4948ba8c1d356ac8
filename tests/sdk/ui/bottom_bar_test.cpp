// The recording screen's bottom bar driven by touches on the virtual clock: the delegate's calls
// and their times for each record mode and press, the images and flags the dump shows, the finish
// threshold, the two-step delete, and the buttons' icons in the PNG it renders to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "ScreenTest.h"
#include "platform/ui/Control.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Touch.h"
#include "sdk/ui/MivoraRecordBottomView.h"

namespace {

using mivora::ui::MivoraRecordBottomView;
using platform::ui::MainLoop;
using platform::ui::Point;
using platform::ui::TouchDriver;

// Writes each call as "name@seconds" on the test's clock.
class RecordingDelegate : public mivora::ui::MivoraRecordBottomViewDelegate {
public:
    explicit RecordingDelegate(std::function<double()> now) : now_(std::move(now)) {}
    void bottomViewRecordVideo() override { add("record"); }
    void bottomViewPauseVideo() override { add("pause"); }
    void bottomViewDeleteFinished() override { add("delete"); }
    void bottomViewFinishVideo() override { add("finish"); }
    void bottomViewShowLibrary() override { add("library"); }
    std::string calls;

private:
    void add(const char* what) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%s@%.2f", calls.empty() ? "" : " ", what, now_());
        calls += buf;
    }
    std::function<double()> now_;
};

class BottomBar : public screen_test::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        delegate = std::make_shared<RecordingDelegate>([this] { return elapsed(); });
    }
    void build() {
        bar = MivoraRecordBottomView::create({0, 0, 375, 120});
        bar->setDelegate(delegate);
        driver = std::make_unique<TouchDriver>(*bar);
        MainLoop::turn();
    }
    /// A fresh bar in `mode` on a fresh loop, the clock's origin at now and no calls recorded.
    void buildFresh(int64_t mode, bool onePart = false) {
        MainLoop::reset();
        start_ = platform::ui::absoluteTimeGetCurrent();
        delegate->calls.clear();
        config->setRecordType(mode);
        config->setRecordOnePart(onePart);
        build();
    }
    void advanceTo(double t) { MainLoop::advance(t - elapsed()); }
    Point centerOf(const platform::ui::View& v) const { return v.convertPointToView({v.bounds().size.width / 2, v.bounds().size.height / 2}, bar.get()); }
    /// The bar as the dump gives it.
    rapidjson::Document dump() const {
        rapidjson::Document doc;
        doc.Parse(platform::ui::dumpJson(*bar).c_str());
        EXPECT_FALSE(doc.HasParseError());
        return doc;
    }

    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<MivoraRecordBottomView> bar;
    std::unique_ptr<TouchDriver> driver;
};

TEST_F(BottomBar, RecordModesTurnTouchesIntoStartsAndPauses) {
    struct Case {
        const char* name;
        int64_t mode;
        double press;         // the first touch, from 0 s
        bool secondTap;       // a short tap at 1.0 s (2.0 s for presses beyond 1 s)
        int64_t secondMode;   // the mode at the second touch (-1: unchanged)
        bool onePart;
        const char* calls;
        const char* image;    // the record button's at the end
        bool recording;
        int64_t segments;
    } cases[] = {
        {"tap or hold: held 1.5 s", 0, 1.5, false, -1, false, "record@0.00 pause@1.50", "record_btn_normal", false, 1},
        {"tap or hold: 0.3 s tap goes on", 0, 0.3, false, -1, false, "record@0.00", "record_btn_suspend", true, 1},
        {"tap or hold: 0.3 s tap, tapped again", 0, 0.3, true, -1, false, "record@0.00 pause@1.00", "record_btn_normal", false, 1},
        {"tap or hold: held, then a tap starts anew", 0, 1.5, true, -1, false, "record@0.00 pause@1.50 record@2.00",
         "record_btn_suspend", true, 2},
        {"tap: held 1.5 s goes on", 1, 1.5, false, -1, false, "record@0.00", "record_btn_suspend", true, 1},
        {"tap: tapped again", 1, 0.3, true, -1, false, "record@0.00 pause@1.00", "record_btn_normal", false, 1},
        {"hold: 0.3 s pauses on release", 2, 0.3, false, -1, false, "record@0.00 pause@0.30", "record_btn_normal", false, 1},
        {"hold: 1.5 s", 2, 1.5, false, -1, false, "record@0.00 pause@1.50", "record_btn_normal", false, 1},
        {"one part: the first pause finishes", 0, 1.5, false, -1, true, "record@0.00 pause@1.50 finish@1.50",
         "record_btn_normal", false, 1},
        {"one part in tap mode", 1, 0.3, true, -1, true, "record@0.00 pause@1.00 finish@1.00", "record_btn_normal", false, 1},
        {"mode read at each touch: tap, then hold", 0, 0.3, true, 2, false, "record@0.00 record@1.00 pause@1.05",
         "record_btn_normal", false, 2},
        {"unknown mode only announces", 5, 0.3, true, -1, false, "record@0.00 record@1.00", "record_btn_normal", false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        buildFresh(c.mode, c.onePart);
        const Point record = centerOf(*bar->recordButton());
        driver->press(record, c.press);
        if (c.secondTap) {
            advanceTo(c.press > 1 ? 2.0 : 1.0);
            if (c.secondMode >= 0) config->setRecordType(c.secondMode);
            driver->tap(record);
        }
        EXPECT_EQ(delegate->calls, c.calls);
        EXPECT_EQ(bar->recording(), c.recording);
        EXPECT_EQ(bar->progressView()->videoCount(), c.segments);
        const auto doc = dump();
        const auto* button = screen_test::findNamed(doc, "record");
        ASSERT_NE(button, nullptr);
        EXPECT_STREQ((*button)["currentBackgroundImage"].GetString(), c.image);
        EXPECT_EQ(screen_test::findNamed(doc, "bottomBar")->operator[]("recording").GetBool(), c.recording);
        // Delete and finish ignore touches while a segment runs; the bar blinks only after a pause
        // (an unknown mode starts nothing to pause).
        EXPECT_EQ((*screen_test::findNamed(doc, "delete"))["userInteraction"].GetBool(), !c.recording);
        EXPECT_EQ(bar->progressView()->showBlink(), c.mode <= 2 && !c.recording);
    }
}

TEST_F(BottomBar, AFingerDraggedOffTheRecordButtonCountsAsARelease) {
    struct Case {
        const char* name;
        int64_t mode;
        double heldFor;  // before the finger leaves the button by more than 70 points
        const char* calls;
        bool recording;
    } cases[] = {
        {"hold mode", 2, 0.8, "record@0.00 pause@0.80", false},
        {"tap or hold, held", 0, 1.5, "record@0.00 pause@1.50", false},
        {"tap or hold, a short press goes on", 0, 0.3, "record@0.00", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        buildFresh(c.mode);
        const Point record = centerOf(*bar->recordButton());
        const auto finger = driver->down(record);
        advanceTo(c.heldFor);
        driver->move(finger, {record.x, record.y - 30 - 69});  // 69 points above the button: still on it
        EXPECT_EQ(delegate->calls, "record@0.00");
        driver->move(finger, {record.x, record.y - 30 - 71});
        advanceTo(c.heldFor + 0.5);
        driver->up(finger);  // lifted outside: nothing more
        EXPECT_EQ(delegate->calls, c.calls);
        EXPECT_EQ(bar->recording(), c.recording);
    }
}

TEST_F(BottomBar, FinishFollowsTheMinimumAndDeleteTakesTwoTaps) {
    build();
    bar->setMinDuration(2.0);
    bar->setMaxDuration(10);
    EXPECT_EQ(bar->progressView()->minDuration(), 2.0);
    EXPECT_EQ(bar->progressView()->maxDuration(), 10);
    EXPECT_TRUE(bar->deleteButton()->isHidden());
    EXPECT_FALSE(bar->photoLibraryButton()->isHidden());
    EXPECT_EQ(bar->finishButton()->superview(), nullptr);

    driver->tap(centerOf(*bar->photoLibraryButton()));
    EXPECT_EQ(delegate->calls, "library@0.05");
    delegate->calls.clear();

    driver->press(centerOf(*bar->recordButton()), 1.5);  // one held segment
    bar->updateVideoDuration(1.9);
    EXPECT_FALSE((*screen_test::findNamed(dump(), "finish"))["enabled"].GetBool()) << "1.9 s is short of the minimum";
    EXPECT_EQ(bar->finishButton()->superview(), bar.get());
    EXPECT_FALSE(bar->deleteButton()->isHidden());
    EXPECT_TRUE(bar->photoLibraryButton()->isHidden());
    driver->tap(centerOf(*bar->finishButton()));
    bar->updateVideoDuration(2.0);
    EXPECT_TRUE((*screen_test::findNamed(dump(), "finish"))["enabled"].GetBool());
    driver->tap(centerOf(*bar->finishButton()));
    EXPECT_EQ(delegate->calls, "record@0.05 pause@1.55 finish@1.65");

    // Step one marks the last segment; a touch-down on the record button cancels it.
    const Point del = centerOf(*bar->deleteButton());
    driver->tap(del);
    EXPECT_TRUE(bar->deleteButton()->isSelected());
    EXPECT_EQ(bar->progressView()->selectedIndex(), 0);
    auto doc = dump();
    EXPECT_STREQ((*screen_test::findNamed(doc, "delete"))["currentImage"].GetString(), "record_delete_sure");
    driver->tap(centerOf(*bar->recordButton()), 1.5);
    EXPECT_FALSE(bar->deleteButton()->isSelected());
    EXPECT_EQ(bar->progressView()->selectedIndex(), -1);
    EXPECT_EQ(bar->progressView()->videoCount(), 2);

    // Two taps delete one segment each time; the last one brings the library button back.
    delegate->calls.clear();
    for (int64_t left : {1, 0}) {
        SCOPED_TRACE(left);
        driver->tap(del);
        EXPECT_EQ(bar->progressView()->videoCount(), left + 1) << "the first tap only marks";
        driver->tap(del);
        EXPECT_EQ(bar->progressView()->videoCount(), left);
        EXPECT_FALSE(bar->deleteButton()->isSelected());
        EXPECT_EQ(bar->deleteButton()->isHidden(), left == 0);
        EXPECT_EQ(bar->photoLibraryButton()->isHidden(), left != 0);
    }
    EXPECT_EQ(std::count(delegate->calls.begin(), delegate->calls.end(), '@'), 2);
    EXPECT_EQ(delegate->calls.find("delete@"), 0u);
    doc = dump();
    EXPECT_STREQ((*screen_test::findNamed(doc, "library"))["currentImage"].GetString(), "record_lib");
    EXPECT_FALSE((*screen_test::findNamed(doc, "library"))["hidden"].GetBool());
    bar->updateVideoDuration(0);
    EXPECT_EQ(bar->finishButton()->superview(), nullptr);
}

TEST_F(BottomBar, HiddenButtonsStayHidden) {
    config->setHiddenImportButton(true);
    config->setHiddenFinishButton(true);
    config->setHiddenDeleteButton(true);
    build();
    EXPECT_TRUE(bar->photoLibraryButton()->isHidden());
    driver->press(centerOf(*bar->recordButton()), 1.5);
    bar->updateVideoDuration(1.5);
    EXPECT_TRUE(bar->deleteButton()->isHidden()) << "the configuration hides it";
    EXPECT_TRUE(bar->finishButton()->isHidden());
    EXPECT_TRUE(bar->photoLibraryButton()->isHidden());
}

TEST_F(BottomBar, ButtonsShowTheirIcons) {
    build();
    // The record button's picture is its background, over the whole button; the others' images
    // sit in the middle of theirs.
    const auto shows = [&](const platform::ui::Button& b, bool background, const char* name) {
        MainLoop::turn();
        const platform::ui::View& place = background ? static_cast<const platform::ui::View&>(b) : *b.imageView();
        return icon_check::showsIcon(platform::ui::renderPicture(*bar, 1), 1, *bar, place, name);
    };
    EXPECT_TRUE(shows(*bar->recordButton(), true, "record_btn_normal"));
    EXPECT_FALSE(shows(*bar->recordButton(), true, "record_btn_hold")) << "the states tell apart";
    EXPECT_TRUE(shows(*bar->photoLibraryButton(), false, "record_lib"));
    // Between the buttons, the backdrop: the configuration's background at half opacity.
    const uint32_t backdrop = screen_test::pngPicture(*bar, 1).pixel(120, 100);
    const uint32_t alpha = backdrop >> 24;
    EXPECT_NEAR(alpha, 128, 1);
    const uint32_t want = screen_test::argb(*config->backgroundColor());
    for (int shift : {16, 8, 0}) {
        const double straight = double((backdrop >> shift) & 0xFF) * 255 / alpha;
        EXPECT_NEAR(straight, double((want >> shift) & 0xFF), 2.5) << "channel " << shift;
    }

    // Held: the hold image while the finger is down.
    const auto finger = driver->down(centerOf(*bar->recordButton()));
    EXPECT_TRUE(shows(*bar->recordButton(), true, "record_btn_hold"));
    MainLoop::advance(1.5);
    driver->up(finger);
    bar->updateVideoDuration(1.5);
    EXPECT_TRUE(shows(*bar->recordButton(), true, "record_btn_normal"));
    EXPECT_TRUE(shows(*bar->deleteButton(), false, "record_delete"));
    EXPECT_TRUE(shows(*bar->finishButton(), false, "record_finish"));
    // Buttons sit on the bar's middle line, the small ones 55 / 320 of the screen in from the sides.
    EXPECT_DOUBLE_EQ(bar->deleteButton()->center().x, 375 * 55 / 320.0);
    EXPECT_DOUBLE_EQ(bar->finishButton()->center().x, 375 - 375 * 55 / 320.0);
    EXPECT_DOUBLE_EQ(bar->deleteButton()->bounds().size.width, 375 * 40 / 320.0);
    bar->updateHeight(80);
    EXPECT_DOUBLE_EQ(bar->recordButton()->center().y, 40);
    EXPECT_DOUBLE_EQ(bar->finishButton()->center().y, 40);
}

}  // namespace
