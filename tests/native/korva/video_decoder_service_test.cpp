// Decoder-service messages, NAL conversion, and the service / proxy with a scripted decoder.
#include <gtest/gtest.h>

#include <thread>
#include <typeinfo>

#include "FakeVideoDecoder.h"
#include "RecordingCallback.h"
#include "korva/KorvaDecoderProxyService.h"
#include "korva/VideoDecoderService.h"

namespace korva::test {
namespace {

// Writes a message into a new block and reads it into a default-constructed one, so a field left
// out of serialize would come back with its default value. The caller compares the fields, and the
// block is freed here.
template <class T>
T RoundTrip(const T& in) {
    uint32_t length = 0;
    char* block = MdfMakeBlock(in, length);
    EXPECT_NE(block, nullptr);
    T out;
    EXPECT_TRUE(MdfReadBody(MdfHeader(block), out));
    EXPECT_GT(length, kMdfHeaderSize + 1);  // even the field-less requests carry the archive header
    std::free(block);
    return out;
}

TEST(DecoderServiceMessages, EveryMessageSurvivesAWriteReadRoundTrip) {
    VideoDecoderInitReq init;
    // The value needs more than 32 bits, so a config field cut to 32 bits on the way would be
    // noticed. The packet's buffer below has its top bit set as well, which would expose a signed
    // conversion.
    init.config = 0x7ffe12345678ull;
    init.mode = 1;
    const auto i2 = RoundTrip(init);
    EXPECT_EQ(i2.config, init.config);
    EXPECT_EQ(i2.mode, 1);

    AddVideoPacketReq pkt;
    pkt.buffer = 0xFFFFFFFFFFFFFFF0ull;
    EXPECT_EQ(RoundTrip(pkt).buffer, pkt.buffer);

    RoundTrip(VideoDecoderFlushReq{});
    RoundTrip(VideoDecoderClearReq{});
    EXPECT_TRUE(RoundTrip(VideoDecoderUnInitReq{true}).flag);
    EXPECT_FALSE(RoundTrip(VideoDecoderUnInitReq{false}).flag);
    EXPECT_EQ(RoundTrip(VideoDecoderGetDecoderInfoReq{-7}).value, -7);
    EXPECT_EQ(RoundTrip(VideoDecoderGetDecoderInfoRsp{-1}).value, -1);
    EXPECT_EQ(RoundTrip(VideoDecoderGetDecoderInfoRsp{INT64_MIN}).value, INT64_MIN);
    const auto st = RoundTrip(VideoDecoderStateRsp{static_cast<int32_t>(0x10002001), 10});
    EXPECT_EQ(st.code, 0x10002001);
    EXPECT_EQ(st.value, 10);

    AddVideoFrameReq frame;
    frame.buffer = 0x1234;
    frame.count = 1;
    frame.last = false;
    const auto f2 = RoundTrip(frame);
    EXPECT_EQ(f2.buffer, 0x1234u);
    EXPECT_EQ(f2.count, 1);
    EXPECT_FALSE(f2.last);

    // The type-name strings are the classes' own mangled names.
    EXPECT_STREQ(typeid(VideoDecoderInitReq).name(), VideoDecoderInitReq::kTypeName);
    EXPECT_STREQ(typeid(AddVideoPacketReq).name(), AddVideoPacketReq::kTypeName);
    EXPECT_STREQ(typeid(VideoDecoderFlushReq).name(), VideoDecoderFlushReq::kTypeName);
    EXPECT_STREQ(typeid(VideoDecoderClearReq).name(), VideoDecoderClearReq::kTypeName);
    EXPECT_STREQ(typeid(VideoDecoderUnInitReq).name(), VideoDecoderUnInitReq::kTypeName);
    EXPECT_STREQ(typeid(VideoDecoderGetDecoderInfoReq).name(), VideoDecoderGetDecoderInfoReq::kTypeName);
    EXPECT_STREQ(typeid(VideoDecoderGetDecoderInfoRsp).name(), VideoDecoderGetDecoderInfoRsp::kTypeName);
    EXPECT_STREQ(typeid(VideoDecoderStateRsp).name(), VideoDecoderStateRsp::kTypeName);
    EXPECT_STREQ(typeid(AddVideoFrameReq).name(), AddVideoFrameReq::kTypeName);

    // A body of another message does not read as this one.
    uint32_t length = 0;
    // The text ends after the archive's heading, so there is no number to fill the fields from.
    // MdfReadBody has to answer false here instead of letting a parse error escape.
    char* block = MdfAllocBlock("22 serialization::archive 19", length);
    VideoDecoderStateRsp rsp;
    EXPECT_FALSE(MdfReadBody(MdfHeader(block), rsp));
    std::free(block);
}

TEST(DecoderServiceMessages, FrameGeometryFollowsTheFormatTable) {
    struct Case {
        int32_t format, width, height;
        int32_t stride[4];
        size_t planeSize[4];
    };
    // Plane sizes come from the given strides and the format's row counts, not from the width. For
    // I420 at 64x32 that is 64 * 32 = 2048 and twice 32 * 16 = 512. With 31 rows the chroma planes
    // get (31 + 1) / 2 = 16 rows. The unknown format 42 gets no plane at all, even though strides
    // are given.
    const Case cases[] = {
        {kImageI420, 64, 32, {64, 32, 32, 0}, {2048, 512, 512, 0}},
        {kImageYUVJ420P, 63, 31, {64, 32, 32, 0}, {64 * 31, 32 * 16, 32 * 16, 0}},  // odd height: room for the last row
        {kImageNV12, 64, 32, {64, 64, 0, 0}, {2048, 1024, 0, 0}},
        {kImageYUV444P, 16, 8, {16, 16, 16, 0}, {128, 128, 128, 0}},
        {kImageBGRA, 16, 8, {64, 0, 0, 0}, {512, 0, 0, 0}},  // packed: one plane given
        {42, 16, 8, {16, 16, 16, 16}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        auto* f = new VideoFrame(c.width, c.height, c.stride, c.format, 5, 0);
        size_t total = 0;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(f->planeSize[i], c.planeSize[i]) << i;
            total += c.planeSize[i];
        }
        EXPECT_EQ(f->size, total);
        if (total) {
            // Planes lie one after another in a single buffer. Where a format has no third plane
            // the result points just past the data: for BGRA that is offset 512 + 0, equal to the
            // whole size.
            EXPECT_EQ(f->plane(2), f->data + c.planeSize[0] + c.planeSize[1]);
        }
        f->Release();
    }
}

TEST(AdapterSeams, PacketRecordsBecomeServicePackets) {
    using Wk::common::PacketDescriptor;
    std::vector<uint8_t> avcC = {1, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 2, 0x67, 0x64, 1, 0, 1, 0x68};
    PacketDescriptor rec;
    rec.kind = 9;
    rec.data = avcC.data();
    rec.size = uint32_t(avcC.size());
    // The two parameter sets leave the record with their two-byte lengths widened to four bytes: 0
    // 2 becomes 0 0 0 2, and 0 1 becomes 0 0 0 1. The bytes around them are dropped, so 14 bytes
    // in give 11 bytes out.
    VideoPacket* p = VideoPacket::FromRecord(rec, Wk::common::kVideoCodecH264);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(p->data, p->data + p->size),
              (std::vector<uint8_t>{0, 0, 0, 2, 0x67, 0x64, 0, 0, 0, 1, 0x68}));
    EXPECT_EQ(p->kind, 9u);
    EXPECT_EQ(p->attr[2], 5u);
    EXPECT_EQ(p->attrFlag, 1u);
    p->Release();

