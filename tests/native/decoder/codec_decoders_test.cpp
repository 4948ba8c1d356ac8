// The codec decoders on their own: which codes they take, the packet kinds they answer, the
// still-image rule, and the hardware decoder's ordering and error handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "Collector.h"
#include "ScriptedInput.h"
#include "decoder/Decoder.h"
#include "decoder/ImageSoftDecoder.h"
#include "decoder/WkFmgAudioDecoder.h"
#include "decoder/WkDecoderFactory.h"
#include "decoder/WkIosVideoDecoder.h"
#include "support/EventLog.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"

using namespace mivora::test;
using Wk::common::PacketDescriptor;
using Wk::decoder::DecodedFrame;
using Wk::decoder::DecoderConfig;

namespace {

// Pictures may arrive on a decode session's own thread, so one mutex guards both the append and
// the copy. What is stored is the frame's description with its plane pointers, not the pixels, so
// tests may read times, sizes and strides from it but should not follow the pointers later.
struct Frames : Wk::decoder::WkDecoderCB {
    int onFrame(DecodedFrame* f) override {
        std::lock_guard<std::mutex> lock(mu);
        frames.push_back(*f);
        return 0;
    }
    std::vector<DecodedFrame> copy() {
        std::lock_guard<std::mutex> lock(mu);
        return frames;
    }
    std::mutex mu;
    std::vector<DecodedFrame> frames;
};

// The descriptor borrows the packet's bytes instead of copying them. The packet has to outlive it,
// and its byte vector must not be resized while the descriptor is in use.
PacketDescriptor Describe(ScriptedPacket& p) {
    PacketDescriptor d;
    d.kind = p.kind;
    d.size = static_cast<uint32_t>(p.bytes.size());
    d.data = p.bytes.empty() ? nullptr : p.bytes.data();
    d.pending = static_cast<int32_t>(d.size);
    d.pts = p.pts;
    d.dts = p.dts;
    d.duration = p.duration;
    return d;
}

// The frame count follows from the arguments: 2.0 s at 25 fps is 50 pictures, 1.0 s is 25. Three
// B-frames make decode order differ from presentation order, and a group of 12 gives the 2 s clip
// the second key frame that the bad-data test needs.
MediaRecipe HevcWithBFrames(double seconds, int fps = 25) {
    MediaRecipe s;
    s.video = VideoCodec::HEVC;
    s.audio = AudioCodec::None;
    s.seconds = seconds;
    s.fps = fps;
    s.bFrames = 3;
    s.gop = 12;
    return s;
}

}  // namespace

TEST(CodecChoice, EachDecoderTakesItsCodes) {
    struct Case {
        int codec, sampleFormat;
        int audio;  // WkFmgAudioDecoder::init
        int image;  // ImageSoftDecoder::init
    };
    // Both decoders get the same configuration, and no row has 0 in both result columns: a code
    // belongs to one of them at most. Audio refuses with -8 and images with -7. For codecs 1 and 2
    // the sample format decides too: format 5 is taken with codec 1 but refused with codec 2.
    // Codes -1 and 11 lie just outside the list.
    const std::vector<Case> cases = {
        {0, 7, 0, -7},   {1, 1, 0, -7},  {1, 5, 0, -7},  {1, 2, -8, -7}, {1, 0, -8, -7}, {2, 1, 0, -7},
        {2, 5, -8, -7},  {3, 5, 0, -7},  {4, 3, 0, -7},  {5, -1, -8, 0}, {6, -1, -8, 0}, {7, -1, -8, -7},
        {8, -1, -8, 0},  {9, -1, -8, 0}, {10, -1, -8, 0}, {-1, -1, -8, -7}, {11, -1, -8, -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "codec " << c.codec << " format " << c.sampleFormat);
        DecoderConfig cfg;
        cfg.codec = c.codec;
        cfg.sampleFormat = c.sampleFormat;
        cfg.sampleRate = 44100;
        cfg.channels = 1;
        Wk::decoder::WkFmgAudioDecoder audio;
        EXPECT_EQ(audio.init(&cfg), c.audio);
        korva::ImageSoftDecoder image;
        EXPECT_EQ(image.init(&cfg), c.image);
        EXPECT_FALSE(audio.isHardware());
        EXPECT_FALSE(image.isHardware());
    }
    Wk::decoder::WkIosVideoDecoder hw;
    EXPECT_TRUE(hw.isHardware());
    // Set-up checks the code alone: it answers 0 although no parameter set has been given. The
    // session comes later, from the parameter-set packet, so a broken one fails in decode() and
    // not here.
    for (int codec : {6, 7, 8}) {
        DecoderConfig cfg;
        cfg.codec = codec;
        EXPECT_EQ(hw.init(&cfg), 0) << codec;
    }
    DecoderConfig png;
    png.codec = 10;
    EXPECT_EQ(hw.init(&png), -1);
}

