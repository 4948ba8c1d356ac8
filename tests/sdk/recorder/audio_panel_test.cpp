// The audio panel feeding a media recorder: music alone or the microphone, what happens before
// prepare, source ids for bad music, and a panel dropped while its recorder runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "RecorderFixture.h"
#include "support/FfmpegDecode.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

using namespace mivora::test;

namespace {

std::filesystem::path Music(double seconds, int hz) {
    MediaRecipe r;
    r.seconds = seconds;
    r.video = VideoCodec::None;
    r.audio = AudioCodec::AAC;
    r.toneHz = hz;
    r.container = Container::M4A;
    return makeMedia(r);
}

/// A recorder fed by `panel`.
struct Target {
    explicit Target(const std::shared_ptr<MivoraAudioPanel>& panel)
        : recorder(MivoraMediaRecorder::create({kWidth, kHeight}, events)) {
        panel->setRecordTarget(recorder);
    }
    /// One segment of `seconds`, the microphone fed with a `hz` tone through `panel`.
    void segment(MivoraAudioPanel& panel, const std::filesystem::path& path, double seconds, double hz,
                 bool realTime = false) {
        recorder->setInputPath(path.string());
        ASSERT_EQ(recorder->startRecording(), 0);
        FeedSegment(*recorder, *events, &panel, seconds, hz, QuarterRedPicture(), realTime);
        recorder->finishRecording();
        ASSERT_TRUE(events->waitStops(1));
        EXPECT_TRUE(events->errors().empty());
    }
    std::shared_ptr<RecorderEvents> events = std::make_shared<RecorderEvents>();
    std::shared_ptr<MivoraMediaRecorder> recorder;
};

/// 440 Hz samples as one microphone buffer stamped at `seconds`.
void Microphone(MivoraAudioPanel& panel, double hz, double seconds, double at = 0) {
    const auto n = static_cast<size_t>(seconds * 44100);
    const auto ns = static_cast<int64_t>(at * 1e9);
    panel.appendAudioData(PcmBuffer(Tone(hz, n), ns), MivoraTime::Make(ns, 1000000000));
}

}  // namespace

// Music set before prepare is the first source: the segment carries the music and not the
// microphone.
TEST(AudioPanel, MusicBeforePrepareRecordsTheMusicAlone) {
    TempDir dir;
    auto panel = MivoraAudioPanel::create();
    ASSERT_EQ(panel->setAudioWithPath(Music(4.0, 880).c_str(), 0, 10), 1);
    ASSERT_EQ(panel->prepare(), 0);
    EXPECT_EQ(panel->dataSourceId(), -1);
    Target t(panel);
    panel->play();
    // Music plays at its own pace: the pictures come at the camera's.
    ASSERT_NO_FATAL_FAILURE(t.segment(*panel, dir / "music.mp4", 2.0, 440, true));
    const auto sound = ffmpegSoundMono16(dir / "music.mp4");
    ASSERT_GT(sound.size(), 44100u);
    const size_t begin = sound.size() / 4, end = sound.size() * 3 / 4;
    EXPECT_GT(ToneLevel(sound, begin, end, 880), 1000.0);
    EXPECT_LT(ToneLevel(sound, begin, end, 440), 100.0);
}

// Before prepare there is no microphone stream: pushed sound is dropped and a tempo does
// nothing. A second prepare returns 0 and leaves the running panel alone.
TEST(AudioPanel, NothingBeforePrepareAndPrepareOnce) {
    TempDir dir;
    auto panel = MivoraAudioPanel::create();
    Microphone(*panel, 880, 0.5);
    panel->setTempo(2.0);
    panel->setRate(2.0);
    ASSERT_EQ(panel->prepare(), 0);
    EXPECT_EQ(panel->dataSourceId(), 1);
    EXPECT_EQ(panel->prepare(), 0);  // natively a second init would be refused
    Target t(panel);
    panel->play();
    ASSERT_NO_FATAL_FAILURE(t.segment(*panel, dir / "mic.mp4", 2.0, 440));
    const auto result = probe(dir / "mic.mp4");
    ASSERT_NE(result.audio(), nullptr);
    EXPECT_NEAR(result.audio()->duration.value_or(0), 2.0, 0.1);
    const auto sound = ffmpegSoundMono16(dir / "mic.mp4");
    ASSERT_GT(sound.size(), 44100u);
    const size_t begin = sound.size() / 4, end = sound.size() * 3 / 4;
    EXPECT_NEAR(ZeroCrossingHz(sound, begin, end), 440.0, 2.0);  // no tempo or rate applied
    EXPECT_LT(ToneLevel(sound, 0, sound.size(), 880), 100.0);
}

// A missing music file leaves its code as the id and the microphone joins; two music files fill
// both sources, the microphone is refused (-1) and its buffers, like buffers without a data
// block, are dropped without waiting.
TEST(AudioPanel, SourceIdsForBadMusicAndAFullPanel) {
    TempDir dir;
    {
        auto panel = MivoraAudioPanel::create();
        const int32_t code = panel->setAudioWithPath((dir / "missing.m4a").c_str(), 0, 1);
        EXPECT_NE(code, -1);
        EXPECT_NE(code, 0);
        EXPECT_NE(code, 1);
        EXPECT_NE(code, 2);
        EXPECT_EQ(panel->musicSourceId(), code);
        EXPECT_EQ(panel->prepare(), 0);
        EXPECT_EQ(panel->dataSourceId(), 1);
    }
    auto panel = MivoraAudioPanel::create();
    ASSERT_EQ(panel->setAudioWithPath(Music(1.0, 440).c_str(), 0, 1), 1);
    ASSERT_EQ(panel->setAudioWithPath(Music(1.0, 880).c_str(), 0, 1), 2);
    panel->prepare();
    EXPECT_EQ(panel->dataSourceId(), -1);
    for (int i = 0; i < 20; ++i) Microphone(*panel, 440, 0.1, i * 0.1);  // would wait on a full queue
    auto picture = QuarterRedPicture();
    panel->appendAudioData(SampleBuffer::createForImageBuffer(picture, nullptr, {}, {}), MivoraTime::Make(0, 1000000000));
    panel->appendAudioData(nullptr, MivoraTime::Make(0, 1000000000));
    panel->destory();
    panel->destory();
}

// The panel goes while its recorder is recording: its input is taken away from the recorder
// first and the segment can still be cancelled; a recorder fed by another panel keeps that one.
TEST(AudioPanel, DroppedWhileItsRecorderRuns) {
    TempDir dir;
    auto panel = MivoraAudioPanel::create();
    ASSERT_EQ(panel->prepare(), 0);
    Target t(panel);
    panel->play();
    ASSERT_NE(t.recorder->audioSource(), nullptr);
    t.recorder->setInputPath((dir / "dropped.mp4").string());
    ASSERT_EQ(t.recorder->startRecording(), 0);
    FeedSegment(*t.recorder, *t.events, panel.get(), 0.5, 440, QuarterRedPicture());
    panel.reset();
    EXPECT_EQ(t.recorder->audioSource(), nullptr);
    t.recorder->cancelRecording();
    EXPECT_TRUE(t.events->waitStops(1, std::chrono::seconds(60)));

    auto old = MivoraAudioPanel::create();
    auto current = MivoraAudioPanel::create();
    old->setRecordTarget(t.recorder);
    current->setRecordTarget(t.recorder);
    RecorderSoundInput* kept = t.recorder->audioSource();
    old.reset();
    EXPECT_EQ(t.recorder->audioSource(), kept);
    t.recorder->destroyRecord();
}
