// The recording screen on the real camera recorder (capture stand-in): segments recorded by
// touches on the record button, finished into one file read back with ffprobe and "project.json",
// the maximum duration, the screen's picture of the preview, and the faults it survives: a failed
// finish, an audio error from another thread, leaving the foreground while recording, a start
// while the last segment is still stopping, touches while the screen finishes, and the screen
// going away mid-work.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "RecordScreenTest.h"

#include <mivora/MivoraProjectClient.h>

#include "native/render/PngFiles.h"
#include "platform/motion/MotionManager.h"
#include "platform/ui/Render.h"
#include "sdk/ui/WKJHProgressHUD.h"
#include "support/FailingOutput.h"
#include "support/FfmpegDecode.h"
#include "support/LogCapture.h"
#include "support/MediaProbe.h"
#include "support/ProjectFiles.h"
#include "support/SelfChild.h"

using namespace record_screen_test;

namespace {

std::vector<mivora::test::StoredClip> ProjectClips(const std::string& task) { return mivora::test::projectClips(task); }

/// Stands between a media recorder and the camera recorder: passes everything on at once except
/// the completion of a segment, which it keeps until release().
class HeldCompletion : public MivoraMediaRecorderDelegate {
public:
    explicit HeldCompletion(std::shared_ptr<MivoraMediaRecorderDelegate> next) : next_(std::move(next)) {}
    void recorderDidRecordDuration(int64_t us) override { next_->recorderDidRecordDuration(us); }
    void recorderDidStopRecording(MivoraMediaRecorder* r) override {
        std::lock_guard<std::mutex> l(mu_);
        held_ = r;
    }
    void recorderDidFailWithError(MivoraMediaRecorder* r, int32_t code) override {
        next_->recorderDidFailWithError(r, code);
    }
    bool holding() {
        std::lock_guard<std::mutex> l(mu_);
        return held_ != nullptr;
    }
    void release() {
        MivoraMediaRecorder* r;
        {
            std::lock_guard<std::mutex> l(mu_);
            r = std::exchange(held_, nullptr);
        }
        if (r) next_->recorderDidStopRecording(r);
    }

private:
    std::shared_ptr<MivoraMediaRecorderDelegate> next_;
    std::mutex mu_;
    MivoraMediaRecorder* held_ = nullptr;
};

class RecordScreen : public RecordScreenTest {
protected:
    std::string task() const { return MivoraPathManager::createRecrodDir(); }
    /// A finger on `button` for 20 ms of the screen's clock, lifted on it; nothing else runs.
    void tapButton(const platform::ui::Button& button) {
        const Point centre = button.convertPointToView({button.bounds().size.width / 2, button.bounds().size.height / 2}, nullptr);
        const uint64_t id = driver->down(centre);
        MainLoop::advance(0.02);
        driver->up(id);
    }
    /// Moves the screen's clock by `seconds` and runs the main queue and loop meanwhile.
    void after(double seconds) {
        MainLoop::advance(seconds);
        platform::dispatch::drainMain();
        MainLoop::turn();
    }
    bool hudShown() {
        const auto hud = mivora::ui::WKJHProgressHUD::HUDForView(screen->view().get());
        return hud && !hud->isHidden() && hud->alpha() > 0.99;
    }
    /// Waits until the screen has no finish under way, nor its recorder.
    bool finishSettled() {
        return runUntil([&] { return !screen->isFinishing() && !screen->recorder()->isFinishRecording(); });
    }
    /// A small disk for the task, made by the test; it outlasts the screen and its recorder.
    mivora::test::SmallDisk& smallDisk() {
        if (!disk_) disk_.emplace(docs.path() / "disk", size_t(1) << 20);
        return *disk_;
    }

private:
    std::optional<mivora::test::SmallDisk> disk_;
};

// Mode 0: a held press and a tapped segment, then finish: one report with the job's output path,
// a file of H.264 at the job's size and AAC lasting as long as the two clips, both clips in the
// project, stored with the device's rotation at their start.
TEST_F(RecordScreen, HoldAndTapSegmentsFinishIntoOneFile) {
    platform::motion::setScriptedGravity({-1, 0, 0});  // lying on its left edge: 270
    const uint64_t seen = platform::motion::MotionManager::DeliveredUpdateCount();
    // Segments an earlier screen left are discarded when the screen opens.
    fs::create_directories(task());
    std::ofstream(fs::path(task()) / "stale.mp4") << "old";
    auto j = job();
    open(j);
    EXPECT_FALSE(fs::exists(fs::path(task()) / "stale.mp4"));
    EXPECT_EQ(j->outputPath(), screen->recorder()->outputPath());
    EXPECT_EQ(fs::path(j->outputPath()).parent_path(), fs::path(task()));
    EXPECT_EQ(fs::path(j->outputPath()).extension(), ".mp4");
    step(1.0);
    ASSERT_TRUE(platform::motion::MotionManager::WaitForDeliveredUpdates(seen + 1, std::chrono::seconds(30)));
    settle();
    ASSERT_EQ(screen->cameraRotate(), 270);

    // The preview shows the camera's pattern (red, green, blue quadrants) inside its frame.
    const auto picture = platform::ui::renderPicture(*window, 1);
    const auto pf = screen->previewView()->frame();
    int red = 0, green = 0, blue = 0;
    for (int y = int(pf.origin.y) + 2; y < int(pf.origin.y + pf.size.height) - 2; y += 4) {
        for (int x = 2; x < int(pf.size.width) - 2; x += 4) {
            const uint32_t p = picture.pixel(x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            red += r > 180 && g < 80 && b < 80;
            green += g > 180 && r < 80 && b < 80;
            blue += b > 180 && r < 80 && g < 80;
        }
    }
    const int samples = int(pf.size.height / 4) * int(pf.size.width / 4);
    EXPECT_GT(red, samples / 10);
    EXPECT_GT(green, samples / 10);
    EXPECT_GT(blue, samples / 10);

    hold(1.5);
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(screen->bottomView()->recording());
    ASSERT_NO_FATAL_FAILURE(tapSegment(1.0));
    EXPECT_EQ(barSegments(), 2);
    EXPECT_EQ(clips(), 2);
    const double total = screen->clipManager()->duration();
    EXPECT_NEAR(total, 2.6, 0.3);
    EXPECT_TRUE(screen->bottomView()->finishButton()->isEnabled());

    ASSERT_TRUE(finish());
    runUntil([] { return false; }, std::chrono::seconds(0));
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_EQ(delegate->finished[0], j->outputPath());
    EXPECT_EQ(j->videoRotate(), 270);
    const auto p = mivora::test::probe(j->outputPath());
    ASSERT_NE(p.video(), nullptr);
    ASSERT_NE(p.audio(), nullptr);
    EXPECT_EQ(p.video()->codecName, "h264");
    EXPECT_EQ(p.video()->width, 180);
    EXPECT_EQ(p.video()->height, 240);
    EXPECT_EQ(p.audio()->codecName, "aac");
    EXPECT_NEAR(p.format.duration.value_or(0), total, 0.1);
    const auto stored = ProjectClips(task());
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& c : stored) EXPECT_EQ(c.rotation, 270);
    platform::motion::resetScriptedMotion();
}

// The watermark: nothing without "watermark.png" in the resource root; with it, a white picture
// covers (20, 20, 70, 50) of what is recorded and the camera (no white left or below it) shows
// elsewhere.
TEST_F(RecordScreen, WatermarkFromTheResourceRootIsRecorded) {
    const fs::path root = docs.path() / "resources";
    fs::create_directories(root);
    MivoraIConfig::setResourceRoot(root.string());
    auto j = job();
    open(j);
    {
        mivora_test::LogCapture log;
        screen->addWaterMark();
        EXPECT_EQ(log.count(kWkLogWarning, "no watermark"), 1u);
    }
    ASSERT_TRUE(render_test::writeRgbaPng(root / "watermark.png", 8, 8, render_test::flatRgba(8, 8, 255, 255, 255, 255)));
    screen->addWaterMark();
    step(0.2);
    ASSERT_NO_FATAL_FAILURE(tapSegment(1.0));
    ASSERT_TRUE(finish());
    const std::string rgb = mivora::test::ffmpegPicture(j->outputPath(), 10, "rgb24");
    ASSERT_EQ(rgb.size(), size_t(180 * 240 * 3));
    const auto at = [&](int x, int y) {
        const size_t i = (size_t(y) * 180 + size_t(x)) * 3;
        return std::array<int, 3>{uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2])};
    };
    for (const auto& [x, y] : {std::pair{25, 25}, {55, 45}, {85, 65}}) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        for (int c : at(x, y)) EXPECT_GT(c, 225);
    }
    for (const auto& [x, y] : {std::pair{120, 45}, {55, 120}, {160, 20}}) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        const auto p = at(x, y);
        EXPECT_LT(std::min({p[0], p[1], p[2]}), 100) << "white outside the watermark";
    }
}

