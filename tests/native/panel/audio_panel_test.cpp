// The audio panel: sources, speed changes and bad input through the entry functions, its mix in
// a sound queue, and its sound recorded by a recorder into a file ffprobe and ffmpeg read.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "common/WkErrorCode.h"
#include "support/AudioCheck.h"
#include "native/panel/AudioEvents.h"
#include "panel/AudioInterface.h"
#include "panel/RecorderInterface.h"
#include "support/RecorderAppend.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/RecorderWaiter.h"
#include "support/TempDir.h"
#include "support/LogCapture.h"

using mivora::test::AudioEvents;
using mivora::test::MixFormat;
using mivora::test::QueueDrain;
using mivora::test::TempDir;
using mivora::test::ZeroCrossingHz;
using Wk::common::SemQue;
using Wk::common::SoundBufferDescriptor;

namespace {

constexpr auto kTimeout = std::chrono::seconds(60);
// One mixed buffer: the Source ends at the first buffer boundary at or after the file's end.
constexpr double kEndSlack = 1024;

std::filesystem::path Music(double seconds, int hz = 440) {
    mivora::test::MediaRecipe r;
    r.seconds = seconds;
    r.video = mivora::test::VideoCodec::None;
    r.audio = mivora::test::AudioCodec::AAC;
    r.toneHz = hz;
    r.container = mivora::test::Container::M4A;
    return mivora::test::makeMedia(r);
}

/// A copy of an AAC file whose decoder configuration no AAC decoder accepts.
std::filesystem::path BrokenDecoderConfig(const TempDir& dir) {
    const auto path = dir / "broken.m4a";
    mivora::test::writeBrokenAacDecoderConfig(Music(1.0), path);
    return path;
}

/// Where the mix holds sound: [begin, end) from its first to its last sample that is not zero;
/// empty when all is silence.
struct Heard {
    size_t begin = 0, end = 0;
    bool empty() const { return end == begin; }
};
Heard Span(const std::vector<int16_t>& out) {
    const auto first = std::find_if(out.begin(), out.end(), [](int16_t v) { return v != 0; });
    if (first == out.end()) return {};
    const auto last = std::find_if(out.rbegin(), out.rend(), [](int16_t v) { return v != 0; });
    return {size_t(first - out.begin()), out.size() - size_t(last - out.rbegin())};
}

struct Panel {
    Panel() { audioPanelSetCallback(handle, &events); }
    ~Panel() { audioPanelDestroy(handle); }
    AudioInterface& object() { return *reinterpret_cast<AudioInterface*>(handle); }
    AudioEvents events;
    int64_t handle = audioPanelCreate();
};

}  // namespace

// The panel's mix, taken by a queue attached as a recorder would: tone, speed and length.
TEST(AudioPanel, MixesMusicWithRateAndTempoIntoTheAttachedQueue) {
    struct Case {
        const char* name;
        int speed;  // 0 none, 1 rate, 2 tempo
        float factor;
        double hz;
        double seconds;
    } cases[] = {
        {"plain", 0, 1, 440, 2}, {"rate 2", 1, 2, 880, 1}, {"tempo 2", 2, 2, 440, 1},
        {"rate 0 refused", 1, 0, 440, 2}, {"tempo 3 refused", 2, 3, 440, 2},
    };
    const auto music = Music(2.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p;
        ASSERT_EQ(audioPanelSetAudioPath(p.handle, music.c_str(), 0, 0, 10000000, false), 1);
        ASSERT_EQ(audioPanelInit(p.handle), 0);
        if (c.speed == 1) audioPanelSetRate(p.handle, 1, c.factor);
        if (c.speed == 2) audioPanelSetTempo(p.handle, 1, c.factor);
        auto queue = std::make_shared<SemQue<SoundBufferDescriptor>>(8, MixFormat());
        QueueDrain drain(queue);
        RecorderSoundInput* input = audioPanelSoundInput(p.handle);
        input->attach(queue.get());
        ASSERT_TRUE(p.events.waitFinished());
        input->finish();  // one end element, then the queue is let go
        ASSERT_EQ(audioPanelRelease(p.handle), 0);
        drain.stop();
        EXPECT_EQ(drain.eosCount(), 1);
        const auto out = drain.samples();
        const double tempoSlack = c.speed == 2 && c.factor == 2 ? 4410 : 0;  // the filter's own delay
        EXPECT_NEAR(static_cast<double>(out.size()), c.seconds * 44100, kEndSlack + tempoSlack);
        ASSERT_GT(out.size(), 8192u);
        EXPECT_NEAR(ZeroCrossingHz(out, 4096, out.size() - 4096), c.hz, 2.0);
        // Media time from 0 when the queue was attached, one period per element.
        const auto pts = drain.pts();
        ASSERT_GE(pts.size(), 2u);
        EXPECT_EQ(pts[0], 0);
        EXPECT_EQ(pts[1], 23219);
        EXPECT_TRUE(p.events.errors().empty());
    }
}

