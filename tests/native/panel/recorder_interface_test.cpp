#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "native/encoder/FakePacketOutput.h"
#include "panel/RecorderInterface.h"
#include "platform/codec/CodecStatus.h"
#include "support/LogCapture.h"
#include "support/RecorderAppend.h"
#include "support/RecorderExitHold.h"
#include "support/EventLog.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {
namespace recorder_interface_tests {

using mivora::test::ReportedCodes;
using mivora::test::TempDir;

constexpr int64_t kAheadUs = 400000;

struct Event {
    std::string name;
    int64_t value = 0;
};

bool Ended(const std::vector<Event>& all) {
    return std::any_of(all.begin(), all.end(), [](const Event& e) { return e.name == "exit" || e.name == "error"; });
}

class Events : public RecorderCallback {
public:
    void on_duration(int64_t us) override { log_.push({"duration", us}); }
    void on_exit(int32_t rv) override { log_.push({"exit", rv}); }
    void on_error(int32_t code) override { log_.push({"error", code}); }
    void on_encoder_info(Wk::encoder::EncoderInfo info) override {
        {
            std::lock_guard<std::mutex> l(infoMu_);
            info_ = info;
        }
        log_.push({"info", 0});
    }
    bool waitDone() { return log_.waitUntil(Ended, std::chrono::seconds(60)); }
    // Waits until the recorder has reported a duration within `ahead` of `us`.
    void waitCaughtUp(int64_t us, int64_t ahead = kAheadUs) {
        log_.waitUntil(
            [&](const std::vector<Event>& all) {
                int64_t duration = 0;
                for (const auto& e : all) {
                    if (e.name == "duration") duration = e.value;
                }
                return Ended(all) || us - duration <= ahead;
            },
            std::chrono::seconds(30));
    }
    std::vector<Event> events() { return log_.snapshot(); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& e : events())
            if (e.name != "duration") out.push_back(e.name);
        return out;
    }
    Event last() {
        const auto all = events();
        return all.empty() ? Event{} : all.back();
    }
    Wk::encoder::EncoderInfo info() {
        std::lock_guard<std::mutex> l(infoMu_);
        return info_;
    }

private:
    mivora::test::EventLog<Event> log_;
    std::mutex infoMu_;
    Wk::encoder::EncoderInfo info_;
};

// BGRA picture: the top half (as given) white, the bottom half black, plus a moving bar.
std::vector<uint8_t> Picture(int w, int h, int index) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[(static_cast<size_t>(y) * w + x) * 4];
            const uint8_t v = y < h / 2 ? 235 : 16;
            const bool bar = (x / 8) == (index % (w / 8));
            px[0] = px[1] = bar ? 128 : v;
            px[2] = v;
            px[3] = 255;
        }
    return p;
}

std::vector<int16_t> Tone(int64_t firstSample, int count) {
    std::vector<int16_t> s(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) s[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (firstSample + i) / 44100.0));
    return s;
}

// Appends `frames` pictures at `fps` with the matching tone, staying near the recorder's
// reported duration so nothing is dropped.
void Feed(int64_t recorder, Events& events, int frames, int fps, int w, int h, bool sound = true) {
    const int samplesPerFrame = 44100 / fps;
    for (int i = 0; i < frames; ++i) {
        const int64_t pts = static_cast<int64_t>(i) * 1000000 / fps;
        events.waitCaughtUp(pts);
        const auto pic = Picture(w, h, i);
        ASSERT_EQ(mivora::test::AppendVideoWhenRoom(recorder, pts, w * 4, pic.data()), 0) << i;
        if (sound) {
            const auto tone = Tone(static_cast<int64_t>(i) * samplesPerFrame, samplesPerFrame);
            ASSERT_EQ(recorderAppendAudio(recorder, pts, samplesPerFrame * 2, reinterpret_cast<const uint8_t*>(tone.data())),
                      0);
        }
    }
}