    // An empty extradata (kind 9 of size 0, no data) is an empty parameter packet, not a read.
    rec.data = nullptr;
    rec.size = 0;
    p = VideoPacket::FromRecord(rec, Wk::common::kVideoCodecH264);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->size, 0);
    p->Release();
    rec.data = avcC.data();
    // Nine bytes reach just the first byte of a parameter set whose length says two. The whole
    // record is refused, and no packet with half a set is made.
    rec.size = 9;  // cut inside the SPS
    EXPECT_EQ(VideoPacket::FromRecord(rec, Wk::common::kVideoCodecH264), nullptr);

    std::vector<uint8_t> pic = {0, 0, 0, 2, 0x65, 0x88};
    rec.kind = 5;
    rec.data = pic.data();
    rec.size = uint32_t(pic.size());
    rec.pts = 33;
    rec.dts = 11;
    // Unlike the parameter record, a picture is copied byte for byte, with its length prefix
    // untouched. Changing the prefix is left to ConvertNalFormat.
    p = VideoPacket::FromRecord(rec, Wk::common::kVideoCodecH264);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(p->data, p->data + p->size), pic);
    EXPECT_EQ(p->pts, 33);
    EXPECT_EQ(p->dts, 11);
    p->Release();
    rec.kind = 2;
    EXPECT_EQ(VideoPacket::FromRecord(rec, Wk::common::kVideoCodecH264), nullptr);

    struct Codec {
        int32_t kit, korva;
    };
    // The two numberings do not run in parallel (7 gives 3 but 8 gives 2), so a value cannot be
    // passed through or shifted. Numbers without a counterpart give -1, including 0 and negative
    // ones.
    for (const Codec& c : {Codec{6, 1}, Codec{7, 3}, Codec{8, 2}, Codec{5, 4}, Codec{9, -1}, Codec{0, -1}, Codec{-1, -1}})
        EXPECT_EQ(KorvaCodecTypeOf(c.kit), c.korva) << c.kit;
    // The index is the frame's own format. Formats 0 to 5 keep their number, 6 moves to 11, 7 to
    // 10 drop by one, 11 becomes 12, and 12 and 13 have no code.
    const int32_t codes[] = {0, 1, 2, 3, 4, 5, 11, 6, 7, 8, 9, 12, -1, -1};
    for (int32_t f = 0; f < 14; ++f) EXPECT_EQ(VideoFrame::ToImageFormatCode(f), codes[f]) << f;
    EXPECT_EQ(VideoFrame::ToImageFormatCode(-1), -1);
}

