// The OpenAL speaker on OpenAL Soft's loopback device: the test renders what it plays.
#include <gtest/gtest.h>

#include <future>

#include "support/AudioCheck.h"
#include "native/speaker/Loopback.h"
#include "speaker/ISpeaker.h"
#include "support/LogCapture.h"

using mivora::test::MixFormat;
using mivora::test::Tone;
using mivora::test::ZeroCrossingHz;
using Wk::sound::ISpeaker;

namespace {

using mivora::test::Loopback;

/// Fills the element with the next 1024 samples of `tone` and commits it.
void Commit(ISpeaker& s, Wk::common::SoundElement* e, const std::vector<int16_t>& tone, size_t index) {
    std::memcpy(e->data[0], tone.data() + index * 1024, 2048);
    e->samples = 1024;
    s.commit();
}

std::unique_ptr<ISpeaker> Open(Loopback& lb) {
    auto s = ISpeaker::open(10, lb.device());
    if (s) s->create(10, MixFormat());
    return s;
}

}  // namespace

TEST(Speaker, PlaysQueuedBuffersAndPacesByFreeBuffers) {
    Loopback lb;
    auto s = Open(lb);
    ASSERT_TRUE(s);
    s->play();
    const auto tone = Tone(440, 1024 * 11);
    for (size_t i = 0; i < 10; ++i) {
        Wk::common::SoundElement* e = s->obtain();  // ten free buffers: no wait
        ASSERT_NE(e, nullptr) << i;
        Commit(*s, e, tone, i);
    }
    EXPECT_EQ(s->sourceState(), AL_PLAYING);
    auto eleventh = std::async(std::launch::async, [&] { return s->obtain(); });
    EXPECT_EQ(eleventh.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    const auto played = lb.render(1024);  // one buffer played: one free again
    ASSERT_EQ(eleventh.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_NE(eleventh.get(), nullptr);
    const auto rest = lb.render(1024 * 8);
    std::vector<int16_t> all(played);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_NEAR(ZeroCrossingHz(all, 0, all.size()), 440.0, 2.0);
    EXPECT_GT(*std::max_element(all.begin(), all.end()), 2000);
}

TEST(Speaker, PauseAndFlushReleaseAWaitingObtain) {
    for (bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "pause" : "flush");
        Loopback lb;
        auto s = Open(lb);
        ASSERT_TRUE(s);
        s->play();
        const auto tone = Tone(440, 1024 * 10);
        for (size_t i = 0; i < 10; ++i) Commit(*s, s->obtain(), tone, i);
        auto waiting = std::async(std::launch::async, [&] { return s->obtain(); });
        if (pause) {
            s->pause();
        } else {
            s->flush();
        }
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        if (pause) {
            EXPECT_EQ(waiting.get(), nullptr);
            const auto out = lb.render(4096);
            EXPECT_TRUE(mivora::test::AllSilent(out, 0, out.size(), 16));  // paused: silence (dither aside)
        } else {
            // A waiting obtain gave up (null); one that came after the flush found every buffer
            // free (an element): nothing was committed into it either way.
            (void)waiting.get();
        }
    }
}

// A producer waiting for a played buffer holds no control off: play() and resume() asked
// on the thread that renders the loopback device return while nothing has been rendered
// (they waited for the producer, which waited for that thread, for ever); the render then frees a
// buffer for the producer.
TEST(Speaker, ControlsDoNotWaitForAProducerWaitingForABuffer) {
    Loopback lb;
    auto s = Open(lb);
    ASSERT_TRUE(s);
    s->play();
    const auto tone = Tone(440, 1024 * 10);
    for (size_t i = 0; i < 10; ++i) Commit(*s, s->obtain(), tone, i);
    auto waiting = std::async(std::launch::async, [&] { return s->obtain(); });
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    auto controls = std::async(std::launch::async, [&] {
        s->play();
        s->resume();
    });
    const auto answered = controls.wait_for(std::chrono::seconds(30));
    (void)lb.render(1024);  // frees the producer, and with it a control held off by it
    EXPECT_EQ(answered, std::future_status::ready) << "a control waited for the producer";
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(waiting.get(), nullptr);
}

// A flush drops the queued sound that has not played: nothing committed before it is heard,
// and the next play sounds what is committed after it.
TEST(Speaker, FlushDropsTheUnplayedSoundAndPlayStartsTheNext) {
    Loopback lb;
    auto s = Open(lb);
    ASSERT_TRUE(s);
    s->play();
    const auto low = Tone(440, 1024 * 10), high = Tone(880, 1024 * 2);
    for (size_t i = 0; i < 10; ++i) Commit(*s, s->obtain(), low, i);
    const auto before = lb.render(1024);  // one of the ten played
    EXPECT_NEAR(ZeroCrossingHz(before, 0, before.size()), 440.0, 3.0);
    s->flush();
    EXPECT_EQ(s->pendingBuffers(), 0);
    EXPECT_EQ(s->freeBuffers(), 10u);
    auto silent = lb.render(4096);
    // Silent after the few samples OpenAL fades out over.
    EXPECT_TRUE(mivora::test::AllSilent(silent, 256, silent.size(), 16));
    // Committed while flushing: queued, not started until play.
    for (size_t i = 0; i < 2; ++i) Commit(*s, s->obtain(), high, i);
    silent = lb.render(1024);
    EXPECT_TRUE(mivora::test::AllSilent(silent, 0, silent.size(), 16));
    s->play();
    const auto after = lb.render(2048);
    EXPECT_NEAR(ZeroCrossingHz(after, 0, after.size()), 880.0, 3.0);
    EXPECT_LT(mivora::test::ToneLevel(after, 0, after.size(), 440.0), 100.0);
}

TEST(Speaker, UnsupportedFormatKeepsTheEarlierOne) {
    Loopback lb;
    auto s = Open(lb);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->format(), AL_FORMAT_MONO16);
    auto floatFormat = MixFormat();
    floatFormat.format = Wk::common::kSampleFormatFLT;
    mivora_test::CaptureLog();
    s->create(10, floatFormat);
    EXPECT_NE(mivora_test::GetCapturedLog().find("not supported audio format 3"), std::string::npos);
    EXPECT_EQ(s->format(), AL_FORMAT_MONO16);
    auto stereo8 = MixFormat();
    stereo8.format = Wk::common::kSampleFormatU8;
    stereo8.channels = 2;
    s->create(10, stereo8);
    EXPECT_EQ(s->format(), AL_FORMAT_STEREO8);
}