// The maximum duration ends the segment and finishes by itself.
TEST_F(RecordScreen, TheMaximumFinishesByItself) {
    auto j = job({180, 240}, 2.0);
    open(j);
    // The segment ends a main-queue hop after the encoder reports the maximum: keep the encoder
    // close to the camera, so the pictures appended meanwhile stay few on a loaded machine.
    encoderLag = 3;
    const uint64_t id = driver->down(recordButton());
    ASSERT_TRUE(runUntil([&] {
        step(1.0 / 30);
        return !delegate->finished.empty() || HasFatalFailure();
    }));
    driver->up(id);
    settle();
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_FALSE(screen->bottomView()->recording());
    EXPECT_TRUE(screen->durationLabel()->isHidden());
    const auto p = mivora::test::probe(j->outputPath());
    EXPECT_NEAR(p.format.duration.value_or(0), 2.0, 0.1) << "video " << p.video()->duration.value_or(0) << " audio " << p.audio()->duration.value_or(0);
}

// A finish that fails (the output's folder is a regular file) tells the person why in an alert,
// logs one error line with the path and the reason, keeps the clips and the bars, starts the
// preview again with finish enabled, and a retry once the blocker is gone gives the file.
TEST_F(RecordScreen, AFailedFinishIsShownKeepsTheClipsAndCanBeRetried) {
    const fs::path blocker = docs.path() / "blocker";
    std::ofstream(blocker) << "a file where a folder should be";
    auto j = job();
    const std::string bad = (blocker / "out.mp4").string();
    j->setOutputPath(bad);
    open(j);
    ASSERT_NO_FATAL_FAILURE(tapSegment(1.0));
    {
        mivora_test::LogCapture log;
        screen->bottomViewFinishVideo();
        ASSERT_TRUE(runUntil([&] { return !screen->isFinishing(); }));
        EXPECT_EQ(log.count(kWkLogError, bad), 1u) << log.text();
        EXPECT_EQ(log.count(kWkLogError, std::strerror(ENOTDIR)), 1u) << log.text();
    }
    EXPECT_TRUE(delegate->finished.empty());
    EXPECT_EQ(clips(), 1);
    EXPECT_EQ(barSegments(), 1);
    EXPECT_NEAR(screen->bottomView()->progressView()->progress(), screen->clipManager()->duration(), 1e-9);
    const auto alerts = platform::ui::Alert::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "视频合成失败");
    EXPECT_NE(alerts[0]->message().find(std::strerror(ENOTDIR)), std::string::npos) << alerts[0]->message();
    camera()->sessionQueue()->sync([] {});  // the preview's start asked after the failure has run
    EXPECT_TRUE(camera()->captureSession()->isRunning());
    EXPECT_TRUE(screen->bottomView()->finishButton()->isEnabled());
    alerts[0]->clickButton(0);

    fs::remove(blocker);
    ASSERT_TRUE(finish());
    EXPECT_EQ(delegate->finished[0], j->outputPath());
    EXPECT_NEAR(mivora::test::probe(j->outputPath()).format.duration.value_or(0), screen->clipManager()->duration(), 0.1);
    EXPECT_TRUE(platform::ui::Alert::shownAlerts().empty());
}

