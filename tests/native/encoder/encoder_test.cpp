/*
 * Runs Encoder end to end on generated pictures and sine sound and checks the reported codes, the
 * packets and the callbacks. A test sets parameters, streams, callback and output first, then
 * calls init() for the input queues, then start(), and only then fills the queues and commits end
 * items. Packets gather in FakePacketOutput and callbacks in Events, whose waitDone() must return
 * before results are read. Some tests also write the packets to elementary stream files and have a
 * media probe or ffmpeg read them back. One test checks IOSHVideoEncoder's rate settings without a
 * run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "encoder/Encoder.h"
#include "encoder/IOSHVideoEncoder.h"
#include "native/encoder/FakePacketOutput.h"
#include "platform/codec/CodecStatus.h"
#include "support/EventLog.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {
namespace encoder_tests {

using namespace Wk::encoder;
using namespace Wk::common;
using mivora::test::FakePacketOutput;
using mivora::test::ReportedCodes;

// One recorded callback. The value is microseconds for "duration", the code for "error", the
// result for "exit" and a plain 0 for "info".
struct Event {
    std::string name;
    int64_t value = 0;
};

// Records callbacks in arrival order so a test can wait for the end of a run and then check the
// sequence. Idle calls are left out of the log.
class Events : public EncoderCallback {
public:
    void on_idle() override {}
    void on_duration(int64_t us) override { log_.push({"duration", us}); }
    void on_error(int32_t code) override { log_.push({"error", code}); }
    void on_exit(int32_t rv) override { log_.push({"exit", rv}); }
    void on_encoder_info(EncoderInfo info) override {
        {
            // The info is stored before its event is logged, so whoever sees "info" in the log can
            // already read it through info(). The inner scope releases this lock before the log is
            // touched.
            std::lock_guard<std::mutex> l(infoMu_);
            info_ = info;
        }
        log_.push({"info", 0});
    }
    /// Until the run ends (its exit or an error).
    bool waitDone(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        return log_.waitUntil(
            [](const std::vector<Event>& all) {
                // An error ends the wait as well as an exit, so a failing run shows up at once in
                // the checks that follow and does not use up the timeout.
                return std::any_of(all.begin(), all.end(),
                                   [](const Event& e) { return e.name == "exit" || e.name == "error"; });
            },
            timeout);
    }
    std::vector<Event> events() { return log_.snapshot(); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // Durations are dropped because their number depends on how progress is spaced; without
        // them a test can compare the whole sequence exactly.
        for (auto& e : events())
            if (e.name != "duration") out.push_back(e.name);
        return out;
    }
    EncoderInfo info() {
        std::lock_guard<std::mutex> l(infoMu_);
        return info_;
    }
    Event last() {
        const auto all = events();
        // An empty log gives an Event with no name and value 0, which looks like a good exit
        // value. Tests therefore assert waitDone() before they check last().value.
        return all.empty() ? Event{} : all.back();
    }

private:
    mivora::test::EventLog<Event> log_;
    std::mutex infoMu_;
    EncoderInfo info_;
};

// Writes a picture (moving gradient) into the next free slot, waiting for one.
void PushPicture(ImageQue* q, int index, int64_t pts) {
    // Waits while the queue is full, so a test that pushes more pictures than there are slots must
    // have called start() before.
    ImageElement* e = q->obtain();
    const ImageBufferDescriptor& d = q->descriptor();
    // The cast wraps at 256, and each picture shifts the gradient by 3: at x 319, y 239, index 29
    // the sum is 645, stored as 133. Rows are addressed by stride, which may be wider than the
    // picture.
    for (uint32_t y = 0; y < d.height; ++y)
        for (uint32_t x = 0; x < d.width; ++x) e->data[0][y * d.stride[0] + x] = static_cast<uint8_t>(x + y + index * 3);
    // 128 is neutral chroma, so the picture is grey. Filling data[1] and data[2] apart requires a
    // format with three planes.
    std::memset(e->data[1], 128, d.planeSize[1]);
    std::memset(e->data[2], 128, d.planeSize[2]);
    // The time and the end flag are written before commit(), which hands the slot over. The flag
    // is set on every push, so nothing a slot held earlier can end the stream.
    e->pts = pts;
    e->eos = false;
    q->commit();
}

// Fills one 1024-sample buffer as 16-bit mono, so it suits only the default sound format; other
// formats are filled by hand in the last test.
void PushSound(SoundQue* q, int index, int64_t pts) {
    SoundElement* e = q->obtain();
    auto* s = reinterpret_cast<int16_t*>(e->data[0]);
    // The phase runs on from the buffer index: buffer 1 starts at sample 1024, so the 440 Hz tone
    // has no jump between buffers.
    for (int i = 0; i < 1024; ++i) s[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * (index * 1024 + i) / 44100.0));
    e->pts = pts;
    e->samples = 1024;
    e->eos = false;
    q->commit();
}

// Works for both queue types. Only the flag is set; the time and content of an end item are
// whatever the slot holds.
template <typename Q>
void PushEnd(Q* q) {
    auto* e = q->obtain();
    e->eos = true;
    q->commit();
}

// Members are destroyed in reverse order, so enc goes first, while the output and callback objects
// it was given pointers to still exist. Keep it declared last.
class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override { sink = ReportedCodes::Install(); }
    void TearDown() override { ReportedCodes::Uninstall(); }

    // Leaves the stream choice alone, so both sound and pictures are on unless a test calls
    // setStreams(). A finished run resets the parameters, so this is needed again before another
    // init().
    void Configure(int w = 320, int h = 240, int fps = 25) {
        enc.setParam(kParamWidth, w);
        enc.setParam(kParamHeight, h);
        enc.setParam(kParamFrameRate, fps);
        enc.setParam(kParamBitRate, 300000);
        enc.setCallback(&events);
        enc.setOutput(&out);
    }

    std::shared_ptr<ReportedCodes> sink;
    FakePacketOutput out;
    Events events;
    Encoder enc;
};

// Each case uses a new Encoder, so no bad value leaks into the next one. A refused init() must
// return null, report the case's code and leave start() refused too.
TEST_F(EncoderTest, InitRefusesBadParametersWithTheirCodes) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, uint32_t>> params;
        bool audio = true, video = true, output = true;
        uint32_t code;
    };
    // The codes group the causes: 0x40003047 for a missing stream or output, 0x40003048 for
    // picture settings, 0x40003049 for sound settings and 0x40003051 for the audio encoder choice.
    // The last two cases turn video off, so they need no picture size.
    const Case cases[] = {
        {"no stream", {{1, 320}, {2, 240}}, false, false, true, 0x40003047},
        {"no output", {{1, 320}, {2, 240}}, true, true, false, 0x40003047},
        {"odd width", {{1, 1279}, {2, 720}}, true, true, true, 0x40003048},
        {"odd height", {{1, 1280}, {2, 719}}, true, true, true, 0x40003048},
        {"zero size", {{1, 0}, {2, 0}}, true, true, true, 0x40003048},
        {"negative key-frame interval", {{1, 320}, {2, 240}, {6, static_cast<uint32_t>(-1)}}, true, true, true, 0x40003048},
        {"zero frame rate", {{1, 320}, {2, 240}, {8, 0}}, true, true, true, 0x40003048},
        {"huge picture", {{1, 100000}, {2, 100000}}, true, true, true, 0x40003048},
        {"three channels", {{1, 320}, {2, 240}, {14, 3}}, true, true, true, 0x40003049},
        {"sample format -1", {{1, 320}, {2, 240}, {15, static_cast<uint32_t>(-1)}}, true, true, true, 0x40003049},
        {"sample rate 0", {{13, 0}}, true, false, true, 0x40003049},
        {"audio encoder 3", {{12, 3}}, true, false, true, 0x40003051},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Encoder e;
        // Without this, a code reported in an earlier case would satisfy the check below.
        sink->clear();
        for (auto [k, v] : c.params) e.setParam(k, v);
        e.setStreams(c.audio, c.video);
        e.setCallback(&events);
        if (c.output) e.setOutput(&out);
        EXPECT_EQ(e.init(), nullptr);
        EXPECT_TRUE(sink->has(c.code));
        EXPECT_EQ(e.start(), 0x40003088);  // nothing to start
    }
    // The output is shared by all cases, so a sum of zero shows that no refused init() got as far
    // as passing on stream parameters.
    EXPECT_EQ(out.videoParamsCalls() + out.audioParamsCalls(), 0);
}

TEST_F(EncoderTest, KeysOutsideTheTablesAreRefused) {
    // The defaults of keys 0-16, as a caller that sets nothing gets them, and every key reads
    // back what it was given (the signed ones too).
    const uint32_t defaults[] = {0, 0, 0, 5, 0, 1, 100, 1000, 25, 1, 0, 25, 0, 44100, 1, 1, 64000};
    for (int32_t key = 0; key <= kParamAudioBitRate; ++key) {
        EXPECT_EQ(enc.param(key), defaults[key]) << key;
        VideoParams v;
        AudioParams a;
        // The video table is tried first and the audio table only if it refuses the key.
        // 0xFFFFFFFE is -2 as a signed value, so signed fields must survive the round trip.
        EXPECT_TRUE(v.set(key, 0xFFFFFFFEu) || a.set(key, 0xFFFFFFFEu)) << key;
        EXPECT_EQ(key < kFirstAudioKey ? v.get(key) : a.get(key), 0xFFFFFFFEu) << key;
    }
    for (int32_t key : {0, 9, 11}) {
        EXPECT_EQ(enc.setParam(key, 77), 0);
        EXPECT_EQ(enc.param(key), 77u);
    }
    EXPECT_EQ(enc.setParam(17, 5), -1);
    EXPECT_EQ(enc.setParam(-1, 5), -1);
    // An unknown key reads as 0, and the refused writes left the neighbouring key 16 at its
    // default.
    EXPECT_EQ(enc.param(17), 0u);
    EXPECT_EQ(enc.param(16), 64000u);
    // Audio key 12 = 2 selects the libavcodec encoder factory as 0 does.
    enc.setParam(kParamAudioEncoder, 2);
    enc.setStreams(true, false);
    enc.setCallback(&events);
    enc.setOutput(&out);
    EXPECT_NE(enc.init(), nullptr);
}

// A stream that is off has a null queue, counted here as 0 slots. Sound gets 25 slots beside video
// but 15 alone. The encoders are destroyed after init() without ever being started.
TEST_F(EncoderTest, QueuesAreSizedFromTheFrameRateAndSampleRate) {
    struct Case {
        bool audio, video;
        uint32_t imageSlots, soundSlots;
    };
    const Case cases[] = {{true, true, 15, 25}, {false, true, 15, 0}, {true, false, 0, 15}};
    for (const auto& c : cases) {
        Encoder e;
        e.setParam(kParamWidth, 64);
        e.setParam(kParamHeight, 64);
        e.setStreams(c.audio, c.video);
        e.setCallback(&events);
        e.setOutput(&out);
        EncoderInputQueues* q = e.init();
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->image ? q->image->capacity() : 0u, c.imageSlots);
        EXPECT_EQ(q->sound ? q->sound->capacity() : 0u, c.soundSlots);
    }
}

TEST_F(EncoderTest, ARunMakesDecodableStreamsAndEndsInOrder) {
    Configure(320, 240, 30);
    enc.setParam(kParamRotation, 90);
    EncoderInputQueues* q = enc.init();
    ASSERT_NE(q, nullptr);
    // init() has already passed the stream parameters to the output, before start(). A rotation of
    // 90 is passed on as such; width and height are not swapped.
    EXPECT_EQ(out.videoInfo().width, 320);
    EXPECT_EQ(out.videoInfo().height, 240);
    EXPECT_EQ(out.videoInfo().rotation, 90);
    EXPECT_EQ(out.videoInfo().videoCodec, kVideoCodecH264);
    EXPECT_EQ(out.audioInfo().channels, 1);
    EXPECT_EQ(out.audioInfo().sampleRate, 44100);
    EXPECT_EQ(out.audioInfo().sampleFormat, kSampleFormatS16);
    ASSERT_EQ(enc.start(), 0);

    constexpr int kFrames = 30;
    int sound = 0;
    // Sound is pushed up to each picture's time, so neither queue fills up while the encoder waits
    // for the other stream. Picture 0 brings buffer 0, picture 1 (33333) brings buffer 1 (23219).
    // The last picture, at 966657, brings buffer 41 (951979), so 42 buffers are pushed in all.
    for (int i = 0; i < kFrames; ++i) {
        PushPicture(q->image, i, i * 33333);
        while (sound * 23219 <= i * 33333) PushSound(q->sound, sound, sound * 23219), ++sound;
    }
    PushEnd(q->image);
    PushEnd(q->sound);
    ASSERT_TRUE(events.waitDone());

    EXPECT_EQ(events.names(), (std::vector<std::string>{"info", "exit"}));
    const auto all = events.events();
    // Info, one duration and the exit are the least a run gives; the index size() - 2 below relies
    // on it.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[all.size() - 2].name, "duration");  // the final duration comes just before on_exit
    // The last picture's time plus one frame interval at 30 fps: 966657 + 33333 = 999990.
    EXPECT_EQ(all[all.size() - 2].value, 29 * 33333 + 33333);
    EXPECT_EQ(events.last().value, 0);
    const EncoderInfo info = events.info();
    EXPECT_EQ(info.encoderType, 1);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.fps, 30);
    // The default of key 6, which this test does not set.
    EXPECT_EQ(info.keyframeDelay, 100);

    const auto packets = out.packets();
    ASSERT_FALSE(packets.empty());
    // Both end markers came, the video one last.
    EXPECT_EQ(packets.back().kind, kPacketVideoEnd);
    EXPECT_EQ(out.countKind(kPacketAudioEnd), 1u);
    // The first video packet carries the parameter sets behind start codes.
    const auto video = out.packetsOfKinds({kPacketVideoConfig, kPacketVideo, kPacketVideoKey});
    // The configuration plus one packet per picture: none was dropped.
    ASSERT_EQ(video.size(), static_cast<size_t>(kFrames) + 1);
    ASSERT_EQ(video[0].kind, kPacketVideoConfig);
    ASSERT_GT(video[0].data.size(), 8u);
    // After the four-byte start code, 0x67 is the header of an H.264 sequence parameter set (type
    // 7 in the low five bits).
    EXPECT_EQ(std::vector<uint8_t>(video[0].data.begin(), video[0].data.begin() + 5), (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
    EXPECT_EQ(video[1].kind, kPacketVideoKey);
    for (size_t i = 1; i < video.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::vector<uint8_t>(video[i].data.begin(), video[i].data.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
        // Entry 0 is the configuration, so entry i holds picture i - 1. Equal pts and dts in the
        // next check mean that no pictures are reordered.
        EXPECT_EQ(video[i].pts, static_cast<int64_t>(i - 1) * 33333);
        EXPECT_EQ(video[i].dts, video[i].pts);
        EXPECT_EQ(video[i].duration, 33333);
        EXPECT_TRUE(video[i].videoSide);
    }
    const auto audio = out.packetsOfKinds({kPacketAudioConfig, kPacketAudio, kPacketAudioKey});
    ASSERT_GE(audio.size(), 2u);
    EXPECT_EQ(audio[0].kind, kPacketAudioConfig);
    ASSERT_GE(audio[0].data.size(), 2u);  // AudioSpecificConfig: AAC LC, 44100 Hz, mono
    // The bits of 0x12 0x08 split into 00010 (object type 2, AAC LC), 0100 (index 4, 44100 Hz) and
    // 0001 (one channel).
    EXPECT_EQ(audio[0].data[0], 0x12);
    EXPECT_EQ(audio[0].data[1], 0x08);
    // 42 buffers pushed give 43 packets after the configuration.
    EXPECT_EQ(audio.size() - 1, static_cast<size_t>(sound) + 1);  // every buffer plus the priming frame
    // 1024 samples at 44100 Hz last 23219.95 us, so rounding may move the value by one.
    EXPECT_NEAR(audio[1].pts, -23219, 1);  // the priming frame starts one frame early

    mivora::test::TempDir dir;
    out.writeH264(dir / "v.h264");
    ASSERT_TRUE(out.writeAdts(dir / "a.aac"));
    mivora::test::ProbeOptions opts;
    // Has the probe count the frames it can read, so a stream with good headers but broken
    // pictures would fail the count below.
    opts.countFrames = true;
    const auto v = mivora::test::probe(dir / "v.h264", opts);
    ASSERT_NE(v.video(), nullptr);
    EXPECT_EQ(v.video()->profile, "Main");
    EXPECT_EQ(v.video()->nbReadFrames, kFrames);
    const auto a = mivora::test::probe(dir / "a.aac", opts);
    ASSERT_NE(a.audio(), nullptr);
    EXPECT_EQ(a.audio()->sampleRate, 44100);

    // Every run starts from the defaults.
    EXPECT_EQ(enc.param(kParamFrameRate), 25u);
    EXPECT_EQ(enc.param(kParamWidth), 0u);
    EXPECT_EQ(enc.param(kParamRotation), 0u);
    EXPECT_EQ(enc.param(kParamBitRate), 1000u);
    EXPECT_FALSE(enc.running());
    EXPECT_EQ(enc.start(), 0x40003088);  // a finished run needs init again
}

// No picture size is set, since video is off. The run reports no "info" event, and the video end
// marker still comes last, as the end of the whole run.
TEST_F(EncoderTest, AnAudioOnlyRunEndsThroughTheEncodersOwnOutput) {
    enc.setStreams(true, false);
    enc.setCallback(&events);
    enc.setOutput(&out);
    EncoderInputQueues* q = enc.init();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->image, nullptr);
    ASSERT_EQ(enc.start(), 0);
    for (int i = 0; i < 20; ++i) PushSound(q->sound, i, i * 23219);
    PushEnd(q->sound);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.names(), (std::vector<std::string>{"exit"}));
    EXPECT_EQ(events.last().value, 0);
    const auto packets = out.packets();
    ASSERT_GE(packets.size(), 3u);
    EXPECT_EQ(packets.front().kind, kPacketAudioConfig);
    EXPECT_EQ(packets[packets.size() - 2].kind, kPacketAudioEnd);
    EXPECT_EQ(packets.back().kind, kPacketVideoEnd);
    // Twenty buffers and the priming frame.
    EXPECT_EQ(out.packetsOfKinds({kPacketAudio, kPacketAudioKey}).size(), 21u);
    EXPECT_EQ(out.videoParamsCalls(), 0);
}

TEST_F(EncoderTest, AVideoOnlyRunHasNoSound) {
    Configure(160, 120);
    enc.setStreams(false, true);
    EncoderInputQueues* q = enc.init();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->sound, nullptr);
    ASSERT_EQ(enc.start(), 0);
    // 40000 us is the frame interval at the 25 fps set by Configure(), so each of the ten pictures
    // gives a packet.
    for (int i = 0; i < 10; ++i) PushPicture(q->image, i, i * 40000);
    PushEnd(q->image);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.names(), (std::vector<std::string>{"info", "exit"}));
    EXPECT_EQ(out.packetsOfKinds({kPacketVideo, kPacketVideoKey}).size(), 10u);
    EXPECT_EQ(out.packetsOfKinds({kPacketAudioConfig, kPacketAudio, kPacketAudioKey, kPacketAudioEnd}).size(), 0u);
    EXPECT_EQ(out.audioParamsCalls(), 0);
}

// A second start() is refused with a code but must not disturb the run in progress. stop() then
// ends it without end items, so on_exit gets 1, where a run that finished gives 0.
TEST_F(EncoderTest, StopEndsWithoutEndMarkersAndStartTwiceIsRefused) {
    Configure();
    EncoderInputQueues* q = enc.init();
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(enc.start(), 0);
    sink->clear();
    EXPECT_EQ(enc.start(), 0x40003088);
    EXPECT_TRUE(sink->has(0x40003088));
    EXPECT_TRUE(enc.running());
    for (int i = 0; i < 5; ++i) {
        // Does not wait, so a full queue would fail the test instead of blocking it; five pictures
        // fit in any case. Their pixels are not filled, as no check looks at the content.
        ImageElement* e = q->image->tryObtain();
        ASSERT_NE(e, nullptr);
        e->pts = i * 40000;
        e->eos = false;
        q->image->commit();
    }
    EXPECT_EQ(enc.stop(), 0);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.names(), (std::vector<std::string>{"info", "exit"}));
    EXPECT_EQ(events.last().value, 1);
    EXPECT_EQ(out.countKind(kPacketVideoEnd), 0u);
    EXPECT_EQ(out.countKind(kPacketAudioEnd), 0u);
    EXPECT_EQ(enc.param(kParamWidth), 0u);
}

// Both settings pass init() and start(); the failure comes only with the first picture. The run
// must then end with a single "error" event and no "exit".
TEST_F(EncoderTest, EncoderFailuresEndTheRunWithOnError) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, uint32_t>> params;
        int32_t error;
        uint32_t code;
    };
    const Case cases[] = {
        // Baseline with no bit rate: the session refuses it; the first frame reports that.
        {"rate-control mode 3", {{kParamRateControl, 3}}, platform::codec::kCodecErrParameter, 0x40003052},
        // NV12 queue: the picture cannot become a pixel buffer.
        {"NV12 pictures", {{kParamImageFormat, kImageFormatNV21}}, -6, 0x40003055},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Output and callback are declared before the encoder, so they outlive it at the end of
        // each pass.
        FakePacketOutput o;
        Events ev;
        Encoder e;
        sink->clear();
        e.setParam(kParamWidth, 64);
        e.setParam(kParamHeight, 64);
        for (auto [k, v] : c.params) e.setParam(k, v);
        e.setStreams(false, true);
        e.setCallback(&ev);
        e.setOutput(&o);
        EncoderInputQueues* q = e.init();
        ASSERT_NE(q, nullptr);
        ASSERT_EQ(e.start(), 0);
        ImageElement* item = q->image->obtain();
        item->pts = 0;
        item->eos = false;
        q->image->commit();
        ASSERT_TRUE(ev.waitDone());
        EXPECT_EQ(ev.names(), (std::vector<std::string>{"error"}));
        EXPECT_EQ(ev.last().value, c.error);
        EXPECT_TRUE(sink->has(c.code));
        // Reported in both cases, beside the more specific code where there is one.
        EXPECT_TRUE(sink->has(0x40003052));
        EXPECT_EQ(e.param(kParamImageFormat), 5u);  // tables reset
    }
}

TEST_F(EncoderTest, PacketsTheOutputRefusesMakeTheRunFail) {
    Configure(160, 120);
    enc.setStreams(false, true);
    EncoderInputQueues* q = enc.init();
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(enc.start(), 0);
    // The output takes the configuration and three pictures, then refuses every record.
    out.refuseAfter(4);
    // Eight pictures and the end item fit in the 15 slots, so pushing cannot block even if the run
    // has already failed.
    for (int i = 0; i < 8; ++i) PushPicture(q->image, i, i * 40000);
    PushEnd(q->image);
    ASSERT_TRUE(events.waitDone());
    // Found by the next picture or while finishing: either way the run fails, never completes.
    EXPECT_EQ(events.last().name, "error");
    for (auto& n : events.names()) EXPECT_NE(n, "exit");
    EXPECT_EQ(out.countKind(kPacketVideoEnd), 0u);
}

TEST_F(EncoderTest, SilentAudioFollowsThePictures) {
    Configure(160, 120);
    enc.enableSilentAudio();
    EncoderInputQueues* q = enc.init();
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(enc.start(), 0);
    // More pictures than the 15 slots: the later pushes wait until the running encoder frees some.
    for (int i = 0; i < 25; ++i) PushPicture(q->image, i, i * 40000);
    PushEnd(q->image);
    // Silence catches up with the last picture (960 ms: 43 buffers, one held by the encoder)...
    ASSERT_TRUE(out.waitForCount({kPacketAudio, kPacketAudioKey}, 42));
    // The sound end is held back until the silence has come out, so that it cannot cut it short.
    // Buffer 41 starts at 951979, before the last picture at 960000; buffer 42, at 975198, is the
    // one that passes it, which makes 43.
    PushEnd(q->sound);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.last().value, 0);
    // ... and goes no further.
    const auto audio = out.packetsOfKinds({kPacketAudio, kPacketAudioKey});
    EXPECT_EQ(audio.size(), 44u);  // 43 buffers and the priming frame
    // Entry 0 is the priming frame, so the last but one of 44 is buffer 41, at about 951979.
    EXPECT_LT(audio[audio.size() - 2].pts, 960000 + 23219);
}

TEST_F(EncoderTest, ThePlatformAacConverterPushesItsConfigAndRawFrames) {
    enc.setStreams(true, false);
    enc.setParam(kParamAudioEncoder, 1);
    enc.setCallback(&events);
    enc.setOutput(&out);
    EncoderInputQueues* q = enc.init();
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(enc.start(), 0);
    for (int i = 0; i < 10; ++i) PushSound(q->sound, i, i * 23219);
    PushEnd(q->sound);
    ASSERT_TRUE(events.waitDone());
    EXPECT_EQ(events.last().value, 0);
    const auto audio = out.packetsOfKinds({kPacketAudioConfig, kPacketAudio, kPacketAudioKey});
    ASSERT_EQ(audio.size(), 1u + 11u);  // configuration, ten buffers and the priming frame
    ASSERT_GE(audio[0].data.size(), 2u);
    EXPECT_EQ(audio[0].data[0], 0x12);
    EXPECT_EQ(audio[0].data[1], 0x08);
    for (size_t i = 1; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i].kind, kPacketAudioKey);
        // Entry 0 is the configuration, so the first frame carries 23219. The default encoder's
        // first frame is at -23219 instead, so the two routes number their times differently.
        EXPECT_EQ(audio[i].pts, static_cast<int64_t>(i) * 23219);
        EXPECT_EQ(audio[i].duration, 23219);
        // An ADTS header would begin with the sync byte 0xFF. writeAdts() below produces the
        // framed file for the probe.
        EXPECT_NE(audio[i].data[0], 0xFF);  // raw frames, no ADTS header
    }
    mivora::test::TempDir dir;
    ASSERT_TRUE(out.writeAdts(dir / "a.aac"));
    mivora::test::ProbeOptions opts;
    opts.countFrames = true;
    const auto a = mivora::test::probe(dir / "a.aac", opts);
    ASSERT_NE(a.audio(), nullptr);
    EXPECT_EQ(a.audio()->nbReadFrames, 11);
}

TEST(IOSHVideoEncoder, SettingsFollowTheRateControlMode) {
    // A lower quality number asks for more bits: 640x480 gets 650000 at 5 and three times that at
    // 1.
    EXPECT_EQ(AutomaticBitRate(640, 480, 5), 650000);
    EXPECT_EQ(AutomaticBitRate(640, 480, 1), 1950000);
    EXPECT_EQ(AutomaticBitRate(160, 120, 5), 60000);
    EXPECT_EQ(AutomaticBitRate(1280, 720, 6), 1200000);
    EXPECT_EQ(AutomaticBitRate(1920, 1080, 5), 1000000);

    struct Case {
        uint32_t mode, bitRate;
        int32_t expectedRate, profile;
        bool fails;
    };
    // Mode 0 derives the rate from size and quality, hence 650000 for 640x480 at 5 although
    // bitRate is 0. Mode 1 takes the given rate, and mode 2 gives 1000 for a rate of 0. Mode 3
    // leaves rate and profile unset.
    const Case cases[] = {{0, 0, 650000, 1, false},       {1, 123456, 123456, 1, false}, {2, 0, 1000, 1, false},
                          {3, 500000, kNotConfigured, kNotConfigured, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        VideoParams p;
        p.width = 640;
        p.height = 480;
        p.quality = 5;
        p.rateControl = c.mode;
        p.bitRate = c.bitRate;
        IOSHVideoEncoder e(p);
        EXPECT_EQ(e.bitRate(), c.expectedRate);
        EXPECT_EQ(e.profileChoice(), c.profile);
        // The constructor keeps its failure as a state for the caller to read, which is why a run
        // with mode 3 can start and fails only at its first picture.
        EXPECT_EQ(e.errorState() != 0, c.fails);
    }
}

// Writes the same tone in each sample layout, then checks by the decoded level and channel count
// that no format is misread.
TEST_F(EncoderTest, SoundInEveryQueueFormatIsEncoded) {
    struct Case {
        const char* name;
        uint32_t encoder, format, channels;
    };
    const Case cases[] = {
        {"S16 mono", 0, kSampleFormatS16, 1},   {"S16 stereo", 0, kSampleFormatS16, 2},
        {"S16P stereo", 0, kSampleFormatS16P, 2}, {"S32 mono", 0, kSampleFormatS32, 1},
        {"FLT stereo", 0, kSampleFormatFLT, 2}, {"FLTP mono", 0, kSampleFormatFLTP, 1},
        {"FLTP stereo", 0, kSampleFormatFLTP, 2}, {"converter, S16 stereo", 1, kSampleFormatS16, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePacketOutput o;
        Events ev;
        Encoder e;
        e.setStreams(true, false);
        e.setParam(kParamAudioEncoder, c.encoder);
        e.setParam(kParamSampleFormat, c.format);
        e.setParam(kParamChannels, c.channels);
        e.setCallback(&ev);
        e.setOutput(&o);
        EncoderInputQueues* q = e.init();
        ASSERT_NE(q, nullptr);
        ASSERT_EQ(e.start(), 0);
        constexpr int kBuffers = 10;
        for (int b = 0; b < kBuffers; ++b) {
            SoundElement* s = q->sound->obtain();
            for (int i = 0; i < 1024; ++i) {
                const double v = 0.3 * std::sin(2 * M_PI * 440 * (b * 1024 + i) / 44100.0);
                for (uint32_t ch = 0; ch < c.channels; ++ch) {
                    const bool planar = IsPlanar(static_cast<int32_t>(c.format));
                    // Planar sound has one plane per channel, indexed by sample; interleaved sound
                    // shares plane 0. For sample 5 of channel 1 in stereo that is data[1][5] or
                    // data[0][11].
                    const size_t index = planar ? static_cast<size_t>(i) : static_cast<size_t>(i) * c.channels + ch;
                    uint8_t* plane = planar ? s->data[ch] : s->data[0];
                    // The full scale differs by type: a peak of 0.3 becomes about 9830 in 16 bits
                    // and stays 0.3 as float. The default branch serves both float formats, so a
                    // new integer format needs its own case.
                    switch (c.format) {
                    case kSampleFormatS16:
                    case kSampleFormatS16P: reinterpret_cast<int16_t*>(plane)[index] = static_cast<int16_t>(v * 32767); break;
                    case kSampleFormatS32: reinterpret_cast<int32_t*>(plane)[index] = static_cast<int32_t>(v * 2147483647.0); break;
                    default: reinterpret_cast<float*>(plane)[index] = static_cast<float>(v); break;
                    }
                }
            }
            s->pts = b * 23219;
            s->samples = 1024;
            s->eos = false;
            q->sound->commit();
        }
        PushEnd(q->sound);
        ASSERT_TRUE(ev.waitDone());
        EXPECT_EQ(ev.last().name, "exit");
        // Samples are counted per channel, so stereo gives as many packets as mono: ten buffers
        // and the priming frame.
        EXPECT_EQ(o.packetsOfKinds({kPacketAudio, kPacketAudioKey}).size(), kBuffers + 1u);
        mivora::test::TempDir dir;
        ASSERT_TRUE(o.writeAdts(dir / "a.aac"));
        // The tone survives the conversion: the decoded level is that of a 0.3 sine (RMS -13.5 dBFS,
        // a little less with the priming silence).
        const auto vol = mivora::test::runChecked({"ffmpeg", "-v", "info", "-i", (dir / "a.aac").string(), "-af",
                                                   "volumedetect", "-f", "null", "-"});
        // ffmpeg writes its stream description and the volumedetect result to the error stream, at
        // the info level asked for above.
        EXPECT_NE(vol.err.find(c.channels == 1 ? "44100 Hz, mono" : "44100 Hz, stereo"), std::string::npos);
        const auto at = vol.err.find("mean_volume: ");
        ASSERT_NE(at, std::string::npos);
        // 13 is the length of "mean_volume: ", and stod stops at the unit after the number. Ten of
        // eleven frames carry the tone, which lowers -13.5 by about 0.4 dB to -13.9.
        EXPECT_NEAR(std::stod(vol.err.substr(at + 13)), -13.9, 1.0);
    }
}

}  // namespace encoder_tests
}  // namespace
