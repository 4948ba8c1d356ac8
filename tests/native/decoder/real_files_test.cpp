// Every input the README says the kit decodes, made with the ffmpeg command line, read through the
// Demuxer and decoded by the Decoder (software, I420 pictures, S16 mono 44100 Hz sound, the
// file's length as the play window), and compared with ffprobe and with ffmpeg's own decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "Collector.h"
#include "decoder/Decoder.h"
#include "muxer/Demuxer.h"
#include "support/AudioCheck.h"
#include "support/FfmpegDecode.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

using namespace mivora::test;
using Wk::decoder::Decoder;

namespace {

constexpr int kRate = 44100;
constexpr double kBufferUs = 1024 * 1e6 / kRate;  // one output sound buffer

struct Row {
    const char* name;
    MediaRecipe recipe;
    const char* skipReason = nullptr;
    bool hardware = false;  ///< decode with the platform decode session
};

MediaRecipe Video(VideoCodec v, Container c = Container::MP4) {
    MediaRecipe r;
    r.video = v;
    r.container = c;
    return r;
}

MediaRecipe Sound(AudioCodec a, Container c) {
    MediaRecipe r;
    r.video = VideoCodec::None;
    r.audio = a;
    r.container = c;
    return r;
}

template <class F>
MediaRecipe With(MediaRecipe r, F&& change) {
    change(r);
    return r;
}

const Row kRows[] = {
    {"H264Mp4", With(Video(VideoCodec::H264), [](MediaRecipe& r) { r.profile = "baseline"; })},
    {"H264MovTurned90", With(Video(VideoCodec::H264, Container::MOV), [](MediaRecipe& r) { r.rotation = 90; })},
    {"H264Mp4Turned270", With(Video(VideoCodec::H264), [](MediaRecipe& r) { r.rotation = 270; })},
    {"H264MovTurned180", With(Video(VideoCodec::H264, Container::MOV), [](MediaRecipe& r) { r.rotation = 180; })},
    {"H264BFrames", With(Video(VideoCodec::H264), [](MediaRecipe& r) {
         r.profile = "high";
         r.bFrames = 3;
     })},
    {"H264OddSize", With(Video(VideoCodec::H264), [](MediaRecipe& r) {
         r.width = 318;
         r.height = 238;
     })},
    {"HevcMp4", Video(VideoCodec::HEVC)},
    {"Mpeg4Mp4", Video(VideoCodec::MPEG4)},
    {"H263In3gp", With(Video(VideoCodec::H263, Container::ThreeGP), [](MediaRecipe& r) {
         r.width = 176;
         r.height = 144;
         r.fps = 15;
     })},
    // Full-range pictures come out in video range, as ffmpeg's decoding to yuv420p gives them.
    {"MjpegMov", Video(VideoCodec::MJPEG, Container::MOV)},
    {"H264FullRange", With(Video(VideoCodec::H264), [](MediaRecipe& r) { r.extraArgs = {"-color_range", "pc"}; })},
    {"H264FullRangeHardware", With(Video(VideoCodec::H264), [](MediaRecipe& r) { r.extraArgs = {"-color_range", "pc"}; }),
     nullptr, true},
    {"HevcFullRangeHardware", With(Video(VideoCodec::HEVC), [](MediaRecipe& r) { r.extraArgs = {"-color_range", "pc"}; }),
     nullptr, true},
    {"PngMov", With(Video(VideoCodec::PNG, Container::MOV), [](MediaRecipe& r) { r.fps = 10; })},
    // Sound starts at 0 as ffmpeg decodes it: AAC's priming (an edit list) and MP3's start
    // padding (its LAME header) are dropped, and MP3's end padding too.
    {"AacM4a", Sound(AudioCodec::AAC, Container::M4A)},
    {"AacMp4", Sound(AudioCodec::AAC, Container::MP4)},
    {"Aac48kStereoM4a", With(Sound(AudioCodec::AAC, Container::M4A), [](MediaRecipe& r) {
         r.sampleRate = 48000;
         r.channels = 2;
     })},
    {"Mp3", Sound(AudioCodec::MP3, Container::MP3)},
    {"Mp3WithCoverPicture", With(Sound(AudioCodec::MP3, Container::MP3), [](MediaRecipe& r) { r.coverPicture = true; })},
    {"PcmWav", With(Sound(AudioCodec::PCM, Container::WAV), [](MediaRecipe& r) { r.seconds = 2.0; })},
    {"PcmMov", Sound(AudioCodec::PCM, Container::MOV)},
    {"AmrNb", Sound(AudioCodec::None, Container::MP4),
     "this machine's ffmpeg has no AMR-NB encoder, so no real AMR-NB file can be made here (the "
     "decoder is exercised on synthetic frames in demuxer_decode_test)"},
};

struct Decoded {
    Collector collector{true};
    Wk::muxer::Demuxer demuxer;
    std::unique_ptr<Decoder> decoder;
    bool hasVideoInfo = false;
    int infoRotation = -1;

