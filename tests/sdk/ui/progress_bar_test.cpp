// The segmented progress bar, read back from the PNG it renders to: the segment, delete, separator,
// minimum-mark and background colours in their bands, the blinking head, the list of segment starts
// kept one per segment whatever count it is given, and bad limits drawing only the background.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ScreenTest.h"
#include "platform/ui/MainLoop.h"
#include "sdk/ui/WKProgressView.h"

namespace {

using mivora::ui::WKProgressView;
using platform::ui::MainLoop;
using platform::ui::RenderedPicture;
using platform::ui::View;
using screen_test::argb;

constexpr MivoraColor kGrey{0.25, 0.5, 0.75, 1};
constexpr MivoraColor kWhite{1, 1, 1, 1};

class ProgressBar : public screen_test::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        platform::ui::setMainScreenScale(2);
        // A background apart from the white marks.
        config->setTimelineBackgroundCollor(kGrey);
        parent = std::make_shared<View>(platform::ui::Rect{0, 0, 320, 40});
        bar = WKProgressView::create({0, 0, 320, 5});
        parent->addSubview(bar);
        bar->setMaxDuration(10);
    }
    /// Two segments, from 0 s and from 2 s, recorded up to `progress` seconds.
    void twoSegments(double progress) {
        bar->setVideoCount(1);
        bar->updateProgress(2);
        bar->setVideoCount(2);
        bar->updateProgress(progress);
    }
    RenderedPicture picture() {
        MainLoop::turn();
        return screen_test::pngPicture(*bar, 2);
    }
    /// The pixel at x points on the line y = 1 point, at scale 2.
    static uint32_t at(const RenderedPicture& p, double xPoints) { return p.pixel(int(xPoints * 2), 2); }

    std::shared_ptr<View> parent;
    std::shared_ptr<WKProgressView> bar;
};

TEST_F(ProgressBar, BandsShowSegmentsSelectionSeparatorsAndBackground) {
    twoSegments(5);
    bar->setSelectedIndex(1);
    bar->setShowNoticePoint(true);
    bar->setMinDuration(8);
    EXPECT_DOUBLE_EQ(bar->lineWidth(), 10);  // scale 2 x height 5

    const auto tint = argb(*config->timelineTintColor());
    const auto del = argb(*config->timelineDeleteColor());
    const auto white = argb(kWhite);
    const auto background = argb(kGrey);
    auto p = picture();
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 10);
    // 32 points a second: segment 0 up to the start of segment 1 at 64, its separator just before.
    EXPECT_EQ(at(p, 0), tint);
    EXPECT_EQ(at(p, 62.5), tint);
    EXPECT_EQ(at(p, 63), white);
    EXPECT_EQ(at(p, 63.5), white);
    EXPECT_EQ(at(p, 64), del);
    EXPECT_EQ(at(p, 159.5), del);
    EXPECT_EQ(at(p, 160), background);
    EXPECT_EQ(at(p, 255.5), background);
    EXPECT_EQ(at(p, 256), white) << "minimum mark at 8 s";
    EXPECT_EQ(at(p, 257), background);
    EXPECT_EQ(at(p, 319.5), background);
    for (int y = 0; y < p.height; ++y) EXPECT_EQ(p.pixel(200, y), del) << "the stroke covers the bar, y " << y;

    // Deselected, the last segment takes the tint; reaching the minimum removes its mark.
    bar->setSelectedIndex(-1);
    bar->updateProgress(8);
    p = picture();
    EXPECT_EQ(at(p, 100), tint);
    EXPECT_EQ(at(p, 255.5), tint);
    EXPECT_EQ(at(p, 256), background);
}

TEST_F(ProgressBar, HeadGapBlinksOnceASecond) {
    twoSegments(5);
    // The gap is drawn in the configuration's background colour of the moment: make it stand out.
    constexpr MivoraColor kBlue{0, 0, 1, 1};
    config->setTimelineBackgroundCollor(kBlue);
    bar->setShowBlink(true);
    const double gap = 162;  // between 160.5 and 164
    struct Sample {
        double t;
        bool gapShown;
    } samples[] = {{0.25, true}, {0.75, false}, {1.25, true}, {1.75, false}};
    for (const auto& s : samples) {
        MainLoop::advance(s.t - elapsed());
        const auto p = screen_test::pngPicture(*bar, 2);
        EXPECT_EQ(at(p, gap) == argb(kBlue), s.gapShown) << "at " << s.t << " s";
        EXPECT_EQ(at(p, 150), argb(*config->timelineTintColor())) << "at " << s.t << " s";
    }
    // Off: no more redraws.
    bar->setShowBlink(false);
    const auto draws = bar->displayCount();
    MainLoop::advance(2);
    EXPECT_EQ(bar->displayCount(), draws);
    // Blinking when the bar goes away: its timer goes too.
    bar->setShowBlink(true);
    EXPECT_EQ(MainLoop::pendingCount(), 1u);
    bar->removeFromSuperview();
    bar.reset();
    EXPECT_EQ(MainLoop::pendingCount(), 0u);
    MainLoop::advance(1);
}

