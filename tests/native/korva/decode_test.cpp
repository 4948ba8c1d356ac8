// Real streams through the proxy, the service and the software decoder: every picture comes out,
// equal to an independent decode of the same file.
#include <gtest/gtest.h>

#include <array>

#include "DemuxedStream.h"
#include "RecordingCallback.h"
#include "common/PacketDescriptor.h"
#include "ffcommon/NalParameterSets.h"
#include "korva/FFmpegVideoDecoder.h"
#include "korva/KorvaDecoderProxyService.h"
#include "korva/VideoDecoderService.h"
#include "korva/VideoPacket.h"
#include "muxer/Demuxer.h"
#include "support/FfmpegDecode.h"
#include "support/MediaFixtures.h"

namespace korva::test {
namespace {

using mivora::test::MediaRecipe;

// Generates small media files, demuxes them and decodes them, either through the proxy and its
// service or by calling the software decoder directly, then checks the delivered pictures, result
// codes and state codes. The order is the same throughout: handler or callback first, then init,
// the parameter sets, the pictures, and a flush or drain before anything is counted, because a
// decoder may still hold pictures. Packets are reference counted, and the test gives up its own
// reference once a packet has been submitted. Direct decoder tests must supply start-code packets
// themselves, since no service converts them there.
constexpr int kDecodeThreads = 2;

/// A configuration for the software decoder of these tests.
VideoDecodeConfig TestConfig() {
    VideoDecodeConfig config;
    config.threadCount = kDecodeThreads;
    return config;
}
using mivora::test::VideoCodec;

struct CodecCase {
    const char* name;
    VideoCodec video;
    int width, height;
    double seconds;
    mivora::test::Container container;
    // Must name the same codec as korvaType: this code goes into making the packets, the other
    // into the decoder's configuration.
    int32_t kitCodec;   // packet-record codec code
    int32_t korvaType;  // VideoDecodeConfig::codecType
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CodecCase. Without it a failure message would show the parameter as raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

/// The service packets the adapter makes from a demuxed stream's packet records: the parameter
/// sets first (kind 9), then the pictures as they are in the file (length-prefixed in MP4).
std::vector<VideoPacket*> ServicePackets(const DemuxedStream& s, int32_t kitCodec) {
    std::vector<VideoPacket*> out;
    // One record is refilled for each packet. The parameter packet is made before pts and dts are
    // assigned, so it carries the record's defaults. In the result, index 0 is the parameter
    // packet and index i + 1 is the stream's packet i.
    Wk::common::PacketDescriptor record;
    record.kind = Wk::common::kPacketVideoConfig;
    record.data = const_cast<uint8_t*>(s.extradata.data());
    record.size = uint32_t(s.extradata.size());
    out.push_back(VideoPacket::FromRecord(record, kitCodec));
    // The ASSERT macros return without a value, so a function that returns a vector has to use
    // EXPECT.
    EXPECT_NE(out.back(), nullptr);
    for (const auto& pkt : s.packets) {
        record.kind = pkt.key ? Wk::common::kPacketVideoKey : Wk::common::kPacketVideo;
        record.data = const_cast<uint8_t*>(pkt.data.data());
        record.size = uint32_t(pkt.data.size());
        record.pts = pkt.pts;
        record.dts = pkt.dts;
        out.push_back(VideoPacket::FromRecord(record, kitCodec));
        EXPECT_NE(out.back(), nullptr);
    }
    return out;
}

// Drops the references ServicePackets handed out and empties the vector, so no stale pointers are
// left to be used or released twice.
void ReleaseAll(std::vector<VideoPacket*>& packets) {
    for (VideoPacket* p : packets) p->Release();
    packets.clear();
}

/// Compares a delivered frame with a reference picture, plane by plane over the visible area.
::testing::AssertionResult SamePicture(const RecordingCallback::Frame& f, const PlainPicture& ref) {
    if (f.pts != ref.pts) return ::testing::AssertionFailure() << "pts " << f.pts << " vs " << ref.pts;
    if (f.width != ref.width || f.height != ref.height) return ::testing::AssertionFailure() << "size differs";
    // The planes lie one after another in the block, each taking stride times rows bytes. With
    // strides 320, 160, 160 and a height of 240, the planes start at 0, 76800 and 96000. The
    // frame's bytes are there only if the callback had keepBytes set.
    size_t offset = 0;
    for (int i = 0; i < 3; ++i) {
        const int rows = VideoFrame::PlaneHeight(f.format, i, f.height);
        // The reference planes have no row padding, so the row width follows from the size: a
        // chroma plane of 19200 bytes in 120 rows gives 160.
        const size_t w = ref.planes[i].size() / rows;
        for (int r = 0; r < rows; ++r) {
            const uint8_t* got = f.bytes.data() + offset + size_t(r) * f.stride[i];
            // Compares only the w visible bytes; padding up to the stride has no defined content
            // to compare.
            if (!std::equal(got, got + w, ref.planes[i].data() + size_t(r) * w))
                return ::testing::AssertionFailure() << "plane " << i << " row " << r << " differs";
        }
        offset += size_t(f.stride[i]) * rows;
    }
    return ::testing::AssertionSuccess();
}

// The instantiation puts a prefix before this suite's name, so the plain TEST cases that share the
// name do not run on this fixture and take no parameter.
class DecodeThroughService : public ::testing::TestWithParam<CodecCase> {};

TEST_P(DecodeThroughService, EveryPictureMatchesAnIndependentDecode) {
    const CodecCase& c = GetParam();
    MediaRecipe recipe;
    recipe.seconds = c.seconds;
    recipe.video = c.video;
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.audio = mivora::test::AudioCodec::None;
    recipe.container = c.container;
    const DemuxedStream stream = DemuxVideo(mivora::test::makeMedia(recipe));
    const std::vector<PlainPicture> reference = ReferenceDecode(stream);
    // Establishes one picture per packet in the reference, so a lost picture later points to the
    // path under test and not to the generated file.
    ASSERT_EQ(reference.size(), stream.packets.size());

    // Declared before the proxy, so it is destroyed after it and the pointer given to setCallback
    // stays valid for the proxy's whole life.
    RecordingCallback cb;
    cb.keepBytes = true;
    KorvaDecoderProxyService proxy;
    proxy.setCallback(&cb);
    VideoDecodeConfig config = TestConfig();
    config.width = c.width;
    config.height = c.height;
    config.codecType = c.korvaType;
    ASSERT_EQ(proxy.init(config, kKorvaDecoderSoftware), 0u);
    std::vector<VideoPacket*> packets = ServicePackets(stream, c.kitCodec);
    for (VideoPacket* p : packets) ASSERT_EQ(proxy.addVideoPacket(p), 0u);
    ASSERT_EQ(proxy.sendFlush(), 0u);  // drains the pictures still held
    ReleaseAll(packets);

    // Read without waiting on frameCount: the test relies on sendFlush returning only after the
    // held pictures have reached the callback.
    const auto frames = cb.frames();
    ASSERT_EQ(frames.size(), reference.size());
    // Comparing by index also checks the order of delivery, since SamePicture begins with the pts.
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].format, kImageI420);
        ASSERT_TRUE(SamePicture(frames[i], reference[i]));
    }
    EXPECT_TRUE(cb.states().empty());
    EXPECT_EQ(proxy.unInit(true), 0);
}

