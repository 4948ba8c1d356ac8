// The audio player on OpenAL Soft's loopback device: the test renders the speaker's sound.
#include <gtest/gtest.h>

#include "common/WkErrorCode.h"
#include "support/AudioCheck.h"
#include "native/panel/AudioEvents.h"
#include "native/speaker/Loopback.h"
#include "panel/AudioPlayer.h"
#include "support/MediaFixtures.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/LogCapture.h"

namespace {
namespace audio_player_tests {

using mivora::test::AudioEvents;
using mivora::test::Loopback;
using mivora::test::TempDir;
using mivora::test::ZeroCrossingHz;

constexpr double kEndSlack = 1024;  // one mixed buffer

std::filesystem::path Music(double seconds) {
    mivora::test::MediaRecipe r;
    r.seconds = seconds;
    r.video = mivora::test::VideoCodec::None;
    r.container = mivora::test::Container::M4A;
    return mivora::test::makeMedia(r);
}

/// 1 s of 440 Hz, then 2 s of 880 Hz.
std::filesystem::path TwoTones(const TempDir& dir) {
    const auto path = dir / "two-tones.m4a";
    mivora::test::runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=1:r=44100", "-f", "lavfi",
                              "-i", "sine=f=880:d=2:r=44100", "-filter_complex", "concat=n=2:v=0:a=1", "-ac", "1",
                              "-c:a", "aac", path.string()});
    return path;
}

struct Player {
    explicit Player(const std::filesystem::path& file, bool loop = false, int64_t seekUs = 0) {
        object().setSpeakerDevice(loopback.device());
        audioPlayerSetAudioPath(handle, file.c_str(), seekUs, 0, 10000000, loop);
        audioPlayerSetCallback(handle, &events);
    }
    ~Player() { audioPlayerDestroy(handle); }
    AudioPlayer& object() { return *reinterpret_cast<AudioPlayer*>(handle); }

