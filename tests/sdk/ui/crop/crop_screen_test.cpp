// The crop screen on the view-tree stand-in and the virtual clock: its layout and crop rectangle,
// playback in step with the trim strip, the crop task end to end (read back by ffprobe), the
// refused and failed tasks, stop, a start deferred during a pan, and the photo road.
#include <mivora/MivoraPathManager.h>

#include <cairo.h>

#include <cmath>
#include <fstream>

#include "CropTestSupport.h"
#include "platform/asset/Player.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "sdk/ui/MivoraCropViewController.h"
#include "support/FfmpegDecode.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

namespace {
namespace crop_screen_tests {

using namespace crop_test;
using platform::asset::PlayerItemStatus;
using platform::ui::MainLoop;
using platform::ui::Color;
using platform::ui::Point;
using platform::ui::Rect;

struct ScreenDelegate : MivoraCropViewControllerDelegate {
    int finishes = 0;
    std::shared_ptr<MivoraMediaConfig> job;
    void cropViewControllerFinish(const std::shared_ptr<MivoraMediaConfig>& j, MivoraCropViewController&) override {
        ++finishes;
        job = j;
    }
};

constexpr auto kWait = std::chrono::seconds(120);

class CropScreen : public CropUiTest {
protected:
    void SetUp() override {
        CropUiTest::SetUp();
        platform::ui::setMainScreenSize({375, 667});
        MivoraPathManager::setDocumentsDirectory((dir_ / "Documents").string());
        for (const auto& a : platform::ui::Alert::shownAlerts()) a->dismiss();
        delegate_ = std::make_shared<ScreenDelegate>();
    }
    void TearDown() override {
        screen_.reset();
        for (const auto& a : platform::ui::Alert::shownAlerts()) a->dismiss();
        MivoraPathManager::setDocumentsDirectory("");
        CropUiTest::TearDown();
    }

    std::shared_ptr<MivoraMediaConfig> job(const std::filesystem::path& source, MivoraSize output, int64_t cutMode) {
        auto j = MivoraMediaConfig::create();
        j->setSourcePath(source.string());
        j->setOutputPath((dir_ / "out.mp4").string());
        j->setOutputSize(output);
        j->setCutMode(cutMode);
        return j;
    }
    // The screen loaded and laid out; with `ready`, the player item ready too.
    MivoraCropViewController& open(std::shared_ptr<MivoraMediaConfig> j, bool ready = true) {
        screen_ = std::make_shared<MivoraCropViewController>();
        screen_->setCutInfo(std::move(j));
        screen_->setDelegate(delegate_);
        screen_->view();
        MainLoop::turn();
        if (ready) {
            EXPECT_TRUE(platform::dispatch::runUntil(
                [&] { return screen_->playerItem()->status() != PlayerItemStatus::kUnknown; }, kWait));
        }
        return *screen_;
    }
    bool waitFor(const std::function<bool()>& done) { return platform::dispatch::runUntil(done, kWait); }

