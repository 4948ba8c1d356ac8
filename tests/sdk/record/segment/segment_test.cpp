// Segments recorded the way the camera recorder records them: the synthetic camera on the manual
// clock, rendered at 360 x 640 on the render thread, into the media recorder with the audio
// panel's mix as its sound. Files are read back with ffprobe and decoded with ffmpeg. Under
// ThreadSanitizer the segments are half as long and the pictures a quarter the size.
#include <gtest/gtest.h>

#include <mivora/MivoraClipManager.h>
#include <mivora/MivoraProjectClient.h>
#include <mivora/MivoraVideoStitch.h>
#include <mivora/native/error_log.h>

#include <filesystem>
#include <string>

#include "CameraRoad.h"
#include "support/AudioCheck.h"
#include "support/EventLog.h"
#include "support/FfmpegDecode.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

namespace {
namespace segment_tests {

using namespace mivora::test;
namespace fs = std::filesystem;

constexpr int64_t kSecondNs = 1'000'000'000;
/// A long segment and a short one, in seconds of clock.
constexpr double kLong = LightUnderTsan(2.0, 1.0);
constexpr double kShort = LightUnderTsan(1.0, 0.5);
constexpr uint32_t kEngineAlreadyInitialised = 0x40003076;

/// Records every native error code reported while installed.
class ReportedCodes : public WkLoggerCallback {
public:
    void notify(int32_t code, std::string) override { codes_.push(code); }
    bool has(uint32_t code) const {
        for (int32_t c : codes_.snapshot())
            if (static_cast<uint32_t>(c) == code) return true;
        return false;
    }

private:
    EventLog<int32_t> codes_;
};

/// The segment's decoded sound, once its sound track was found to last `seconds`.
std::vector<int16_t> SoundOf(const fs::path& path, double seconds) {
    const auto result = probe(path);
    EXPECT_NE(result.audio(), nullptr);
    if (result.audio()) {
        EXPECT_NEAR(result.audio()->duration.value_or(0), seconds, 0.1);
    }
    return ffmpegSoundMono16(path);
}

/// The middle half of a decoded sound, away from the encoder's priming and end.
std::pair<size_t, size_t> Middle(const std::vector<int16_t>& s) { return {s.size() / 4, s.size() * 3 / 4}; }

std::array<int, 3> RgbAt(const std::string& rgb, int x, int y) {
    const size_t at = (static_cast<size_t>(y) * kRoadWidth + x) * 3;
    return {static_cast<uint8_t>(rgb[at]), static_cast<uint8_t>(rgb[at + 1]), static_cast<uint8_t>(rgb[at + 2])};
}

bool Near(std::array<int, 3> got, std::array<int, 3> want) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > 40) return false;
    return true;
}

/// The colour of a quadrant of the decoded picture: one of two points a quarter of the quadrant's
/// width apart is clear of the camera's moving black bar.
bool QuadrantIs(const std::string& rgb, bool right, bool bottom, std::array<int, 3> want) {
    const int x0 = right ? kRoadWidth / 2 : 0, y = bottom ? 3 * kRoadHeight / 4 : kRoadHeight / 4;
    return Near(RgbAt(rgb, x0 + kRoadWidth / 8, y), want) || Near(RgbAt(rgb, x0 + 3 * kRoadWidth / 8, y), want);
}

class CameraRoadTest : public testing::Test {
protected:
    void SetUp() override {
        platform::capture::configure(platform::capture::CaptureSetup{});  // test pattern, 440 Hz
        clock_ = std::make_unique<platform::dispatch::ScopedManualClock>();
        road = CameraRoad::create(**clock_);
    }
    void TearDown() override {
        road.reset();
        clock_.reset();
        platform::capture::configure(platform::capture::CaptureSetup{});
    }

    /// One segment of `seconds` of clock into `path`.
    void record(const fs::path& path, double seconds) {
        ASSERT_EQ(road->startSegment(path.string()), 0);
        road->run(static_cast<int64_t>(seconds * kSecondNs));
        ASSERT_TRUE(road->stopAndFinish()) << "no stop for " << path;
        EXPECT_TRUE(road->events->errors().empty());
    }

