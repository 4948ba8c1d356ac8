// The crop screen's trim strip: the times it asks thumbnails for, the thumbnails of a clip whose
// frames tell their number by their grey (checked against ffmpeg's pictures), a second load that
// replaces the row, the handles' limits under a finger on the virtual clock, a cancelled touch,
// and the playback cursor.
#include <poll.h>

#include <cmath>

#include "CropTestSupport.h"
#include "platform/ui/Touch.h"
#include "sdk/ui/MivoraCropThumbnailView.h"
#include "support/FfmpegDecode.h"
#include "support/MediaFixtures.h"

using namespace crop_test;
using platform::ui::Point;
using platform::ui::Rect;

namespace {

struct StripDelegate : MivoraCutThumbnailViewDelegate {
    std::vector<double> moves;
    int ends = 0;
    void cutBarDidMovedToTime(double t) override { moves.push_back(t); }
    void cutBarTouchesDidEnd() override { ++ends; }
};

std::shared_ptr<MivoraMediaConfig> job(double duration, double minDuration) {
    auto j = MivoraMediaConfig::create();
    j->setSourceDuration(duration);
    j->setStartTime(0);
    j->setEndTime(duration);
    j->setMinDuration(minDuration);
    return j;
}

double maxX(const Rect& r) { return r.origin.x + r.size.width; }

}  // namespace

TEST(CropTrimStripTimes, StepsOfASeventhInHundredthsWithTheFirstAtATenth) {
    struct Case {
        double duration;
        std::vector<int64_t> ms;
    };
    const Case cases[] = {
        {10, {100, 1420, 2840, 4260, 5680, 7100, 8520, 9940}},
        {0.08, {100, 10, 20, 30, 40, 50, 60, 70, 80}},
        {0.05, {0}},  // no step: the single picture at the start
        {0, {}},
        {-3, {}},
        {std::nan(""), {}},
        {INFINITY, {}},
    };
    for (const auto& c : cases) {
        std::vector<int64_t> got;
        for (const auto& t : MivoraCropThumbnailView::thumbnailTimes(c.duration)) {
            EXPECT_EQ(t.timescale, 1000);
            got.push_back(t.value);
        }
        EXPECT_EQ(got, c.ms) << c.duration;
    }
    // A very long source still gets eight.
    EXPECT_EQ(MivoraCropThumbnailView::thumbnailTimes(1e12).size(), 8u);
}

class CropTrimStrip : public CropUiTest {};

TEST_F(CropTrimStrip, EightThumbnailsInRowOrderAndASecondLoadReplacesThem) {
    const auto clip = mivora::test::makeGreyRamp();  // 10 s, 640x360, 5 fps, frame n grey 16 + 4n
    auto strip = MivoraCropThumbnailView::create({{0, 600}, {375, 375 / 8.0 + 12}}, job(10, 2));
    strip->setAvAsset(clip.string());
    auto loaded = [&] { return platform::dispatch::runUntil([&] { return !strip->isLoadingThumbnails(); }, std::chrono::seconds(60)); };
    // The row holds exactly the eight of the last load, each the frame shown at its time.
    auto rowIsTheEight = [&] {
        const int frames[] = {0, 7, 14, 21, 28, 35, 42, 49};
        ASSERT_EQ(strip->imagesArray().size(), 8u);
        EXPECT_EQ(strip->collectionView()->numberOfItemsInSection(0), 8);
        for (int i = 0; i < 8; ++i) {
            const auto& img = strip->imagesArray()[size_t(i)];
            ASSERT_EQ(img->pixelWidth(), 320);
            ASSERT_EQ(img->pixelHeight(), 180);
            const std::string ref = mivora::test::ffmpegPicture(clip, frames[i], "rgb24", "scale=320:180");
            const int want = static_cast<unsigned char>(ref[(90 * 320 + 160) * 3 + 1]);
            EXPECT_NEAR(int(img->pixels()[90 * 320 + 160] >> 8 & 0xFF), want, 2) << "thumbnail " << i;
        }
    };

    strip->loadThumbnailData();
    EXPECT_EQ(strip->durationLabel()->text(), "10.00");
    EXPECT_TRUE(strip->isLoadingThumbnails());
    // Let the first load's first picture reach the main queue, then load again at once: that
    // picture, arriving after the second load began, is dropped with the rest of the first load.
    for (int i = 0; i < 10 && platform::dispatch::drainMain() > 0; ++i) {
    }
    if (const int fd = platform::dispatch::mainQueueEventFd(); fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 60000), 1);
    }
    strip->loadThumbnailData();
    EXPECT_TRUE(strip->imagesArray().empty());
    ASSERT_TRUE(loaded());
    rowIsTheEight();
    // A later load (the screen's player rebuilt) gives the same eight, not sixteen.
    strip->loadThumbnailData();
    EXPECT_TRUE(strip->imagesArray().empty());
    ASSERT_TRUE(loaded());
    rowIsTheEight();

    // The frame over the kept range is clear inside: the thumbnails show through it, grey.
    platform::ui::MainLoop::turn();
    const auto pic = platform::ui::renderPicture(*strip, 1);
    const int y = int(12 + 375 / 16.0);
    for (int x : {70, 117, 164, 211, 258, 305}) {  // the middles of thumbnails 1 to 6
        const uint32_t px = pic.pixel(x, y);
        const int r = int(px >> 16 & 0xFF), g = int(px >> 8 & 0xFF), b = int(px & 0xFF);
        EXPECT_EQ(px >> 24, 0xFFu) << x;
        EXPECT_NEAR(r, g, 4) << x;
        EXPECT_NEAR(b, g, 4) << x;
        EXPECT_LT(g, 240) << x << ": a thumbnail, not the frame";
    }
}