    mivora::test::TempDir dir_;
    std::shared_ptr<ScreenDelegate> delegate_;
    std::shared_ptr<MivoraCropViewController> screen_;
};

std::filesystem::path clip2s() {
    mivora::test::MediaRecipe r;
    r.seconds = 2;
    r.width = 640;
    r.height = 360;
    r.fps = 25;
    r.gop = 25;
    return mivora::test::makeMedia(r);
}

// A longer clip whose thumbnails are still coming when the screen goes.
std::filesystem::path makeGreyRampForDrop() { return mivora::test::makeGreyRamp({.seconds = 10, .fps = 5, .gop = 50}); }

TEST_F(CropScreen, CutWindowIsCentredAndGivesTheTaskRectangle) {
    auto& s = open(job(clip2s(), {180, 320}, 1));
    EXPECT_NEAR(s.previewHeight(), 666.6667, 1e-3);
    EXPECT_EQ(s.previewScrollView()->frame().origin.y, 0);  // a 9:16 output on a 667-point screen
    EXPECT_NEAR(s.previewScrollView()->contentSize().width, 1185.185, 1e-3);
    EXPECT_NEAR(s.previewScrollView()->contentSize().height, 666.6667, 1e-3);
    EXPECT_NEAR(s.preViewOffset().x, 405.093, 1e-3);
    EXPECT_EQ(s.preViewOffset().y, 0);
    const MivoraRect even = MivoraCropViewController::evenRect(s.configureReservationRect());
    EXPECT_EQ(even, (MivoraRect{{218, 0}, {202, 360}}));
    EXPECT_EQ(s.bottomView()->frame(), (Rect{{0, 627}, {375, 40}}));
    EXPECT_EQ(s.thumbnailView()->frame().origin.y, 667 - 40 - 375 / 8.0 - 12);
    EXPECT_EQ(s.progressView()->center(), (Point{187.5, 333.5}));

    // Layout runs only when asked: a pan's offset survives turns of the main loop.
    s.previewScrollView()->setContentOffset({100, 0});
    MainLoop::turn();
    EXPECT_EQ(s.previewScrollView()->contentOffset().x, 100);

    // evenRect truncates toward zero and then to even.
    EXPECT_EQ(MivoraCropViewController::evenRect({{5, 7.9}, {-3, 1080}}), (MivoraRect{{4, 6}, {-2, 1080}}));
}

TEST_F(CropScreen, LargeSourcesOfBothShapes) {
    mivora::test::MediaRecipe wide;
    wide.seconds = 0.2;
    wide.width = 1920;
    wide.height = 1080;
    wide.audio = mivora::test::AudioCodec::None;
    auto& a = open(job(mivora::test::makeMedia(wide), {540, 960}, 1), false);
    EXPECT_EQ(MivoraCropViewController::evenRect(a.configureReservationRect()), (MivoraRect{{656, 0}, {606, 1080}}));
    mivora::test::MediaRecipe tall = wide;
    tall.width = 1080;
    tall.height = 1920;
    auto& b = open(job(mivora::test::makeMedia(tall), {540, 540}, 1), false);
    const MivoraRect r = b.configureReservationRect();
    EXPECT_EQ(r.origin.x, 0);
    EXPECT_NEAR(r.origin.y, 420, 1e-9);
    EXPECT_EQ(r.size, (MivoraSize{1080, 1080}));
}

TEST_F(CropScreen, BadSourcesStayFiniteAndEndInAnAlert) {
    std::ofstream(dir_ / "text.mp4") << "not media";
    mivora::test::MediaRecipe audioOnly;
    audioOnly.video = mivora::test::VideoCodec::None;
    audioOnly.container = mivora::test::Container::M4A;
    const std::filesystem::path sources[] = {dir_ / "missing.mp4", dir_ / "text.mp4", mivora::test::makeMedia(audioOnly)};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.filename().string());
        for (const auto& a : platform::ui::Alert::shownAlerts()) a->dismiss();
        mivora_test::LogCapture log;
        // No source size and no output size either: every ratio and frame stays finite.
        auto& s = open(job(source, {0, 0}, 1));
        EXPECT_EQ(s.playerItem()->status(), PlayerItemStatus::kFailed);
        EXPECT_EQ(log.count(kWkLogInfo, "系统播放器无法播放视频"), 1u);
        EXPECT_TRUE(std::isfinite(s.previewHeight()));
        EXPECT_TRUE(std::isfinite(s.destRatio()) && std::isfinite(s.orgVideoRatio()));
        const MivoraSize content = s.previewScrollView()->contentSize();
        EXPECT_TRUE(std::isfinite(content.width) && std::isfinite(content.height));
        const MivoraRect r = s.configureReservationRect();
        EXPECT_TRUE(std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
                    std::isfinite(r.size.height));
        EXPECT_TRUE(s.thumbnailView()->imagesArray().empty());
        EXPECT_FALSE(s.thumbnailView()->isLoadingThumbnails());
        platform::ui::TouchDriver finger(*s.view());
        finger.tap({355, 647});
        ASSERT_TRUE(waitFor([] { return !platform::ui::Alert::shownAlerts().empty(); }));
        EXPECT_EQ(platform::ui::Alert::shownAlerts().front()->title(), "裁剪失败");
        EXPECT_EQ(delegate_->finishes, 0);
        EXPECT_TRUE(s.bottomView()->cropButton()->isUserInteractionEnabled());
        EXPECT_TRUE(s.bottomView()->ratioButton()->isUserInteractionEnabled());
        for (const auto& a : platform::ui::Alert::shownAlerts()) a->dismiss();
    }
}