/// A camera that films noise: every picture costs the encoder many bytes, so a file outgrows the
/// muxer's buffer within a second.
class RecordScreenOnNoise : public RecordScreen {
protected:
    cap::CaptureSetup setup() override {
        struct Noise : cap::PictureSource {
            void draw(int64_t, int64_t, int width, int height, uint8_t* rgba) override {
                for (size_t i = 0; i < size_t(width) * height * 4; ++i) {
                    state ^= state << 13;
                    state ^= state >> 7;
                    state ^= state << 17;
                    rgba[i] = uint8_t(state);
                }
            }
            uint64_t state = 88172645463325252ull;
        };
        cap::CaptureSetup s;
        s.picture = std::make_shared<Noise>();
        return s;
    }
};

class RecordScreenStartFailure : public RecordScreen, public testing::WithParamInterface<mivora::test::OutputFailure> {
protected:
    std::optional<mivora::test::FailingOutput> readOnly_;  ///< outlasts the screen, as the small disk
};

// A task folder that cannot be written (its Documents on a read-only disk, or on a disk another
// program filled after the screen opened): a tap on record shows the person an alert naming the
// folder and the reason, the log has one error line with both, and the bar counts no segment.
TEST_P(RecordScreenStartFailure, ATaskFolderThatCannotBeWrittenIsShown) {
    const auto failure = GetParam();
    const bool full = failure == mivora::test::OutputFailure::kDiskFull;
    if (full) {
        if (!smallDisk().available()) GTEST_SKIP() << smallDisk().why();
        MivoraPathManager::setDocumentsDirectory((smallDisk().folder() / "Documents").string());
        open(job());
        ASSERT_TRUE(smallDisk().fill());
    } else {
        readOnly_.emplace(docs.path(), failure, "Documents");
        if (!readOnly_->available()) GTEST_SKIP() << readOnly_->why();
        MivoraPathManager::setDocumentsDirectory(readOnly_->path().string());
        open(job());
    }
    const std::string videoDir = (fs::path(MivoraPathManager::createRecrodDir()) / "video").string();
    const std::string reason = mivora::test::OutputFailureReason(failure);
    {
        mivora_test::LogCapture log;
        tapRecord();
        step(0.2);
        EXPECT_EQ(log.count(kWkLogError, videoDir + ": " + reason), 1u) << log.text();
    }
    const auto alerts = platform::ui::Alert::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "打开相机失败");
    EXPECT_NE(alerts[0]->message().find(videoDir), std::string::npos) << alerts[0]->message();
    EXPECT_NE(alerts[0]->message().find(reason), std::string::npos) << alerts[0]->message();
    EXPECT_EQ(barSegments(), 0);
    EXPECT_FALSE(screen->recorder()->isRecording());
}

