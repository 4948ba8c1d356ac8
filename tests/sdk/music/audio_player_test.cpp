// The public audio player on OpenAL Soft's loopback device, installed through the players' device
// setting: the test renders the speaker's sound and reads its frequency and length.
#include <mivora/MivoraAudioPlayer.h>

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "common/WkErrorCode.h"
#include "dj/Tempo.h"
#include "native/speaker/Loopback.h"
#include "panel/AudioPlayer.h"
#include "sdk/music/MusicFixtures.h"
#include "sdk/record/AudioPlayerDevice.h"
#include "support/AudioCheck.h"
#include "support/EventLog.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

using namespace mivora::test;

namespace {

/// Records the player's events, and whether one came after the test let the player go.
struct Listener : MivoraAudioPlayerDelegate {
    void playerOnFinish() override { log.push({'f', released.load()}); }
    void playerOnError(int32_t code) override { log.push({'e', released.load() ? -1 : code}); }
    bool finished() const {
        return log.read([](const auto& v) {
            return std::any_of(v.begin(), v.end(), [](const auto& e) { return e.first == 'f'; });
        });
    }
    bool anyAfterRelease() const {
        return log.read([](const auto& v) {
            return std::any_of(v.begin(), v.end(), [](const auto& e) { return e.first == 'f' ? e.second != 0 : e.second == -1; });
        });
    }
    EventLog<std::pair<char, int>> log;
    std::atomic<bool> released{false};
};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override { mivora::record::SetAudioPlayerSpeakerDevice(loopback_.device()); }
    void TearDown() override { mivora::record::SetAudioPlayerSpeakerDevice({}); }

    std::shared_ptr<MivoraAudioPlayer> player() {
        auto p = MivoraAudioPlayer::create();
        p->setDelegate(listener_);
        return p;
    }

    static Wk::sound::ISpeaker* speaker(const MivoraAudioPlayer& p) {
        return reinterpret_cast<AudioPlayer*>(p.handle())->speaker();
    }