    Decoded(const std::filesystem::path& file, int64_t startUs, int64_t lengthUs) {
        demuxer.setPath(file.string());
        decoder = std::make_unique<Decoder>();
        decoder->setCallback(&collector);
        decoder->setInput(&demuxer);
        decoder->setStreams(true, true, 800000);
        decoder->setOutputI420(true);
        decoder->setRange(startUs, lengthUs);
    }
    ~Decoded() {
        decoder.reset();
        collector.stopConsumers();
    }
    /// `seekToStart`: a seek to the range's start first, as a player does, which sets the window.
    ::testing::AssertionResult run(bool seekToStart = false, bool hardware = false) {
        if (decoder->init(hardware) != 0) return ::testing::AssertionFailure() << "init failed";
        if (seekToStart) decoder->seek(0);
        if (const auto* v = demuxer.videoInfo()) {
            hasVideoInfo = true;
            infoRotation = v->rotation;
        }
        decoder->start();
        if (!collector.waitFor([&] { return collector.finished() > 0 && collector.endsSeen(); }))
            return ::testing::AssertionFailure() << "no end of stream";
        return ::testing::AssertionSuccess();
    }
    std::vector<PictureRecord> pictures() {
        std::vector<PictureRecord> v;
        for (auto& p : collector.pictures())
            if (!p.eos) v.push_back(std::move(p));
        return v;
    }
};

/// Where a tone is heard, in microseconds of file time.
struct ToneSpan {
    double start = -1, end = -1;
};

/// From the kit's sound buffers: the first and last buffer whose mean level shows the tone.
ToneSpan KitTone(const std::vector<SoundRecord>& sounds) {
    ToneSpan t;
    for (const auto& s : sounds) {
        if (s.eos || s.samples == 0 || s.absSum < static_cast<int64_t>(s.samples) * 500) continue;
        if (t.start < 0) t.start = static_cast<double>(s.pts);
        t.end = static_cast<double>(s.pts) + s.samples * 1e6 / kRate;
    }
    return t;
}

/// From ffmpeg's decoding: the first and last sample clearly inside the tone.
ToneSpan ReferenceTone(const std::vector<int16_t>& samples, double startUs) {
    ToneSpan t;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < 1000) continue;
        if (t.start < 0) t.start = startUs + static_cast<double>(i) * 1e6 / kRate;
        t.end = startUs + static_cast<double>(i + 1) * 1e6 / kRate;
    }
    return t;
}

double MeanLumaDifference(const PictureRecord& p, const std::string& reference, int width, int height) {
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            sum += std::abs(int(p.bytes[static_cast<size_t>(y) * p.desc.stride[0] + x]) -
                            int(static_cast<uint8_t>(reference[static_cast<size_t>(y) * width + x])));
    return sum / (static_cast<double>(width) * height);
}