// Music set after init (the order the capture layer uses) joins the running mix.
TEST(AudioPanel, MusicAddedAfterInitIsMixed) {
    Panel p;
    ASSERT_EQ(audioPanelInit(p.handle), 0);
    ASSERT_EQ(audioPanelSetAudioPath(p.handle, Music(1.0).c_str(), 0, 0, 10000000, false), 1);
    auto queue = std::make_shared<SemQue<SoundBufferDescriptor>>(8, MixFormat());
    QueueDrain drain(queue);
    audioPanelSoundInput(p.handle)->attach(queue.get());
    ASSERT_TRUE(p.events.waitFinished());
    audioPanelSoundInput(p.handle)->detach();
    audioPanelRelease(p.handle);
    drain.stop();
    const auto out = drain.samples();
    EXPECT_NEAR(static_cast<double>(out.size()), 44100, kEndSlack);
    EXPECT_NEAR(ZeroCrossingHz(out, 2048, out.size() - 2048), 440.0, 2.0);
}

TEST(AudioPanel, BadInputGivesItsCodeAndChangesNothing) {
    TempDir dir;
    auto sink = std::make_shared<std::vector<int>>();
    {
        Panel p;
        const auto missing = dir / "missing.m4a";
        const int rv = audioPanelSetAudioPath(p.handle, missing.c_str(), 0, 0, 1000000, false);
        EXPECT_TRUE(WkErrorCode::Contains(rv)) << std::hex << rv;
        mivora::test::MediaRecipe silentVideo;
        silentVideo.audio = mivora::test::AudioCodec::None;
        const auto videoOnly = mivora::test::makeMedia(silentVideo);
        EXPECT_EQ(audioPanelSetAudioPath(p.handle, videoOnly.c_str(), 0, 0, 1000000, false),
                  static_cast<int32_t>(WkErrorCode::kNoAudioStreamFound));
        EXPECT_EQ(p.events.errors(), (std::vector<int>{rv, static_cast<int>(WkErrorCode::kNoAudioStreamFound)}));
        // Nothing was added: the next sources are 1 and 2, a third is refused.
        EXPECT_EQ(audioPanelAddStreamSource(p.handle), 1);
        EXPECT_EQ(audioPanelSetAudioPath(p.handle, Music(1.0).c_str(), 0, 0, 1000000, true), 2);
        EXPECT_EQ(audioPanelAddStreamSource(p.handle), -1);
        EXPECT_EQ(audioPanelSetAudioPath(p.handle, Music(1.0).c_str(), 0, 0, 1000000, true),
                  static_cast<int32_t>(WkErrorCode::kTooManyAudioSources));
        const int16_t pcm[16] = {};
        EXPECT_EQ(audioPanelAppendAudio(p.handle, 7, pcm, 16, 0), -1);
        EXPECT_EQ(audioPanelInit(p.handle), 0);
        EXPECT_EQ(audioPanelInit(p.handle), static_cast<int32_t>(WkErrorCode::kAudioProcessInitFailed));
        mivora_test::CaptureLog();
        audioPanelPause(p.handle);  // prepared, not playing
        audioPanelRelease(p.handle);
        audioPanelRelease(p.handle);
        const std::string log = mivora_test::GetCapturedLog();
        EXPECT_NE(log.find("ignore pause"), std::string::npos);
        EXPECT_NE(log.find("ignore release"), std::string::npos);
    }
    EXPECT_EQ(audioPanelInit(0), -1);
    EXPECT_EQ(audioPanelSoundInput(0), nullptr);
    audioPanelDestroy(0);
}

