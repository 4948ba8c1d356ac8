// The player stand-in on the virtual clock: the item's probe reported on the main queue, time
// running only while playing, the end (or the forward end time) posting one notice at its moment,
// periodic observers, exact seeks, and the layer showing the frame at the player's time (checked
// against ffmpeg's picture of that frame).
#include <fstream>

#include <gtest/gtest.h>

#include "../ui/UiTestSupport.h"
#include "platform/asset/Player.h"
#include "platform/ui/AppNotifications.h"
#include "platform/ui/Layer.h"
#include "support/FfmpegDecode.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <mivora/MivoraImage.h>

using namespace platform::asset;
using platform::ui::MainLoop;

namespace {

// Keeps the main queue running while it waits, because the probe's result is reported there. A
// failed probe ends the wait too, so the returned item has a settled status but is not necessarily
// playable.
std::shared_ptr<PlayerItem> readyItem(const std::string& path) {
    auto item = PlayerItem::create(path);
    EXPECT_TRUE(platform::dispatch::runUntil([&] { return item->status() != PlayerItemStatus::kUnknown; },
                                             std::chrono::seconds(60)));
    return item;
}

}  // namespace

class PlayerTest : public ui_test::UiTest {};

TEST_F(PlayerTest, ItemIsProbedOffTheMainThreadAndObserversHearItThere) {
    mivora::test::TempDir dir;
    std::ofstream(dir / "text.mp4") << "not media";
    mivora::test::MediaRecipe audioOnly;
    audioOnly.video = mivora::test::VideoCodec::None;
    audioOnly.container = mivora::test::Container::M4A;
    struct Case {
        std::string path;
        PlayerItemStatus status;
    };
    const Case cases[] = {
        {mivora::test::makeGreyRamp().string(), PlayerItemStatus::kReadyToPlay},
        {(dir / "missing.mp4").string(), PlayerItemStatus::kFailed},
        {(dir / "text.mp4").string(), PlayerItemStatus::kFailed},
        {mivora::test::makeMedia(audioOnly).string(), PlayerItemStatus::kFailed},
    };
    for (const auto& c : cases) {
        auto item = PlayerItem::create(c.path);
        // The result can only arrive through the main queue, which this thread has not run since
        // create(), so the status is still unknown and an observer added now does not miss the
        // change.
        EXPECT_EQ(item->status(), PlayerItemStatus::kUnknown);
        std::vector<PlayerItemStatus> heard;
        bool onMain = true;
        item->addStatusObserver([&](PlayerItemStatus s) {
            heard.push_back(s);
            onMain = onMain && platform::ui::isMainThread();
        });
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return !heard.empty(); }, std::chrono::seconds(60)));
        // Comparing the whole list also checks that the status was not reported twice by this
        // point.
        EXPECT_EQ(heard, std::vector<PlayerItemStatus>{c.status}) << c.path;
        EXPECT_TRUE(onMain);
        if (c.status == PlayerItemStatus::kReadyToPlay) {
            EXPECT_NEAR(item->duration(), 10.0, 1e-3);
            EXPECT_EQ(item->presentationSize().width, 640);
            EXPECT_EQ(item->presentationSize().height, 360);
        } else {
            EXPECT_FALSE(item->error().empty());
        }
    }
}

