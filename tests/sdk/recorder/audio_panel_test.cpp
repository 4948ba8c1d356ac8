// The audio panel feeding a media recorder with CPU-made pictures: source ids for bad music and a
// full panel, and recorders whose panel went away or was never prepared. Segments with music and
// the microphone through the camera are in sdk/record/segment.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "RecorderFixture.h"
#include "common/WkErrorCode.h"
#include "support/FfmpegDecode.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

using namespace mivora::test;

namespace {

/// A recorder fed by `panel`.
struct Target {
    explicit Target(const std::shared_ptr<MivoraAudioPanel>& panel)
        : recorder(MivoraMediaRecorder::create({kWidth, kHeight}, events)) {
        panel->setRecordTarget(recorder);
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

// A missing music file leaves its code as the id and the microphone joins; two music files fill
// both sources, the microphone is refused (-1) and its buffers, like buffers without a data
// block, are dropped without waiting.
TEST(AudioPanel, SourceIdsForBadMusicAndAFullPanel) {
    TempDir dir;
    {
        auto panel = MivoraAudioPanel::create();
        const int32_t code = panel->setAudioWithPath((dir / "missing.m4a").c_str(), 0, 1);
        EXPECT_TRUE(WkErrorCode::Contains(code)) << std::hex << code;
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

// However the panel goes while its recorder records, or when it was never prepared, finishing
// completes with a stop (not a hang) and the file holds every picture: the sound stream is ended
// for the panel. A panel that never mixed leaves a file without sound.
TEST(AudioPanel, RecorderFinishesWhateverBecameOfItsPanel) {
    enum class Fate { kDroppedMidSegment, kReleasedMidSegment, kDroppedWhileFinishing, kNeverPrepared };
    constexpr int kPictures = 10;  // within the encoder's queue: no wait on the recorder needed
    for (Fate fate : {Fate::kDroppedMidSegment, Fate::kReleasedMidSegment, Fate::kDroppedWhileFinishing,
                      Fate::kNeverPrepared}) {
        SCOPED_TRACE(static_cast<int>(fate));
        TempDir dir;
        auto panel = MivoraAudioPanel::create();
        if (fate != Fate::kNeverPrepared) {
            ASSERT_EQ(panel->prepare(), 0);
        }
        Target t(panel);
        panel->play();
        ASSERT_NE(t.recorder->audioSource(), nullptr);
        const auto path = dir / "segment.mp4";
        t.recorder->setInputPath(path.string());
        ASSERT_EQ(t.recorder->startRecording(), 0);
        const auto picture = QuarterRedPicture();
        for (int i = 0; i < kPictures; ++i) {
            if (i == kPictures / 2) {
                if (fate == Fate::kDroppedMidSegment) panel.reset();
                if (fate == Fate::kReleasedMidSegment) panel->destory();
            }
            if (fate != Fate::kNeverPrepared && panel) Microphone(*panel, 440, 0.04, i * 0.04);
            t.recorder->appendVideoPixelBuffer(picture, MivoraTime::Make(i * kNsPerSecond / 25, 1000000000));
        }
        if (fate == Fate::kDroppedMidSegment) {
            EXPECT_EQ(t.recorder->audioSource(), nullptr);
        }
        t.recorder->finishRecording();
        if (fate == Fate::kDroppedWhileFinishing) panel.reset();
        ASSERT_TRUE(t.events->waitStops(1, std::chrono::seconds(60))) << "finish did not complete";
        EXPECT_TRUE(t.events->errors().empty());
        EXPECT_EQ(t.events->stops(), 1);
        ProbeOptions options;
        options.countFrames = true;
        const auto result = probe(path, options);
        ASSERT_NE(result.video(), nullptr);
        EXPECT_EQ(result.video()->nbReadFrames, kPictures);
        if (fate == Fate::kNeverPrepared) {
            EXPECT_EQ(result.audio(), nullptr);
        }
    }
}

// A recorder fed by another panel keeps that one when an older panel goes.
TEST(AudioPanel, DroppingAnOlderPanelLeavesTheCurrentSource) {
    auto events = std::make_shared<RecorderEvents>();
    auto recorder = MivoraMediaRecorder::create({kWidth, kHeight}, events);
    auto old = MivoraAudioPanel::create();
    auto current = MivoraAudioPanel::create();
    old->setRecordTarget(recorder);
    current->setRecordTarget(recorder);
    RecorderSoundInput* kept = recorder->audioSource();
    old.reset();
    EXPECT_EQ(recorder->audioSource(), kept);
    recorder->destroyRecord();
}


// A delegate that lets the engine go (destory) inside an error raised on a decoder's own thread
// (music whose decoder configuration no decoder takes, added after prepare): the engine would join
// that very thread. The error returns, the engine is released after it, and the panel goes.
TEST(AudioPanel, DestoryInsideAnErrorEvent) {
    struct Releaser : MivoraAudioPanelDelegate {
        std::weak_ptr<MivoraAudioPanel> panel;
        std::promise<int32_t> error;
        std::atomic<bool> once{false};
        void panelOnFinish() override {}
        void panelOnError(int32_t code) override {
            if (once.exchange(true)) return;
            if (auto p = panel.lock()) p->destory();
            error.set_value(code);
        }
    };
    TempDir dir;
    const auto broken = dir / "broken.m4a";
    writeBrokenAacDecoderConfig(Music(1.0, 440), broken);
    auto panel = MivoraAudioPanel::create();
    auto delegate = std::make_shared<Releaser>();
    delegate->panel = panel;
    panel->setDelegate(delegate);
    ASSERT_EQ(panel->prepare(), 0);
    panel->play();
    auto reported = delegate->error.get_future();
    // The decoder fails on its own thread, before or after the call returns: the call answers
    // that code, or the new source's id and the error follows.
    const int32_t rv = panel->setAudioWithPath(broken.c_str(), 0, 1);
    ASSERT_EQ(reported.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the error did not return";
    const int32_t code = reported.get();
    EXPECT_NE(code, 0);
    if (rv != 1 && rv != 2) {
        EXPECT_EQ(code, rv);
    }
    const std::weak_ptr<MivoraAudioPanel> watch = panel;
    panel.reset();
    EXPECT_TRUE(WaitGone(watch));
}