TEST_F(CropTrimStrip, NothingRequestedWithoutADurationAndNothingShownForABadFile) {
    auto strip = MivoraCropThumbnailView::create({{0, 0}, {375, 59}}, job(std::nan(""), 0));
    strip->setAvAsset("/nonexistent/clip.mp4");
    strip->loadThumbnailData();
    EXPECT_TRUE(strip->requestedTimes().empty());
    EXPECT_TRUE(strip->imagesArray().empty());
}

TEST_F(CropTrimStrip, HandlesStopAtTheirLimitsAndLinesFollow) {
    auto root = std::make_shared<platform::ui::View>(Rect{{0, 0}, {375, 59}});
    auto j = job(10, 2);
    auto strip = MivoraCropThumbnailView::create({{0, 0}, {375, 375 / 8.0 + 12}}, j);
    root->addSubview(strip);
    auto delegate = std::make_shared<StripDelegate>();
    strip->setDelegate(delegate);
    ASSERT_EQ(strip->imageViewWith(), 16);
    const double perPoint = 10.0 / 343;  // seconds per point: dt = dx / (W - 2w) x duration
    platform::ui::TouchDriver finger(*root);
    auto linesFollow = [&] {
        const Rect l = strip->imageViewLeft()->frame(), r = strip->imageViewRight()->frame();
        for (const auto& line : {strip->topLineView(), strip->underLineView()}) {
            EXPECT_NEAR(line->frame().origin.x, maxX(l) - 3, 1e-9);
            EXPECT_NEAR(line->frame().size.width, r.origin.x - maxX(l) + 6, 1e-9);
        }
    };
    auto handlesMatchTimes = [&] {
        EXPECT_NEAR(strip->imageViewLeft()->frame().origin.x, j->startTime() / perPoint, 1e-6);
        EXPECT_NEAR(strip->imageViewLeftMask()->frame().size.width, strip->imageViewLeft()->frame().origin.x, 1e-9);
        EXPECT_NEAR(strip->imageViewRight()->frame().origin.x, 359 - (10 - j->endTime()) / perPoint, 1e-6);
        EXPECT_NEAR(strip->imageViewRightMask()->frame().origin.x, maxX(strip->imageViewRight()->frame()), 1e-9);
        const Rect bg = strip->imageViewBackground()->frame();
        EXPECT_NEAR(bg.origin.x, maxX(strip->imageViewLeft()->frame()), 1e-9);
        EXPECT_NEAR(maxX(bg), strip->imageViewRight()->frame().origin.x, 1e-9);
    };

    // Left handle 3 s to the right.
    finger.pan({8, 35}, {8 + 3 / perPoint, 35}, 0.3, 6);
    EXPECT_NEAR(j->startTime(), 3.0, 1e-9);
    EXPECT_EQ(strip->durationLabel()->text(), "7.00");
    ASSERT_FALSE(delegate->moves.empty());
    EXPECT_NEAR(delegate->moves.back(), 3.0, 1e-9);
    EXPECT_EQ(delegate->ends, 1);
    handlesMatchTimes();
    linesFollow();

    // One move that would take the end below start + 2 is dropped whole: no time, handle, shade
    // or frame changes and nothing is told, but the lines are laid again.
    {
        const double end = j->endTime();
        const Rect right = strip->imageViewRight()->frame(), shade = strip->imageViewRightMask()->frame();
        const Rect frame = strip->imageViewBackground()->frame();
        const size_t told = delegate->moves.size();
        strip->topLineView()->setFrame({{0, 12}, {1, 3}});
        const auto id = finger.down({367, 35});
        finger.move(id, {367 - 6 / perPoint, 35});  // 6 s: the end would be 4
        EXPECT_EQ(j->endTime(), end);
        EXPECT_EQ(strip->imageViewRight()->frame(), right);
        EXPECT_EQ(strip->imageViewRightMask()->frame(), shade);
        EXPECT_EQ(strip->imageViewBackground()->frame(), frame);
        EXPECT_EQ(delegate->moves.size(), told);
        linesFollow();
        finger.up(id);
        EXPECT_EQ(delegate->ends, 2);
    }

    // Right handle far left: the end stays above start + 2; then far right: below 10. A move
    // that would cross is dropped whole, so the handle stops short of the limit.
    finger.pan({367, 35}, {40, 35}, 0.5, 10);
    EXPECT_GT(j->endTime(), 5.0);
    EXPECT_LT(j->endTime(), 6.0);
    handlesMatchTimes();
    linesFollow();
    const double rx = strip->imageViewRight()->frame().origin.x + 8;
    finger.pan({rx, 35}, {rx + 400, 35}, 0.5, 10);
    EXPECT_GT(j->endTime(), 9.0);
    EXPECT_LT(j->endTime(), 10.0);
    EXPECT_NEAR(j->startTime(), 3.0, 1e-9);  // the left was not touched
    handlesMatchTimes();
    linesFollow();

    // Left handle far right: the start stays below end - 2.
    const double x = strip->imageViewLeft()->frame().origin.x + 8;
    finger.pan({x, 35}, {x + 300, 35}, 0.5, 10);
    EXPECT_LT(j->startTime(), j->endTime() - 2);
    EXPECT_GT(j->startTime(), j->endTime() - 3);
    handlesMatchTimes();
    linesFollow();

    // Left back past the start: the start never becomes 0.
    const double lx = strip->imageViewLeft()->frame().origin.x + 8;
    finger.pan({lx, 35}, {lx - 500, 35}, 0.5, 7);
    EXPECT_GT(j->startTime(), 0.0);
    handlesMatchTimes();
    linesFollow();
}