TEST(CodecChoice, UnknownKindsAndUnopenedCodecs) {
    DecoderConfig aac;
    aac.codec = 0;
    Wk::decoder::WkFmgAudioDecoder audio;
    ASSERT_EQ(audio.init(&aac), 0);
    PacketDescriptor p;
    // Kind 1 is a video packet, which the audio decoder refuses with -5, while kind 80 is answered
    // with 0 even though the codec is not open yet.
    p.kind = 1;
    EXPECT_EQ(audio.decode(&p), -5);
    p.kind = 80;
    EXPECT_EQ(audio.decode(&p), 0);
    EXPECT_EQ(audio.drain(), -1);  // not open
    // The content does not matter here: init() alone does not open the codec, so sound data that
    // comes before the parameter set is answered with -21.
    uint8_t bytes[8] = {0x21, 0, 0, 0, 0, 0, 0, 0};
    p.kind = 2;
    p.data = bytes;
    p.size = sizeof bytes;
    EXPECT_EQ(audio.decode(&p), -21);  // before its parameter set

    DecoderConfig png;
    png.codec = 10;
    korva::ImageSoftDecoder image;
    ASSERT_EQ(image.init(&png), 0);
    // The descriptor still carries the eight bytes from the audio part. Kind 2 is sound, so the
    // image decoder refuses it by kind with -4. Its drain() answers 0 straight after init(),
    // unlike the audio decoder's, which needs an open codec.
    p.kind = 2;
    EXPECT_EQ(image.decode(&p), -4);
    p.kind = 80;
    EXPECT_EQ(image.decode(&p), 0);
    EXPECT_EQ(image.drain(), 0);

    Wk::decoder::WkIosVideoDecoder hw;
    DecoderConfig hevc;
    hevc.codec = 7;
    ASSERT_EQ(hw.init(&hevc), 0);
    p.kind = 2;
    EXPECT_EQ(hw.decode(&p), -4);
    p.kind = 5;
    EXPECT_EQ(hw.decode(&p), -2);  // no session yet
}

// Sums the first plane of each picture while it is lent to the callback.
struct PictureSums : Wk::decoder::WkDecoderCB {
    int onFrame(DecodedFrame* f) override {
        uint64_t sum = 0;
        // Rows are found through the stride but summed over width * 3 bytes, the packed RGB24
        // part, so padding at a row's end cannot change the sum. At 32x24 that is 24 rows of 96
        // bytes. The vectors have no lock because the test reads them right after decode() on the
        // same thread.
        for (int y = 0; y < f->height; ++y)
            for (int x = 0; x < f->width * 3; ++x) sum += f->data[0][static_cast<size_t>(y) * f->stride[0] + x];
        pts.push_back(f->pts);
        sums.push_back(sum);
        formats.push_back(f->imageFormat);
        return 0;
    }
    std::vector<int64_t> pts;
    std::vector<uint64_t> sums;
    std::vector<uint32_t> formats;
};