TEST(NalFormat, LengthPrefixesBecomeStartCodesAndBack) {
    const std::vector<uint8_t> prefixed = {0, 0, 0, 3, 0x65, 1, 2, 0, 0, 0, 2, 0x41, 9};
    const std::vector<uint8_t> annexB = {0, 0, 0, 1, 0x65, 1, 2, 0, 0, 0, 1, 0x41, 9};
    std::vector<uint8_t> p = prefixed;
    // Both forms put four bytes before each unit, so the buffer is rewritten in place and keeps
    // its size. Going back, a length is the distance to the next start code or to the end: the
    // second code begins at byte 7 and the first unit at byte 4, which gives 3.
    VideoDecoderService::ConvertNalFormat(p.data(), int32_t(p.size()), kNalLengthPrefixed, kNalStartCodes);
    EXPECT_EQ(p, annexB);
    VideoDecoderService::ConvertNalFormat(p.data(), int32_t(p.size()), kNalStartCodes, kNalLengthPrefixed);
    EXPECT_EQ(p, prefixed);

    struct Case {
        const char* what;
        std::vector<uint8_t> in;
        int32_t from, to;
        std::vector<uint8_t> out;
    };
    // In from and to, 1 means start codes and 2 means length prefixes. The huge length guards the
    // bounds check: 4 + 0xFFFFFFFF wraps to 3 in 32 bits, which would seem to fit in 6 bytes. In
    // the 3-byte case the next four-byte code begins at byte 9, so the first unit is 9 - 4 = 5
    // bytes long. After a bad or zero length, the rest of the buffer stays as it is.
    const Case cases[] = {
        {"a length past the end stays", {0, 0, 0, 9, 1, 2, 3}, 2, 1, {0, 0, 0, 9, 1, 2, 3}},
        {"a zero length stops", {0, 0, 0, 0, 0, 0, 0, 2, 1, 2}, 2, 1, {0, 0, 0, 0, 0, 0, 0, 2, 1, 2}},
        {"a huge length does not wrap", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, 2, 1, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}},
        {"too short", {0, 0, 0, 1}, 2, 1, {0, 0, 0, 1}},
        {"start codes only when the packet begins with one", {1, 0, 0, 0, 1, 5}, 1, 2, {1, 0, 0, 0, 1, 5}},
        {"a 3-byte code stays inside the unit before it",
         {0, 0, 0, 1, 0x65, 0, 0, 1, 0x41, 0, 0, 0, 1, 0x68}, 1, 2,
         {0, 0, 0, 5, 0x65, 0, 0, 1, 0x41, 0, 0, 0, 1, 0x68}},
        {"same formats", {0, 0, 0, 1, 5}, 2, 2, {0, 0, 0, 1, 5}},
        {"other pairs", {0, 0, 0, 1, 5}, 1, 3, {0, 0, 0, 1, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Conversion works in place, so it runs on a copy of the constant input.
        std::vector<uint8_t> buf = c.in;
        VideoDecoderService::ConvertNalFormat(buf.data(), int32_t(buf.size()), c.from, c.to);
        EXPECT_EQ(buf, c.out);
    }
    VideoDecoderService::ConvertNalFormat(nullptr, 10, 2, 1);  // no crash
}

/// A proxy service over the fake decoder, with a recording callback.
class ServiceTest : public ::testing::Test {
protected:
    // Declaration order matters in this fixture. The scope takes the shared state as its argument,
    // so shared must be built first. The proxy comes last and is therefore destroyed first, while
    // the callback it points to and the decoder's shared state still exist.
    ServiceTest() : scope(shared) { proxy.setCallback(&cb); }

    // Sets the size to 64x32 whatever the given config says, since the tests compute frame sizes
    // from it. Mode 2 is the one that succeeds here.
    uint32_t init(int mode = 2, VideoDecodeConfig config = {}) {
        config.width = 64;
        config.height = 32;
        return proxy.init(config, static_cast<KorvaVideoCodecType>(mode));
    }
    /// A packet of `kind` holding `bytes`; the caller releases it.
    static VideoPacket* Packet(uint32_t kind, std::vector<uint8_t> bytes, int64_t pts = 0) {
        // The new packet carries one reference, which is the caller's. Tests compare RefCount with
        // 1 later to show that the service has dropped its own.
        VideoPacket* p = VideoPacket::Create(int32_t(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), p->data);
        p->kind = kind;
        p->pts = p->dts = pts;
        return p;
    }

    FakeVideoDecoder::Shared shared;
    FakeDecoderScope scope;
    RecordingCallback cb;
    KorvaDecoderProxyService proxy;
};

TEST_F(ServiceTest, InitChoosesTheDecoderByMode) {
    EXPECT_EQ(init(3), kVdsInitFailed);  // no decoder for mode 3
    EXPECT_FALSE(proxy.initialised());
    // A failed init has to take both services out of the dispatcher again, or the next attempt on
    // the same object would start from a half-registered pair.
    EXPECT_FALSE(Dispatcher::Instance()->IsRegistered(proxy.service()->Addr()));
    EXPECT_FALSE(Dispatcher::Instance()->IsRegistered(proxy.proxy()->Addr()));

    shared.initResult = -5;  // the decoder's own init fails
    EXPECT_EQ(init(2), kVdsInitFailed);
    // The count is 1 although init has been called twice, because mode 3 failed before any
    // decoder's init was reached.
    EXPECT_EQ(shared.inits.load(), 1);
    EXPECT_FALSE(proxy.initialised());

    shared.initResult = 0;
    ASSERT_EQ(init(2), 0u);
    EXPECT_TRUE(proxy.initialised());
    EXPECT_FALSE(proxy.service()->uninitialised());
    EXPECT_EQ(proxy.service()->decoderNalFormat(), 1);
    EXPECT_EQ(proxy.service()->Event(), proxy.proxy()->Addr());
    EXPECT_EQ(proxy.proxy()->Addr().type, DecoderProxy::kAddrType);
    // A second init is refused while the first is in force, and the checks that follow show that
    // the running decoder is left alone.
    EXPECT_EQ(init(2), kMdfBadArgument);  // already initialised
    EXPECT_EQ(proxy.getDecoderInfo(0), 0);
    EXPECT_EQ(proxy.unInit(true), 0);
    EXPECT_EQ(shared.releases.load(), 2);  // the decoder whose init failed, and this one
    EXPECT_FALSE(Dispatcher::Instance()->IsRegistered(proxy.service()->Addr()));
    // Initialised again after un-init: a new thread, a new decoder.
    ASSERT_EQ(init(2), 0u);
    // The three are the failed init, the first good one and this one. The test ends without
    // unInit, so the proxy's destructor does the rest.
    EXPECT_EQ(shared.inits.load(), 3);
}

TEST_F(ServiceTest, PacketsBeforeInitAreRefusedCountedAndReleased) {
    // Registered without a decoder: register the pair by hand (init with a failing decoder would
    // unregister it again).
    Dispatcher::Instance()->RegService(proxy.service());
    Dispatcher::Instance()->RegService(proxy.proxy());
    // A successful init sets this address itself. Without it here, the service would not know
    // where to send the state report that the callback is expected to receive.
    proxy.service()->SetEvent(proxy.proxy()->Addr());
    VideoPacket* p = Packet(5, {0, 0, 0, 1, 0x65});
    EXPECT_EQ(proxy.addVideoPacket(p), kVdsNotInitialised);
    EXPECT_EQ(p->RefCount(), 1);  // the service released the shared copy
    // A refused packet must still be counted back in, otherwise the backlog would seem to grow
    // with every refusal.
    EXPECT_EQ(proxy.proxy()->Monitor()->GetRemainCount(MediaMonitor::kType0), 0u);
    EXPECT_EQ(cb.states(), (std::vector<int>{static_cast<int>(kVdsNotInitialised)}));
    EXPECT_EQ(shared.decodeCalls.load(), 0);
    p->Release();
    // The pair was registered by hand and must be removed by hand, because unInit does nothing on
    // an object that never initialised.
    Dispatcher::Instance()->UnregService(proxy.service());
    Dispatcher::Instance()->UnregService(proxy.proxy());
    // unInit on an object that never initialised returns at once.
    EXPECT_EQ(proxy.unInit(false), 0);
}

TEST_F(ServiceTest, FramesReachTheCallbackInTheDecodersFormat) {
    ASSERT_EQ(init(2), 0u);
    // Length-prefixed H.264 packets arrive with start codes (the software decoder's format).
    VideoPacket* params = Packet(9, {0, 0, 0, 2, 0x67, 1, 0, 0, 0, 2, 0x68, 2});
    VideoPacket* key = Packet(5, {0, 0, 0, 2, 0x65, 7}, 1000);
    ASSERT_EQ(proxy.addVideoPacket(params), 0u);
    ASSERT_EQ(proxy.addVideoPacket(key), 0u);
    {
        // The fake decoder fills these lists on the service thread, so they are read under its
        // mutex.
        std::lock_guard lock(shared.m);
        ASSERT_EQ(shared.packets.size(), 2u);
        EXPECT_EQ(shared.packets[0], (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2}));
        EXPECT_EQ(shared.packets[1], (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 7}));
        EXPECT_EQ(shared.kinds, (std::vector<uint32_t>{9, 5}));
    }
    // addVideoPacket is synchronous: the picture is already here.
    auto frames = cb.frames();
    // Two packets went in but one picture comes out, because the kind 9 packet brings parameter
    // sets and no picture.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].format, kImageI420);
    EXPECT_EQ(frames[0].pts, 1000);
    EXPECT_EQ(frames[0].size, 64u * 32 * 3 / 2);
    EXPECT_TRUE(cb.states().empty());
    // Every packet and frame was counted back in.
    EXPECT_EQ(proxy.proxy()->Monitor()->GetRemainCount(MediaMonitor::kType0), 0u);
    // The proxy's monitor counts packets on their way to the service, and the service's monitor
    // counts frames on their way back, so both have to return to zero.
    EXPECT_EQ(proxy.service()->Monitor()->GetRemainCount(MediaMonitor::kType0), 0u);
    EXPECT_EQ(params->RefCount(), 1);
    params->Release();
    key->Release();
}