INSTANTIATE_TEST_SUITE_P(Failures, RecordScreenStartFailure,
                         testing::Values(mivora::test::OutputFailure::kReadOnly, mivora::test::OutputFailure::kDiskFull),
                         [](const testing::TestParamInfo<mivora::test::OutputFailure>& i) {
                             return std::string(mivora::test::OutputFailureName(i.param));
                         });

// A disk that fills while a tapped segment records: the alert comes when the segment fails, not at
// the finish, naming the segment's file and the reason; the record button and the top bar leave
// recording, the bar drops the segment, and no clip is made. The same when the disk fills just
// before a segment's stop. With room again the next tap records.
TEST_F(RecordScreenOnNoise, ASegmentThatFailsIsShownWhenItFails) {
    mivora::test::SmallDisk& disk = smallDisk();
    if (!disk.available()) GTEST_SKIP() << disk.why();
    MivoraPathManager::setDocumentsDirectory((disk.folder() / "Documents").string());
    open(job({180, 240}, 60.0));
    const auto expectShown = [&] {
        const auto alerts = platform::ui::Alert::shownAlerts();
        ASSERT_EQ(alerts.size(), 1u) << "no alert when the segment failed";
        EXPECT_EQ(alerts[0]->title(), "打开相机失败");
        EXPECT_NE(alerts[0]->message().find("/video/"), std::string::npos) << alerts[0]->message();
        EXPECT_NE(alerts[0]->message().find(std::strerror(ENOSPC)), std::string::npos) << alerts[0]->message();
        ASSERT_TRUE(waitIdle());
        EXPECT_FALSE(screen->bottomView()->recording());
        EXPECT_EQ(barSegments(), 0);
        EXPECT_EQ(clips(), 0);
        EXPECT_TRUE(delegate->finished.empty());
        // No file is left that the project does not list (a temporary or a half segment).
        EXPECT_TRUE(ProjectClips(task()).empty());
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(task()) / "video"))
            left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
        alerts[0]->clickButton(0);
    };
    {
        SCOPED_TRACE("mid-run");
        ASSERT_TRUE(disk.fill());
        ASSERT_TRUE(disk.leave(4096));
        tapRecord();
        // The camera runs on until the segment fails (within a few of its seconds).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (platform::ui::Alert::shownAlerts().empty() && std::chrono::steady_clock::now() < deadline)
            step(1.0 / 30);
        ASSERT_NO_FATAL_FAILURE(expectShown());
    }
    {
        SCOPED_TRACE("at the stop");
        disk.empty();
        tapRecord();
        step(0.3);
        ASSERT_TRUE(disk.fill());
        tapRecord();
        ASSERT_TRUE(runUntil([] { return !platform::ui::Alert::shownAlerts().empty(); }));
        ASSERT_NO_FATAL_FAILURE(expectShown());
    }
    disk.empty();
    ASSERT_NO_FATAL_FAILURE(tapSegment(0.6));
    EXPECT_EQ(clips(), 1);
    EXPECT_EQ(barSegments(), 1);
    EXPECT_TRUE(platform::ui::Alert::shownAlerts().empty());
}