// The clock is virtual, so time passes only in advance() and the checks can be nearly exact. The
// picture is made asynchronously, so it is waited for separately.
TEST_F(PlayerTest, TimeRunsOnTheClockWhilePlayingAndTheLayerShowsThatFrame) {
    const auto clip = mivora::test::makeGreyRamp();
    auto item = readyItem(clip.string());
    auto player = std::make_shared<Player>(item);
    auto layer = PlayerLayer::create(player);
    std::vector<double> ticks;
    player->addPeriodicTimeObserver(0.1, [&](double t) { ticks.push_back(t); });
    MainLoop::advance(0.5);  // paused: nothing moves
    EXPECT_EQ(player->currentTime(), 0.0);
    EXPECT_TRUE(ticks.empty());
    player->play();
    MainLoop::advance(1.0);
    EXPECT_NEAR(player->currentTime(), 1.0, 1e-9);
    // One second at an interval of 0.1 gives ticks at 0.1, 0.2 and so on up to 1.0; the tick at
    // the final moment is included and there is none at 0.
    ASSERT_EQ(ticks.size(), 10u);
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], 0.1 * double(i + 1), 1e-6);
    player->pause();
    MainLoop::advance(0.3);
    EXPECT_NEAR(player->currentTime(), 1.0, 1e-9);
    EXPECT_EQ(ticks.size(), 10u);
    // The layer catches up with the paused time: frame 5.
    layer->refresh();
    // shownTime() is empty until a picture has been shown, so it is tested before it is read.
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return layer->shownTime() && std::abs(*layer->shownTime() - 1.0) < 1e-6; },
                                             std::chrono::seconds(60)));
    const auto& image = layer->layer()->contents();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->pixelWidth(), 640);
    const std::string ref = mivora::test::ffmpegPicture(clip, 5, "rgb24");
    // The green byte of the centre pixel: row 180, column 320, three bytes a pixel, plus 1 to step
    // over red.
    const int want = static_cast<unsigned char>(ref[(180 * 640 + 320) * 3 + 1]);
    // Shifting by 8 picks green from the ARGB word. Neighbouring frames differ by about 4, so a
    // margin of 2 still tells frame 5 from the ones beside it.
    EXPECT_NEAR(int(image->pixels()[180 * 640 + 320] >> 8 & 0xFF), want, 2);
    EXPECT_EQ(layer->layer()->contentMode(), platform::ui::ContentMode::kScaleAspectFit);

    // Exact seeks, paused or playing.
    player->seekToTime(7.3);
    EXPECT_NEAR(player->currentTime(), 7.3, 1e-9);
    // A time before the start is clamped to 0.
    player->seekToTime(-4);
    EXPECT_EQ(player->currentTime(), 0.0);
}

TEST_F(PlayerTest, TheEndPostsOneNoticeAtItsMomentAndLoopsWhenSoughtBack) {
    auto item = readyItem(mivora::test::makeGreyRamp({.seconds = 2}).string());
    Player player(item);
    std::vector<double> ends;
    // Passing the item limits the observer to that item's notices; the token is what removes it
    // again further down.
    const auto token = platform::ui::NotificationCenter::defaultCenter().addObserver(
        kPlayerItemDidPlayToEndTime, item.get(), [&](const platform::ui::Notification&) {
            // Reading the time before the seek captures the moment of the end itself, 1.5, even
            // though the advance that reached it runs on to 1.51.
            ends.push_back(player.currentTime());
            // The screen's loop: back to the start and on.
            item->seekToTime(0.5);
            player.play();
        });
    item->setForwardPlaybackEndTime(1.5);
    player.seekToTime(1.0);
    player.play();
    // Playing from 1.0, this stops at 1.49, just short of the end at 1.5; the next 0.02 crosses
    // it.
    MainLoop::advance(0.49);
    EXPECT_TRUE(ends.empty());
    MainLoop::advance(0.02);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NEAR(ends[0], 1.5, 1e-9);
    // The loop runs from 0.5 to 1.5, so the second end is due 1.5 s after play. The advances so
    // far add up to 1.49, and the next 0.04 brings them to 1.53.
    MainLoop::advance(0.98);  // one more loop of 1 s
    EXPECT_EQ(ends.size(), 1u);
    MainLoop::advance(0.04);
    EXPECT_EQ(ends.size(), 2u);
    // Without a forward end the item's own end stops it and stays.
    platform::ui::NotificationCenter::defaultCenter().removeObserver(token);
    // With the observer gone nothing seeks back, and clearing the end time leaves the clip's own
    // length of 2 s as the limit.
    item->setForwardPlaybackEndTime(std::nullopt);
    MainLoop::advance(5);
    EXPECT_NEAR(player.currentTime(), 2.0, 1e-3);
    // A further second shows that the time rests at the end instead of running past it or starting
    // over.
    MainLoop::advance(1);
    EXPECT_NEAR(player.currentTime(), 2.0, 1e-3);
}