TEST_F(ServiceTest, OutputFormatConvertsEveryPicture) {
    VideoDecodeConfig config;
    config.outputFormat = 3;  // ARGB in memory order B G R A
    ASSERT_EQ(init(2, config), 0u);
    // Asks the callback to copy the pixels while it runs, since the frame may be released as soon
    // as it returns.
    cb.keepBytes = true;
    VideoPacket* key = Packet(5, {0, 0, 0, 1, 0x65}, 40);
    ASSERT_EQ(proxy.addVideoPacket(key), 0u);
    key->Release();
    const auto frames = cb.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].format, 3);
    EXPECT_EQ(frames[0].pts, 40);
    // Four bytes per pixel give 8192 bytes, against 3072 for the same picture in I420.
    EXPECT_EQ(frames[0].size, 64u * 32 * 4);
    // The colour values get a tolerance of 3 for rounding in the conversion from YUV. Alpha is not
    // computed from the picture and has to be exactly 255.
    EXPECT_NEAR(frames[0].bytes[0], 65, 3);
    EXPECT_NEAR(frames[0].bytes[2], 156, 3);
    EXPECT_EQ(frames[0].bytes[3], 255);
}

TEST_F(ServiceTest, UserMayKeepAFrameAfterTheCallback) {
    ASSERT_EQ(init(2), 0u);
    cb.keepFrames = true;
    VideoPacket* key = Packet(5, {0, 0, 0, 1, 0x65}, 1);
    ASSERT_EQ(proxy.addVideoPacket(key), 0u);
    key->Release();
    const auto kept = cb.kept();
    ASSERT_EQ(kept.size(), 1u);
    // Service and proxy have both given up their references by now. The pixel read that follows
    // shows that the frame's memory lives on with the last reference and does not go back to the
    // decoder.
    EXPECT_EQ(kept[0]->RefCount(), 1);  // only the user's reference is left
    EXPECT_EQ(kept[0]->plane(1)[0], 100);
}