/// Every sound buffer holds 1024 samples and starts where the one before it ends.
::testing::AssertionResult WholeContiguousBuffers(const std::vector<SoundRecord>& sounds) {
    const SoundRecord* previous = nullptr;
    for (const auto& s : sounds) {
        if (s.eos) continue;
        if (s.samples != 1024) return ::testing::AssertionFailure() << "a buffer of " << s.samples << " at " << s.pts;
        if (previous && std::abs(static_cast<double>(s.pts - previous->pts) - kBufferUs) > 1.0)
            return ::testing::AssertionFailure() << "buffer at " << s.pts << " follows one at " << previous->pts;
        previous = &s;
    }
    if (!previous) return ::testing::AssertionFailure() << "no sound";
    return ::testing::AssertionSuccess();
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class RealFiles : public ::testing::TestWithParam<Row> {};

TEST_P(RealFiles, DecodeLikeFfmpeg) {
    const Row& row = GetParam();
    if (row.skipReason) GTEST_SKIP() << row.skipReason;
    const auto file = makeMedia(row.recipe);
    const ProbeResult probed = probe(file, ProbeOptions{false, true});
    const ProbeStream* pv = probed.video();
    const ProbeStream* pa = probed.audio();
    const bool coverOnly = row.recipe.coverPicture;
    ASSERT_EQ(pv != nullptr, row.recipe.video != VideoCodec::None || coverOnly);
    const double lengthUs = *probed.format.duration * 1e6;

    Decoded d(file, 0, static_cast<int64_t>(std::llround(lengthUs)));
    ASSERT_TRUE(d.run(false, row.hardware));
    EXPECT_TRUE(d.collector.errors().empty());
    const auto pictures = d.pictures();
    ASSERT_FALSE(pictures.empty());
    for (size_t i = 1; i < pictures.size(); ++i) EXPECT_GT(pictures[i].pts, pictures[i - 1].pts) << i;

    if (row.recipe.video != VideoCodec::None) {
        ASSERT_TRUE(d.hasVideoInfo);
        EXPECT_EQ(static_cast<int64_t>(pictures.size()), pv->nbReadFrames);
        const auto& desc = pictures.front().desc;
        EXPECT_EQ(desc.width, static_cast<uint32_t>(pv->width));
        EXPECT_EQ(desc.height, static_cast<uint32_t>(pv->height));
        EXPECT_EQ(desc.format, 5u);
        EXPECT_EQ(static_cast<int>(desc.rotation), pv->rotation);
        EXPECT_EQ(d.infoRotation, pv->rotation);
        EXPECT_EQ(pv->rotation, row.recipe.rotation);
        if (row.recipe.rotation != 0) {
            // The file is turned clockwise for display, as ffmpeg's autorotation shows it.
            const char* turn = row.recipe.rotation == 90    ? "transpose=clock"
                               : row.recipe.rotation == 180 ? "transpose=clock,transpose=clock"
                                                            : "transpose=cclock";
            EXPECT_TRUE(ffmpegPicture(file, 0, "gray", {}, true) == ffmpegPicture(file, 0, "gray", turn));
        }

        const int middle = static_cast<int>(pictures.size() / 2);
        const std::string reference = ffmpegPicture(file, middle, "yuv420p");
        ASSERT_GE(reference.size(), static_cast<size_t>(pv->width) * pv->height);
        EXPECT_LT(MeanLumaDifference(pictures[middle], reference, pv->width, pv->height), 2.0);
    } else {
        // No video (a cover picture is none): black filler pictures follow the sound.
        EXPECT_FALSE(d.hasVideoInfo);
        EXPECT_EQ(pictures.front().desc.width, 360u);
    }

    ASSERT_NE(pa, nullptr);
    // ffmpeg's decoding starts at the file's start: an encoder's delay (MP3's start padding, AAC's
    // priming) is dropped, and so is the end padding.
    const auto reference = ReferenceTone(ffmpegSoundMono16(file), 0);
    const auto kit = KitTone(d.collector.sounds());
    ASSERT_GE(reference.start, 0);
    ASSERT_GE(kit.start, 0) << "no tone in the kit's sound";
    EXPECT_NEAR(kit.start, 0, kBufferUs);
    EXPECT_NEAR(kit.start, reference.start, kBufferUs);
    EXPECT_NEAR(kit.end, reference.end, kBufferUs);
    EXPECT_TRUE(WholeContiguousBuffers(d.collector.sounds()));
}

// A play window that ends inside the file: the sound goes on to the window's end.
TEST(PlayWindow, SoundReachesTheEndOfAWindowInsideTheFile) {
    MediaRecipe wav = Sound(AudioCodec::PCM, Container::WAV);
    wav.seconds = 2.0;
    MediaRecipe clip = Video(VideoCodec::H264);
    clip.seconds = 2.0;
    for (const auto& recipe : {wav, clip}) {
        SCOPED_TRACE(recipe.video == VideoCodec::None ? "wav" : "h264 + aac");
        Decoded d(makeMedia(recipe), 0, 1000000);
        ASSERT_TRUE(d.run(true));
        const auto kit = KitTone(d.collector.sounds());
        EXPECT_GE(kit.end, 1000000 - kBufferUs / 2);
        EXPECT_LE(kit.end, 1000000 + 2 * kBufferUs);
        EXPECT_TRUE(d.collector.errors().empty());
        EXPECT_TRUE(WholeContiguousBuffers(d.collector.sounds()));
    }
}

// A looped window cut inside a sound frame: every pass is the window's own sound, sample for
// sample, right after the last sample of the pass before: nothing left over from the frame cut
// at the end of a pass, and no silence filling up the pass's last buffer.
TEST(PlayWindow, EveryPassOfALoopIsTheWindowsSoundWithoutAGap) {
    MediaRecipe wav = Sound(AudioCodec::PCM, Container::WAV);
    wav.toneHz = 300;
    Decoded d(makeMedia(wav), 0, 500000);
    d.decoder->setLoop(true);
    ASSERT_EQ(d.decoder->init(false), 0);
    d.decoder->seek(0);
    d.decoder->start();
    ASSERT_TRUE(d.collector.waitFor([&] { return d.collector.soundCount() > 80; }));
    d.decoder->stop();
    ASSERT_TRUE(d.collector.waitExit());
    std::vector<int16_t> sound;
    for (const auto& s : d.collector.sounds())
        if (!s.eos) sound.insert(sound.end(), s.pcm.begin(), s.pcm.end());
    const size_t pass = 22050;
    ASSERT_GE(sound.size(), 3 * pass);
    const std::vector<int16_t> first(sound.begin(), sound.begin() + pass);
    for (size_t k = 1; k < 3; ++k)
        EXPECT_TRUE(std::equal(first.begin(), first.end(), sound.begin() + k * pass)) << "pass " << k;
    EXPECT_LT(LongestQuietRun(sound, 0, 3 * pass), 44u);
}

// H.264 on the road the factory picks with hardware allowed (the decoder service's hardware
// decoder over the platform session), pictures queued as they come (NV12): each is ffmpeg's own
// decoding bit for bit. B-frames exercise the reordering; a width whose rows the platform pads
// exercises the copies between differently laid out planes.
TEST(H264HardwareRoad, PicturesAreFfmpegsBitForBit) {
    MediaRecipe recipe = Video(VideoCodec::H264);
    recipe.width = 200;
    recipe.height = 120;
    recipe.fps = 25;
    recipe.bFrames = 3;
    recipe.audio = AudioCodec::None;
    const auto clip = makeMedia(recipe);
    Decoded d(clip, 0, 1000000);
    d.decoder->setStreams(true, false, 800000);
    d.decoder->setOutputI420(false);
    ASSERT_TRUE(d.run(false, true));
    ASSERT_NE(d.decoder->videoDecoder(), nullptr);
    EXPECT_TRUE(d.decoder->videoDecoder()->isHardware());
    const auto pictures = d.pictures();
    ASSERT_EQ(pictures.size(), 25u);
    for (const int i : {0, 1, 12, 24}) {
        SCOPED_TRACE(i);
        const auto& p = pictures[static_cast<size_t>(i)];
        ASSERT_EQ(p.desc.format, static_cast<uint32_t>(Wk::common::kImageFormatNV12));
        ASSERT_EQ(p.desc.stride[0], 200u);
        ASSERT_EQ(p.desc.stride[1], 200u);
        const std::string reference = ffmpegPicture(clip, i, "nv12");
        ASSERT_EQ(reference.size(), 200u * 120 * 3 / 2);
        ASSERT_GE(p.bytes.size(), reference.size());
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), p.bytes.begin(),
                               [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
    }
}

// A file damaged half-way (its middle third garbled, or its end cut off): the pictures and sound
// before the damage come out as ffmpeg decodes them, decoding resumes after it, the damage is
// reported with a code, the end still comes, and no buffer is handed over twice or lost.
TEST(DamagedFile, DecodesWhatItCanAndReportsTheRest) {
    MediaRecipe recipe = Video(VideoCodec::H264);
    recipe.seconds = 3.0;
    recipe.gop = 1;  // every picture a key frame: decoding resumes right after the damage
    recipe.faststart = true;  // the index first: the damage lands in the media data
    const auto clip = makeMedia(recipe);
    TempDir tmp;
    const auto garbled = tmp / "garbled.mp4";
    const auto cut = tmp / "cut.mp4";
    corruptCopy(clip, garbled, 11);
    truncatedCopy(clip, cut, 0.6);
    for (const auto& file : {garbled, cut}) {
        SCOPED_TRACE(file.filename().string());
        Decoded d(file, 0, 3000000);
        ASSERT_TRUE(d.run());
        const auto pictures = d.pictures();
        ASSERT_GE(pictures.size(), 20u);
        EXPECT_EQ(pictures.front().pts, 0);
        for (size_t i = 1; i < pictures.size(); ++i) EXPECT_GT(pictures[i].pts, pictures[i - 1].pts) << i;
        const std::string reference = ffmpegPicture(clip, 0, "yuv420p");
        EXPECT_LT(MeanLumaDifference(pictures.front(), reference, 320, 240), 2.0);
        EXPECT_TRUE(WholeContiguousBuffers(d.collector.sounds()));
        // Each damaged stretch is reported, and the pictures it cost once, before the end.
        const auto errors = d.collector.errors();
        for (int code : errors)
            EXPECT_TRUE(code == Wk::decoder::kPacketDecodeFailed || code == Wk::decoder::kPicturesLost) << code;
        EXPECT_LE(std::count(errors.begin(), errors.end(), Wk::decoder::kPicturesLost), 1);
        if (file == garbled) {
            EXPECT_FALSE(errors.empty()) << "the damaged sound is reported";
            EXPECT_EQ(std::count(errors.begin(), errors.end(), Wk::decoder::kPicturesLost), 1) << "pictures were lost";
            EXPECT_GT(pictures.back().pts, 2500000) << "decoding resumes after the damage";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, RealFiles, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