    /// Renders up to `samples` while the speaker keeps two or more buffers queued (the source never
    /// runs dry between renders), or until the music has finished and played out.
    std::vector<int16_t> render(const MivoraAudioPlayer& p, size_t samples) {
        std::vector<int16_t> out;
        const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
        while (out.size() < samples && std::chrono::steady_clock::now() < deadline) {
            Wk::sound::ISpeaker* s = speaker(p);
            if (!s) break;
            const int pending = s->pendingBuffers();
            if (pending == 0 && listener_->finished()) break;
            if (pending < 2 && !listener_->finished()) {
                std::this_thread::yield();  // the mixing thread is queueing the next buffer
                continue;
            }
            const auto chunk = loopback_.render(1024);
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        return out;
    }

    Loopback loopback_;
    std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
    TempDir dir_;
};

/// Where in s, from `from` on, the `other` tone first outweighs `hz` (windows of 512 samples).
size_t ToneEnds(const std::vector<int16_t>& s, size_t from, double hz, double other) {
    size_t at = from;
    while (at + 512 <= s.size() && ToneLevel(s, at, at + 512, hz) > ToneLevel(s, at, at + 512, other)) at += 512;
    return at;
}

TEST_F(PlayerTest, SeekStartsTheMusicThereFromItsFirstSound) {
    // 440 Hz until 1.0 s, then 880 Hz: music positioned at 1.5 s sounds 880 Hz. A seek cut to
    // whole seconds, or ignored, would give 440 Hz for far longer; sound queued before the seek
    // (the decoder's queue, the speaker's buffers) would give it first.
    const auto file = ToneSteps(dir_ / "steps.m4a", {{440, 1.0}, {880, 2.0}});
    struct Case {
        const char* name;
        double seekParam, seekCall;
        bool playFirst;  ///< 440 Hz plays, the speaker full of it, before the seek
    };
    // The recorder's road positions the music when the source is added (the recorded duration);
    // seek() moves a decoder that already runs, before the first play or while playing.
    for (const Case& c : {Case{"source position", 1.5, -1, false}, Case{"seek() before play", 0, 1.5, false},
                          Case{"seek() while playing", 0, 1.5, true}}) {
        SCOPED_TRACE(c.name);
        auto p = player();
        ASSERT_EQ(p->setAudioWithPath(file.string(), c.seekParam, 0, 10), 0);
        EXPECT_EQ(p->sourceId(), 1);
        if (c.playFirst) {
            p->play();
            const auto before = render(*p, 8192);
            EXPECT_NEAR(ZeroCrossingHz(before, 2048, before.size()), 440.0, 2.0);
            const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
            while (speaker(*p)->pendingBuffers() < AudioPlayer::kSpeakerBuffers && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            ASSERT_EQ(speaker(*p)->pendingBuffers(), AudioPlayer::kSpeakerBuffers);
        }
        if (c.seekCall >= 0) {
            EXPECT_EQ(p->seek(c.seekCall), 0);
        }
        p->play();
        const auto out = render(*p, 44100);
        ASSERT_GE(out.size(), 44100u);
        const size_t begin = SoundExtent(out).begin;
        ASSERT_LT(begin, 512u) << "nothing played";
        const auto first = CheckTone(out, begin, begin + kFirst20Ms, 880.0, 440.0);
        EXPECT_NEAR(first.hz, 880.0, 15.0);
        EXPECT_GT(first.level, 2000.0);
        EXPECT_LT(first.otherLevel, 400.0) << "sound from before the position";
        EXPECT_NEAR(ZeroCrossingHz(out, begin, out.size()), 880.0, 2.0);
        EXPECT_LT(ToneLevel(out, begin, out.size(), 440.0), 200.0);
    }
}

TEST_F(PlayerTest, TempoStretchesTheMusicAtItsPitch) {
    // The recorder plays the music at tempo 1 / rate: rate 2 gives tempo 0.5, so the opening
    // 0.5 s of 440 Hz lasts a second and keeps its pitch.
    const auto file = ToneSteps(dir_ / "steps.m4a", {{440, 0.5}, {880, 0.5}});
    auto p = player();
    ASSERT_EQ(p->setAudioWithPath(file.string(), 0, 0, 1.0), 0);
    p->setTempo(1 / 2.0);
    p->play();
    const auto out = render(*p, 44100 * 2);
    ASSERT_GE(out.size(), 44100u * 2);
    const auto sound = SoundExtent(out);
    ASSERT_LT(sound.begin, 4096u) << "nothing played";
    const size_t first = ToneEnds(out, sound.begin, 440.0, 880.0) - sound.begin;
    EXPECT_NEAR(static_cast<double>(first), 44100.0, 2048.0);
    EXPECT_NEAR(ZeroCrossingHz(out, sound.begin + 2048, sound.begin + first - 2048), 440.0, 3.0);
    EXPECT_NEAR(ZeroCrossingHz(out, sound.begin + first + 2048, sound.begin + first + 22050), 880.0, 3.0);
}

// A tempo slider dragged over the playing music (a burst of setTempo from 2 down to 0.5, as fast
// as the owner's thread makes them): the changes still pending collapse to the latest, so once
// the burst has returned at most two filter graphs are begun (one for a change the mixing thread
// took just before, and the latest), and the music goes on at the last tempo: its 0.25 s steps
// of 440 and 880 Hz last 0.5 s each on the speaker.
TEST_F(PlayerTest, ADraggedTempoSliderLeavesOnlyItsLastValue) {
    std::vector<std::pair<int, double>> steps;
    for (int i = 0; i < 16; ++i) steps.push_back({i % 2 ? 880 : 440, 0.25});
    const auto file = ToneSteps(dir_ / "steps.m4a", steps);
    auto p = player();
    ASSERT_EQ(p->setAudioWithPath(file.string(), 0, 0, 100), 0);
    p->play();
    ASSERT_EQ(render(*p, 8192).size(), 8192u);
    constexpr int kCalls = 1000;
    for (int i = 0; i < kCalls; ++i) p->setTempo(2.0 - 1.5 * i / (kCalls - 1));
    const uint64_t afterBurst = Wk::dj::Tempo::graphsBuilt();
    // The mixing thread takes the burst's last value at its next pass, after the buffers already
    // queued for the speaker; where the graphs change, the sound a graph held is dropped and the
    // next begins with up to 12 ms of quiet. The steps are measured after that.
    ASSERT_GE(render(*p, 22050).size(), 22050u);
    const auto out = render(*p, 44100 * 3);
    ASSERT_GE(out.size(), 44100u * 3);
    EXPECT_LE(Wk::dj::Tempo::graphsBuilt() - afterBurst, 2u);
    // Where the tone changes: every step between two changes lasts 0.25 s / 0.5. Windows with
    // neither tone (a quiet that is not the music's) are passed over.
    std::vector<size_t> changes;
    std::optional<bool> was;
    for (size_t at = 0; at + 512 <= out.size(); at += 256) {
        const double high = ToneLevel(out, at, at + 512, 880.0), low = ToneLevel(out, at, at + 512, 440.0);
        if (std::max(high, low) < 500.0) continue;
        if (was && *was != (high > low)) changes.push_back(at);
        was = high > low;
    }
    ASSERT_GE(changes.size(), 4u);
    for (size_t i = 1; i + 1 < changes.size(); ++i)
        EXPECT_NEAR(double(changes[i + 1] - changes[i]), 22050.0, 1024.0) << "step " << i;
}

// Music shorter than what is played loops without a gap, in every kind of file FFmpeg here
// decodes: each pass's first sample follows the last one of the pass before (the decoder's
// priming and padding trimmed), so no quiet run of 1 ms or more is heard, and it is the music's
// tone all along.
TEST_F(PlayerTest, LoopsWithoutAGapInAnyKindOfFile) {
    for (const auto& k : MusicKinds()) {
        SCOPED_TRACE(k.file);
        const auto file = ToneFile(dir_ / k.file, 880, 0.2, k.codec, k.rate, k.channels);
        auto p = player();
        ASSERT_EQ(p->setAudioWithPath(file.string(), 0, 0, 100), 0);
        p->play();
        const auto out = render(*p, 44100);
        ASSERT_GE(out.size(), 44100u);
        EXPECT_LT(LongestQuietRun(out, 2048, out.size()), 44u) << "a gap at a loop";
        EXPECT_NEAR(ZeroCrossingHz(out, 2048, out.size()), 880.0, 3.0);
    }
}

TEST_F(PlayerTest, ReleaseWhilePlayingEndsEveryEvent) {
    const auto file = ToneSteps(dir_ / "tone.m4a", {{440, 0.5}});
    for (int round = 0; round < 3; ++round) {
        auto p = player();
        ASSERT_EQ(p->setAudioWithPath(file.string(), 0, 0, 10), 0);
        p->play();
        EXPECT_EQ(render(*p, 8192).size(), 8192u);
        // Let go while the mixing thread runs; an event in flight would hold the player a moment
        // longer (it is then dropped on the global queue). Once it is gone, nothing more comes.
        std::weak_ptr<MivoraAudioPlayer> gone = p;
        p.reset();
        const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
        while (!gone.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(gone.expired());
        listener_->released.store(true);
    }
    EXPECT_FALSE(listener_->anyAfterRelease());
    EXPECT_TRUE(listener_->log.snapshot().empty());  // the music loops: it never finishes
}

TEST_F(PlayerTest, RefusedInputAndCallsOutOfOrderDoNothing) {
    {
        auto p = player();
        p->play();  // no source yet: ignored
        p->pause();
        p->setTempo(0.5);
        EXPECT_EQ(p->seek(1.0), -1);
        EXPECT_EQ(speaker(*p), nullptr);
        // The player still takes its music afterwards, and refuses a second.
        const auto file = ToneSteps(dir_ / "tone.m4a", {{440, 1.0}});
        ASSERT_EQ(p->setAudioWithPath(file.string(), 0, 0, 1), 0);
        EXPECT_EQ(p->setAudioWithPath(file.string(), 0, 0, 1), -1);
        for (double bad : {-0.001, -1.5, std::nan(""), std::numeric_limits<double>::infinity()})
            EXPECT_EQ(p->seek(bad), -1) << bad;
        p->play();
        const auto out = render(*p, 8192);
        EXPECT_NEAR(ZeroCrossingHz(out, 2048, out.size()), 440.0, 2.0) << "a refused seek moved the music";
        p->stop();
        p->stop();  // a second stop only logs
        p->play();  // stopped: ignored
        EXPECT_EQ(speaker(*p), nullptr);
    }
    {
        auto p = player();
        EXPECT_NE(p->setAudioWithPath((dir_ / "missing.m4a").string(), 0, 0, 1), 0);
        EXPECT_TRUE(WkErrorCode::Contains(p->sourceId())) << p->sourceId();
        p->play();
        EXPECT_EQ(p->seek(0.5), -1);
    }
    EXPECT_TRUE(listener_->log.snapshot().empty());
}

}  // namespace