TEST(StillImages, MovingPicturesAreEachDecodedAndARepeatedPictureIsRepeated) {
    MediaRecipe recipe;
    recipe.video = VideoCodec::PNG;
    recipe.audio = AudioCodec::None;
    recipe.container = Container::MOV;
    recipe.seconds = 2.0;
    recipe.fps = 25;
    recipe.width = 32;
    recipe.height = 24;
    ScriptedInput in = ScriptedInput::fromFile(makeMedia(recipe));
    ASSERT_EQ(in.packets.size(), 51u);  // the parameter-set packet and 50 pictures
    DecoderConfig cfg;
    cfg.codec = 10;
    korva::ImageSoftDecoder dec;
    PictureSums out;
    dec.setCallback(&out);
    ASSERT_EQ(dec.init(&cfg), 0);
    for (size_t i = 0; i < in.packets.size(); ++i) {
        auto d = Describe(in.packets[i]);
        ASSERT_EQ(dec.decode(&d), 0) << i;
    }
    // A PNG video track: the pictures follow the moving pattern, not the first one.
    ASSERT_EQ(out.sums.size(), 50u);
    // Picture i belongs to packet i + 1, since packet 0 is the parameter set and yields no
    // picture.
    for (size_t i = 0; i < out.sums.size(); ++i) {
        EXPECT_EQ(out.pts[i], in.packets[i + 1].pts);
        EXPECT_EQ(out.formats[i], 1u);
    }
    // Different pictures can happen to have equal sums, so the test asks for more than five
    // distinct values and not for 50.
    EXPECT_GT(std::set<uint64_t>(out.sums.begin(), out.sums.end()).size(), 5u);
    // One picture sent again and again (a still): the same picture every time.
    ScriptedPacket still = in.packets[5];
    // Packet 5 gave picture 4, hence the comparison with sums[4]. Each round moves the time on by
    // 40 ms (10000000, 10040000, 10080000), which shows that a repeated picture takes the time of
    // the new packet and not that of the first decode.
    for (int k = 0; k < 3; ++k) {
        still.pts = 10000000 + k * 40000;
        auto d = Describe(still);
        ASSERT_EQ(dec.decode(&d), 0);
        EXPECT_EQ(out.sums.back(), out.sums[4]);
        EXPECT_EQ(out.pts.back(), still.pts);
    }
    // A different packet is decoded, so damage shows.
    ScriptedPacket bad = in.packets[7];
    // Bytes of 0xFF cannot start a PNG. A decoder that repeated its last picture for whatever came
    // in would answer 0 here and hide the damage.
    bad.bytes.assign(bad.bytes.size(), 0xFF);
    auto d = Describe(bad);
    EXPECT_EQ(dec.decode(&d), -21);
}

// ---------------------------------------------------------------------------------------------
// The hardware decoder over the platform decode session.

TEST(HardwareDecoder, HevcWithBFramesLeavesInAscendingOrderWithEveryFrame) {
    const auto file = makeMedia(HevcWithBFrames(2.0));
    const auto probed = probe(file, ProbeOptions{true, false});
    ScriptedInput in = ScriptedInput::fromFile(file);
    // B-frames: decode order differs from presentation order.
    bool reordered = false;
    int64_t lastPts = -1;
    size_t pictures = 0;
    for (const auto& p : in.packets) {
        if (p.kind != 1 && p.kind != 5) continue;
        ++pictures;
        // Comparing with the highest time so far finds the reordering: for times 0, 160000, 80000
        // the third is below 160000. Without any reordering in the input, the ascending check on
        // the output would prove nothing.
        if (p.pts < lastPts) reordered = true;
        lastPts = std::max(lastPts, p.pts);
    }
    ASSERT_TRUE(reordered);
    ASSERT_EQ(pictures, 50u);

    DecoderConfig cfg;
    cfg.codec = 7;
    Wk::decoder::WkIosVideoDecoder dec;
    Frames out;
    dec.setCallback(&out);
    ASSERT_EQ(dec.init(&cfg), 0);
    for (auto& p : in.packets) {
        auto d = Describe(p);
        ASSERT_EQ(dec.decode(&d), 0);
    }
    // One call: the session hands over what it still held, then every held picture leaves.
    EXPECT_EQ(dec.drain(), 0);
    EXPECT_EQ(dec.heldCount(), 0u);
    // Taken after the drain, because pictures may still come from the session until then. The
    // strict comparison below also catches a picture delivered twice.
    const auto frames = out.copy();
    ASSERT_EQ(frames.size(), pictures);
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].pts, frames[i - 1].pts) << i;
    EXPECT_EQ(frames[0].imageFormat, 7u);
    EXPECT_EQ(frames[0].width, 320);
    EXPECT_EQ(frames[0].height, 240);
    // Rows may be padded, so the stride is only bounded from below.
    EXPECT_GE(frames[0].stride[0], 320);
    // `out` is declared after `dec` and is therefore destroyed first, so the decoder has to be
    // done with its callback before the scope ends.
    dec.release();
}