TEST(AudioPanel, FailedDecoderGivesItsCodeWithinABoundedTime) {
    TempDir dir;
    const auto broken = BrokenDecoderConfig(dir);
    Panel p;
    const auto begin = std::chrono::steady_clock::now();
    int rv = audioPanelSetAudioPath(p.handle, broken.c_str(), 0, 0, 1000000, false);
    if (rv == 1) rv = audioPanelInit(p.handle);  // the decoder fails on its own thread
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_NE(rv, 0);
    EXPECT_NE(rv, 1);
    EXPECT_LT(took, AudioProcess::kQueueWait);  // woken by the error, not by the bound
    const auto errors = p.events.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), rv);
    EXPECT_EQ(p.object().state(), AudioProcess::kIdle);
}

// With nothing taking the sound (the panel not playing, or no recording attached to its input),
// an append returns at once, dropping what does not fit the microphone's queue, whatever state left
// it so; the panel then records the next recording's sound, nothing of what came before it.
TEST(AudioPanel, AnAppendWithNothingTakingTheSoundReturns) {
    enum class State { kPrepared, kPlaying, kRecordingFinished, kPausedWhileRecording };
    const struct {
        const char* name;
        State state;
    } cases[] = {
        {"prepared", State::kPrepared},
        {"playing, no recording", State::kPlaying},
        {"a recording finished", State::kRecordingFinished},
        {"paused while recording", State::kPausedWhileRecording},
    };
    const auto early = mivora::test::Tone(880, 1024 * 16);
    const auto tone = mivora::test::Tone(440, 22050);
    const std::vector<int16_t> silence(1024 * 8, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the panel: the panel goes first, and with it the mix that writes them.
        auto before = std::make_shared<SemQue<SoundBufferDescriptor>>(64, MixFormat());
        auto queue = std::make_shared<SemQue<SoundBufferDescriptor>>(64, MixFormat());
        QueueDrain beforeDrain(before), drain(queue);
        Panel p;
        const int id = audioPanelAddStreamSource(p.handle);
        ASSERT_EQ(id, 1);
        ASSERT_EQ(audioPanelInit(p.handle), 0);
        RecorderSoundInput* input = audioPanelSoundInput(p.handle);
        switch (c.state) {
            case State::kPrepared: break;
            case State::kPlaying: audioPanelPlay(p.handle); break;
            case State::kRecordingFinished:
                input->attach(before.get());
                input->finish();
                break;
            case State::kPausedWhileRecording:
                input->attach(before.get());
                audioPanelPause(p.handle);
                break;
        }
        auto pushing = std::async(std::launch::async, [&] {
            return audioPanelAppendAudio(p.handle, id, early.data(), static_cast<uint32_t>(early.size()), 0);
        });
        const bool returned = pushing.wait_for(kTimeout) == std::future_status::ready;
        if (!returned) audioPanelRelease(p.handle);  // lets the append go, so that the test ends
        ASSERT_TRUE(returned);
        EXPECT_EQ(pushing.get(), 0);

        // A recording now: its sound is what is pushed for it, a 440 Hz tone, then silence, all
        // of the tone handed on before the recording ends.
        input->attach(queue.get());
        for (const auto* part : {&tone, &silence})
            ASSERT_EQ(audioPanelAppendAudio(p.handle, id, part->data(), static_cast<uint32_t>(part->size()), 0), 0);
        const auto handedOn = [&] {
            const auto s = drain.samples();
            const auto first = std::find_if(s.begin(), s.end(), [](int16_t v) { return v != 0; });
            return first != s.end() && size_t(s.end() - first) >= tone.size() + 1024;
        };
        const auto patience = std::chrono::steady_clock::now() + kTimeout;
        while (!handedOn() && std::chrono::steady_clock::now() < patience)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // re-check what was read
        input->finish();
        ASSERT_EQ(audioPanelRelease(p.handle), 0);
        drain.stop();
        const auto out = drain.samples();
        const Heard heard = Span(out);
        ASSERT_FALSE(heard.empty());
        EXPECT_NEAR(double(heard.end - heard.begin), 22050, 64) << "only the recording's own tone is heard";
        EXPECT_NEAR(ZeroCrossingHz(out, heard.begin, heard.end), 440.0, 2.0);
    }
}