TEST_F(CropTrimStrip, ACancelledTouchEndsTheDragAndACursorJumpsBackAtOnce) {
    auto root = std::make_shared<platform::ui::View>(Rect{{0, 0}, {375, 59}});
    auto strip = MivoraCropThumbnailView::create({{0, 0}, {375, 375 / 8.0 + 12}}, job(10, 2));
    root->addSubview(strip);
    auto delegate = std::make_shared<StripDelegate>();
    strip->setDelegate(delegate);
    platform::ui::TouchDriver finger(*root);
    const auto id = finger.down({8, 35});
    finger.move(id, {30, 35});
    EXPECT_TRUE(strip->progressView()->isHidden());
    finger.cancel(id);
    EXPECT_FALSE(strip->progressView()->isHidden());
    EXPECT_EQ(delegate->ends, 1);
    // A later touch on the strip outside the handles moves nothing, and its end is told.
    const double start = strip->cutInfo()->startTime();
    const auto other = finger.down({200, 5});
    finger.move(other, {250, 5});
    finger.up(other);
    EXPECT_EQ(strip->cutInfo()->startTime(), start);
    EXPECT_EQ(delegate->ends, 2);

    // Forwards: animated over 0.1 s, linearly; backwards: at once.
    strip->updateProgressViewWithProgress(0.5);
    EXPECT_EQ(strip->progressView()->center().x, 187.5);
    platform::ui::MainLoop::advance(0.05);
    EXPECT_NEAR(strip->progressView()->presentationCenter().x, 93.75, 0.5);
    platform::ui::MainLoop::advance(0.06);
    EXPECT_NEAR(strip->progressView()->presentationCenter().x, 187.5, 1e-9);
    strip->updateProgressViewWithProgress(0.2);
    EXPECT_NEAR(strip->progressView()->presentationCenter().x, 75, 1e-9);
}
