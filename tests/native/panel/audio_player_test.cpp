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

using mivora::test::AudioEvents;
using mivora::test::Loopback;
using mivora::test::TempDir;
using mivora::test::ZeroCrossingHz;

namespace {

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
    explicit Player(const std::filesystem::path& file, bool loop = false) {
        object().setSpeakerDevice(loopback.device());
        audioPlayerSetAudioPath(handle, file.c_str(), 0, 0, 10000000, loop);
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

}  // namespace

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

TEST(AudioPlayer, SeekPlaysFromTheNewPositionAfterPlay) {
    TempDir dir;
    Player p(TwoTones(dir));
    ASSERT_EQ(audioPlayerInit(p.handle), 0);
    audioPlayerPlay(p.handle);
    const auto start = p.render(8192);
    EXPECT_NEAR(ZeroCrossingHz(start, 2048, start.size()), 440.0, 2.0);
    audioPlayerPause(p.handle);
    audioPlayerSeek(p.handle, 1000000);
    const auto waiting = p.loopback.render(8192);  // no play yet: silent
    EXPECT_TRUE(mivora::test::AllSilent(waiting, 256, waiting.size(), 16));
    audioPlayerPlay(p.handle);
    // What was queued before the seek plays first (at most the speaker's and the decoder's
    // buffers); then the second tone.
    const auto after = p.render(44100 + 22050);
    ASSERT_GE(after.size(), 44100u + 22050u);
    EXPECT_NEAR(ZeroCrossingHz(after, 44100, after.size()), 880.0, 2.0);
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