    TempDir dir;  // the task directory
    std::unique_ptr<platform::dispatch::ScopedManualClock> clock_;
    std::shared_ptr<CameraRoad> road;
};

// prepare, play, start, 2 s of clock with the camera's 440 Hz tone, finish: durations rise to
// 2 s, one stop, H.264 of the road's size and AAC of 2 s each, an upright picture and the tone. A
// rotation of 90 lands in the file.
TEST_F(CameraRoadTest, SegmentRecordsUprightPicturesAndTheMicrophone) {
    ASSERT_EQ(road->panel->prepare(), 0);
    road->panel->play();
    road->startPreview();
    const auto path = dir / "segment.mp4";
    ASSERT_NO_FATAL_FAILURE(record(path, kLong));

    EXPECT_EQ(road->events->stops(), 1);
    const auto durations = road->events->durations();
    ASSERT_FALSE(durations.empty());
    EXPECT_LT(durations.front(), 500000);
    EXPECT_TRUE(std::is_sorted(durations.begin(), durations.end()));
    EXPECT_NEAR(static_cast<double>(durations.back()), kLong * 1e6, 100000);

    const auto result = probe(path);
    ASSERT_NE(result.video(), nullptr);
    ASSERT_NE(result.audio(), nullptr);
    EXPECT_EQ(result.video()->codecName, "h264");
    EXPECT_EQ(result.video()->width, kRoadWidth);
    EXPECT_EQ(result.video()->height, kRoadHeight);
    EXPECT_EQ(result.audio()->codecName, "aac");
    EXPECT_NEAR(result.video()->duration.value_or(0), kLong, 0.1);
    EXPECT_NEAR(result.audio()->duration.value_or(0), kLong, 0.1);
    EXPECT_EQ(result.video()->rotation, 0);

    const std::string rgb = ffmpegPicture(path, LightUnderTsan(25, 12), "rgb24");
    ASSERT_EQ(rgb.size(), static_cast<size_t>(kRoadWidth) * kRoadHeight * 3);
    EXPECT_TRUE(QuadrantIs(rgb, false, false, {255, 0, 0}));  // red top left
    EXPECT_TRUE(QuadrantIs(rgb, true, false, {0, 255, 0}));
    EXPECT_TRUE(QuadrantIs(rgb, false, true, {0, 0, 255}));
    EXPECT_TRUE(QuadrantIs(rgb, true, true, {255, 255, 255}));

    const auto sound = ffmpegSoundMono16(path);
    const auto [begin, end] = Middle(sound);
    EXPECT_NEAR(ZeroCrossingHz(sound, begin, end), 440.0, 2.0);

    road->recorder->setRotate(90);
    const auto turned = dir / "turned.mp4";
    ASSERT_NO_FATAL_FAILURE(record(turned, 0.5));
    const auto turnedResult = probe(turned);
    ASSERT_NE(turnedResult.video(), nullptr);
    EXPECT_NE(turnedResult.audio(), nullptr);
    EXPECT_EQ(turnedResult.video()->rotation, 90);
}