// An audio error raised on another thread reaches the screen on the main thread only (the view
// layer aborts on any other) and deletes no clip.
TEST_F(RecordScreen, AnAudioErrorFromAnotherThreadKeepsTheClips) {
    open(job());
    ASSERT_NO_FATAL_FAILURE(tapSegment(1.0));
    auto events = in().panelEvents.lock();
    ASSERT_TRUE(events);
    std::thread([events] { events->panelOnError(-3); }).join();
    runUntil([] { return false; }, std::chrono::seconds(0));
    settle();
    settle();
    EXPECT_EQ(clips(), 1);
    EXPECT_EQ(barSegments(), 1);
    EXPECT_NEAR(screen->bottomView()->progressView()->progress(), screen->clipManager()->duration(), 1e-9);
}

// Leaving the foreground while recording: the segment becomes a clip, the recorder returns to
// idle, and back in the foreground the bars match the clips and the next touch records.
TEST_F(RecordScreen, LeavingTheForegroundKeepsTheSegment) {
    open(job());
    tapRecord();
    step(1.0);
    ASSERT_TRUE(screen->recorder()->isRecording());
    auto& centre = platform::ui::NotificationCenter::defaultCenter();
    centre.post(platform::ui::kWillResignActive);
    EXPECT_TRUE(screen->isSuspended());
    ASSERT_TRUE(waitIdle());
    centre.post(platform::ui::kDidBecomeActive);
    settle();
    EXPECT_EQ(screen->recorder()->recordingStatus(), 0);
    EXPECT_FALSE(screen->bottomView()->recording());
    EXPECT_EQ(clips(), 1);
    EXPECT_EQ(barSegments(), 1);

    step(0.2);
    ASSERT_NO_FATAL_FAILURE(tapSegment(1.0));
    EXPECT_EQ(clips(), 2);
    EXPECT_EQ(barSegments(), 2);
    ASSERT_TRUE(finish());
    const auto stored = ProjectClips(task());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_NEAR(mivora::test::probe(delegate->finished[0]).format.duration.value_or(0),
                stored[0].duration + stored[1].duration, 0.1);
}

// A tap on record while the last segment still completes (its completion held, as slow storage
// holds it): the recorder starts nothing yet, and the press is kept, the bar and the top bar
// showing it; once the last segment has become a clip, the next one records, its own clip. A
// press held and let go before then (mode 0, held over a second) records nothing and leaves the
// bar as the clips are; the next tap records.
TEST_F(RecordScreen, AStartWhileStoppingRecordsOnceTheStopHasCompleted) {
    enum Press { kTap, kLetGoBefore };
    for (const Press press : {kTap, kLetGoBefore}) {
        SCOPED_TRACE(press == kTap ? "tap" : "held and let go before the stop completed");
        open(job());
        auto media = mediaRecorder();
        const auto original = media->delegate();
        auto held = std::make_shared<HeldCompletion>(original.lock());
        media->setDelegate(held);
        tapRecord();
        step(1.0);
        tapRecord();  // stops; the completion is held
        ASSERT_TRUE(runUntil([&] { return held->holding(); }));
        ASSERT_EQ(screen->recorder()->recordingStatus(), 2);
        if (press == kTap) {
            tapRecord();
            settle();
            EXPECT_TRUE(screen->bottomView()->recording()) << "the press was dropped";
            EXPECT_EQ(barSegments(), 2);
        } else {
            hold(1.5);
            EXPECT_FALSE(screen->bottomView()->recording());
            EXPECT_EQ(barSegments(), 1);
        }
        EXPECT_EQ(screen->recorder()->recordingStatus(), 2);
        held->release();
        media->setDelegate(original);
        if (press == kTap) {
            ASSERT_TRUE(runUntil([&] { return screen->recorder()->isRecording(); }));
            step(1.0);
            tapRecord();
            ASSERT_TRUE(waitIdle());
            settle();
            EXPECT_EQ(clips(), 2);
            EXPECT_EQ(barSegments(), 2);
            EXPECT_FALSE(screen->bottomView()->recording());
            const auto stored = ProjectClips(task());
            ASSERT_EQ(stored.size(), 2u);
            EXPECT_GT(stored[1].duration, 0.5);
        } else {
            ASSERT_TRUE(waitIdle());
            settle();
            EXPECT_FALSE(screen->recorder()->isRecording());
            EXPECT_EQ(clips(), 1);
            EXPECT_EQ(barSegments(), 1);
            ASSERT_NO_FATAL_FAILURE(tapSegment(1.0));
            EXPECT_EQ(clips(), 2);
            EXPECT_EQ(barSegments(), 2);
        }
        EXPECT_TRUE(platform::ui::Alert::shownAlerts().empty());
        driver.reset();
        window.reset();
        nav.reset();
        screen.reset();
        platform::dispatch::drainMain();
    }
}