// A pause while a recording takes the mix first mixes the microphone sound queued before it: a
// segment stopped just after its last buffers keeps them, however late the mixing thread is
// (here it has not come to the first buffer yet when the pause is asked).
TEST(AudioPanel, APauseWhileRecordingKeepsTheSoundQueuedBeforeIt) {
    const auto tone = mivora::test::Tone(440, 1024 * 4);  // within the panel's queue of five
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto queue = std::make_shared<SemQue<SoundBufferDescriptor>>(64, MixFormat());
        QueueDrain drain(queue);
        Panel p;
        const int id = audioPanelAddStreamSource(p.handle);
        ASSERT_EQ(id, 1);
        ASSERT_EQ(audioPanelInit(p.handle), 0);
        RecorderSoundInput* input = audioPanelSoundInput(p.handle);
        input->attach(queue.get());
        ASSERT_EQ(audioPanelAppendAudio(p.handle, id, tone.data(), static_cast<uint32_t>(tone.size()), 0), 0);
        ASSERT_EQ(audioPanelPause(p.handle), 0);
        input->finish();
        ASSERT_EQ(audioPanelRelease(p.handle), 0);
        drain.stop();
        const auto out = drain.samples();
        const Heard heard = Span(out);
        ASSERT_FALSE(heard.empty()) << "the segment's sound was lost at the pause";
        EXPECT_NEAR(double(heard.end - heard.begin), double(tone.size()), 64);
        EXPECT_NEAR(ZeroCrossingHz(out, heard.begin, heard.end), 440.0, 5.0);
    }
}

// An append waiting for room while a recording takes the mix (a reader that has stopped
// reading) is let go by release; destroy follows safely.
TEST(AudioPanel, ReleaseEndsAnAppendWaitingWhileARecordingTakesTheMix) {
    Panel p;
    const int id = audioPanelAddStreamSource(p.handle);
    ASSERT_EQ(id, 1);
    ASSERT_EQ(audioPanelInit(p.handle), 0);
    auto queue = std::make_shared<SemQue<SoundBufferDescriptor>>(1, MixFormat());
    RecorderSoundInput* input = audioPanelSoundInput(p.handle);
    input->attach(queue.get());  // never read: the mix stops at its first element
    const auto pcm = mivora::test::Tone(440, 1024 * 16);
    auto pushing = std::async(std::launch::async, [&] {
        return audioPanelAppendAudio(p.handle, id, pcm.data(), static_cast<uint32_t>(pcm.size()), 0);
    });
    EXPECT_EQ(pushing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);  // a few fit
    input->detach();
    ASSERT_EQ(audioPanelRelease(p.handle), 0);
    ASSERT_EQ(pushing.wait_for(kTimeout), std::future_status::ready);
    EXPECT_EQ(pushing.get(), 0);
}

// Finish and detach while the mixing thread waits for room in a queue nobody reads: both return
// (finish after its bounded wait for the end element to be sent).
TEST(AudioPanel, FinishAndDetachDoNotWaitForAGoneReader) {
    for (bool detach : {false, true}) {
        SCOPED_TRACE(detach ? "detach" : "finish");
        Panel p;
        ASSERT_EQ(audioPanelSetAudioPath(p.handle, Music(2.0).c_str(), 0, 0, 10000000, true), 1);
        ASSERT_EQ(audioPanelInit(p.handle), 0);
        auto queue = std::make_shared<SemQue<SoundBufferDescriptor>>(2, MixFormat());
        RecorderSoundInput* input = audioPanelSoundInput(p.handle);
        input->attach(queue.get());
        queue->get();  // waits until the mix flows
        queue->wakeConsumer();
        auto done = std::async(std::launch::async, [&] {
            if (detach) {
                input->detach();
            } else {
                input->finish();
            }
            audioPanelRelease(p.handle);
        });
        ASSERT_EQ(done.wait_for(kTimeout), std::future_status::ready);
    }
}