/// The file holds `frames` pictures and no sound track.
void ExpectPicturesWithoutSound(const std::filesystem::path& path, int frames) {
    mivora::test::ProbeOptions options;
    options.countFrames = true;
    const auto probe = mivora::test::probe(path, options);
    ASSERT_NE(probe.video(), nullptr);
    EXPECT_EQ(probe.video()->nbReadFrames, frames);
    EXPECT_EQ(probe.audio(), nullptr);
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink = ReportedCodes::Install();
        rec = recorderCreate();
        recorderSetCallback(rec, &events);
    }
    void TearDown() override {
        recorderDestroy(rec);
        ReportedCodes::Uninstall();
    }
    std::shared_ptr<ReportedCodes> sink;
    TempDir dir;
    Events events;
    int64_t rec = 0;
};

// A sound source of another subsystem: records what the recorder does with it.
class FakeSoundSource : public RecorderSoundInput {
public:
    void attach(Wk::common::SoundQue* q) override { queue = q, ++attached; }
    void finish() override { ++finished, queue = nullptr; }
    void detach() override { ++detached, queue = nullptr; }
    Wk::common::SoundQue* queue = nullptr;
    int attached = 0, finished = 0, detached = 0;
};

TEST_F(RecorderTest, RecordsPicturesAndToneIntoAFileFfprobeReads) {
    const auto path = dir / "rec.mp4";
    recorderSetParam(rec, Wk::encoder::kParamFrameRate, 25);
    recorderSetParam(rec, Wk::encoder::kParamBitRate, 800000);
    recorderSetParam(rec, Wk::encoder::kParamQuality, 3);
    ASSERT_EQ(recorderInit(rec, path.c_str(), 640, 480), 0);
    ASSERT_EQ(recorderStart(rec), 0);
    Feed(rec, events, 75, 25, 640, 480);
    ASSERT_EQ(recorderFinish(rec), 0);
    ASSERT_TRUE(events.waitDone());

    // Durations while recording, then the encoder's figures, the final duration and the exit.
    EXPECT_EQ(events.names(), (std::vector<std::string>{"info", "exit"}));
    const auto all = events.events();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[all.size() - 2].name, "duration");
    EXPECT_EQ(all[all.size() - 2].value, 3000000);  // last picture + one frame
    EXPECT_EQ(all.back().value, 0);
    int64_t previous = 0;
    for (auto& e : all)
        if (e.name == "duration") {
            EXPECT_GT(e.value, previous);
            previous = e.value;
        }
    const auto info = events.info();
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 480);
    EXPECT_EQ(info.fps, 25);
    EXPECT_EQ(info.keyframeDelay, 100);

    mivora::test::ProbeOptions opts;
    opts.countFrames = true;
    const auto probe = mivora::test::probe(path, opts);
    const auto* v = probe.video();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->codecName, "h264");
    EXPECT_EQ(v->profile, "Main");
    EXPECT_EQ(v->width, 640);
    EXPECT_EQ(v->height, 480);
    EXPECT_EQ(v->nbReadFrames, 75);
    EXPECT_EQ(v->rFrameRate.num, 25);
    EXPECT_EQ(v->rFrameRate.den, 1);
    const auto* a = probe.audio();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->codecName, "aac");
    EXPECT_EQ(a->sampleRate, 44100);
    EXPECT_EQ(a->channels, 1);
    ASSERT_TRUE(a->duration.has_value());
    EXPECT_NEAR(*a->duration, 3.0, 0.1);
    ASSERT_TRUE(probe.format.duration.has_value());
    EXPECT_NEAR(*probe.format.duration, 3.0, 0.1);
    // Fast start: the index comes before the media data.
    const auto boxes = mivora::test::topLevelBoxes(path);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    EXPECT_LT(moov, mdat);

    // The parameters are back at their defaults for the next run.
    RecorderInterface* r = reinterpret_cast<RecorderInterface*>(rec);
    EXPECT_EQ(r->encoder().param(Wk::encoder::kParamQuality), 1u);
    EXPECT_EQ(r->encoder().param(Wk::encoder::kParamBitRate), 1000u);
    EXPECT_EQ(r->encoder().param(Wk::encoder::kParamWidth), 0u);  // recorderInit sets it again
}