// A two-step delete while the last segment is still stopping removes that segment once it has
// become a clip, not the one before it.
TEST_F(RecordScreen, ADeleteWhileStoppingWaitsForTheClip) {
    open(job());
    ASSERT_NO_FATAL_FAILURE(tapSegment(1.0));
    auto media = mediaRecorder();
    const auto original = media->delegate();
    auto held = std::make_shared<HeldCompletion>(original.lock());
    media->setDelegate(held);
    tapRecord();
    step(0.5);
    tapRecord();
    ASSERT_TRUE(runUntil([&] { return held->holding(); }));
    const std::string first = screen->clipManager()->videoAbsolutePaths().at(0);
    const auto& del = *screen->bottomView()->deleteButton();
    for (int i = 0; i < 2; ++i) screen->bottomView()->deleteButton()->sendActions(platform::ui::kTouchUpInside);
    EXPECT_FALSE(del.isSelected());
    EXPECT_EQ(barSegments(), 1);
    EXPECT_EQ(clips(), 1);  // not yet: the stopping segment has no clip to delete
    held->release();
    ASSERT_TRUE(waitIdle());
    settle();
    media->setDelegate(original);
    EXPECT_EQ(clips(), 1);
    EXPECT_EQ(barSegments(), 1);
    EXPECT_EQ(screen->clipManager()->videoAbsolutePaths().at(0), first);
}