TEST_F(ProgressBar, SegmentStartsStayOnePerSegment) {
    struct Step {
        double progress;
        int64_t count;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<double> starts;
    } cases[] = {
        {"one more each time", {{0, 1}, {2, 2}, {5, 3}}, {0, 2, 5}},
        {"a delete with no segment", {{0, -1}, {3, 0}}, {}},
        {"-1 drops every segment", {{0, 1}, {2, 2}, {4, -1}}, {}},
        {"the same count keeps them", {{0, 1}, {2, 2}, {4, 2}}, {0, 2}},
        {"a jump up starts each new segment now", {{0, 1}, {3, 4}}, {0, 3, 3, 3}},
        {"a jump down drops the last starts", {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 1}}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bar->reset();
        bar->setSelectedIndex(0);
        for (const auto& s : c.steps) {
            bar->updateProgress(s.progress);
            bar->setVideoCount(s.count);
        }
        EXPECT_EQ(bar->pointArray(), c.starts);
        EXPECT_EQ(bar->videoCount(), int64_t(c.starts.size()));
        EXPECT_EQ(bar->selectedIndex(), -1);
        // Drawn over every segment without reading past the starts (the sanitizer build checks).
        bar->updateProgress(6);
        const auto p = picture();
        EXPECT_EQ(at(p, 191), c.starts.empty() ? argb(kGrey) : argb(*config->timelineTintColor()));
    }
}

TEST_F(ProgressBar, BadLimitsOrProgressDrawOnlyTheBackground) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double maxDuration;
        double progress;
    } cases[] = {
        {"maximum 0", 0, 5}, {"maximum infinite", inf, 5}, {"maximum NaN", nan, 5},
        {"negative maximum", -10, 5}, {"progress NaN", 10, nan}, {"progress infinite", 10, inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bar->reset();
        bar->setShowNoticePoint(true);
        bar->setMinDuration(8);
        bar->setMaxDuration(c.maxDuration);
        twoSegments(c.progress);
        bar->setShowBlink(true);
        const auto p = picture();
        for (int x = 0; x < p.width; ++x) ASSERT_EQ(p.pixel(x, 2), argb(kGrey)) << "x " << x;
    }
    // A segment that started at a NaN progress draws nothing itself once the progress is sane.
    bar->setShowBlink(false);
    bar->setMaxDuration(10);
    bar->reset();
    bar->updateProgress(nan);
    bar->setVideoCount(1);
    bar->updateProgress(5);
    const auto p = picture();
    EXPECT_EQ(at(p, 10), argb(kGrey));
}

TEST_F(ProgressBar, UnsetColoursDrawNothing) {
    // A configuration without the timeline colours: no background, segments or selection (and no
    // head gap); the white marks still show.
    config->setTimelineTintColor(std::nullopt);
    config->setTimelineDeleteColor(std::nullopt);
    config->setTimelineBackgroundCollor(std::nullopt);
    bar->removeFromSuperview();
    bar = WKProgressView::create({0, 0, 320, 5});
    parent->addSubview(bar);
    bar->setMaxDuration(10);
    twoSegments(5);
    bar->setSelectedIndex(1);
    bar->setShowBlink(true);
    const auto p = picture();
    for (double x : {10.0, 100.0, 161.0, 200.0}) EXPECT_EQ(at(p, x) >> 24, 0u) << "x " << x;
    EXPECT_EQ(at(p, 63.5), argb(kWhite));
}

TEST_F(ProgressBar, ResetKeepsColoursLimitsAndBlinking) {
    twoSegments(5);
    bar->setShowBlink(true);
    bar->setColorProgress(platform::ui::Color{0, 1, 0, 1});
    bar->reset();
    EXPECT_EQ(bar->videoCount(), 0);
    EXPECT_TRUE(bar->pointArray().empty());
    EXPECT_EQ(bar->progress(), 0);
    EXPECT_TRUE(bar->showBlink());
    EXPECT_EQ(bar->maxDuration(), 10);
    bar->setVideoCount(1);
    bar->updateProgress(5);
    EXPECT_EQ(at(picture(), 100), 0xFF00FF00u);
}

}  // namespace