TEST_F(RecorderTest, PicturesAreRecordedUpsideDown) {
    const auto path = dir / "flip.mp4";
    recorderSetMute(rec);
    recorderSetParam(rec, Wk::encoder::kParamBitRate, 500000);  // the default 1000 bit/s is a blur
    ASSERT_EQ(recorderInit(rec, path.c_str(), 64, 64), 0);
    const auto pic = Picture(64, 64, 0);
    EXPECT_EQ(recorderAppendVideo(rec, 0, 64 * 4, pic.data()), 0x40003038);  // before start
    ASSERT_EQ(recorderStart(rec), 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(recorderAppendVideo(rec, i * 40000, 64 * 4, Picture(64, 64, 0).data()), 0);
    recorderFinish(rec);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.last().name, "exit");
    const auto gray = mivora::test::runChecked({"ffmpeg", "-v", "error", "-i", path.string(), "-frames:v", "1", "-f",
                                                "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_EQ(gray.out.size(), 64u * 64u);
    const auto at = [&](int row) { return static_cast<unsigned char>(gray.out[static_cast<size_t>(row) * 64 + 60]); };
    EXPECT_LT(at(4), 60);    // the given bottom (black) is now on top
    EXPECT_GT(at(60), 180);  // and the given top (white) at the bottom
}

TEST_F(RecorderTest, BadInputGetsItsCodeAndWritesNothing) {
    EXPECT_EQ(recorderInit(0, (dir / "x.mp4").c_str(), 64, 64), -1);
    EXPECT_EQ(recorderStart(0), -1);
    EXPECT_EQ(recorderAppendVideo(0, 0, 256, nullptr), -1);
    recorderDestroy(0);

    EXPECT_EQ(recorderStart(rec), 0x40003035);  // no init
    EXPECT_EQ(recorderAppendAudio(rec, 0, 2048, std::vector<uint8_t>(2048).data()), 0x40003039);  // before start

    struct Case {
        const char* name;
        int w, h;
        std::string path;
        int32_t result;
        uint32_t cause;
    };
    const std::string good = (dir / "bad.mp4").string();
    const Case cases[] = {
        {"odd width", 1279, 720, good, 0x40003036, 0x40003048},
        {"zero size", 0, 0, good, 0x40003036, 0x40003048},
        {"negative height", 64, -64, good, 0x40003036, 0x40003048},
        {"unwritable path", 64, 64, "/proc/definitely/not/here.mp4", 0x40003035, 0x40003062},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink->clear();
        EXPECT_EQ(recorderInit(rec, c.path.c_str(), c.w, c.h), c.result);
        EXPECT_TRUE(sink->has(c.cause));
        EXPECT_FALSE(std::filesystem::exists(c.path));  // no empty file is left behind
        EXPECT_EQ(recorderStart(rec), 0x40003035);
    }
    EXPECT_EQ(recorderInit(rec, nullptr, 64, 64), 0x40003035);

    // A good recorder refuses bad appends, and a second start.
    const auto path = dir / "ok.mp4";
    ASSERT_EQ(recorderInit(rec, path.c_str(), 64, 64), 0);
    ASSERT_EQ(recorderStart(rec), 0);
    EXPECT_EQ(recorderStart(rec), 0x40003088);
    const auto pic = Picture(64, 64, 0);
    const std::vector<uint8_t> pcm(4096);
    EXPECT_EQ(recorderAppendVideo(rec, 0, 64 * 4, nullptr), 0x40003037);
    EXPECT_EQ(recorderAppendVideo(rec, 0, 64 * 4 - 4, pic.data()), 0x40003037);  // rows too short
    EXPECT_EQ(recorderAppendVideo(rec, -40000, 64 * 4, pic.data()), 0x40003037);
    EXPECT_EQ(recorderAppendVideo(rec, 40000, 64 * 4, pic.data()), 0);
    EXPECT_EQ(recorderAppendVideo(rec, 40000, 64 * 4, pic.data()), -1);  // not later than the last
    EXPECT_EQ(recorderAppendVideo(rec, 0, 64 * 4, pic.data()), -1);
    EXPECT_EQ(recorderAppendAudio(rec, 0, 4096, nullptr), 0x40003039);
    EXPECT_EQ(recorderAppendAudio(rec, 0, -2, pcm.data()), 0x40003039);
    EXPECT_EQ(recorderAppendAudio(rec, -1, 4096, pcm.data()), 0x40003039);
    EXPECT_EQ(recorderAppendAudio(rec, 0, 1, pcm.data()), 0);  // less than one sample: nothing
    EXPECT_EQ(recorderAppendAudio(rec, 0, 4096, pcm.data()), 0);
    EXPECT_EQ(recorderAppendVideo(rec, 80000, 64 * 4, pic.data()), 0);
    recorderFinish(rec);
    EXPECT_EQ(recorderAppendVideo(rec, 120000, 64 * 4, pic.data()), 0x40003040);  // after finish
    EXPECT_EQ(recorderAppendAudio(rec, 120000, 4096, pcm.data()), 0x40003041);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.names(), (std::vector<std::string>{"info", "exit"}));
    EXPECT_EQ(events.last().value, 0);
    EXPECT_EQ(mivora::test::probe(path).video()->width, 64);
}

TEST_F(RecorderTest, MutedRecordingHasASilentTrack) {
    const auto path = dir / "mute.mp4";
    recorderSetMute(rec);
    ASSERT_EQ(recorderInit(rec, path.c_str(), 160, 120), 0);
    ASSERT_EQ(recorderStart(rec), 0);
    Feed(rec, events, 25, 25, 160, 120);  // the tone is appended and dropped
    recorderFinish(rec);
    ASSERT_TRUE(events.waitDone());
    ASSERT_EQ(events.last().name, "exit");
    const auto probe = mivora::test::probe(path);
    ASSERT_NE(probe.audio(), nullptr);
    ASSERT_TRUE(probe.audio()->duration.has_value());
    EXPECT_NEAR(*probe.audio()->duration, 1.0, 0.1);
    const auto volume = mivora::test::runChecked(
        {"ffmpeg", "-v", "info", "-i", path.string(), "-af", "volumedetect", "-vn", "-f", "null", "-"});
    EXPECT_NE(volume.err.find("max_volume: -91"), std::string::npos) << volume.err;
}

TEST_F(RecorderTest, CancelEndsWithExitOneAndKeepsWhatWasWritten) {
    const auto path = dir / "cancel.mp4";
    recorderSetMute(rec);
    ASSERT_EQ(recorderInit(rec, path.c_str(), 160, 120), 0);
    ASSERT_EQ(recorderStart(rec), 0);
    Feed(rec, events, 40, 25, 160, 120, false);
    EXPECT_EQ(recorderCancel(rec), 0);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.names(), (std::vector<std::string>{"info", "exit"}));
    EXPECT_EQ(events.last().value, 1);
    EXPECT_EQ(recorderAppendVideo(rec, 2000000, 160 * 4, Picture(160, 120, 0).data()), 0x40003040);
    // The file is closed with what was written: readable, shorter than what was appended.
    const auto probe = mivora::test::probe(path);
    ASSERT_NE(probe.video(), nullptr);
    EXPECT_EQ(probe.video()->width, 160);

    // A new recording after the cancelled one.
    const auto again = dir / "again.mp4";
    Events second;
    recorderSetCallback(rec, &second);
    ASSERT_EQ(recorderInit(rec, again.c_str(), 160, 120), 0);
    ASSERT_EQ(recorderStart(rec), 0);
    Feed(rec, second, 10, 25, 160, 120);
    recorderFinish(rec);
    ASSERT_TRUE(second.waitDone());
    EXPECT_EQ(second.last().name, "exit");
    EXPECT_EQ(second.last().value, 0);
}