// The lambda supplies the last part of each test name, such as
// Codecs/DecodeThroughService.EveryPictureMatchesAnIndependentDecode/H264, so names must be unique
// and alphanumeric. H.263 uses 352x288 because the baseline format allows only a few fixed picture
// sizes, and 320x240 is not one of them.
INSTANTIATE_TEST_SUITE_P(
    Codecs, DecodeThroughService,
    ::testing::Values(
        CodecCase{"H264", VideoCodec::H264, 320, 240, 2.0, mivora::test::Container::MP4, Wk::common::kVideoCodecH264, kKorvaCodecH264},
        CodecCase{"MPEG4", VideoCodec::MPEG4, 320, 240, 1.0, mivora::test::Container::MP4, Wk::common::kVideoCodecMPEG4, kKorvaCodecMPEG4},
        CodecCase{"H263", VideoCodec::H263, 352, 288, 1.0, mivora::test::Container::ThreeGP, Wk::common::kVideoCodecH263, kKorvaCodecH263},
        CodecCase{"HEVC", VideoCodec::HEVC, 320, 240, 1.0, mivora::test::Container::MP4, Wk::common::kVideoCodecHEVC, kKorvaCodecHEVC}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeThroughService, H264ClipFromTheDemuxerGivesSixtyPictures) {
    MediaRecipe recipe;
    recipe.seconds = 2.0;  // 60 pictures at 30 fps, with B-frames
    const std::string path = mivora::test::makeMedia(recipe).string();

    RecordingCallback cb;
    KorvaDecoderProxyService proxy;
    proxy.setCallback(&cb);
    VideoDecodeConfig config = TestConfig();
    config.width = 320;
    config.height = 240;
    ASSERT_EQ(proxy.init(config, kKorvaDecoderSoftware), 0u);

    // Two passes over the file: the second after a drain starts again at its key frame.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        Wk::muxer::Demuxer demuxer;
        demuxer.setPath(path);
        ASSERT_EQ(demuxer.open(true), 0);
        int pictures = 0;
        for (;;) {
            Wk::common::PacketDescriptor* record = demuxer.getPacket();
            ASSERT_NE(record, nullptr);
            if (record->kind == Wk::common::kPacketEnd) break;
            // The parameter sets are sent in the first pass only, so the second pass also shows
            // that the decoder keeps them across a drain. Records of other kinds are released
            // without being sent.
            if (record->kind == 1 || record->kind == 5 || (record->kind == 9 && pass == 0)) {
                // Adds 1 for a picture and 0 for the parameter packet.
                pictures += record->kind != 9;
                VideoPacket* p = VideoPacket::FromRecord(*record, Wk::common::kVideoCodecH264);
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(proxy.addVideoPacket(p), 0u);
                p->Release();
            }
            demuxer.releasePacket();
        }
        EXPECT_EQ(pictures, 60);
        ASSERT_EQ(proxy.sendFlush(), 0u);
        // The callback is never cleared, so the total grows from 60 after the first pass to 120
        // after the second.
        EXPECT_EQ(cb.frames().size(), 60u * (pass + 1));
    }
    const auto frames = cb.frames();
    // Stops at 60 because the timestamps start over with the second pass. With B-frames the
    // packets go in by decode order, so rising pts shows that the pictures were reordered on the
    // way out.
    for (size_t i = 1; i < 60; ++i) EXPECT_GT(frames[i].pts, frames[i - 1].pts);  // presentation order
    EXPECT_EQ(frames[0].width, 320);
    EXPECT_EQ(frames[0].height, 240);
    EXPECT_EQ(frames[0].format, kImageI420);
    EXPECT_TRUE(cb.states().empty());
    EXPECT_EQ(proxy.unInit(true), 0);
}