namespace {

// What the hardware decoder's consumer saw, in order: pictures, refusals and the drain's end.
struct Seen {
    enum Kind { kPicture, kRefused, kHeld, kDrainStart, kDrainEnd } kind;
    int64_t pts = 0;
    // Both fields count, so the drain markers are logged with pts 0 and waited for as
    // {kDrainStart, 0}.
    bool operator==(const Seen& o) const { return kind == o.kind && pts == o.pts; }
};

/// A consumer whose queue can be full: while `full` is set it refuses every picture.
struct RefusingFrames : Wk::decoder::WkDecoderCB {
    // kFrameQueueFull hands the picture back, and the decoder has to offer it again later. One
    // picture can thus be logged as refused several times before it is logged once as taken. The
    // flag is atomic because the test changes it while another thread may be delivering.
    int onFrame(DecodedFrame* f) override {
        if (full.load()) {
            log.push({Seen::kRefused, f->pts});
            return Wk::decoder::kFrameQueueFull;
        }
        log.push({Seen::kPicture, f->pts});
        return 0;
    }
    std::atomic<bool> full{false};
    EventLog<Seen> log;
};

// Arrival order is kept on purpose: comparing the result with the sorted packet times checks
// order, completeness and duplicates at once.
std::vector<int64_t> PicturePtsOf(const std::vector<Seen>& seen) {
    std::vector<int64_t> pts;
    for (const auto& s : seen) {
        if (s.kind == Seen::kPicture) pts.push_back(s.pts);
    }
    return pts;
}

// Packets lie in decode order, so their times are sorted to get the presentation order in which
// the pictures must leave.
std::vector<int64_t> SortedPicturePts(const ScriptedInput& in) {
    std::vector<int64_t> pts;
    for (const auto& p : in.packets) {
        if (p.kind == Wk::common::kPacketVideo || p.kind == Wk::common::kPacketVideoKey) pts.push_back(p.pts);
    }
    std::sort(pts.begin(), pts.end());
    return pts;
}

/// An HEVC clip with B-frames, the hardware decoder set up for it, and its consumer.
struct HevcRig {
    // Members are initialised in declaration order, so `in` must stay declared before `expected`,
    // which is computed from it.
    HevcRig() : in(ScriptedInput::fromFile(makeMedia(HevcWithBFrames(1.0)))), expected(SortedPicturePts(in)) {
        dec.setCallback(&out);
    }
    // Kept out of the constructor because gtest's fatal assertions need a function returning void,
    // and so that a test can replace the session maker first. A failed ASSERT leaves just this
    // helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void init() {
        DecoderConfig cfg;
        cfg.codec = Wk::common::kVideoCodecHEVC;
        ASSERT_EQ(dec.init(&cfg), 0);
    }
    void decodeAll() {
        for (auto& p : in.packets) {
            auto d = Describe(p);
            ASSERT_EQ(dec.decode(&d), 0);
        }
    }
    ScriptedInput in;
    const std::vector<int64_t> expected;
    RefusingFrames out;
    Wk::decoder::WkIosVideoDecoder dec;  // after `out`: goes first
};

}  // namespace