// No sound at all and no room for the sound to lag: the encoder takes the first picture, then
// waits for sound that never comes, so the image queue fills up and a picture is dropped, after
// waiting for room as long as the picture slot wait says (none by default). The drop is counted
// in the log when the run's picture stream ends. Cancelling ends the run; finishing with the
// queue full ends the sound first (the picture end would find no room while the encoder waits
// for sound), and the file has every picture taken.
TEST_F(RecorderTest, AFullImageQueueDropsPicturesCountsThemAndTheRunStillEnds) {
    struct Case {
        int64_t waitUs;
        bool finish;
    };
    for (const Case c : {Case{0, false}, Case{30000, false}, Case{0, true}}) {
        SCOPED_TRACE(std::to_string(c.waitUs) + (c.finish ? " finish" : " cancel"));
        mivora_test::LogCapture log;
        Events run;
        recorderSetCallback(rec, &run);
        const auto path = dir / ("full" + std::to_string(c.waitUs) + (c.finish ? "f" : "c") + ".mp4");
        recorderSetFrameMaxDiff(rec, 0);
        recorderSetPictureSlotWait(rec, c.waitUs);
        ASSERT_EQ(recorderInit(rec, path.c_str(), 64, 64), 0);
        ASSERT_EQ(recorderStart(rec), 0);
        int accepted = 0, dropped = 0;
        std::chrono::steady_clock::duration droppedAfter{};
        for (int i = 0; i < 40 && dropped == 0; ++i) {
            const auto pic = Picture(64, 64, i);
            const auto before = std::chrono::steady_clock::now();
            const int rv = recorderAppendVideo(rec, i * 40000, 64 * 4, pic.data());
            ASSERT_TRUE(rv == 0 || rv == -1) << rv;
            (rv == 0 ? accepted : dropped)++;
            if (rv != 0) droppedAfter = std::chrono::steady_clock::now() - before;
        }
        // 15 slots, plus the one picture the encoder may have taken already.
        EXPECT_EQ(dropped, 1);
        EXPECT_GE(accepted, 15);
        EXPECT_LE(accepted, 16);
        EXPECT_GE(droppedAfter, std::chrono::microseconds(c.waitUs));
        EXPECT_EQ(c.finish ? recorderFinish(rec) : recorderCancel(rec), 0);
        ASSERT_TRUE(run.waitDone());
        EXPECT_EQ(run.last().name, "exit");
        EXPECT_EQ(run.last().value, c.finish ? 0 : 1);
        const std::string line = "pictures appended " + std::to_string(accepted) + ", dropped with the queue full 1,";
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
        if (c.finish) ExpectPicturesWithoutSound(path, accepted);
        recorderSetCallback(rec, &events);
    }
}

