// The Decoder with its video going through the decoder service (software and hardware modes),
// and the service's hardware decoder on the platform decode session.
#include <gtest/gtest.h>

#include "DemuxedStream.h"
#include "RecordingCallback.h"
#include "common/SharedQueOutput.h"
#include "decoder/Decoder.h"
#include "decoder/KorvaVideoDecoder.h"
#include "korva/KorvaiOSHardDecoder.h"
#include "korva/VideoDecoderService.h"
#include "korva/VideoPacket.h"
#include "muxer/Demuxer.h"
#include "native/decoder/Collector.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"

namespace korva::test {
namespace {

using mivora::test::AudioCodec;
using mivora::test::Collector;
using mivora::test::MediaRecipe;
using mivora::test::VideoCodec;

// Sets only the length. The tests that use this recipe expect its defaults to give 320x240
// pictures and sound at 44100 Hz, so a change of those defaults shows up as failures here.
MediaRecipe H264Aac(double seconds) {
    MediaRecipe s;
    s.seconds = seconds;
    return s;
}

// Wires demuxer to decoder to collector. The decoder is given the addresses of the other two, so
// both are declared before it and outlive it.
struct Rig {
    explicit Rig(const std::filesystem::path& path) : collector(true) {
        demuxer.setPath(path.string());
        decoder = std::make_unique<Wk::decoder::Decoder>();
        decoder->setCallback(&collector);
        decoder->setInput(&demuxer);
        decoder->setStreams(true, true, 800000);
        decoder->setOutputI420(true);
    }
    // Members are destroyed only after this body, so the decoder is reset by hand: it has to be
    // gone before the collector's consumers stop, or it could still deliver to a collector that
    // nobody drains.
    ~Rig() {
        decoder.reset();
        collector.stopConsumers();
    }
    // Needs a successful init() first. The finished report and the end elements are separate
    // signals, and a test may read the collector only after both, so callers assert the result
    // before they look at pictures or sounds.
    bool runToEnd() {
        decoder->start();
        return collector.waitFor([&] { return collector.finished() > 0 && collector.endsSeen(); });
    }
    Collector collector;
    Wk::muxer::Demuxer demuxer;
    std::unique_ptr<Wk::decoder::Decoder> decoder;
};

// The parameter is the hardware flag handed to Decoder::init.
class DecoderThroughService : public ::testing::TestWithParam<bool> {};

TEST_P(DecoderThroughService, EveryPictureAsI420AndEverySoundBufferThenTheEnd) {
    const bool hardware = GetParam();
    const auto file = mivora::test::makeMedia(H264Aac(1.0));
    const auto probed = mivora::test::probe(file, mivora::test::ProbeOptions{false, true});
    // A second decode of the same file that bypasses the Decoder under test; it supplies the
    // expected times and luma samples.
    const std::vector<PlainPicture> reference = ReferenceDecode(DemuxVideo(file));

    Rig rig(file);
    ASSERT_EQ(rig.decoder->init(hardware), 0);
    // The cast yields null if init chose some other video decoder, so this proves that the
    // pictures really pass through the service adapter.
    const auto* video = dynamic_cast<const Wk::decoder::KorvaVideoDecoder*>(rig.decoder->videoDecoder());
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->mode(), hardware ? 1 : 2);
    EXPECT_EQ(video->isHardware(), hardware);
    ASSERT_TRUE(rig.runToEnd());

    // Pictures: every one, I420, in presentation order, then the end element.
    const auto pictures = rig.collector.pictures();
    ASSERT_FALSE(pictures.empty());
    EXPECT_TRUE(pictures.back().eos);
    // The last element is the end marker, not a picture. The check for empty above keeps this
    // subtraction from wrapping.
    const size_t count = pictures.size() - 1;
    ASSERT_EQ(static_cast<int64_t>(count), probed.video()->nbReadFrames);
    ASSERT_EQ(count, reference.size());
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const auto& p = pictures[i];
        ASSERT_FALSE(p.eos);
        EXPECT_EQ(p.desc.format, 5u);
        EXPECT_EQ(p.desc.width, 320u);
        EXPECT_EQ(p.desc.height, 240u);
        EXPECT_EQ(p.pts, reference[i].pts);
        // The luma plane equals the independent decode (both paths keep the decoder's samples).
        const uint8_t* y = p.bytes.data();
        // Every seventh row is enough to notice a shifted or damaged plane: rows 0, 7, ... 238, 35
        // in all. The output may have padded rows, so it is stepped by its stride and only 320
        // bytes are compared, while the reference rows are packed.
        for (int r = 0; r < 240; r += 7)
            ASSERT_TRUE(std::equal(y + size_t(r) * p.desc.stride[0], y + size_t(r) * p.desc.stride[0] + 320,
                                   reference[i].planes[0].data() + size_t(r) * 320))
                << "row " << r;
    }