TEST(HardwareDecoder, PicturesRefusedByAFullQueueAreKeptAndDeliveredInOrder) {
    HevcRig rig;
    // The binding names the rig's four members in declaration order; adding or moving a member
    // means changing this line too.
    auto& [in, expected, out, dec] = rig;
    ASSERT_NO_FATAL_FAILURE(rig.init());
    // Set before the first packet, so pictures that come out during decoding are refused as well.
    // decode() must still answer 0: a full queue is not a decoding error.
    out.full = true;
    ASSERT_NO_FATAL_FAILURE(rig.decodeAll());
    // Still full at the end: drain keeps everything and asks to be called again.
    EXPECT_EQ(dec.drain(), 1);
    // Nothing may be lost or delivered while the queue is full: all 25 pictures of the 1 s clip
    // are held.
    EXPECT_EQ(dec.heldCount(), expected.size());
    EXPECT_TRUE(PicturePtsOf(out.log.snapshot()).empty());
    out.full = false;
    EXPECT_EQ(dec.drain(), 0);
    EXPECT_EQ(PicturePtsOf(out.log.snapshot()), expected);
    dec.release();
}

TEST(HardwareDecoder, DrainWaitsForPicturesTheSessionsOutputThreadStillHolds) {
    HevcRig rig;
    auto& [in, expected, out, dec] = rig;

    // The session's output thread stops at the gate while `hold` is set.
    std::mutex gateMu;
    std::condition_variable gateCv;
    bool hold = false;
    // Has to be installed before the parameter-set packet is decoded, as the session is made
    // through it. The real session is still created, but with a callback that passes the gate
    // first.
    dec.driver().setSessionMaker([&](auto format, const auto& attributes, platform::codec::DecompressionOutputCallback inner,
                                     std::unique_ptr<platform::codec::VideoDecodeSession>* session) {
        // `inner` is captured by value because the maker's parameter is gone once the maker
        // returns, while the session goes on calling this lambda. The gate's variables are locals
        // of the test and are captured by reference.
        auto gated = [&, inner](int32_t status, uint32_t flags, std::shared_ptr<platform::media::PixelBuffer> image,
                                platform::media::MediaTime pts, platform::media::MediaTime duration) {
            {
                std::unique_lock lock(gateMu);
                if (hold) {
                    // Logged before the wait, so the test can tell that the output thread has
                    // reached the gate.
                    out.log.push({Seen::kHeld, pts.toMicroseconds()});
                    gateCv.wait(lock, [&] { return !hold; });
                }
            }
            // Called after the gate's lock is released, so delivering a picture never blocks the
            // test thread when it opens the gate.
            inner(status, flags, std::move(image), pts, duration);
        };
        return platform::codec::VideoDecodeSession::Create(std::move(format), attributes, gated, session);
    });
    ASSERT_NO_FATAL_FAILURE(rig.init());
    ASSERT_NO_FATAL_FAILURE(rig.decodeAll());
    {
        std::lock_guard lock(gateMu);
        // The gate shuts only after all packets are in, so that decodeAll() cannot get stuck on a
        // stopped output thread.
        hold = true;
    }
    int drained = -1;
    // drain() is expected to block while the gate is shut, so it needs its own thread and leaves
    // this one free to open the gate. `drained` needs no lock because it is read after the join.
    std::thread drainer([&] {
        out.log.push({Seen::kDrainStart, 0});
        drained = dec.drain();
        out.log.push({Seen::kDrainEnd, 0});
    });
    // B-frames keep pictures in the codec until the end: the drain's flush brings them, and the
    // output thread stops on the first of them.
    ASSERT_TRUE(out.log.waitUntil([](const std::vector<Seen>& seen) {
        return std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.kind == Seen::kHeld; });
    }));
    // A held picture alone does not show that the drain has begun, since one left over from
    // decoding could stop at the gate too. The gate opens only when both have been seen.
    ASSERT_TRUE(out.log.waitFor({Seen::kDrainStart, 0}));
    {
        std::lock_guard lock(gateMu);
        hold = false;
    }
    gateCv.notify_all();
    drainer.join();
    EXPECT_EQ(drained, 0);
    const auto seen = out.log.snapshot();
    ASSERT_FALSE(seen.empty());
    // The end marker is pushed after drain() returns, so a picture that arrives late would stand
    // behind it in the log.
    EXPECT_EQ(seen.back().kind, Seen::kDrainEnd) << "a picture came after the drain returned";
    EXPECT_EQ(PicturePtsOf(seen), expected);
    dec.release();
}