TEST_F(ServiceTest, NoCallbackReleasesTheFrame) {
    // Replaces the callback set by the fixture, and does so before init so that no frame can reach
    // it.
    proxy.setCallback(nullptr);
    ASSERT_EQ(init(2), 0u);
    VideoPacket* key = Packet(5, {0, 0, 0, 1, 0x65}, 1);
    ASSERT_EQ(proxy.addVideoPacket(key), 0u);  // ASan: the frame must not leak
    key->Release();
    EXPECT_EQ(proxy.service()->Monitor()->GetRemainCount(MediaMonitor::kType0), 0u);
}

TEST_F(ServiceTest, BusyDecoderIsAskedAgainAndErrorsAreReported) {
    ASSERT_EQ(init(2), 0u);
    shared.busyAnswers = 3;
    VideoPacket* key = Packet(5, {0, 0, 0, 1, 0x65}, 1);
    EXPECT_EQ(proxy.addVideoPacket(key), 0u);
    // Three busy answers and the accepted call make four. The same packet is offered each time,
    // yet it yields one picture and no state report.
    EXPECT_EQ(shared.decodeCalls.load(), 4);
    EXPECT_EQ(cb.frames().size(), 1u);

    shared.failWith = -12909;
    // The decoder's code comes back unchanged in two ways: as the return value, where it is
    // converted to unsigned, and as a signed state code in the callback.
    EXPECT_EQ(proxy.addVideoPacket(key), static_cast<uint32_t>(-12909));
    EXPECT_EQ(cb.states(), (std::vector<int>{-12909}));
    EXPECT_EQ(key->RefCount(), 1);
    key->Release();

    EXPECT_EQ(proxy.sendFlush(), 0u);
    // The names cross over here: the proxy's flush drains the decoder, while its clear is what
    // calls the decoder's flush.
    EXPECT_EQ(shared.drains.load(), 1);
    EXPECT_EQ(proxy.sendClear(), 0u);
    EXPECT_EQ(shared.flushes.load(), 1);
}