TEST_F(CropScreen, PlaybackFollowsTheClockAndTheStrip) {
    const auto grey = mivora::test::makeGreyRamp();  // 10 s, 5 fps, frame n grey 16 + 4n
    auto j = job(grey, {640, 360}, 0);
    j->setMinDuration(2);
    auto& s = open(j);
    ASSERT_EQ(s.playerStatus(), MivoraCropViewController::kPlaying);
    EXPECT_EQ(j->endTime(), 10.0);
    MainLoop::advance(1.0);
    EXPECT_NEAR(s.avPlayer()->currentTime(), 1.0, 1e-9);
    // W x 1 / 10: the cursor's centre, reached by its 0.1 s animation.
    EXPECT_NEAR(s.thumbnailView()->progressView()->center().x, 37.5, 1e-6);
    s.pauseVideo();
    MainLoop::advance(0.1);
    EXPECT_NEAR(s.thumbnailView()->progressView()->presentationCenter().x, 37.5, 1e-6);
    // The layer catches up with the player by itself.
    ASSERT_TRUE(waitFor([&] { return s.avPlayerLayer()->shownTime() && std::abs(*s.avPlayerLayer()->shownTime() - 1.0) < 1e-6; }));
    const auto& picture = s.avPlayerLayer()->layer()->contents();
    ASSERT_TRUE(picture);
    const std::string ref = mivora::test::ffmpegPicture(grey, 5, "rgb24");
    EXPECT_NEAR(int(picture->pixels()[180 * 640 + 320] >> 8 & 0xFF), static_cast<unsigned char>(ref[(180 * 640 + 320) * 3 + 1]), 2);

    // A handle dragged while playing pauses on the handle's time; lifting plays from the start
    // time and loops at the end time, one end notice per loop.
    s.playVideo();
    platform::ui::TouchDriver finger(*s.view());
    const double stripY = s.thumbnailView()->frame().origin.y + 35;
    MainLoop::advance(0.5);
    const auto drag = finger.down({367, stripY});
    for (int i = 1; i <= 4; ++i) {
        MainLoop::advance(0.05);
        finger.move(drag, {367 - 2 * 34.3 * i / 4, stripY});  // end 10 -> 8
        // Paused on the handle's time while the finger is down, the clock running on.
        EXPECT_EQ(s.playerStatus(), MivoraCropViewController::kRewound);
        EXPECT_EQ(s.avPlayer()->rate(), 0.0);
        EXPECT_NEAR(s.avPlayer()->currentTime(), j->endTime(), 1e-3);
    }
    EXPECT_NEAR(j->endTime(), 8.0, 1e-6);
    finger.up(drag);
    int ends = 0;
    platform::ui::NotificationCenter::defaultCenter().addObserver(
        s.shared_from_this(), platform::asset::kPlayerItemDidPlayToEndTime, s.playerItem().get(),
        [&](const platform::ui::Notification&) { ++ends; });
    finger.pan({8, stripY}, {8 + 2 * 34.3, stripY}, 0.2, 2);  // start 0 -> 2
    EXPECT_NEAR(j->startTime(), 2.0, 1e-6);
    EXPECT_EQ(s.playerStatus(), MivoraCropViewController::kPlaying);
    EXPECT_NEAR(s.avPlayer()->currentTime(), 2.0, 1e-3);
    MainLoop::advance(5.9);
    EXPECT_EQ(ends, 0);
    EXPECT_NEAR(s.avPlayer()->currentTime(), 7.9, 1e-3);
    MainLoop::advance(0.2);
    EXPECT_EQ(ends, 1);
    EXPECT_NEAR(s.avPlayer()->currentTime(), 2.1, 1e-3);
    MainLoop::advance(6.0);
    EXPECT_EQ(ends, 2);
}