/// The output file's identity and last change: a file written again differs in one of them.
struct Written {
    ino_t inode = 0;
    int64_t changedNs = 0;
    bool operator==(const Written&) const = default;
};
Written WrittenOf(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Finish pressed after two segments, then, as a person's fingers do, finish again 50 ms later or
// the (already selected) delete 5 ms later, on the screen's clock. The screen shows the progress
// HUD from the finish's tap, takes no touch until it has reported, and reports once: one output,
// written once, holding both segments (decoded), both clips kept. A finish tapped again for the
// same clips after the report makes nothing.
TEST_F(RecordScreen, TouchesWhileFinishingChangeNothing) {
    enum Second { kFinishAgain, kDeleteConfirmed };
    for (const Second second : {kFinishAgain, kDeleteConfirmed}) {
        SCOPED_TRACE(second == kFinishAgain ? "finish again after 50 ms" : "delete after 5 ms");
        auto j = job();
        open(j);
        ASSERT_NO_FATAL_FAILURE(tapSegment(0.6));
        ASSERT_NO_FATAL_FAILURE(tapSegment(0.6));
        ASSERT_EQ(clips(), 2);
        const double total = screen->clipManager()->duration();
        const auto& bar = *screen->bottomView();
        if (second == kDeleteConfirmed) {
            tapButton(*bar.deleteButton());  // the first step: the last segment is marked
            ASSERT_TRUE(bar.deleteButton()->isSelected());
        }

        tapButton(*bar.finishButton());
        EXPECT_TRUE(hudShown());
        EXPECT_FALSE(bar.isUserInteractionEnabled());
        after(second == kFinishAgain ? 0.05 : 0.005);
        tapButton(second == kFinishAgain ? *bar.finishButton() : *bar.deleteButton());
        ASSERT_TRUE(runUntil([&] { return !delegate->finished.empty(); }));
        ASSERT_TRUE(finishSettled());
        ASSERT_EQ(delegate->finished.size(), 1u);
        EXPECT_EQ(delegate->finished[0], j->outputPath());
        EXPECT_FALSE(hudShown());
        EXPECT_TRUE(bar.isUserInteractionEnabled());
        EXPECT_TRUE(platform::ui::Alert::shownAlerts().empty());
        EXPECT_EQ(clips(), 2);
        EXPECT_EQ(barSegments(), 2);
        const auto written = WrittenOf(j->outputPath());
        ASSERT_NE(written.inode, 0u);
        const auto decoded = mivora::test::probe(j->outputPath(), {.countFrames = true});
        ASSERT_TRUE(decoded.video() && decoded.audio());
        EXPECT_NEAR(decoded.format.duration.value_or(0), total, 0.1);
        EXPECT_NEAR(double(decoded.video()->nbReadFrames) / 25, total, 0.1);

        tapButton(*bar.finishButton());
        EXPECT_FALSE(screen->isFinishing());
        ASSERT_TRUE(finishSettled());
        EXPECT_EQ(delegate->finished.size(), 1u);
        EXPECT_EQ(WrittenOf(j->outputPath()), written);

        delegate->finished.clear();
        driver.reset();
        window.reset();
        nav.reset();
        screen.reset();
        platform::dispatch::drainMain();
    }
}

// A finish while the last segment still stops (its completion held, as slow storage holds it):
// the finish waits for that segment, and meanwhile the screen shows the HUD and takes no touch,
// neither finish 50 ms later, nor delete (both steps), nor record. Once the segment completes, one
// report: the output holds both segments, and both clips are kept.
TEST_F(RecordScreen, AFinishWaitingForTheLastSegmentTakesNoOtherTouch) {
    auto j = job();
    open(j);
    ASSERT_NO_FATAL_FAILURE(tapSegment(0.6));
    auto media = mediaRecorder();
    const auto original = media->delegate();
    auto held = std::make_shared<HeldCompletion>(original.lock());
    media->setDelegate(held);
    tapRecord();
    step(0.6);
    tapRecord();
    ASSERT_TRUE(runUntil([&] { return held->holding(); }));
    const auto& bar = *screen->bottomView();

    tapButton(*bar.finishButton());
    EXPECT_TRUE(screen->isFinishing());
    EXPECT_TRUE(hudShown());
    after(0.05);
    tapButton(*bar.finishButton());
    after(0.005);
    tapButton(*bar.deleteButton());
    after(0.05);
    tapButton(*bar.deleteButton());
    tapRecord();
    settle();
    EXPECT_TRUE(screen->isFinishing());
    EXPECT_TRUE(hudShown());
    EXPECT_FALSE(bar.deleteButton()->isSelected());
    EXPECT_FALSE(bar.recording());
    EXPECT_EQ(barSegments(), 2);
    EXPECT_EQ(screen->recorder()->recordingStatus(), 2);
    EXPECT_TRUE(delegate->finished.empty());

    held->release();
    media->setDelegate(original);
    ASSERT_TRUE(runUntil([&] { return !delegate->finished.empty(); }));
    ASSERT_TRUE(finishSettled());
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_FALSE(hudShown());
    EXPECT_EQ(clips(), 2);
    EXPECT_EQ(barSegments(), 2);
    EXPECT_TRUE(platform::ui::Alert::shownAlerts().empty());
    const auto decoded = mivora::test::probe(j->outputPath());
    EXPECT_NEAR(decoded.format.duration.value_or(0), screen->clipManager()->duration(), 0.1);
    EXPECT_GT(screen->clipManager()->duration(), 1.0);
}

/// The recording task a child holds: "<task>".
constexpr const char* kHolderEnv = "MIVORA_RECORD_TASK_HOLDER";

// Another instance of the application recording into the same task: it saved one clip there and
// holds the task until it is killed. Says "holding <clip>".
TEST(RecordTaskHolder, DISABLED_SavesAClipAndHoldsTheTask) {
    const char* task = std::getenv(kHolderEnv);
    ASSERT_TRUE(task) << "a child of RecordScreen.*: the parent names the task in " << kHolderEnv;
    auto store = MivoraProjectClient::create(task);
    const std::string clip = store->clipPath();
    mivora::test::writeText(clip, "theirs");
    store->appendVideoWithPath(clip, {720, 1280}, 1.0, 0);
    ASSERT_TRUE(store->syncToDisk()) << store->writeFailure();
    mivora::test::childLine("holding " + clip);
    for (;;) ::pause();
}

// The screen opened while another process holds its task: that process's project and clip stay
// as they were, and each press of record says why nothing is recorded, naming the process; no
// segment, no file. Once that process is killed, the next screen takes the task and records.
TEST_F(RecordScreen, ATaskAnotherProcessHoldsIsLeftWholeAndEachPressSaysWhy) {
    const std::filesystem::path dir = task();
    mivora::test::SelfChild holder;
    mivora::test::SelfChildOptions o;
    o.test = "RecordTaskHolder.DISABLED_SavesAClipAndHoldsTheTask";
    o.set = {std::string(kHolderEnv) + "=" + dir.string()};
    o.output = docs.path() / "holder.log";
    ASSERT_TRUE(holder.start(o)) << holder.why();
    const std::string line = holder.nextLine();
    ASSERT_EQ(line.rfind("holding ", 0), 0u) << holder.output();
    const std::string theirs = line.substr(8);
    const std::string json = mivora::test::readText(dir / "project.json");
    const auto listing = [&] {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) out.insert(e.path().string());
        return out;
    };
    const std::set<std::string> before = listing();

    open(job());
    EXPECT_EQ(listing(), before) << "the screen discarded the other process's task";
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        tapRecord();
        step(0.3);
        settle();
        const auto alerts = platform::ui::Alert::shownAlerts();
        ASSERT_EQ(alerts.size(), 1u) << "a press that records nothing, and nothing said";
        EXPECT_NE(alerts[0]->message().find("held for writing by process " + std::to_string(holder.pid())),
                  std::string::npos)
            << alerts[0]->message();
        alerts[0]->clickButton(0);
        EXPECT_FALSE(screen->bottomView()->recording());
        EXPECT_EQ(barSegments(), 0);
        EXPECT_EQ(clips(), 0);
    }
    EXPECT_EQ(listing(), before) << "the other process's task was changed";
    EXPECT_EQ(mivora::test::readText(dir / "project.json"), json);
    EXPECT_EQ(mivora::test::readText(theirs), "theirs");

    holder.kill();
    EXPECT_TRUE(WIFSIGNALED(holder.wait()));
    driver.reset();
    window.reset();
    nav.reset();
    screen.reset();
    platform::dispatch::drainMain();
    open(job());
    ASSERT_NO_FATAL_FAILURE(tapSegment(0.6));
    EXPECT_EQ(clips(), 1);
    EXPECT_EQ(ProjectClips(dir.string()).size(), 1u);
    EXPECT_TRUE(platform::ui::Alert::shownAlerts().empty());
}