// A sound source cleared or replaced during a run is detached at once; the recorder ends the
// sound stream itself, so finishing completes with the pictures (the source gave no sound).
TEST_F(RecorderTest, AnotherSoundSourceIsAttachedAtStartAndDetachedByNull) {
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "cleared");
        Events runEvents;
        recorderSetCallback(rec, &runEvents);
        FakeSoundSource source, next;
        const auto path = dir / (replace ? "replaced.mp4" : "cleared.mp4");
        ASSERT_EQ(recorderSetAudioSource(rec, &source), 0);
        ASSERT_EQ(recorderInit(rec, path.c_str(), 64, 64), 0);
        EXPECT_EQ(source.attached, 0);
        ASSERT_EQ(recorderStart(rec), 0);
        EXPECT_EQ(source.attached, 1);
        EXPECT_NE(source.queue, nullptr);
        const std::vector<uint8_t> pcm(2048);
        EXPECT_EQ(recorderAppendAudio(rec, 0, 2048, pcm.data()), 0x40003039);  // the source feeds the sound
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(recorderAppendVideo(rec, i * 40000, 64 * 4, Picture(64, 64, i).data()), 0);
        ASSERT_EQ(recorderSetAudioSource(rec, replace ? &next : nullptr), 0);
        EXPECT_EQ(source.detached, 1);
        EXPECT_EQ(source.queue, nullptr);
        EXPECT_EQ(recorderAppendAudio(rec, 0, 2048, pcm.data()), 0x40003039);
        ASSERT_EQ(recorderFinish(rec), 0);
        ASSERT_TRUE(runEvents.waitDone());
        EXPECT_EQ(runEvents.last().name, "exit");
        EXPECT_EQ(runEvents.last().value, 0);
        EXPECT_EQ(source.finished, 0);
        EXPECT_EQ(next.attached + next.finished + next.detached, 0);  // its turn is the next run
        ExpectPicturesWithoutSound(path, 5);
        recorderSetAudioSource(rec, nullptr);
        recorderSetCallback(rec, &events);
    }
}

