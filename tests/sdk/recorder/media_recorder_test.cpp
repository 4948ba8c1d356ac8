// The media recorder over the native recorder with CPU-made pictures: the time conversion, the
// pictures' times in the file, bad input and ending calls in any order. Segments through the
// camera and the render thread are in sdk/record/segment.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "RecorderFixture.h"
#include "sdk/record/MivoraRecordSupport.h"
#include "support/MediaProbe.h"
#include "support/RecorderExitHold.h"
#include "support/TempDir.h"

using namespace mivora::test;

namespace {

constexpr int32_t kCannotCreate = 0x40003035;
constexpr int32_t kEncoderRefused = 0x40003036;
constexpr int32_t kRunUnderWay = 0x40003088;

MivoraTime Ns(int64_t ns) { return MivoraTime::Make(ns, 1000000000); }

/// The names in `dir`.
std::set<std::string> Names(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

int64_t Pictures(const std::filesystem::path& file) {
    ProbeOptions options;
    options.countFrames = true;
    const auto result = probe(file, options);
    return result.video() ? result.video()->nbReadFrames : -1;
}

/// A recorder fed by a panel with the microphone stream: the way the camera records.
struct Rig {
    explicit Rig(MivoraSize size = {kWidth, kHeight}) : recorder(MivoraMediaRecorder::create(size, events)) {
        panel->setRecordTarget(recorder);
    }
    std::shared_ptr<RecorderEvents> events = std::make_shared<RecorderEvents>();
    std::shared_ptr<MivoraAudioPanel> panel = MivoraAudioPanel::create();
    std::shared_ptr<MivoraMediaRecorder> recorder;
};

}  // namespace

// Capture times are nanoseconds: value / 1000, truncated toward zero, whatever the timescale says.
TEST(MediaRecorderTime, MicrosecondsAreNanosecondsTruncatedTowardZero) {
    struct Case {
        int64_t value;
        int32_t timescale;
        int64_t us;
    } cases[] = {{1999999, 1000000000, 1999}, {-1500, 1000000000, -1}, {2000000000, 1000000000, 2000000},
                 {2000000000, 600, 2000000}, {0, 1000000000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(mivora::record::MicrosecondsOf(MivoraTime::Make(c.value, c.timescale)), c.us);
    }
}

// Pictures stamped 0, 40 and 80 ms in nanoseconds carry those times into the file, and the
// key-picture interval set on the recorder reaches the encoder (every second picture a key).
TEST(MediaRecorderTime, PicturesKeepTheirTimes) {
    TempDir dir;
    Rig rig;
    ASSERT_EQ(rig.panel->prepare(), 0);
    rig.panel->play();
    rig.recorder->setGOP(2);
    rig.recorder->setInputPath((dir / "times.mp4").string());
    ASSERT_EQ(rig.recorder->startRecording(), 0);
    const auto picture = QuarterRedPicture();
    for (int64_t ms : {0, 40, 80}) rig.recorder->appendVideoPixelBuffer(picture, Ns(ms * 1000000));
    rig.recorder->finishRecording();
    ASSERT_TRUE(rig.events->waitStops(1));
    ProbeOptions options;
    options.packets = true;
    const auto result = probe(dir / "times.mp4", options);
    ASSERT_NE(result.video(), nullptr);
    std::vector<double> times;
    std::vector<bool> keys;
    for (const auto& p : result.packetsOf(result.video()->index)) {
        times.push_back(p.ptsTime.value_or(-1));
        keys.push_back(p.key);
    }
    EXPECT_EQ(keys, (std::vector<bool>{true, false, true}));
    std::sort(times.begin(), times.end());
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times[0], 0.00, 0.001);
    EXPECT_NEAR(times[1], 0.04, 0.001);
    EXPECT_NEAR(times[2], 0.08, 0.001);
}

// A start that cannot open its file gives the native code and leaves no file, nor anything that
// keeps the recorder from starting once path and size are right; a second start while a segment
// runs is refused.
TEST(MediaRecorderBadInput, StartErrorsLeaveNothingBehind) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
        MivoraSize size;
        int32_t code;
    } cases[] = {
        {"no path", "", {kWidth, kHeight}, kCannotCreate},
        {"unwritable", (dir / "missing" / "x.mp4").string(), {kWidth, kHeight}, kCannotCreate},
        {"odd size", (dir / "odd.mp4").string(), {361, 640}, kEncoderRefused},
        {"zero size", (dir / "zero.mp4").string(), {0, 0}, kEncoderRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto events = std::make_shared<RecorderEvents>();
        auto recorder = MivoraMediaRecorder::create(c.size, events);
        recorder->setInputPath(c.path);
        EXPECT_EQ(recorder->startRecording(), c.code);
        if (!c.path.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.path));
        }
        EXPECT_EQ(events->events(), 0);
        recorder->setSize({kWidth, kHeight});
        recorder->setMute(true);
        recorder->setInputPath((dir / "after.mp4").string());
        EXPECT_EQ(recorder->startRecording(), 0);
        recorder->cancelRecording();
        EXPECT_TRUE(events->waitStops(1));
    }
    Rig rig;
    ASSERT_EQ(rig.panel->prepare(), 0);
    rig.recorder->setInputPath((dir / "twice.mp4").string());
    ASSERT_EQ(rig.recorder->startRecording(), 0);
    EXPECT_EQ(rig.recorder->startRecording(), kRunUnderWay);
    rig.recorder->cancelRecording();
    EXPECT_TRUE(rig.events->waitStops(1));
}