// Skipping the finishing step reports the output path at once and lets the recorder go.
TEST_F(RecordScreen, SkippingTheFinishReportsAtOnce) {
    auto j = job();
    load(j);
    screen->setIsSkipEditVC(true);
    show();
    ASSERT_NO_FATAL_FAILURE(tapSegment(1.0));
    screen->bottomViewFinishVideo();
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_EQ(delegate->finished[0], j->outputPath());
    EXPECT_LT(screen->recorder()->startRecording(), 0);  // destroyed
}

// Notifications while another screen is on top change nothing.
TEST_F(RecordScreen, NotificationsWhileNotOnTopChangeNothing) {
    open(job());
    ASSERT_NO_FATAL_FAILURE(tapSegment(1.0));
    nav->pushViewController(std::make_shared<platform::ui::ViewController>(), false);
    settle();
    EXPECT_FALSE(screen->isOnTop());
    EXPECT_FALSE(camera()->captureSession()->isRunning());
    auto& centre = platform::ui::NotificationCenter::defaultCenter();
    centre.post(platform::ui::kWillResignActive);
    centre.post(platform::ui::kDidBecomeActive);
    settle();
    EXPECT_FALSE(screen->isSuspended());
    EXPECT_FALSE(camera()->captureSession()->isRunning());
    EXPECT_EQ(clips(), 1);
    EXPECT_EQ(barSegments(), 1);
}

// The screen going away while recording or while finishing: the recorder is destroyed once, the
// segment completes into a clip, nothing reaches the freed screen, nothing hangs.
TEST_F(RecordScreen, TheScreenGoingAwayMidWorkIsSafe) {
    for (const bool finishing : {false, true}) {
        SCOPED_TRACE(finishing ? "finishing" : "recording");
        auto j = job();
        open(j);
        tapRecord();
        step(1.0);
        if (finishing) screen->bottomViewFinishVideo();
        std::weak_ptr<MivoraRecordViewController> weak = screen;
        driver.reset();
        window.reset();
        nav.reset();
        screen.reset();
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(ProjectClips(task()).size(), 1u);
        if (finishing) {
            // The finish still writes its file, and reports nothing.
            ASSERT_TRUE(runUntil([&] { return fs::exists(j->outputPath()) && fs::file_size(j->outputPath()) > 0; }));
        }
        runUntil([] { return false; }, std::chrono::seconds(0));
        EXPECT_TRUE(delegate->finished.empty());
    }
}

}  // namespace