// With a frame max diff of 0 the encoder ends sound that runs ahead of the last picture itself,
// without the input's end item: the input, which may still be writing, is detached before the run
// ends (and its queues go).
TEST_F(RecorderTest, AnInputStillFeedingIsDetachedBeforeTheQueuesGo) {
    struct Source : FakeSoundSource {
        explicit Source(Events& e) : events(e) {}
        void finish() override { ++finished; }  // still writing: no end item, the queue is kept
        void detach() override {
            detachedBeforeEnd = !Ended(events.events()) && queue && queue->capacity() > 0;
            FakeSoundSource::detach();
        }
        Events& events;
        bool detachedBeforeEnd = false;
    } source(events);
    ASSERT_EQ(recorderSetAudioSource(rec, &source), 0);
    recorderSetFrameMaxDiff(rec, 0);
    ASSERT_EQ(recorderInit(rec, (dir / "ahead.mp4").c_str(), 64, 64), 0);
    ASSERT_EQ(recorderStart(rec), 0);
    ASSERT_NE(source.queue, nullptr);
    for (int i = 0; i < 20; ++i) {  // 0.46 s of sound, far ahead of the pictures
        Wk::common::SoundElement* e = source.queue->tryObtain();
        ASSERT_NE(e, nullptr);
        std::memset(e->data[0], 0, source.queue->descriptor().plane0Bytes);
        e->pts = i * 23219;
        e->samples = 1024;
        e->eos = false;
        source.queue->commit();
    }
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(recorderAppendVideo(rec, i * 40000, 64 * 4, Picture(64, 64, i).data()), 0);
    ASSERT_EQ(recorderFinish(rec), 0);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.last().name, "exit");
    EXPECT_EQ(events.last().value, 0);
    EXPECT_EQ(source.finished, 1);
    EXPECT_EQ(source.detached, 1);
    EXPECT_TRUE(source.detachedBeforeEnd);
    recorderSetAudioSource(rec, nullptr);
}

TEST_F(RecorderTest, AnEncoderFailureClosesTheFileAndReportsTheCode) {
    const auto path = dir / "fail.mp4";
    recorderSetParam(rec, Wk::encoder::kParamRateControl, 3);  // the session refuses its settings
    ASSERT_EQ(recorderInit(rec, path.c_str(), 64, 64), 0);
    ASSERT_EQ(recorderStart(rec), 0);
    const auto pic = Picture(64, 64, 0);
    ASSERT_EQ(recorderAppendVideo(rec, 0, 64 * 4, pic.data()), 0);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.names(), (std::vector<std::string>{"error"}));
    EXPECT_EQ(events.last().value, platform::codec::kCodecErrParameter);
    EXPECT_EQ(reinterpret_cast<RecorderInterface*>(rec)->status(), platform::codec::kCodecErrParameter);
    EXPECT_TRUE(sink->has(0x40003052));
    EXPECT_EQ(recorderAppendVideo(rec, 40000, 64 * 4, pic.data()), 0x40003040);  // inputs detached
    EXPECT_FALSE(std::filesystem::exists(path));  // nothing playable was written
    recorderFinish(rec);                           // harmless
}

TEST_F(RecorderTest, AShortRecordingWhoseSoundNeverStartsKeepsItsPictures) {
    // Sound enabled but none appended: the pictures held back waiting for it are written when
    // the sound ends without having started. The file has no sound track.
    const auto path = dir / "nosound.mp4";
    ASSERT_EQ(recorderInit(rec, path.c_str(), 64, 64), 0);
    ASSERT_EQ(recorderStart(rec), 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(recorderAppendVideo(rec, i * 40000, 64 * 4, Picture(64, 64, i).data()), 0);
    recorderFinish(rec);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.names(), (std::vector<std::string>{"info", "exit"}));
    EXPECT_EQ(events.last().value, 0);
    ExpectPicturesWithoutSound(path, 5);
}