TEST_F(ServiceTest, BackedUpQueueIsReportedOnceUntilItDrains) {
    ASSERT_EQ(init(2), 0u);
    Latch high;
    bool busyWhenHigh = false;
    cb.onState = [&](int code) {
        if (code == static_cast<int>(kVdsQueueHigh)) {
            // The busy flag is sampled inside the callback because it may be cleared again before
            // the test thread wakes. It is written before the latch is set, so the test may read
            // it after the wait.
            busyWhenHigh = proxy.service()->busy();
            high.set();
        }
    };
    shared.holdFirstDrain = true;
    ASSERT_EQ(proxy.postFlush(), 0u);
    ASSERT_TRUE(shared.drainEntered.wait());
    // With the first flush held inside the decoder, these 14 stay queued, so the backlog is there
    // when the thread is let go. It is reported once on the way up and once when it has drained,
    // not for each message.
    for (int i = 0; i < 14; ++i) ASSERT_EQ(proxy.postFlush(), 0u);
    shared.drainRelease.set();
    ASSERT_TRUE(high.wait());
    EXPECT_TRUE(busyWhenHigh);
    EXPECT_EQ(proxy.sendFlush(), 0u);  // behind every queued flush
    // The held flush, the 14 queued ones and the final synchronous one make 16. Since that last
    // one waits behind the others, the counts and states no longer change when they are checked.
    EXPECT_EQ(shared.drains.load(), 16);
    EXPECT_EQ(cb.states(), (std::vector<int>{static_cast<int>(kVdsQueueHigh), static_cast<int>(kVdsQueueDrained)}));
    EXPECT_FALSE(proxy.service()->busy());
}