TEST(HardwareDecoder, BadDataWaitsForTheNextKeyFrame) {
    const auto file = makeMedia(HevcWithBFrames(2.0));
    ScriptedInput in = ScriptedInput::fromFile(file);
    DecoderConfig cfg;
    cfg.codec = 7;
    Wk::decoder::WkIosVideoDecoder dec;
    Frames out;
    dec.setCallback(&out);
    ASSERT_EQ(dec.init(&cfg), 0);
    // A sample whose NAL length runs past its end is bad data: absorbed, and the P-/B-frames
    // after it are dropped until the next key frame.
    size_t keys = 0, damagedAt = 0;
    // Finds the first key frame and picks the second packet after it: with the key frame at index
    // 1, packet 3 is damaged. The key frame itself stays intact, so decoding starts normally
    // before it meets the damage.
    for (size_t i = 0; i < in.packets.size(); ++i) {
        if (in.packets[i].kind == 5 && ++keys == 1) {
            damagedAt = i + 2;
            break;
        }
    }
    ASSERT_LT(damagedAt, in.packets.size());
    // This is the top byte of a big-endian length. In a four-byte field, 0x7F makes it at least
    // 2130706432, far more than the packet holds.
    in.packets[damagedAt].bytes[0] = 0x7F;
    std::vector<int64_t> keyPts;
    for (auto& p : in.packets) {
        if (p.kind == 5) keyPts.push_back(p.pts);
        auto d = Describe(p);
        // The damaged packet and the dropped ones after it must answer 0 as well, since bad data
        // is absorbed and not reported.
        ASSERT_EQ(dec.decode(&d), 0);
    }
    // A positive answer means that pictures are still held and drain() wants another call.
    while (dec.drain() > 0) {
    }
    const auto frames = out.copy();
    ASSERT_GE(keyPts.size(), 2u);
    // Nothing between the damaged packet's group and the second key frame's decode came out,
    // and decoding picked up again from the second key frame.
    size_t total = 0;
    for (const auto& p : in.packets) total += (p.kind == 1 || p.kind == 5);
    // At least the damaged picture is missing. The exact number depends on how the encoder laid
    // out the group, so it is not checked.
    EXPECT_LT(frames.size(), total);
    bool sawSecondKey = false;
    for (const auto& f : frames) sawSecondKey |= f.pts == keyPts[1];
    EXPECT_TRUE(sawSecondKey);
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].pts, frames[i - 1].pts);
}

TEST(HardwareDecoder, BrokenParameterSetsFailSetUp) {
    struct Case {
        const char* name;
        int codec;
        std::vector<uint8_t> record;
    };
    const std::vector<Case> cases = {
        {"avcC without PPS", 6, {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 4, 0x67, 0x64, 0, 0x1F, 0}},
        {"avcC SPS running past the end", 6, {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 40, 0x67, 0x64}},
        {"avcC too short", 6, {1, 0x64}},
        {"hvcC too short", 7, {1, 2, 3}},
        {"hvcC NAL running past the end", 7, std::vector<uint8_t>(22, 0)},
        {"empty", 7, {}},
    };
    // Copied, because the list is const while one record is extended below and the descriptor
    // needs a writable pointer.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as a string, since == on two char pointers would compare addresses. The text
        // must match the name in the list: after a rename the record would silently stay at 22
        // bytes and test something else.
        if (std::string(c.name) == "hvcC NAL running past the end") {
            c.record.push_back(1);                                 // one array
            c.record.insert(c.record.end(), {0x20, 0, 1, 0x10, 0});  // a VPS of 4096 bytes
        }
        Wk::decoder::WkIosVideoDecoder dec;
        DecoderConfig cfg;
        cfg.codec = c.codec;
        ASSERT_EQ(dec.init(&cfg), 0);
        PacketDescriptor p;
        p.kind = 9;
        p.data = c.record.empty() ? nullptr : c.record.data();
        p.size = static_cast<uint32_t>(c.record.size());
        // The failure shows here because init() has only seen the codec's code; the record first
        // arrives with the kind 9 packet.
        EXPECT_EQ(dec.decode(&p), -1);
    }
}