TEST(DecodeThroughService, InBandParameterSetsAfterAnEmptyParameterPacket) {
    // Start-code packets whose first key picture carries SPS and PPS; the parameter packet is empty.
    MediaRecipe recipe;
    recipe.seconds = 0.5;
    recipe.audio = mivora::test::AudioCodec::None;
    const DemuxedStream stream = DemuxVideo(mivora::test::makeMedia(recipe));
    std::vector<Wk::ffcommon::NalUnit> sps, pps, units;
    ASSERT_TRUE(Wk::ffcommon::ParseAvcC(stream.extradata.data(), stream.extradata.size(), sps, pps));

    RecordingCallback cb;
    KorvaDecoderProxyService proxy;
    proxy.setCallback(&cb);
    VideoDecodeConfig config = TestConfig();
    // Tells the service that these packets already use start codes; the other proxy tests leave
    // the default and send length prefixes.
    config.inputNalFormat = kNalStartCodes;
    ASSERT_EQ(proxy.init(config, kKorvaDecoderSoftware), 0u);
    // A parameter packet with no bytes must be accepted with result 0, leaving the decoder to find
    // its sets in the first key picture.
    VideoPacket* empty = VideoPacket::Create(0);
    empty->kind = 9;
    ASSERT_EQ(proxy.addVideoPacket(empty), 0u);
    empty->Release();
    bool first = true;
    for (const auto& pkt : stream.packets) {
        ASSERT_TRUE(Wk::ffcommon::SplitLengthPrefixed(pkt.data.data(), pkt.data.size(), units));
        // The sets go before the picture's own units, SPS ahead of PPS because a PPS refers to an
        // SPS. A key picture of one slice becomes SPS, PPS, slice.
        if (first) units.insert(units.begin(), {sps[0], pps[0]});
        first = false;
        const std::vector<uint8_t> annexB = Wk::ffcommon::JoinAnnexB(units);
        VideoPacket* v = VideoPacket::Create(int32_t(annexB.size()));
        std::copy(annexB.begin(), annexB.end(), v->data);
        v->kind = pkt.key ? 5 : 1;
        v->pts = pkt.pts;
        v->dts = pkt.dts;
        ASSERT_EQ(proxy.addVideoPacket(v), 0u);
        v->Release();
    }
    ASSERT_EQ(proxy.sendFlush(), 0u);
    // Checks that the first picture, which carried the sets, was decoded as well and not used up
    // by opening the decoder.
    EXPECT_EQ(cb.frames().size(), stream.packets.size());
    EXPECT_EQ(proxy.unInit(true), 0);
}

