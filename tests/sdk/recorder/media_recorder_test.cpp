// The media recorder over the native recorder: segment files checked by ffprobe and ffmpeg's own
// decoding, the time conversion, mute across segments, bad input and releases at any moment.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "RecorderFixture.h"
#include "sdk/record/MivoraRecordSupport.h"
#include "support/FfmpegDecode.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

using namespace mivora::test;

namespace {

constexpr int32_t kCannotCreate = 0x40003035;
constexpr int32_t kEncoderRefused = 0x40003036;
constexpr int32_t kRunUnderWay = 0x40003088;

MivoraTime Ns(int64_t ns) { return MivoraTime::Make(ns, 1000000000); }

/// A recorder fed by a panel with the microphone stream: the way the camera records.
struct Rig {
    explicit Rig(MivoraSize size = {kWidth, kHeight}) : recorder(MivoraMediaRecorder::create(size, events)) {
        panel->setRecordTarget(recorder);
    }
    /// One segment of `seconds` with a `hz` tone (0: none) into `path`.
    void segment(const std::filesystem::path& path, double seconds, double hz) {
        recorder->setInputPath(path.string());
        const int before = events->stops();
        ASSERT_EQ(recorder->startRecording(), 0);
        FeedSegment(*recorder, *events, panel.get(), seconds, hz, QuarterRedPicture());
        recorder->finishRecording();
        ASSERT_TRUE(events->waitStops(before + 1));
        EXPECT_TRUE(events->errors().empty());
    }
    std::shared_ptr<RecorderEvents> events = std::make_shared<RecorderEvents>();
    std::shared_ptr<MivoraAudioPanel> panel = MivoraAudioPanel::create();
    std::shared_ptr<MivoraMediaRecorder> recorder;
};

/// The middle of a decoded sound, away from the encoder's priming and end.
std::pair<size_t, size_t> Middle(const std::vector<int16_t>& s) { return {s.size() / 4, s.size() * 3 / 4}; }

uint32_t RgbAt(const std::string& rgb, int width, int x, int y) {
    const size_t at = (static_cast<size_t>(y) * width + x) * 3;
    return static_cast<uint32_t>(static_cast<uint8_t>(rgb[at])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(rgb[at + 1])) << 8 | static_cast<uint8_t>(rgb[at + 2]);
}

bool Near(uint32_t rgb, uint32_t want) {
    for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>((rgb >> shift) & 255) - static_cast<int>((want >> shift) & 255)) > 40) return false;
    return true;
}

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

// Pictures stamped 0, 40 and 80 ms in nanoseconds carry those times into the file.
TEST(MediaRecorderTime, PicturesKeepTheirTimes) {
    TempDir dir;
    Rig rig;
    ASSERT_EQ(rig.panel->prepare(), 0);
    rig.panel->play();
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
    for (const auto& p : result.packetsOf(result.video()->index)) times.push_back(p.ptsTime.value_or(-1));
    std::sort(times.begin(), times.end());
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times[0], 0.00, 0.001);
    EXPECT_NEAR(times[1], 0.04, 0.001);
    EXPECT_NEAR(times[2], 0.08, 0.001);
}

// A 2 s segment of pictures and a 440 Hz microphone: both streams, their lengths, an upright
// picture, the tone, the durations reported and one stop; the rotation lands in the file.
TEST(MediaRecorderSegment, RecordsUprightPicturesAndTheMicrophone) {
    for (int rotate : {0, 90}) {
        SCOPED_TRACE(rotate);
        TempDir dir;
        Rig rig;
        rig.recorder->setRotate(rotate);
        ASSERT_EQ(rig.panel->prepare(), 0);
        rig.panel->play();
        const auto path = dir / "segment.mp4";
        ASSERT_NO_FATAL_FAILURE(rig.segment(path, 2.0, 440));
        rig.recorder->destroyRecord();
        EXPECT_EQ(rig.events->stops(), 1);
        const auto durations = rig.events->durations();
        ASSERT_FALSE(durations.empty());
        EXPECT_LT(durations.front(), 500000);
        EXPECT_NEAR(static_cast<double>(*std::max_element(durations.begin(), durations.end())), 2000000, 100000);

        const auto result = probe(path);
        ASSERT_NE(result.video(), nullptr);
        ASSERT_NE(result.audio(), nullptr);
        EXPECT_EQ(result.video()->codecName, "h264");
        EXPECT_EQ(result.video()->width, kWidth);
        EXPECT_EQ(result.video()->height, kHeight);
        EXPECT_EQ(result.audio()->codecName, "aac");
        EXPECT_NEAR(result.video()->duration.value_or(0), 2.0, 0.1);
        EXPECT_NEAR(result.audio()->duration.value_or(0), 2.0, 0.1);
        EXPECT_EQ(result.video()->rotation, rotate);
        if (rotate != 0) continue;

        const std::string rgb = ffmpegPicture(path, 10, "rgb24");
        ASSERT_EQ(rgb.size(), static_cast<size_t>(kWidth) * kHeight * 3);
        EXPECT_TRUE(Near(RgbAt(rgb, kWidth, 20, 20), 0xff0000)) << std::hex << RgbAt(rgb, kWidth, 20, 20);
        EXPECT_TRUE(Near(RgbAt(rgb, kWidth, kWidth - 20, 20), 0x0000ff));
        EXPECT_TRUE(Near(RgbAt(rgb, kWidth, 20, kHeight - 20), 0x0000ff));
        const auto sound = ffmpegSoundMono16(path);
        const auto [begin, end] = Middle(sound);
        EXPECT_NEAR(ZeroCrossingHz(sound, begin, end), 440.0, 2.0);
    }
}

// Mute applies to the segments started while it is set: silent, tone, silent.
TEST(MediaRecorderSegment, MuteHoldsPerSegment) {
    TempDir dir;
    Rig rig;
    ASSERT_EQ(rig.panel->prepare(), 0);
    rig.panel->play();
    const bool mutes[] = {true, false, true};
    for (int i = 0; i < 3; ++i) {
        rig.recorder->setMute(mutes[i]);
        ASSERT_NO_FATAL_FAILURE(rig.segment(dir / ("part" + std::to_string(i) + ".mp4"), 1.0, 440));
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto sound = ffmpegSoundMono16(dir / ("part" + std::to_string(i) + ".mp4"));
        ASSERT_GT(sound.size(), 8192u);
        const auto [begin, end] = Middle(sound);
        if (mutes[i]) {
            EXPECT_LT(Rms(sound, 0, sound.size()), 20.0);
        } else {
            EXPECT_GT(Rms(sound, begin, end), 2000.0);
            EXPECT_NEAR(ZeroCrossingHz(sound, begin, end), 440.0, 2.0);
        }
    }
}

// A start that cannot open its file gives the native code and leaves no file; a second start
// while a segment runs is refused.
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