// A kept range with no time to play (its times are given to the player in whole milliseconds)
// stands paused at its start after one end notice, instead of looping on the main queue without
// the clock moving; a tap on the preview plays it to its end once more. Until the strip is first
// touched the player plays on to the source's end.
TEST_F(CropScreen, ARangeWithNoTimeToPlayDoesNotLoop) {
    const auto grey = mivora::test::makeGreyRamp();  // 10 s
    const struct {
        const char* name;
        double start, end;
        bool stripTouched;
        double standsAt;
    } cases[] = {
        {"shorter than a millisecond", 4.0002, 4.0007, true, 4.0},
        {"starting past the source's end", 12, 13, false, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto j = job(grey, {640, 360}, 0);
        j->setStartTime(c.start);
        j->setEndTime(c.end);
        // Heard from the start: a range past the source's end may end while the screen opens.
        int ends = 0;
        const auto listening = std::make_shared<int>(0);
        platform::ui::NotificationCenter::defaultCenter().addObserver(
            listening, platform::asset::kPlayerItemDidPlayToEndTime, nullptr,
            [&](const platform::ui::Notification&) { ++ends; });
        auto& s = open(j);
        if (c.stripTouched) s.cutBarTouchesDidEnd();
        // Each turn of the loop drains the main queue a few times: a loop would show as more ends.
        for (int i = 0; i < 16; ++i) MainLoop::advance(0.5);
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(s.playerStatus(), MivoraCropViewController::kPaused);
        EXPECT_EQ(s.avPlayer()->rate(), 0.0);
        EXPECT_NEAR(s.avPlayer()->currentTime(), c.standsAt, 1e-9);
        s.previewTapGesture();
        for (int i = 0; i < 4; ++i) MainLoop::advance(0.5);
        EXPECT_EQ(ends, 2);
        EXPECT_EQ(s.playerStatus(), MivoraCropViewController::kPaused);
        EXPECT_NEAR(s.avPlayer()->currentTime(), c.standsAt, 1e-9);
        screen_.reset();
    }
}

TEST_F(CropScreen, CheckTrimsAndCropsThenHandsTheJobBackOnce) {
    auto j = job(clip2s(), {180, 320}, 1);
    j->setMinDuration(0.5);
    auto& s = open(j);
    platform::ui::TouchDriver finger(*s.view());
    const double stripY = s.thumbnailView()->frame().origin.y + 35;
    finger.pan({8, stripY}, {8 + 85.75, stripY}, 0.2, 5);
    finger.pan({367, stripY}, {367 - 85.75, stripY}, 0.2, 5);
    EXPECT_NEAR(j->startTime(), 0.5, 1e-6);
    EXPECT_NEAR(j->endTime(), 1.5, 1e-6);
    std::vector<double> rings;
    finger.tap({355, 647});
    ASSERT_TRUE(s.cutPanel());
    EXPECT_EQ(s.cutPanel()->rect(), (MivoraRect{{218, 0}, {202, 360}}));
    ASSERT_TRUE(waitFor([&] {
        if (!s.progressView()->isHidden()) rings.push_back(s.progressView()->progress());
        return delegate_->finishes > 0;
    }));
    EXPECT_FALSE(rings.empty());
    EXPECT_TRUE(std::is_sorted(rings.begin(), rings.end()));
    EXPECT_TRUE(s.progressView()->isHidden());
    MainLoop::turn();
    EXPECT_EQ(delegate_->finishes, 1);
    EXPECT_EQ(delegate_->job, j);
    EXPECT_TRUE(platform::ui::Alert::shownAlerts().empty());
    const auto probe = mivora::test::probe(dir_ / "out.mp4");
    ASSERT_TRUE(probe.video());
    EXPECT_EQ(probe.video()->codecName, "h264");
    EXPECT_EQ(probe.video()->width, 180);
    EXPECT_EQ(probe.video()->height, 320);
    EXPECT_NEAR(probe.video()->duration.value_or(0), 1.0, 0.05);
}

TEST_F(CropScreen, FillModeAtTheSourceSizeLeavesTheRectangleZero) {
    auto j = job(clip2s(), {640, 360}, 0);
    j->setMinDuration(0.5);
    auto& s = open(j);
    platform::ui::TouchDriver finger(*s.view());
    const double stripY = s.thumbnailView()->frame().origin.y + 35;
    finger.pan({367, stripY}, {367 - 85.75, stripY}, 0.2, 5);  // [0, 1.5]
    finger.tap({355, 647});
    ASSERT_TRUE(s.cutPanel());
    EXPECT_EQ(s.cutPanel()->rect(), (MivoraRect{}));
    EXPECT_EQ(s.cutPanel()->cropMode(), 0);
    ASSERT_TRUE(waitFor([&] { return delegate_->finishes > 0; }));
    const auto probe = mivora::test::probe(dir_ / "out.mp4");
    ASSERT_TRUE(probe.video());
    EXPECT_NEAR(probe.video()->duration.value_or(0), 1.5, 0.05);
}

TEST_F(CropScreen, RefusedTaskSaysSoAndARetryWorks) {
    mivora::test::MediaRecipe mp2;
    mp2.container = mivora::test::Container::MOV;
    mp2.extraArgs = {"-c:a", "mp2"};
    mp2.seconds = 1;
    auto& s = open(job(mivora::test::makeMedia(mp2), {160, 120}, 0));
    ASSERT_TRUE(waitFor([&] { return s.thumbnailView()->imagesArray().size() == s.thumbnailView()->requestedTimes().size(); }));
    const auto item = s.playerItem();
    const auto layer = s.avPlayerLayer();
    platform::ui::TouchDriver finger(*s.view());
    finger.tap({355, 647});
    ASSERT_EQ(platform::ui::Alert::shownAlerts().size(), 1u);
    const auto alert = platform::ui::Alert::shownAlerts().front();
    EXPECT_EQ(alert->title(), "裁剪失败");
    EXPECT_EQ(alert->message(), "错误码: -100003");
    EXPECT_EQ(alert->buttons(), std::vector<std::string>{"知道了"});
    EXPECT_FALSE(s.cutPanel());
    EXPECT_TRUE(s.bottomView()->cropButton()->isUserInteractionEnabled());
    EXPECT_TRUE(s.bottomView()->ratioButton()->isUserInteractionEnabled());
    EXPECT_TRUE(s.thumbnailView()->isUserInteractionEnabled());
    EXPECT_TRUE(s.progressView()->isHidden());
    EXPECT_EQ(s.playerItem(), item);  // no rebuild
    EXPECT_EQ(s.avPlayerLayer(), layer);
    EXPECT_FALSE(s.thumbnailView()->isLoadingThumbnails());
    alert->clickButton(0);
    EXPECT_TRUE(platform::ui::Alert::shownAlerts().empty());
    finger.tap({355, 647});  // a second press retries, and fails again
    ASSERT_EQ(platform::ui::Alert::shownAlerts().size(), 1u);
    EXPECT_NE(platform::ui::Alert::shownAlerts().front(), alert);
}

TEST_F(CropScreen, ReportedErrorRebuildsThePlayerAndReloadsTheRowOnce) {
    const auto grey = mivora::test::makeGreyRamp();
    auto& s = open(job(grey, {180, 320}, 1));
    ASSERT_TRUE(waitFor([&] { return !s.thumbnailView()->isLoadingThumbnails(); }));
    ASSERT_EQ(s.thumbnailView()->imagesArray().size(), 8u);
    // The user's window, panned away from the centre, survives the rebuild.
    platform::ui::TouchDriver finger(*s.view());
    finger.pan({200, 300}, {120, 300}, 0.3, 5);
    const MivoraPoint panned = s.preViewOffset();
    ASSERT_NEAR(panned.x, 405.093 + 80, 1e-3);
    const Rect layerFrame = s.avPlayerLayer()->layer()->frame();
    const auto oldItem = s.playerItem();
    std::weak_ptr<platform::asset::Player> oldPlayer = s.avPlayer();
    std::weak_ptr<platform::asset::PlayerLayer> oldLayer = s.avPlayerLayer();
    s.cropOnError(-7);
    // The old player goes whole, with its layer and its time observation.
    EXPECT_TRUE(oldPlayer.expired());
    EXPECT_TRUE(oldLayer.expired());
    ASSERT_EQ(platform::ui::Alert::shownAlerts().size(), 1u);
    EXPECT_EQ(platform::ui::Alert::shownAlerts().front()->message(), "错误码: -7");
    EXPECT_TRUE(s.bottomView()->ratioButton()->isUserInteractionEnabled());
    EXPECT_NE(s.playerItem(), oldItem);
    // The rebuilt player's load, answered in full, leaves the eight of one load.
    ASSERT_TRUE(waitFor([&] {
        return s.playerItem()->status() == PlayerItemStatus::kReadyToPlay && !s.thumbnailView()->isLoadingThumbnails();
    }));
    EXPECT_EQ(s.thumbnailView()->imagesArray().size(), 8u);
    EXPECT_EQ(s.thumbnailView()->collectionView()->numberOfItemsInSection(0), 8);
    ASSERT_EQ(s.previewScrollView()->layer()->sublayers().size(), 1u);
    EXPECT_EQ(s.previewScrollView()->layer()->sublayers().front(), s.avPlayerLayer()->layer());
    EXPECT_EQ(s.avPlayerLayer()->layer()->frame(), layerFrame);
    EXPECT_EQ(s.previewScrollView()->contentOffset().x, panned.x);
    EXPECT_EQ(s.preViewOffset().x, panned.x);
    EXPECT_EQ(s.playerStatus(), MivoraCropViewController::kPlaying);
}

TEST_F(CropScreen, BackWhileRunningCancelsSilently) {
    auto& s = open(job(clip2s(), {180, 320}, 1));
    auto nav = platform::ui::NavigationController::create(std::make_shared<platform::ui::ViewController>());
    nav->pushViewController(screen_, false);
    platform::ui::TouchDriver finger(*s.view());
    finger.tap({355, 647});
    ASSERT_TRUE(s.cutPanel());
    auto task = s.cutPanel();
    finger.tap({20, 647});
    EXPECT_TRUE(s.progressView()->isHidden());
    // Whatever the task still reports, nothing reaches the user or the delegate.
    waitFor([&] { return !task->isCutting(); });
    MainLoop::turn();
    EXPECT_TRUE(platform::ui::Alert::shownAlerts().empty());
    EXPECT_EQ(delegate_->finishes, 0);
    EXPECT_EQ(nav->topViewController(), nav->viewControllers().front().get());
}

// An error reported after a stop is only logged: no alert, nothing rebuilt; the next error is
// shown again.
TEST_F(CropScreen, ErrorAfterAStopIsOnlyLogged) {
    auto& s = open(job(clip2s(), {180, 320}, 1));
    platform::ui::TouchDriver finger(*s.view());
    finger.tap({355, 647});
    ASSERT_TRUE(s.cutPanel());
    s.didStopCut();
    const auto item = s.playerItem();
    mivora_test::LogCapture log;
    s.cropOnError(-5);
    EXPECT_EQ(log.count(kWkLogInfo, "~~~~~~~crop error:-5"), 1u);
    EXPECT_TRUE(platform::ui::Alert::shownAlerts().empty());
    EXPECT_EQ(s.playerItem(), item);
    s.cropOnError(-6);
    EXPECT_EQ(log.count(kWkLogInfo, "~~~~~~~crop error:-6"), 1u);
    ASSERT_EQ(platform::ui::Alert::shownAlerts().size(), 1u);
    EXPECT_EQ(platform::ui::Alert::shownAlerts().front()->message(), "错误码: -6");
}

TEST_F(CropScreen, StartDuringAPanWaitsForItsEndAndUsesItsOffset) {
    // A finger that rests before lifting ends the drag without deceleration; a flick ends it in a
    // deceleration; a flick past the content's edge stops at the edge (the preview does not
    // bounce). The start follows the end of each, with the offset it ended at.
    struct Case {
        const char* name;
        double step;  // points the finger moves left per move
        bool rest;
        double offsetX;
    };
    const Case cases[] = {
        {"rest", 20, true, 405.093 + 100},
        {"flick", 20, false, 405.093 + 100},
        {"past the edge", 100, false, 1185.185 - 375},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = open(job(clip2s(), {180, 320}, 1));
        platform::ui::TouchDriver finger(*s.view());
        const auto id = finger.down({300, 300});
        for (int i = 1; i <= 5; ++i) {
            MainLoop::advance(0.02);
            finger.move(id, {300 - c.step * i, 300});
        }
        ASSERT_TRUE(s.previewScrollView()->isDragging());
        s.onClickCropButton();
        EXPECT_FALSE(s.cutPanel());
        EXPECT_TRUE(s.shouldStartCut());
        if (c.rest) MainLoop::advance(0.3);  // no deceleration follows the lift
        finger.up(id);
        if (!c.rest) {
            EXPECT_TRUE(s.previewScrollView()->isDecelerating());
            EXPECT_FALSE(s.cutPanel());  // waits for the deceleration's end
        }
        MainLoop::turn();
        ASSERT_TRUE(s.cutPanel());
        EXPECT_FALSE(s.shouldStartCut());
        EXPECT_NEAR(s.preViewOffset().x, c.offsetX, 1e-3);
        const MivoraRect want = MivoraCropViewController::evenRect(s.configureReservationRect());
        EXPECT_EQ(s.cutPanel()->rect(), want);
        EXPECT_GT(want.origin.x, 218);
        EXPECT_LE(want.origin.x + want.size.width, 640);
        screen_.reset();
    }
}

TEST_F(CropScreen, PhotoCutAndFill) {
    // 400 x 300: red, green from x 50 to 350, blue.
    std::vector<uint32_t> px(400 * 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) px[size_t(y) * 400 + x] = x < 50 ? 0xFFFF0000u : x < 350 ? 0xFF00FF00u : 0xFF0000FFu;
    const auto path = dir_ / "photo.png";
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px.data()),
                                                                   CAIRO_FORMAT_ARGB32, 400, 300, 400 * 4);
    ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    auto cut = job({}, {540, 540}, 1);
    cut->setPhAsset(path.string());
    auto& a = open(cut, false);
    EXPECT_FALSE(a.avPlayer());
    EXPECT_EQ(a.originalMediaSize().width, 400);
    a.onClickCropButton();
    ASSERT_EQ(delegate_->finishes, 1);
    const auto green = cut->phImage();
    ASSERT_TRUE(green);
    ASSERT_EQ(green->pixelWidth(), 540);
    ASSERT_EQ(green->pixelHeight(), 540);
    int notGreen = 0;
    for (uint32_t px : green->pixels()) notGreen += !pixelIs(px, {0, 1, 0, 1});
    EXPECT_EQ(notGreen, 0);

    auto fill = job({}, {540, 540}, 0);
    fill->setPhAsset(path.string());
    fill->setBackgroundColor(MivoraColor{0, 0, 1, 1});
    auto& b = open(fill, false);
    b.onClickCropButton();
    const auto out = fill->phImage();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->pixelHeight(), 540);
    ASSERT_EQ(out->pixelWidth(), 540);
    // The 540 x 405 picture spans rows 67.5 to 472.5 (red, green from x 67.5 to 472.5, blue),
    // with bands of the background above and below; the rows and columns at the seams blend.
    const Color kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1};
    auto want = [&](int x, int y) -> std::optional<Color> {
        if (y <= 66 || y >= 473) return kBlue;
        if (y == 67 || y == 472 || x == 67 || x == 472) return std::nullopt;
        return x < 67 ? kRed : x < 472 ? kGreen : kBlue;
    };
    int wrong = 0;
    for (int y = 0; y < 540; ++y)
        for (int x = 0; x < 540; ++x)
            if (const auto c = want(x, y)) wrong += !pixelIs(out->pixels()[size_t(y) * 540 + x], *c);
    EXPECT_EQ(wrong, 0);
}