    // Sound: 1024-sample buffers covering the stream, then the end element.
    const auto sounds = rig.collector.sounds();
    ASSERT_FALSE(sounds.empty());
    EXPECT_TRUE(sounds.back().eos);
    int64_t samples = 0;
    // Written as k + 1 < size() to leave out the end element: with 44 elements, k runs from 0 to
    // 42.
    for (size_t k = 0; k + 1 < sounds.size(); ++k) {
        EXPECT_EQ(sounds[k].samples, 1024u);
        samples += sounds[k].samples;
    }
    // 0.05 s is 2205 samples at 44100 Hz, room for two 1024-sample buffers of encoder padding or
    // rounding.
    EXPECT_NEAR(samples / 44100.0, *probed.audio()->duration, 0.05);
    EXPECT_TRUE(rig.collector.errors().empty());
    EXPECT_EQ(rig.collector.finished(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, DecoderThroughService, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hardware" : "Software"; });

// A plain TEST can share the fixture's name because the parameterised runs are registered under
// the Modes/ prefix.
TEST(DecoderThroughService, EveryVideoCodecHasADecoder) {
    struct Case {
        const char* name;
        VideoCodec video;
        int width, height;
        mivora::test::Container container;
    };
    // H.263 has its own size because the baseline format allows only a few fixed picture sizes,
    // 352x288 among them.
    for (const Case& c : {Case{"MPEG-4", VideoCodec::MPEG4, 320, 240, mivora::test::Container::MP4},
                          Case{"H.263", VideoCodec::H263, 352, 288, mivora::test::Container::ThreeGP},
                          Case{"HEVC", VideoCodec::HEVC, 320, 240, mivora::test::Container::MP4}}) {
        SCOPED_TRACE(c.name);
        MediaRecipe recipe;
        recipe.seconds = 0.5;
        recipe.video = c.video;
        recipe.width = c.width;
        recipe.height = c.height;
        recipe.audio = AudioCodec::None;
        recipe.container = c.container;
        const auto file = mivora::test::makeMedia(recipe);
        const auto probed = mivora::test::probe(file, mivora::test::ProbeOptions{false, true});
        Rig rig(file);
        // Replaces the choice made in Rig's constructor, and does so before init, because this
        // file has no sound stream.
        rig.decoder->setStreams(true, false, 800000);
        ASSERT_EQ(rig.decoder->init(false), 0);
        ASSERT_TRUE(rig.runToEnd());
        const auto pictures = rig.collector.pictures();
        ASSERT_FALSE(pictures.empty());
        EXPECT_EQ(static_cast<int64_t>(pictures.size()) - 1, probed.video()->nbReadFrames);
        EXPECT_EQ(pictures.front().desc.width, static_cast<uint32_t>(c.width));
        EXPECT_TRUE(rig.collector.errors().empty());
    }
}

/// The service's hardware decoder through the proxy: every picture as NV12.
class HardwareService : public ::testing::TestWithParam<int> {};

TEST_P(HardwareService, DecodesEveryPictureAsNV12) {
    struct Codec {
        VideoCodec video;
        int32_t kit, korva;
    };
    const Codec codecs[] = {{VideoCodec::H264, Wk::common::kVideoCodecH264, kKorvaCodecH264},
                            {VideoCodec::HEVC, Wk::common::kVideoCodecHEVC, kKorvaCodecHEVC},
                            {VideoCodec::MPEG4, Wk::common::kVideoCodecMPEG4, kKorvaCodecMPEG4}};
    const Codec& c = codecs[GetParam()];
    // Both output modes must give the same pictures: 1 copies the samples out, 0 hands on frames
    // that refer to the platform's pixel buffers.
    for (int copy : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "codec " << c.korva << " copyOutput " << copy);
        MediaRecipe recipe;
        recipe.seconds = 1.0;
        recipe.video = c.video;
        recipe.audio = AudioCodec::None;
        const DemuxedStream stream = DemuxVideo(mivora::test::makeMedia(recipe));
        const auto reference = ReferenceDecode(stream);

        RecordingCallback cb;
        cb.keepBytes = true;
        cb.keepFrames = copy == 0;  // frames that refer to pixel buffers stay valid while kept
        KorvaDecoderProxyService proxy;
        proxy.setCallback(&cb);
        VideoDecodeConfig config;
        config.width = 320;
        config.height = 240;
        config.codecType = c.korva;
        config.copyOutput = copy;
        ASSERT_EQ(proxy.init(config, kKorvaDecoderHardware), 0u);
        EXPECT_EQ(proxy.service()->decoderNalFormat(), 2);  // length prefixes, as the file has them
        Wk::common::PacketDescriptor rec;
        // Kind 9 carries the parameter sets. It has to go in before the first picture, because the
        // decoder refuses pictures while it has no session.
        rec.kind = 9;
        rec.data = const_cast<uint8_t*>(stream.extradata.data());
        rec.size = uint32_t(stream.extradata.size());
        VideoPacket* p = VideoPacket::FromRecord(rec, c.kit);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(proxy.addVideoPacket(p), 0u);
        // Drops only the test's own reference; a packet that is needed for longer has to be held
        // by the service.
        p->Release();
        for (const auto& k : stream.packets) {
            rec.kind = k.key ? 5 : 1;
            rec.data = const_cast<uint8_t*>(k.data.data());
            rec.size = uint32_t(k.data.size());
            rec.pts = k.pts;
            rec.dts = k.dts;
            p = VideoPacket::FromRecord(rec, c.kit);
            ASSERT_EQ(proxy.addVideoPacket(p), 0u);
            p->Release();
        }
        // The frames are read right after this call with no wait, so the test relies on sendFlush
        // returning only when the held pictures have been delivered.
        ASSERT_EQ(proxy.sendFlush(), 0u);
        const auto frames = cb.frames();
        // Asserted, not just expected, because the loop indexes the reference with the same i.
        ASSERT_EQ(frames.size(), reference.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i].format, kImageNV12);
            EXPECT_EQ(frames[i].pts, reference[i].pts);
            EXPECT_EQ(frames[i].width, 320);
            // Luma of the first row: the platform decoder gives the same samples.
            ASSERT_TRUE(std::equal(frames[i].bytes.begin(), frames[i].bytes.begin() + 320, reference[i].planes[0].begin()));
        }
        // Checked before unInit, while the decoder still exists: a frame refers to a pixel buffer
        // exactly when copying is off.
        for (VideoFrame* f : cb.kept()) EXPECT_EQ(f->hasPixelBuffer(), copy == 0);
        EXPECT_TRUE(cb.states().empty());
        EXPECT_EQ(proxy.unInit(true), 0);
    }
}