TEST(Speaker, MuteRestoresTheVolumeLastSet) {
    Loopback lb;
    auto s = Open(lb);
    ASSERT_TRUE(s);
    s->setVolume(3);
    s->mute(true);
    EXPECT_FLOAT_EQ(s->gain(), 0.0f);
    s->mute(false);
    EXPECT_FLOAT_EQ(s->gain(), 3.0f);
}

TEST(Speaker, SuspendedObtainReturnsAtOnce) {
    Loopback lb;
    auto s = Open(lb);
    ASSERT_TRUE(s);
    s->suspendContext();
    EXPECT_EQ(s->obtain(), nullptr);
    s->resumeContext();
    EXPECT_NE(s->obtain(), nullptr);
}

// Each speaker keeps its calls on its own context: two speakers fed from one thread play
// their own sound on their own devices.
TEST(Speaker, TwoSpeakersKeepTheirOwnContexts) {
    Loopback a, b;
    auto sa = Open(a);
    auto sb = Open(b);
    ASSERT_TRUE(sa && sb);
    sa->play();
    sb->play();
    const auto low = Tone(440, 1024 * 4), high = Tone(880, 1024 * 4);
    for (size_t i = 0; i < 4; ++i) {
        Commit(*sa, sa->obtain(), low, i);
        Commit(*sb, sb->obtain(), high, i);
    }
    const auto outA = a.render(4096), outB = b.render(4096);
    EXPECT_NEAR(ZeroCrossingHz(outA, 0, outA.size()), 440.0, 3.0);
    EXPECT_NEAR(ZeroCrossingHz(outB, 0, outB.size()), 880.0, 3.0);
    EXPECT_EQ(alcGetThreadContext(), nullptr);  // nothing left current on this thread
}