TEST(DecodeThroughService, BadInputGivesErrorCodesNotCrashes) {
    struct Step {
        uint32_t kind;
        std::vector<uint8_t> bytes;
        uint32_t result;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // A result of -1 as the proxy's unsigned return type shows it.
    const uint32_t fail = 0xFFFFFFFFu;
    // Each step is a packet kind, its bytes and the expected result. In the truncated avcC the set
    // length says 50 while one byte follows, and the picture sent after it must fail too, as a
    // rejected record leaves nothing to decode with. In the last case the prefix says 40 with two
    // bytes left.
    const Case cases[] = {
        {"picture before the parameter sets", {{5, {0, 0, 0, 2, 0x65, 0x88}, fail}, {1, {0, 0, 0, 2, 0x41, 0x9a}, fail}}},
        {"truncated avcC", {{9, {1, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 50, 0x67}, fail}, {5, {0, 0, 0, 2, 0x65, 0x88}, fail}}},
        {"avcC without a PPS count", {{9, {1, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 1, 0x67}, fail}}},
        {"a sound packet", {{2, {1, 2, 3}, fail}}},
        {"length prefix past the end", {{9, {0, 0, 0, 40, 0x67, 1}, fail}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingCallback cb;
        // A new proxy for each case, so that no state from one bad input can influence the next.
        KorvaDecoderProxyService proxy;
        proxy.setCallback(&cb);
        VideoDecodeConfig config = TestConfig();
        ASSERT_EQ(proxy.init(config, kKorvaDecoderSoftware), 0u);
        for (const Step& s : c.steps) {
            VideoPacket* p = VideoPacket::Create(int32_t(s.bytes.size()));
            std::copy(s.bytes.begin(), s.bytes.end(), p->data);
            p->kind = s.kind;
            EXPECT_EQ(proxy.addVideoPacket(p), s.result);
            // Back to the test's single reference, so the failure path has given up whatever
            // references it took.
            EXPECT_EQ(p->RefCount(), 1);
            p->Release();
        }
        EXPECT_EQ(cb.states().size(), c.steps.size());  // every failure is also a state message
        EXPECT_TRUE(cb.frames().empty());
        // A flush must still succeed after the errors: a failed packet does not stop the service
        // from answering.
        EXPECT_EQ(proxy.sendFlush(), 0u);
        EXPECT_EQ(proxy.unInit(true), 0);
    }
}

TEST(DecodeThroughService, ConvertedOutputFormat) {
    MediaRecipe recipe;
    recipe.seconds = 0.5;
    recipe.audio = mivora::test::AudioCodec::None;
    const DemuxedStream stream = DemuxVideo(mivora::test::makeMedia(recipe));
    RecordingCallback cb;
    KorvaDecoderProxyService proxy;
    proxy.setCallback(&cb);
    VideoDecodeConfig config = TestConfig();
    config.outputFormat = 8;  // NV12
    ASSERT_EQ(proxy.init(config, kKorvaDecoderSoftware), 0u);
    std::vector<VideoPacket*> packets = ServicePackets(stream, Wk::common::kVideoCodecH264);
    for (VideoPacket* p : packets) ASSERT_EQ(proxy.addVideoPacket(p), 0u);
    ASSERT_EQ(proxy.sendFlush(), 0u);
    ReleaseAll(packets);
    const auto frames = cb.frames();
    ASSERT_EQ(frames.size(), stream.packets.size());
    EXPECT_EQ(frames[0].format, 8);
    EXPECT_EQ(frames[0].stride[0], 320);
    // NV12 interleaves U and V in one plane: 160 pairs of 2 bytes make a row of 320, as wide as a
    // luma row.
    EXPECT_EQ(frames[0].stride[1], 320);
    // 76800 luma bytes plus 38400 chroma bytes give 115200, so the block has no padding.
    EXPECT_EQ(frames[0].size, 320u * 240 * 3 / 2);
    EXPECT_EQ(proxy.unInit(true), 0);
}

/// Counts the pictures a decoder delivers.
struct CountingHandler : DecodedVideoHandler {
    void onDecodedFrame(VideoFrame* f) override {
        ++frames;
        format = f->format;
    }
    void onState(int) override {}
    int frames = 0;
    // Stays -1 until a picture arrives, then holds the format of the latest one.
    int32_t format = -1;
};

TEST(FFmpegVideoDecoder, OpensWithAnnexBSetsWhateverFormTheyCameIn) {
    // The decoder takes start-code packets (decoderType 1), so its extradata must be Annex B too,
    // whether the parameter packet held a record, length-prefixed sets or Annex B.
    struct Case {
        const char* name;
        VideoCodec video;
        int32_t kitCodec, korvaType;
    };
    for (const Case& c : {Case{"H264", VideoCodec::H264, Wk::common::kVideoCodecH264, kKorvaCodecH264},
                          Case{"HEVC", VideoCodec::HEVC, Wk::common::kVideoCodecHEVC, kKorvaCodecHEVC}}) {
        MediaRecipe recipe;
        recipe.seconds = 0.2;
        recipe.video = c.video;
        recipe.audio = mivora::test::AudioCodec::None;
        const DemuxedStream stream = DemuxVideo(mivora::test::makeMedia(recipe));
        std::vector<uint8_t> service, annexB;
        ASSERT_EQ(Wk::ffcommon::ToServiceParamSets(c.kitCodec, stream.extradata.data(), stream.extradata.size(), service), 0);
        ASSERT_EQ(Wk::ffcommon::ToAnnexBParamSets(c.kitCodec, stream.extradata.data(), stream.extradata.size(), annexB), 0);
        // Holds pointers to the three vectors, which must stay unchanged while the inner loop
        // runs.
        const std::pair<const char*, const std::vector<uint8_t>*> forms[] = {
            {"record", &stream.extradata}, {"length-prefixed", &service}, {"annex-b", &annexB}};
        for (const auto& [form, bytes] : forms) {
            SCOPED_TRACE(testing::Message() << c.name << " " << form);
            // A new decoder for each form, so each one has to open from that form alone.
            FFmpegVideoDecoder d;
            CountingHandler h;
            d.setHandler(&h);
            VideoDecodeConfig config = TestConfig();
            config.codecType = c.korvaType;
            ASSERT_EQ(d.init(&config), 0);
            VideoPacket* params = VideoPacket::Create(int32_t(bytes->size()));
            std::copy(bytes->begin(), bytes->end(), params->data);
            params->kind = 9;
            EXPECT_EQ(d.decode(params), 0);
            params->Release();
            // The parameter packet is what opens the decoder; init by itself leaves it closed.
            ASSERT_TRUE(d.opened());
            EXPECT_TRUE(Wk::ffcommon::StartsWithStartCode(d.parameterSets().data(), d.parameterSets().size()));
            // The first key picture, in start codes as the service hands it over.
            std::vector<Wk::ffcommon::NalUnit> units;
            const auto& key = stream.packets.front();
            // The demuxed picture is length-prefixed, so it is split into units and joined again
            // with start codes.
            ASSERT_TRUE(Wk::ffcommon::SplitLengthPrefixed(key.data.data(), key.data.size(), units));
            const std::vector<uint8_t> annexKey = Wk::ffcommon::JoinAnnexB(units);
            VideoPacket* p = VideoPacket::Create(int32_t(annexKey.size()));
            std::copy(annexKey.begin(), annexKey.end(), p->data);
            p->kind = 5;
            EXPECT_EQ(d.decode(p), 0);
            p->Release();
            // The decoder may hold the picture back for reordering or for its threads, so the
            // count is right only after a drain.
            d.drain();
            EXPECT_EQ(h.frames, 1);
            EXPECT_EQ(h.format, kImageI420);
            d.release();
        }
    }
}

/// Keeps the centre samples (Y, U, V) of the first picture.
struct CentreHandler : DecodedVideoHandler {
    void onDecodedFrame(VideoFrame* f) override {
        // The post-increment counts every picture but lets only the first one through to be
        // sampled.
        if (frames++ > 0) return;
        format = f->format;
        // The sampling below assumes three separate planes with halved chroma. For another format
        // centre stays zero, so a test must check format before it trusts centre.
        if (format != kImageI420) return;
        const int x = f->width / 2, y = f->height / 2;
        // Chroma has half the width and height, so the coordinates are halved again: in a 320x240
        // picture luma is read at (160, 120) and chroma at (80, 60).
        centre = {f->plane(0)[size_t(y) * size_t(f->stride[0]) + size_t(x)],
                  f->plane(1)[size_t(y / 2) * size_t(f->stride[1]) + size_t(x / 2)],
                  f->plane(2)[size_t(y / 2) * size_t(f->stride[2]) + size_t(x / 2)]};
    }
    void onState(int) override {}
    int frames = 0;
    int32_t format = -1;
    std::array<int, 3> centre{};
};

TEST(FFmpegVideoDecoder, HdrPicturesComeOutAsTheSdrFfmpegToneMapsThemTo) {
    // 10-bit HEVC, a flat yellow tagged BT.2020 with HLG and with PQ, as phones record.
    for (const char* transfer : {"arib-std-b67", "smpte2084"}) {
        SCOPED_TRACE(transfer);
        MediaRecipe recipe;
        recipe.seconds = 0.2;
        recipe.video = VideoCodec::HEVC;
        recipe.pixFmt = "yuv420p10le";
        recipe.audio = mivora::test::AudioCodec::None;
        // The filter makes the yellow in RGB and converts it with the BT.2020 matrix, so the
        // samples agree with the tags set by the options after it. A flat picture lets one centre
        // sample stand for the whole and keeps coding error small.
        recipe.extraArgs = {"-vf", "drawbox=x=0:y=0:w=iw:h=ih:color=0xffff00:t=fill,format=gbrp,"
                                   "scale=out_color_matrix=bt2020:out_range=tv",
                            "-color_primaries", "bt2020", "-color_trc", transfer, "-colorspace", "bt2020nc"};
        const auto file = mivora::test::makeMedia(recipe);
        const DemuxedStream stream = DemuxVideo(file);
        std::vector<VideoPacket*> packets = ServicePackets(stream, Wk::common::kVideoCodecHEVC);
        for (VideoPacket* p : packets)  // start codes, as the service hands them over
            VideoDecoderService::ConvertNalFormat(p->data, p->size, kNalLengthPrefixed, kNalStartCodes);
        FFmpegVideoDecoder d;
        CentreHandler h;
        d.setHandler(&h);
        VideoDecodeConfig config = TestConfig();
        config.codecType = kKorvaCodecHEVC;
        ASSERT_EQ(d.init(&config), 0);
        for (VideoPacket* p : packets) {
            // Index 0 is the parameter packet, so the decoder is open before the first picture
            // arrives.
            EXPECT_EQ(d.decode(p), 0);
            p->Release();
        }
        d.drain();
        ASSERT_GT(h.frames, 0);
        ASSERT_EQ(h.format, kImageI420);
        // FFmpeg's reading: linear light, BT.709 primaries, the Hable curve, BT.709 video range.
        const std::string ref = mivora::test::ffmpegPicture(
            file, 0, "yuv420p",
            "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
            "zscale=t=bt709:m=bt709:r=tv");
        const int w = recipe.width, hgt = recipe.height;
        ASSERT_EQ(ref.size(), size_t(w) * hgt * 3 / 2);
        const size_t luma = size_t(w) * hgt;
        // The chroma offset within its plane, at the same point CentreHandler samples. For 320x240
        // it is 60 * 160 + 80 = 9680, so U is at 76800 + 9680 = 86480 and V at 76800 + 19200 +
        // 9680 = 105680.
        const size_t c = size_t(hgt / 4) * size_t(w / 2) + size_t(w / 4);
        // The cast matters where char is signed: a sample of 200 would otherwise read as -56.
        const std::array<int, 3> expected{uint8_t(ref[size_t(hgt / 2) * w + w / 2]), uint8_t(ref[luma + c]),
                                          uint8_t(ref[luma + luma / 4 + c])};
        // A difference of 2 leaves room for rounding between two separate implementations of the
        // same tone mapping.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(h.centre[i], expected[i], 2) << "plane " << i;
        d.release();
    }
}

TEST(FFmpegVideoDecoder, NonKeyPicturesWaitForAKeyFrame) {
    MediaRecipe recipe;
    recipe.seconds = 0.5;
    recipe.audio = mivora::test::AudioCodec::None;
    // A key frame every 5 pictures and no B-frames: stream packets 0, 5 and 10 are keys, which are
    // indices 1, 6 and 11 in packets.
    recipe.gop = 5;
    recipe.bFrames = 0;
    const DemuxedStream stream = DemuxVideo(mivora::test::makeMedia(recipe));
    std::vector<VideoPacket*> packets = ServicePackets(stream, Wk::common::kVideoCodecH264);
    for (VideoPacket* p : packets) {  // start codes, as the service hands them over
        VideoDecoderService::ConvertNalFormat(p->data, p->size, kNalLengthPrefixed, kNalStartCodes);
    }
    FFmpegVideoDecoder d;
    CountingHandler h;
    d.setHandler(&h);
    VideoDecodeConfig config = TestConfig();
    ASSERT_EQ(d.init(&config), 0);
    // Before the parameter sets a picture is an error; after them a non-key picture is accepted
    // with 0 and dropped.
    EXPECT_EQ(d.decode(packets[2]), -1);  // a picture before the parameter sets
    ASSERT_EQ(d.decode(packets[0]), 0);
    // Starting on a non-key picture: dropped until the key frame at packet 6.
    for (int i = 2; i <= 5; ++i) EXPECT_EQ(d.decode(packets[i]), 0);
    EXPECT_TRUE(d.waitingForKeyFrame());
    // Draining before the check shows that the four pictures were discarded and not merely held.
    d.drain();
    EXPECT_EQ(h.frames, 0);
    ASSERT_TRUE(stream.packets[5].key);
    for (size_t i = 6; i < packets.size(); ++i) EXPECT_EQ(d.decode(packets[i]), 0);
    d.drain();
    // Indices 0 to 5 give no picture: the parameter packet, the key frame that was never sent and
    // the four dropped ones. Half a second at 30 fps makes 16 packets, so 10 pictures come out.
    EXPECT_EQ(h.frames, int(packets.size()) - 6);
    // A flush waits for the next key frame again.
    d.flush();
    EXPECT_TRUE(d.waitingForKeyFrame());
    // A non-key picture again returns 0 yet adds nothing to the count, as the check after the
    // drain shows.
    EXPECT_EQ(d.decode(packets[3]), 0);
    d.drain();
    EXPECT_EQ(h.frames, int(packets.size()) - 6);
    ReleaseAll(packets);
}

TEST(FFmpegVideoDecoder, MapsPixelFormatsAndRefusesUnknownCodecs) {
    EXPECT_EQ(FFmpegVideoDecoder::MapPixelFormat(AV_PIX_FMT_YUV420P), kImageI420);
    EXPECT_EQ(FFmpegVideoDecoder::MapPixelFormat(AV_PIX_FMT_YUVJ420P), kImageYUVJ420P);
    EXPECT_EQ(FFmpegVideoDecoder::MapPixelFormat(AV_PIX_FMT_NV12), kImageNV12);
    EXPECT_EQ(FFmpegVideoDecoder::MapPixelFormat(AV_PIX_FMT_BGRA), kImageBGRA);
    // A 10-bit layout has no direct counterpart among the frame formats, and -1 reports that.
    EXPECT_EQ(FFmpegVideoDecoder::MapPixelFormat(AV_PIX_FMT_YUV420P10LE), -1);
    FFmpegVideoDecoder d;
    VideoDecodeConfig config = TestConfig();
    // The same decoder object is used throughout, so the last init also shows that refused
    // configurations do not spoil a later valid one.
    for (int type : {0, 5, -1}) {
        config.codecType = type;
        EXPECT_EQ(d.init(&config), -1) << type;
    }
    EXPECT_EQ(d.init(nullptr), -1);
    config.codecType = kKorvaCodecH264;
    EXPECT_EQ(d.init(&config), 0);
    // A successful init only accepts the configuration; the codec is opened later, from the
    // parameter sets.
    EXPECT_FALSE(d.opened());
    EXPECT_EQ(d.decoderType(), 1);
}

}  // namespace
}  // namespace korva::test