TEST_F(CropScreen, SecondStartReplacesTheFirstTaskAndLeavingTheForegroundStopsIt) {
    auto& s = open(job(clip2s(), {180, 320}, 1));
    s.didStartClip();
    ASSERT_TRUE(s.cutPanel());
    const auto first = s.cutPanel();
    s.didStartClip();
    ASSERT_TRUE(s.cutPanel());
    EXPECT_NE(s.cutPanel(), first);
    EXPECT_FALSE(first->isCutting());
    ASSERT_TRUE(waitFor([&] { return delegate_->finishes > 0; }));
    MainLoop::turn();
    EXPECT_EQ(delegate_->finishes, 1);

    // Resigning active stops the task and the playback; coming back plays again.
    s.didStartClip();
    const auto third = s.cutPanel();
    platform::ui::postWillResignActive();
    EXPECT_FALSE(third->isCutting());
    EXPECT_EQ(s.playerStatus(), MivoraCropViewController::kPaused);
    EXPECT_TRUE(s.bottomView()->cropButton()->isUserInteractionEnabled());
    EXPECT_TRUE(s.bottomView()->ratioButton()->isUserInteractionEnabled());
    EXPECT_TRUE(s.thumbnailView()->isUserInteractionEnabled());
    platform::ui::NotificationCenter::defaultCenter().post(platform::ui::kWillEnterForeground);
    EXPECT_EQ(s.playerStatus(), MivoraCropViewController::kPlaying);
    waitFor([&] { return !third->isCutting(); });
    MainLoop::turn();
    EXPECT_EQ(delegate_->finishes, 1);
    EXPECT_TRUE(platform::ui::Alert::shownAlerts().empty());
}

TEST_F(CropScreen, DroppedWhileThumbnailsAndTheTaskRun) {
    auto& s = open(job(makeGreyRampForDrop(), {180, 320}, 1));
    s.didStartClip();
    ASSERT_TRUE(s.cutPanel());
    std::weak_ptr<MivoraCrop> task = s.cutPanel();
    // The thumbnails' answers wait for the main queue, which has not run since the load began.
    EXPECT_TRUE(s.thumbnailView()->isLoadingThumbnails());
    screen_.reset();
    EXPECT_TRUE(task.expired());
    // Whatever was in flight finds no screen: nothing is shown or sent, and nothing waits.
    platform::dispatch::runUntil({}, std::chrono::milliseconds(500));
    MainLoop::turn();
    EXPECT_EQ(delegate_->finishes, 0);
    EXPECT_TRUE(platform::ui::Alert::shownAlerts().empty());
}

}  // namespace crop_screen_tests
}  // namespace