// mute YES, NO, YES over three segments: silent, the tone, silent.
TEST_F(CameraRoadTest, MuteHoldsPerSegment) {
    ASSERT_EQ(road->panel->prepare(), 0);
    road->panel->play();
    road->startPreview();
    const bool mutes[] = {true, false, true};
    for (int i = 0; i < 3; ++i) {
        road->recorder->setMute(mutes[i]);
        ASSERT_NO_FATAL_FAILURE(record(dir / ("part" + std::to_string(i) + ".mp4"), kShort));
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

// Music set before prepare is the first source: the segment carries the music (880 Hz) and not
// the camera's microphone (440 Hz).
TEST_F(CameraRoadTest, MusicBeforePrepareRecordsTheMusicAlone) {
    ASSERT_EQ(road->panel->setAudioWithPath(Music(4.0, 880).c_str(), 0, 10), 1);
    ASSERT_EQ(road->panel->prepare(), 0);
    EXPECT_EQ(road->panel->dataSourceId(), -1);
    road->panel->play();
    road->startPreview();
    const auto path = dir / "music.mp4";
    ASSERT_NO_FATAL_FAILURE(record(path, kLong));
    const auto sound = SoundOf(path, kLong);
    ASSERT_GT(sound.size(), static_cast<size_t>(kLong * 44100 / 2));
    const auto [begin, end] = Middle(sound);
    EXPECT_GT(ToneLevel(sound, begin, end, 880), 1000.0);
    EXPECT_LT(ToneLevel(sound, begin, end, 440), 100.0);
}

// Before prepare there is no microphone stream: pushed sound (880 Hz) is dropped, and a tempo or
// rate does nothing. A second prepare returns 0 without initialising the native panel again.
TEST_F(CameraRoadTest, NothingBeforePrepareAndPrepareOnce) {
    auto& panel = *road->panel;
    const auto early = Tone(880, 44100 / 2);
    panel.appendAudioData(PcmBuffer(early, 0), MivoraTime::Make(0, 1000000000));
    panel.setTempo(2.0);
    panel.setRate(2.0);
    auto codes = std::make_shared<ReportedCodes>();
    errorLoggerSetSink(ErrorCallbackHolder::Instance(), codes);
    ASSERT_EQ(panel.prepare(), 0);
    EXPECT_EQ(panel.dataSourceId(), 1);
    EXPECT_EQ(panel.prepare(), 0);
    errorLoggerSetSink(ErrorCallbackHolder::Instance(), nullptr);
    EXPECT_FALSE(codes->has(kEngineAlreadyInitialised));
    panel.play();
    road->startPreview();
    const auto path = dir / "mic.mp4";
    ASSERT_NO_FATAL_FAILURE(record(path, kShort));
    const auto sound = SoundOf(path, kShort);
    ASSERT_GT(sound.size(), static_cast<size_t>(kShort * 44100 / 2));
    const auto [begin, end] = Middle(sound);
    EXPECT_NEAR(ZeroCrossingHz(sound, begin, end), 440.0, 2.0);  // neither tempo nor rate applied
    EXPECT_LT(ToneLevel(sound, 0, sound.size(), 880), 100.0);
}

// Two recorded 2 s segments become the project's clips (as the recorder registers them, with
// their recorded durations) and stitch into one file of both lengths with both streams.
TEST_F(CameraRoadTest, RecordedSegmentsBecomeClipsAndStitch) {
    auto project = MivoraProjectClient::create(dir.path().string());
    auto clips = MivoraClipManager::create();
    clips->setProjClient(project);
    ASSERT_EQ(road->panel->prepare(), 0);
    road->panel->play();
    road->startPreview();
    for (int i = 0; i < 2; ++i) {
        const std::string path = project->clipPath();
        ASSERT_NO_FATAL_FAILURE(record(path, kLong));
        const auto durations = road->events->durations();
        ASSERT_FALSE(durations.empty());
        project->appendVideoWithPath(path, {kRoadWidth, kRoadHeight}, static_cast<double>(durations.back()) / 1e6, 0);
    }
    EXPECT_EQ(clips->partCount(), 2);
    EXPECT_NEAR(clips->duration(), 2 * kLong, 0.1);
    const auto joined = dir / "joined.mp4";
    ASSERT_TRUE(MivoraVideoStitch::create()->stitchVideos(clips->videoAbsolutePaths(), joined.string()));
    const auto result = probe(joined);
    ASSERT_NE(result.video(), nullptr);
    ASSERT_NE(result.audio(), nullptr);
    EXPECT_NEAR(result.video()->duration.value_or(0), 2 * kLong, 0.1);
    EXPECT_NEAR(result.audio()->duration.value_or(0), 2 * kLong, 0.1);
}

}  // namespace segment_tests
}  // namespace