TEST(HardwareDecoder, DecoderPlaysHevcThroughThePlatformSession) {
    const auto file = makeMedia(HevcWithBFrames(1.0));
    Collector collector;
    ScriptedInput in = ScriptedInput::fromFile(file);
    size_t pictures = 0;
    for (const auto& p : in.packets) pictures += (p.kind == 1 || p.kind == 5);
    Wk::decoder::Decoder decoder;
    decoder.setCallback(&collector);
    decoder.setInput(&in);
    decoder.setStreams(true, true, 800000);
    decoder.setOutputI420(true);
    ASSERT_EQ(decoder.init(true), 0);
    // A software decoder could pass the checks below too, so the test first makes sure that the
    // hardware one was chosen.
    ASSERT_TRUE(decoder.videoDecoder()->isHardware());
    decoder.start();
    ASSERT_TRUE(collector.waitFor([&] { return collector.finished() > 0 && collector.endsSeen(); }));
    std::vector<int64_t> pts;
    for (const auto& p : collector.pictures())
        if (!p.eos) pts.push_back(p.pts);
    ASSERT_EQ(pts.size(), pictures);
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_GT(pts[i], pts[i - 1]);
    decoder.release();
    // The factory hands out a limited number of hardware decoders, so one still counted after
    // release() would push later ones to software.
    EXPECT_EQ(Wk::decoder::WkDecoderFactory::liveHardwareDecoders(), 0);
}

TEST(HardwareDecoder, LoopingKeepsTheLastPicturesOfEveryPass) {
    const auto file = makeMedia(HevcWithBFrames(1.0));
    Collector collector;
    ScriptedInput in = ScriptedInput::fromFile(file);
    std::vector<int64_t> passPts;
    for (const auto& p : in.packets)
        if (p.kind == 1 || p.kind == 5) passPts.push_back(p.pts);
    std::sort(passPts.begin(), passPts.end());
    Wk::decoder::Decoder decoder;
    decoder.setCallback(&collector);
    decoder.setInput(&in);
    decoder.setStreams(true, false, 800000);
    decoder.setRange(0, 1000000);
    decoder.setLoop(true);
    ASSERT_EQ(decoder.init(true), 0);
    decoder.start();
    // Waits for the last picture of the third pass: if a pass ends at 960000, that is 2960000. The
    // loop runs on until the stop is seen, so more pictures than three passes may arrive.
    ASSERT_TRUE(collector.waitFor([&] { return collector.lastPicturePts() >= passPts.back() + 2000000; }));
    decoder.stop();
    ASSERT_TRUE(collector.waitExit());
    // The stop queues the end elements behind the pictures, so once the readers have reached them
    // the list below is complete.
    ASSERT_TRUE(collector.waitFor([&] { return collector.endsSeen(); }));
    std::vector<int64_t> pts;
    for (const auto& p : collector.pictures())
        if (!p.eos) pts.push_back(p.pts);
    ASSERT_GE(pts.size(), 3 * passPts.size());
    // Quotient and remainder give pass and picture: with 25 per pass, i = 27 is picture 2 of the
    // second pass and must be at passPts[2] + 1000000. Losing a pass's last pictures, which the
    // codec holds until it is drained, would shift all that follow.
    for (size_t i = 0; i < 3 * passPts.size(); ++i)
        EXPECT_EQ(pts[i], passPts[i % passPts.size()] + static_cast<int64_t>(i / passPts.size()) * 1000000) << i;
    decoder.release();
}