// The values index the codecs table in the test, so the names here must keep the same order as
// that table.
INSTANTIATE_TEST_SUITE_P(Codecs, HardwareService, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return std::string(info.param == 0 ? "H264" : info.param == 1 ? "HEVC" : "MPEG4"); });

TEST(HardwareService, BadParameterSetsAndKindsAreRefused) {
    KorvaiOSHardDecoder d;
    VideoDecodeConfig config;
    // An unsupported codec makes init fail, yet the same object must still accept a supported one
    // afterwards.
    config.codecType = 5;
    EXPECT_EQ(d.init(&config), -1);
    config.codecType = kKorvaCodecH264;
    ASSERT_EQ(d.init(&config), 0);
    struct Case {
        const char* what;
        uint32_t kind;
        std::vector<uint8_t> bytes;
        int result;
    };
    // The first case must run before any parameter sets are accepted; -12903 is VideoToolbox's
    // invalid session error. The two damaged sets announce more than they hold: a length of 40
    // with two bytes left, and a length of 50 with one byte left.
    const Case cases[] = {
        {"picture before the session", 5, {0, 0, 0, 2, 0x65, 0x88}, -12903},
        {"empty parameter sets", 9, {}, -1},
        {"length past the end", 9, {0, 0, 0, 40, 0x67, 1}, -1},
        {"truncated avcC", 9, {1, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 50, 0x67}, -1},
        {"a sound packet", 2, {1, 2, 3}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoPacket* p = VideoPacket::Create(int32_t(c.bytes.size()));
        std::copy(c.bytes.begin(), c.bytes.end(), p->data);
        p->kind = c.kind;
        EXPECT_EQ(d.decode(p), c.result);
        p->Release();
    }
    // None of the refused packets may leave a session behind.
    EXPECT_FALSE(d.hasSession());
    d.drain();  // nothing held: no crash
    d.flush();
    d.release();
}

}  // namespace
}  // namespace korva::test