namespace {

using RecorderEvents = mivora::test::RecorderWaiter;

/// Waits until the panel has mixed sound up to `us` (its clock has passed it).
bool WaitForMix(AudioInterface& panel, int64_t us) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (panel.clock() < us) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // re-check the clock
    }
    return true;
}

/// Records `seconds` of pictures at 25 fps with the panel as the sound source; each picture is
/// appended once the panel's sound has reached its time, as a camera would be in step with it.
void Record(int64_t rec, AudioInterface& panel, RecorderEvents& events, const std::filesystem::path& path,
            double seconds) {
    constexpr int kW = 64, kH = 48, kFps = 25;
    events.rearm();
    ASSERT_EQ(recorderInit(rec, path.c_str(), kW, kH), 0);
    ASSERT_EQ(recorderStart(rec), 0);
    std::vector<uint8_t> picture(kW * kH * 4, 128);
    const int frames = static_cast<int>(seconds * kFps);
    for (int i = 0; i < frames; ++i) {
        const int64_t pts = static_cast<int64_t>(i) * 1000000 / kFps;
        ASSERT_TRUE(WaitForMix(panel, pts)) << i;
        ASSERT_EQ(mivora::test::AppendVideoWhenRoom(rec, pts, kW * 4, picture.data()), 0) << i;
    }
    // The mix runs a few elements ahead of the reader: finish a little before the full length.
    ASSERT_TRUE(WaitForMix(panel, static_cast<int64_t>(seconds * 1000000) - 50000));
    ASSERT_EQ(recorderFinish(rec), 0);
    ASSERT_EQ(events.wait(), 0);
}

/// The file's sound decoded by the ffmpeg command line: signed 16-bit mono 44100 Hz.
std::vector<int16_t> DecodedSound(const std::filesystem::path& path) {
    const auto r = mivora::test::runChecked(
        {"ffmpeg", "-v", "error", "-i", path.string(), "-vn", "-f", "s16le", "-ac", "1", "-ar", "44100", "-"});
    std::vector<int16_t> s(r.out.size() / 2);
    std::memcpy(s.data(), r.out.data(), s.size() * 2);
    return s;
}

}  // namespace

TEST(AudioPanel, RecorderRecordsThePanelsMusicAndRestartsAtZero) {
    TempDir dir;
    Panel p;
    ASSERT_EQ(audioPanelSetAudioPath(p.handle, Music(3.0).c_str(), 0, 0, 3000000, true), 1);
    ASSERT_EQ(audioPanelInit(p.handle), 0);
    RecorderEvents events;
    const int64_t rec = recorderCreate();
    recorderSetCallback(rec, &events);
    recorderSetAudioSource(rec, audioPanelSoundInput(p.handle));

    struct Take {
        const char* name;
        double seconds;
    } takes[] = {{"first.mp4", 3.0}, {"second.mp4", 1.0}};
    for (const Take& t : takes) {
        SCOPED_TRACE(t.name);
        const auto path = dir / t.name;
        Record(rec, p.object(), events, path, t.seconds);
        const auto probe = mivora::test::probe(path);
        const auto* a = probe.audio();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->codecName, "aac");
        EXPECT_EQ(a->sampleRate, 44100);
        ASSERT_TRUE(a->duration.has_value());
        EXPECT_NEAR(*a->duration, t.seconds, 0.1);
        const auto sound = DecodedSound(path);
        ASSERT_GT(sound.size(), 8192u);
        // The music itself, from the first element on: the media time started at 0 again.
        EXPECT_NEAR(ZeroCrossingHz(sound, 4096, sound.size() - 4096), 440.0, 2.0);
        const auto extent = mivora::test::SoundExtent(sound);
        EXPECT_LT(extent.begin, 4096u);
    }
    recorderDestroy(rec);
}