TEST_F(RecorderTest, AnAudioOnlyRecordingThroughTheRealMuxer) {
    const auto path = dir / "audio.mp4";
    RecorderInterface* r = reinterpret_cast<RecorderInterface*>(rec);
    r->encoder().setStreams(true, false);
    ASSERT_EQ(r->init(path.c_str()), 0);
    ASSERT_EQ(recorderStart(rec), 0);
    EXPECT_EQ(recorderAppendVideo(rec, 0, 256, Picture(64, 64, 0).data()), 0x40003038);  // no picture input
    for (int i = 0; i < 20; ++i) {
        events.waitCaughtUp(i * 50000, 200000);  // 15 sound slots: stay within 200 ms
        const auto tone = Tone(i * 2205, 2205);
        ASSERT_EQ(recorderAppendAudio(rec, i * 50000, 4410, reinterpret_cast<const uint8_t*>(tone.data())), 0);
    }
    recorderFinish(rec);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.names(), (std::vector<std::string>{"exit"}));
    EXPECT_EQ(events.last().value, 0);
    const auto probe = mivora::test::probe(path);
    EXPECT_EQ(probe.video(), nullptr);
    ASSERT_NE(probe.audio(), nullptr);
    ASSERT_TRUE(probe.audio()->duration.has_value());
    EXPECT_NEAR(*probe.audio()->duration, 1.0, 0.1);
}

TEST_F(RecorderTest, DestroyingARunningRecorderCallsNothingMore) {
    Events quiet;
    const int64_t other = recorderCreate();
    recorderSetCallback(other, &quiet);
    recorderSetMute(other);
    ASSERT_EQ(recorderInit(other, (dir / "destroyed.mp4").c_str(), 64, 64), 0);
    ASSERT_EQ(recorderStart(other), 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(recorderAppendVideo(other, i * 40000, 64 * 4, Picture(64, 64, i).data()), 0);
    recorderDestroy(other);
    EXPECT_EQ(quiet.names(), std::vector<std::string>{});
}

// A new file asked for in the moment a run's encoder has ended and its end has not been delivered
// (held there) is refused with 0x40003088 and not made: the end that follows closes the run's own
// file, whole, and the recorder then takes the new file and records into it.
TEST_F(RecorderTest, AnInitBeforeTheRunsEndIsDeliveredIsRefused) {
    const auto first = dir / "first.mp4", second = dir / "second.mp4";
    const auto pictures = [](const std::filesystem::path& file) {
        mivora::test::ProbeOptions options;
        options.countFrames = true;
        const auto probe = mivora::test::probe(file, options);
        return probe.video() ? probe.video()->nbReadFrames : -1;
    };
    recorderSetMute(rec);
    ASSERT_EQ(recorderInit(rec, first.c_str(), 160, 120), 0);
    ASSERT_EQ(recorderStart(rec), 0);
    Feed(rec, events, 10, 25, 160, 120, false);
    mivora::test::RecorderExitHold hold;
    recorderFinish(rec);
    ASSERT_TRUE(hold.reached());
    const auto refused = hold.callWhileHeld([&] {
        return std::pair(recorderInit(rec, second.c_str(), 160, 120), recorderStart(rec));
    });
    ASSERT_TRUE(refused) << "the new run waited for the held end";
    EXPECT_EQ(refused->first, 0x40003088);
    EXPECT_EQ(refused->second, 0x40003088);
    EXPECT_FALSE(std::filesystem::exists(second));
    hold.release();
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.last().name, "exit");
    EXPECT_EQ(events.last().value, 0);
    EXPECT_EQ(pictures(first), 10);

    Events next;
    recorderSetCallback(rec, &next);
    recorderSetMute(rec);
    ASSERT_EQ(recorderInit(rec, second.c_str(), 160, 120), 0);
    ASSERT_EQ(recorderStart(rec), 0);
    Feed(rec, next, 5, 25, 160, 120, false);
    recorderFinish(rec);
    ASSERT_TRUE(next.waitDone());
    EXPECT_EQ(next.last().name, "exit");
    EXPECT_EQ(pictures(second), 5);
    EXPECT_EQ(pictures(first), 10);
}

}  // namespace recorder_interface_tests
}  // namespace