    /// Renders `samples` while the speaker keeps two or more buffers queued (so the source never
    /// runs dry between renders), or until playback has finished and played out.
    std::vector<int16_t> render(size_t samples) {
        std::vector<int16_t> out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (out.size() < samples && std::chrono::steady_clock::now() < deadline) {
            Wk::sound::ISpeaker* s = object().speaker();
            if (!s) break;
            const int pending = s->pendingBuffers();
            if (pending < 2 && !events.finished()) {
                // The mixing thread is queueing the next buffer: look again shortly.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            const auto chunk = loopback.render(1024);
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        return out;
    }

    /// Waits until every speaker buffer is queued and unplayed: the mixing thread then waits for
    /// room, so what plays next is exactly the queued sound.
    bool waitSpeakerFull() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            Wk::sound::ISpeaker* s = object().speaker();
            if (!s) return false;
            if (s->pendingBuffers() >= AudioPlayer::kSpeakerBuffers) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    Loopback loopback;
    AudioEvents events;
    int64_t handle = audioPlayerCreate();
};

TEST(AudioPlayer, PlaysTheWholeFileThenFinishes) {
    Player p(Music(2.0));
    ASSERT_EQ(audioPlayerInit(p.handle), 0);
    ASSERT_EQ(audioPlayerPlay(p.handle), 0);
    std::vector<int16_t> out;
    while (!p.events.finished() && out.size() < 44100 * 6) {
        const auto chunk = p.render(1024);
        if (chunk.empty()) break;  // nothing came within the render deadline
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    ASSERT_TRUE(p.events.finished()) << out.size() << " samples rendered";
    // What is still queued plays out, then silence.
    for (int i = 0; i < 20 && p.object().speaker()->pendingBuffers() > 0; ++i) {
        const auto chunk = p.loopback.render(1024);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    const auto tail = p.loopback.render(4096);
    out.insert(out.end(), tail.begin(), tail.end());
    const auto extent = mivora::test::SoundExtent(out);
    EXPECT_NEAR(static_cast<double>(extent.length()), 2.0 * 44100, kEndSlack);
    EXPECT_NEAR(ZeroCrossingHz(out, extent.begin + 2048, extent.end - 2048), 440.0, 2.0);
    EXPECT_TRUE(mivora::test::AllSilent(out, out.size() - 2048, out.size(), 16));
    EXPECT_TRUE(p.events.errors().empty());
    // Destroyed without a stop: destroy releases first (no running engine thread is left).
}

TEST(AudioPlayer, PauseRendersSilenceAndPlayResumes) {
    Player p(Music(3.0));
    ASSERT_EQ(audioPlayerInit(p.handle), 0);
    audioPlayerPlay(p.handle);
    const auto before = p.render(8192);
    EXPECT_NEAR(ZeroCrossingHz(before, 2048, before.size()), 440.0, 2.0);
    // Paused with the speaker full. A pause drops the mixed buffer the engine is handing over
    // (the output refuses it), so only then is it known where that gap falls: after the queued
    // buffers, never inside them.
    ASSERT_TRUE(p.waitSpeakerFull());
    audioPlayerPauseSpeaker(p.handle);
    audioPlayerPause(p.handle);
    // Silent at once, after the few samples OpenAL fades out over.
    const auto paused = p.loopback.render(8192);
    EXPECT_TRUE(mivora::test::AllSilent(paused, 256, paused.size(), 16));
    audioPlayerResumeSpeaker(p.handle);
    audioPlayerPlay(p.handle);
    // The queued buffers play on where they stopped...
    const size_t queued = 1024 * AudioPlayer::kSpeakerBuffers;
    const auto resumed = p.render(queued);
    ASSERT_EQ(resumed.size(), queued);
    std::vector<int16_t> joined(before.end() - 4096, before.end());
    joined.insert(joined.end(), resumed.begin(), resumed.end());
    EXPECT_NEAR(ZeroCrossingHz(resumed, 1024, resumed.size()), 440.0, 2.0);
    EXPECT_LT(mivora::test::PhaseResidual(joined, 0, joined.size(), 440.0), 2.0) << "sound skipped at the pause";
    // ...and the engine's sound after them is the tone again.
    const auto after = p.render(8192);
    EXPECT_NEAR(ZeroCrossingHz(after, 2048, after.size()), 440.0, 2.0);
    ASSERT_EQ(audioPlayerStop(p.handle), 0);
    mivora_test::CaptureLog();
    audioPlayerStop(p.handle);
    audioPlayerPauseSpeaker(p.handle);  // no speaker any more: nothing happens
    EXPECT_NE(mivora_test::GetCapturedLog().find("ignore release"), std::string::npos);
}

// Before each seek the player has played the old position and every buffer on the way is full of
// it: the speaker's ten, the decoder's queue (and a packet it holds until there is room), the
// engine's re-chunker and, with a tempo, the filter's output. None of it may sound after the
// seek: the first 20 ms after play are the new position's tone alone, and the sound from there
// on runs without a skip.
TEST(AudioPlayer, SeekSoundsTheNewPositionFromTheFirstSample) {
    TempDir dir;
    const auto file = TwoTones(dir);  // 440 Hz until 1 s, then 880 Hz until 3 s
    struct Case {
        const char* name;
        int64_t fromUs;  ///< where the music starts playing
        int64_t seekUs;
        bool pauseFirst;
        float tempo, rate;  ///< 0: none
        double oldHz, newHz;
    } cases[] = {
        {"paused, forward", 0, 1500000, true, 0, 0, 440, 880},
        {"playing, forward", 0, 1500000, false, 0, 0, 440, 880},
        {"playing, backward", 1500000, 250000, false, 0, 0, 880, 440},
        {"tempo 0.5, paused, forward", 0, 1500000, true, 0.5f, 0, 440, 880},
        {"rate 0.5, playing, forward", 0, 1500000, false, 0, 0.5f, 220, 440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player p(file, false, c.fromUs);
        ASSERT_EQ(audioPlayerInit(p.handle), 0);
        if (c.tempo > 0) audioPlayerSetTempo(p.handle, 1, c.tempo);
        if (c.rate > 0) audioPlayerSetRate(p.handle, 1, c.rate);
        audioPlayerPlay(p.handle);
        const auto before = p.render(8192);
        EXPECT_NEAR(ZeroCrossingHz(before, 2048, before.size()), c.oldHz, 3.0);
        ASSERT_TRUE(p.waitSpeakerFull());
        if (c.pauseFirst) audioPlayerPause(p.handle);
        audioPlayerSeek(p.handle, c.seekUs);
        // No play yet: silent, after the few samples OpenAL fades out over (also when it played).
        const auto waiting = p.loopback.render(8192);
        EXPECT_TRUE(mivora::test::AllSilent(waiting, 256, waiting.size(), 16));
        audioPlayerPlay(p.handle);
        const auto after = p.render(8192);
        ASSERT_EQ(after.size(), 8192u);
        const size_t begin = mivora::test::SoundExtent(after).begin;
        // With a tempo the filter's new graph starts on the silence it is primed with, which puts
        // the sound at its place in time: up to 560 samples (13 ms) at tempo 0.5.
        ASSERT_LT(begin, c.tempo > 0 ? 600u : 512u) << "the sound did not start with play";
        const auto first = mivora::test::CheckTone(after, begin, begin + mivora::test::kFirst20Ms, c.newHz, c.oldHz);
        EXPECT_NEAR(first.hz, c.newHz, 15.0);
        EXPECT_GT(first.level, 2000.0);
        EXPECT_LT(first.otherLevel, 400.0) << "sound from before the seek";
        EXPECT_NEAR(ZeroCrossingHz(after, begin, after.size()), c.newHz, 3.0);
        EXPECT_LT(mivora::test::ToneLevel(after, begin, after.size(), c.oldHz), 200.0);
        // Atempo's overlapping windows move the phase by design; without it the tone is seamless.
        if (c.tempo == 0 && c.rate == 0) {
            EXPECT_LT(mivora::test::PhaseResidual(after, begin, after.size(), c.newHz), 2.0);
        }
        EXPECT_TRUE(p.events.errors().empty());
    }
}

TEST(AudioPlayer, BadInputAndWrongStates) {
    {
        Player p(Music(1.0));
        EXPECT_EQ(audioPlayerInit(p.handle), 0);
        mivora_test::CaptureLog();
        EXPECT_EQ(audioPlayerInit(p.handle), -1);  // a second init
        audioPlayerPause(p.handle);                // prepared, not playing
        const std::string log = mivora_test::GetCapturedLog();
        EXPECT_NE(log.find("failed to inited AudioProcess"), std::string::npos);
        EXPECT_NE(log.find("ignore pause"), std::string::npos);
        audioPlayerPlay(p.handle);
        mivora_test::CaptureLog();
        audioPlayerPlay(p.handle);
        EXPECT_NE(mivora_test::GetCapturedLog().find("ignore play"), std::string::npos);
    }
    {
        TempDir dir;
        AudioEvents events;
        const int64_t h = audioPlayerCreate();
        audioPlayerSetCallback(h, &events);
        const auto missing = dir / "none.m4a";
        const int rv = audioPlayerSetAudioPath(h, missing.c_str(), 0, 0, 1000000, false);
        EXPECT_TRUE(WkErrorCode::Contains(rv));
        EXPECT_EQ(events.errors(), std::vector<int>{rv});
        audioPlayerDestroy(h);
    }
    EXPECT_EQ(audioPlayerInit(0), -1);
    EXPECT_EQ(audioPlayerStop(0), -1);
    audioPlayerDestroy(0);
}

}  // namespace audio_player_tests
}  // namespace