TEST_F(ServiceTest, PostClearKeepsQueuedRequestsAndResetsBusy) {
    ASSERT_EQ(init(2), 0u);
    shared.holdFirstDrain = true;
    ASSERT_EQ(proxy.postFlush(), 0u);
    ASSERT_TRUE(shared.drainEntered.wait());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(proxy.postFlush(), 0u);
    ASSERT_EQ(proxy.postClear(), 0u);
    // The four are three flushes and the clear itself. The held flush has already left the queue
    // and is not counted.
    EXPECT_EQ(proxy.service()->QueuedCount(), 4u);  // nothing was flush-marked: all still queued
    EXPECT_FALSE(proxy.service()->busy());
    shared.drainRelease.set();
    EXPECT_EQ(proxy.sendClear(), 0u);
    EXPECT_EQ(shared.drains.load(), 4);
    // One comes from the posted clear and one from the synchronous clear behind it. Waiting for
    // the second ensures that the earlier requests are done before the counts are read.
    EXPECT_EQ(shared.flushes.load(), 2);
}

TEST_F(ServiceTest, RequestsLeftBehindAStopAreAnsweredAndReleased) {
    ASSERT_EQ(init(2), 0u);
    shared.holdFirstDrain = true;
    ASSERT_EQ(proxy.postFlush(), 0u);
    ASSERT_TRUE(shared.drainEntered.wait());
    VideoPacket* key = Packet(5, {0, 0, 0, 1, 0x65}, 1);
    uint32_t result = 0;
    // addVideoPacket blocks until it is answered, and the service is held, so it needs a thread of
    // its own. The result is read after the join and needs no lock.
    std::thread sender([&] { result = proxy.addVideoPacket(key); });
    // Wait until the request is queued, then put a stop message in front of it.
    ASSERT_TRUE(WaitUntil([&] { return proxy.service()->QueuedCount() != 0; }));
    MdfMsg stop;
    stop.type = kMdfTypeStop;
    stop.dst = proxy.service()->Addr();
    // The true marks the stop as urgent, which puts it ahead of the waiting packet. Behind the
    // packet it would let the decoder run first.
    ASSERT_EQ(Dispatcher::Instance()->PostMsg(stop, true), 0u);
    shared.drainRelease.set();
    sender.join();  // answered at once, not after the request time-out
    EXPECT_EQ(result, kMdfNotDelivered);
    EXPECT_EQ(key->RefCount(), 1);
    // The request was answered during the clean-up after the stop and never reached the decoder.
    // The reference taken for it still had to be released, as the count above shows.
    EXPECT_EQ(shared.decodeCalls.load(), 0);
    key->Release();
}