// Pictures the recorder cannot take are skipped: only the good ones reach the file.
TEST(MediaRecorderBadInput, RefusedAppendsWriteNothing) {
    TempDir dir;
    auto events = std::make_shared<RecorderEvents>();
    auto recorder = MivoraMediaRecorder::create({kWidth, kHeight}, events);
    const auto good = QuarterRedPicture();
    recorder->appendVideoPixelBuffer(good, Ns(0));  // before start
    recorder->appendAudioSampleBuffer(PcmBuffer(Tone(440, 1024), 0), Ns(0));
    recorder->setMute(true);
    recorder->setInputPath((dir / "refused.mp4").string());
    ASSERT_EQ(recorder->startRecording(), 0);
    recorder->appendVideoPixelBuffer(nullptr, Ns(0));
    recorder->appendVideoPixelBuffer(QuarterRedPicture(kWidth / 2, kHeight / 2), Ns(0));
    recorder->appendVideoPixelBuffer(QuarterRedPicture(kWidth, kHeight / 2), Ns(0));
    recorder->appendVideoPixelBuffer(QuarterRedPicture(kWidth, kHeight, platform::media::kPixelFormatI420), Ns(0));
    recorder->appendVideoPixelBuffer(good, Ns(-1500));
    recorder->appendAudioSampleBuffer(nullptr, Ns(0));
    for (int i = 0; i < 5; ++i) recorder->appendVideoPixelBuffer(good, Ns(i * 40000000));
    recorder->finishRecording();
    recorder->appendVideoPixelBuffer(good, Ns(400000000));  // after finish
    ASSERT_TRUE(events->waitStops(1));
    recorder->appendVideoPixelBuffer(good, Ns(440000000));
    ProbeOptions options;
    options.countFrames = true;
    const auto result = probe(dir / "refused.mp4", options);
    ASSERT_NE(result.video(), nullptr);
    EXPECT_EQ(result.video()->nbReadFrames, 5);
}

// Finish, cancel and destroyRecord in any order, or twice, end without a crash or a wait; a
// delegate that implements nothing hears nothing and nothing fails.
TEST(MediaRecorderBadInput, EndingCallsInAnyOrder) {
    enum Call { kFinish, kCancel, kDestroy };
    const std::vector<std::vector<Call>> orders = {
        {kFinish, kFinish}, {kCancel, kCancel}, {kFinish, kCancel, kDestroy}, {kCancel, kFinish},
        {kDestroy, kFinish, kCancel, kDestroy}, {kDestroy}, {},
    };
    TempDir dir;
    const auto silentDelegate = std::make_shared<MivoraMediaRecorderDelegate>();
    for (size_t i = 0; i < orders.size(); ++i) {
        SCOPED_TRACE(i);
        auto recorder = MivoraMediaRecorder::create({kWidth, kHeight}, silentDelegate);
        recorder->setMute(true);
        recorder->setInputPath((dir / ("order" + std::to_string(i) + ".mp4")).string());
        ASSERT_EQ(recorder->startRecording(), 0);
        recorder->appendVideoPixelBuffer(QuarterRedPicture(), Ns(0));
        for (Call c : orders[i]) {
            if (c == kFinish) recorder->finishRecording();
            if (c == kCancel) recorder->cancelRecording();
            if (c == kDestroy) recorder->destroyRecord();
        }
        if (std::find(orders[i].begin(), orders[i].end(), kDestroy) != orders[i].end()) {
            EXPECT_EQ(recorder->handle(), 0);
            EXPECT_EQ(recorder->startRecording(), -1);
        }
    }  // released with or without destroyRecord, mid-run or not
}

// A start made while the last segment ends, in the moment its encoder has ended and its end has
// not reached the recorder yet (held there): refused with 0x40003088 before anything is made. The
// ending segment's temporary is not removed, the new file is not begun, and once the end goes on
// the segment takes its own name whole; a start after its event records a file of its own, which
// the earlier end leaves alone.
TEST(MediaRecorderStartDuringStop, LeavesTheEndingSegmentsFilesAlone) {
    TempDir dir;
    auto events = std::make_shared<RecorderEvents>();
    auto recorder = MivoraMediaRecorder::create({kWidth, kHeight}, events);
    recorder->setMute(true);
    const auto first = dir / "first.mp4", second = dir / "second.mp4";
    recorder->setInputPath(first.string());
    ASSERT_EQ(recorder->startRecording(), 0);
    FeedPictures(*recorder, *events, 0.4, QuarterRedPicture());
    {
        RecorderExitHold hold;
        recorder->finishRecording();
        ASSERT_TRUE(hold.reached());
        const auto during = Names(dir.path());
        ASSERT_EQ(during.size(), 1u);  // the segment's temporary, not yet its name
        EXPECT_EQ(during.begin()->rfind(".mivora.first.part-", 0), 0u) << *during.begin();
        recorder->setInputPath(second.string());
        const auto started = hold.callWhileHeld([&] { return recorder->startRecording(); });
        ASSERT_TRUE(started) << "the start waited for the held end";
        EXPECT_EQ(*started, kRunUnderWay);
        EXPECT_EQ(Names(dir.path()), during);
        EXPECT_EQ(events->stops(), 0);
    }
    ASSERT_TRUE(events->waitStops(1));
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"first.mp4"}));
    EXPECT_EQ(Pictures(first), 10);

    ASSERT_EQ(recorder->startRecording(), 0);
    FeedPictures(*recorder, *events, 0.2, QuarterRedPicture());
    recorder->finishRecording();
    ASSERT_TRUE(events->waitStops(2));
    EXPECT_EQ(events->errors(), std::vector<int32_t>{});
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"first.mp4", "second.mp4"}));
    EXPECT_EQ(Pictures(first), 10);
    EXPECT_EQ(Pictures(second), 5);
}