TEST_F(ServiceTest, UnreadableRequestsGetNoReplyAndLeakNothing) {
    ASSERT_EQ(init(2), 0u);
    ClientService client;
    ASSERT_EQ(Dispatcher::Instance()->RegService(&client), 0u);
    const uint64_t types[] = {MdfTypeIdOf<VideoDecoderInitReq>(), MdfTypeIdOf<AddVideoPacketReq>(),
                              MdfTypeIdOf<VideoDecoderUnInitReq>(), MdfTypeIdOf<VideoDecoderFlushReq>()};
    for (uint64_t type : types) {
        uint32_t length = 0;
        // The type id is a valid one but the body is not, so the message reaches the right handler
        // and fails there on reading. The block is not freed here, because sending hands it over.
        char* block = MdfAllocBlock("22 serialization::archive 19 not numbers", length);
        // The short limit keeps the test quick, as each of the four types waits it out in full.
        CommSyncMsgRst rst(std::chrono::milliseconds(100));
        // The 0 says that the message was delivered, not that it was understood. The missing reply
        // shows up in rst alone.
        EXPECT_EQ(client.SendMsg(block, length, type, proxy.service()->Addr(), false, &rst, true), 0u);
        EXPECT_FALSE(rst.IsSucceed());  // no reply: the sender's wait ends by its limit
    }
    // The service carries on.
    EXPECT_EQ(proxy.sendFlush(), 0u);
    // The unreadable flush did not drain the decoder and the unreadable init did not start another
    // one, so both counts stay at 1.
    EXPECT_EQ(shared.drains.load(), 1);
    EXPECT_EQ(shared.inits.load(), 1);
    EXPECT_EQ(proxy.unInit(false), 0);
}

TEST_F(ServiceTest, GetDecoderInfoAnswersWithAResponse) {
    ASSERT_EQ(init(2), 0u);
    // The response is posted to the requester: ask from a client service of the test's own.
    ClientService client;
    ASSERT_EQ(Dispatcher::Instance()->RegService(&client), 0u);
    CommSyncMsgRst rst;
    ASSERT_EQ(client.SendObj(VideoDecoderGetDecoderInfoReq{0}, proxy.service()->Addr(), &rst), 0u);
    EXPECT_TRUE(rst.IsSucceed());
    EXPECT_EQ(rst.result(), 0u);
    // The client has no handler for this response type, so its arrival is counted as unmatched.
    // The check does not wait, so the response has to have arrived by the time SendObj returns.
    EXPECT_EQ(client.unmatched.value(), 1);  // the VideoDecoderGetDecoderInfoRsp
    EXPECT_EQ(proxy.unInit(false), 0);
}

}  // namespace
}  // namespace korva::test
