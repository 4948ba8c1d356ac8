// The Decoder end to end over a scripted packet input: codec choice, the output queues, looping,
// padding of a missing stream, end markers, commands and bad input.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <fstream>
#include <optional>

#include "Collector.h"
#include "ScriptedInput.h"
#include "common/SharedQueOutput.h"
#include "decoder/Decoder.h"
#include "decoder/KorvaVideoDecoder.h"
#include "decoder/WkDecoderFactory.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/TempDir.h"

using namespace mivora::test;
using Wk::decoder::Decoder;

namespace {

constexpr int64_t kBuffer = 23219;  // 1024 samples at 44100 Hz

// A decoder wired to an input and a collector; the collector outlives the decoder.
struct Rig {
    explicit Rig(ScriptedInput in, bool keepPixels = false, bool consume = true)
        : collector(keepPixels, consume), input(std::move(in)) {
        decoder = std::make_unique<Decoder>();
        decoder->setCallback(&collector);
        decoder->setInput(&input);
    }
    ~Rig() {
        decoder.reset();
        collector.stopConsumers();
    }
    Collector collector;
    ScriptedInput input;
    std::unique_ptr<Decoder> decoder;
};

bool RunToEnd(Rig& rig) {
    rig.decoder->start();
    return rig.collector.waitFor([&] { return rig.collector.finished() > 0 && rig.collector.endsSeen(); });
}

std::vector<PictureRecord> Frames(const std::vector<PictureRecord>& v) {
    std::vector<PictureRecord> out;
    for (const auto& p : v)
        if (!p.eos) out.push_back(p);
    return out;
}
std::vector<SoundRecord> Buffers(const std::vector<SoundRecord>& v) {
    std::vector<SoundRecord> out;
    for (const auto& s : v)
        if (!s.eos) out.push_back(s);
    return out;
}
int64_t SoundLength(const std::vector<SoundRecord>& v) {
    int64_t samples = 0;
    for (const auto& s : v) samples += s.eos ? 0 : s.samples;
    return samples * 1000000 / 44100;
}
size_t CountKind(const ScriptedInput& in, uint32_t kindA, uint32_t kindB) {
    size_t n = 0;
    for (const auto& p : in.packets) n += (p.kind == kindA || p.kind == kindB);
    return n;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

/// The first picture of `path` as ffmpeg decodes it, in `pixFmt` raw bytes.
std::vector<uint8_t> FfmpegFirstPicture(const std::filesystem::path& path, const std::string& pixFmt,
                                        const std::filesystem::path& out) {
    runChecked({"ffmpeg", "-v", "error", "-y", "-i", path.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                pixFmt, out.string()});
    return ReadFile(out);
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int most = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

MediaRecipe Clip(VideoCodec v, AudioCodec a, double seconds, Container c = Container::MP4) {
    MediaRecipe s;
    s.video = v;
    s.audio = a;
    s.seconds = seconds;
    s.container = c;
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// AAC + PNG: buffers of 1024 samples 23219 us apart, every picture, then the ends.

TEST(DecoderEndToEnd, AacWithPngPicturesGivesEveryPictureAndSteadySound) {
    MediaRecipe recipe = Clip(VideoCodec::PNG, AudioCodec::AAC, 1.0, Container::MOV);
    recipe.fps = 25;
    const auto file = makeMedia(recipe);
    Rig rig(ScriptedInput::fromFile(file), /*keepPixels=*/true);
    const size_t pngPackets = CountKind(rig.input, 1, 5);
    ASSERT_GT(pngPackets, 20u);
    rig.decoder->setStreams(true, true, 2000000);
    ASSERT_EQ(rig.decoder->init(false), 0);
    ASSERT_TRUE(RunToEnd(rig));

    const auto pictures = rig.collector.pictures();
    const auto frames = Frames(pictures);
    ASSERT_EQ(frames.size(), pngPackets);
    EXPECT_TRUE(pictures.back().eos);
    // Every picture carries its own packet's time; pictures leave in order.
    size_t i = 0;
    for (const auto& p : rig.input.packets) {
        if (p.kind != 1 && p.kind != 5) continue;
        EXPECT_EQ(frames[i].pts, p.pts) << i;
        ++i;
    }
    EXPECT_EQ(frames[0].desc.format, 1u);  // RGB24 as decoded
    // A PNG video track: each picture is decoded, the pattern has moved by the last one.
    EXPECT_NE(frames.back().bytes, frames.front().bytes);

    const auto sounds = rig.collector.sounds();
    const auto buffers = Buffers(sounds);
    ASSERT_GT(buffers.size(), 30u);
    EXPECT_TRUE(sounds.back().eos);
    for (size_t k = 0; k < buffers.size(); ++k) {
        EXPECT_EQ(buffers[k].samples, 1024u) << k;
        if (k > 0) {
            const int64_t step = buffers[k].pts - buffers[k - 1].pts;
            EXPECT_TRUE(step == kBuffer || step == kBuffer + 1) << "buffer " << k << " step " << step;
        }
    }
    EXPECT_EQ(rig.collector.finished(), 1);
    EXPECT_EQ(rig.collector.firstOutputs(), 1);
    EXPECT_TRUE(rig.collector.errors().empty());
    // The tone is there.
    int64_t loud = 0;
    for (const auto& b : buffers) loud += b.absSum > 0;
    EXPECT_GT(loud, static_cast<int64_t>(buffers.size() / 2));
    rig.decoder->stop();
    EXPECT_TRUE(rig.collector.waitExit());
}

TEST(DecoderEndToEnd, PngAndMjpegPicturesHaveTheirKnownPixels) {
    TempDir tmp;
    {
        SCOPED_TRACE("PNG, solid colour");
        ImageRecipe image;
        image.width = 64;
        image.height = 48;
        image.rgb = 0x3366CCu;
        const auto png = makeStillPng(image);
        Rig rig(ScriptedInput::fromFile(png), true);
        rig.decoder->setStreams(true, false, 300000);
        ASSERT_EQ(rig.decoder->init(false), 0);
        ASSERT_TRUE(RunToEnd(rig));
        const auto frames = Frames(rig.collector.pictures());
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(frames[0].desc.format, 1u);
        ASSERT_EQ(frames[0].bytes.size(), 64u * 48 * 3);
        for (size_t p = 0; p < frames[0].bytes.size(); p += 3) {
            ASSERT_EQ(frames[0].bytes[p], 0x33);
            ASSERT_EQ(frames[0].bytes[p + 1], 0x66);
            ASSERT_EQ(frames[0].bytes[p + 2], 0xCC);
        }
    }
    {
        SCOPED_TRACE("MJPEG, test pattern, compared with ffmpeg's own decode to video range");
        MediaRecipe recipe = Clip(VideoCodec::MJPEG, AudioCodec::None, 0.2, Container::MOV);
        const auto clip = makeMedia(recipe);
        const auto expected = FfmpegFirstPicture(clip, "yuv420p", tmp / "mjpeg.yuv");
        Rig rig(ScriptedInput::fromFile(clip), true);
        rig.decoder->setStreams(true, false, 300000);
        ASSERT_EQ(rig.decoder->init(false), 0);
        ASSERT_TRUE(RunToEnd(rig));
        const auto frames = Frames(rig.collector.pictures());
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].desc.format, 5u);  // full range came out as I420
        ASSERT_EQ(frames[0].bytes.size(), expected.size());
        EXPECT_LE(MaxDifference(frames[0].bytes, expected), 2);
    }
    {
        SCOPED_TRACE("MJPEG converted to I420");
        const auto clip = makeMedia(Clip(VideoCodec::MJPEG, AudioCodec::None, 0.2, Container::MOV));
        const auto expected = FfmpegFirstPicture(clip, "yuv420p", tmp / "mjpeg2.yuv");
        Rig rig(ScriptedInput::fromFile(clip), true);
        rig.decoder->setStreams(true, false, 300000);
        rig.decoder->setOutputI420(true);
        ASSERT_EQ(rig.decoder->init(false), 0);
        ASSERT_TRUE(RunToEnd(rig));
        const auto frames = Frames(rig.collector.pictures());
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].desc.format, 5u);
        ASSERT_EQ(frames[0].bytes.size(), expected.size());
        EXPECT_LE(MaxDifference(frames[0].bytes, expected), 2);
    }
}

// ---------------------------------------------------------------------------------------------
// Sound-only codecs decode to the file's length.

TEST(DecoderEndToEnd, SoundCodecsDecodeToTheirDuration) {
    struct Case {
        const char* name;
        std::filesystem::path file;
    };
    std::vector<Case> cases;
    {
        MediaRecipe mp3 = Clip(VideoCodec::None, AudioCodec::MP3, 1.5, Container::MP3);
        cases.push_back({"mp3", makeMedia(mp3)});
        MediaRecipe wav = Clip(VideoCodec::None, AudioCodec::PCM, 1.2, Container::WAV);
        wav.sampleRate = 22050;
        wav.channels = 2;
        cases.push_back({"pcm stereo 22050", makeMedia(wav)});
        cases.push_back({"amr-nb", makeAmrNb(50)});
        MediaRecipe aac48 = Clip(VideoCodec::None, AudioCodec::AAC, 1.0, Container::M4A);
        aac48.sampleRate = 48000;
        aac48.channels = 2;
        cases.push_back({"aac 48k stereo", makeMedia(aac48)});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double seconds = *probe(c.file).format.duration;
        Rig rig(ScriptedInput::fromFile(c.file));
        rig.decoder->setStreams(false, true, 800000);
        ASSERT_EQ(rig.decoder->init(false), 0);
        ASSERT_TRUE(RunToEnd(rig));
        const auto sounds = rig.collector.sounds();
        ASSERT_TRUE(sounds.back().eos);
        const int64_t length = SoundLength(sounds);
        EXPECT_NEAR(static_cast<double>(length), seconds * 1e6, 50000.0);
        const auto buffers = Buffers(sounds);
        for (size_t k = 1; k < buffers.size(); ++k) EXPECT_GT(buffers[k].pts, buffers[k - 1].pts) << k;
        EXPECT_TRUE(rig.collector.errors().empty());
        EXPECT_TRUE(rig.collector.pictures().empty());
    }
}

// ---------------------------------------------------------------------------------------------
// A missing stream is kept alive.

TEST(DecoderEndToEnd, VideoWithoutSoundGetsSilenceThatFollowsThePictures) {
    const auto clip = makeMedia(Clip(VideoCodec::MJPEG, AudioCodec::None, 1.0, Container::MOV));
    Rig rig(ScriptedInput::fromFile(clip));
    rig.decoder->setStreams(true, true, 800000);
    ASSERT_EQ(rig.decoder->init(false), 0);
    ASSERT_TRUE(RunToEnd(rig));
    const auto frames = Frames(rig.collector.pictures());
    const auto buffers = Buffers(rig.collector.sounds());
    ASSERT_GT(frames.size(), 20u);
    ASSERT_FALSE(buffers.empty());
    EXPECT_EQ(rig.collector.soundQueues(), 1);
    EXPECT_EQ(buffers.front().pts, 0);
    for (size_t k = 0; k < buffers.size(); ++k) {
        EXPECT_EQ(buffers[k].absSum, 0) << k;
        EXPECT_EQ(buffers[k].samples, 1024u);
        if (k) {
            EXPECT_NEAR(double(buffers[k].pts - buffers[k - 1].pts), 1024 * 1e6 / 44100, 1.0);
        }
    }
    // The silence reaches the end of the last picture.
    EXPECT_GE(buffers.back().pts + kBuffer, frames.back().pts + frames.back().duration);
    EXPECT_LE(buffers.back().pts, frames.back().pts + frames.back().duration + kBuffer);
}

TEST(DecoderEndToEnd, SoundWithoutVideoGetsBlackPicturesEvery50ms) {
    const auto clip = makeMedia(Clip(VideoCodec::None, AudioCodec::AAC, 1.0, Container::M4A));
    Rig rig(ScriptedInput::fromFile(clip), true);
    int hookCalls = 0;
    rig.decoder->setEndHook(500000, [&](bool, Decoder*) { ++hookCalls; });
    rig.decoder->setStreams(true, true, 800000);
    ASSERT_EQ(rig.decoder->init(false), 0);
    EXPECT_FALSE(rig.decoder->hasVideoDecoder());
    ASSERT_TRUE(RunToEnd(rig));
    const auto frames = Frames(rig.collector.pictures());
    const auto buffers = Buffers(rig.collector.sounds());
    ASSERT_GT(frames.size(), 15u);
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(frames[k].pts, static_cast<int64_t>(k) * 50000);
        EXPECT_EQ(frames[k].duration, 50000);
        ASSERT_EQ(frames[k].desc.width, 360u);
        ASSERT_EQ(frames[k].desc.height, 360u);
        ASSERT_EQ(frames[k].desc.format, 5u);
        const auto& b = frames[k].bytes;
        ASSERT_EQ(b.size(), 360u * 360 * 3 / 2);
        EXPECT_EQ(b[0], 16);
        EXPECT_EQ(b[360 * 360 - 1], 16);
        EXPECT_EQ(b[360 * 360], 128);
        EXPECT_EQ(b.back(), 128);
    }
    // The pictures follow the sound to its end.
    EXPECT_LE(frames.back().pts, buffers.back().pts + 50000);
    EXPECT_GE(frames.back().pts + 50000, buffers.back().pts);
    // First output and the end hook follow the sound.
    EXPECT_EQ(rig.collector.firstOutputs(), 1);
    EXPECT_EQ(hookCalls, 1);
}

// ---------------------------------------------------------------------------------------------
// Looping.

namespace {
// Runs a looping decoder until pictures beyond `untilUs` arrived, then stops it.
std::vector<PictureRecord> LoopPictures(Rig& rig, int64_t untilUs) {
    rig.decoder->start();
    EXPECT_TRUE(rig.collector.waitFor([&] {
        return rig.collector.pictureCount() > 0 && rig.collector.lastPicturePts() > untilUs;
    }));
    rig.decoder->stop();
    EXPECT_TRUE(rig.collector.waitExit());
    // The stop queued the end elements: the readers have everything once they reach them.
    EXPECT_TRUE(rig.collector.waitFor([&] { return rig.collector.endsSeen(); }));
    return Frames(rig.collector.pictures());
}
}  // namespace

TEST(DecoderLoop, TwoSecondClipGrowsByTwoSecondsPerPass) {
    MediaRecipe recipe = Clip(VideoCodec::MJPEG, AudioCodec::AAC, 2.0, Container::MOV);
    recipe.fps = 10;
    const auto clip = makeMedia(recipe);
    Rig rig(ScriptedInput::fromFile(clip));
    const size_t perPass = CountKind(rig.input, 1, 5);
    rig.decoder->setStreams(true, true, 800000);
    rig.decoder->setRange(0, 2000000);
    rig.decoder->setLoop(true);
    ASSERT_EQ(rig.decoder->init(false), 0);
    const auto frames = LoopPictures(rig, 5850000);  // into the last picture of the third pass
    ASSERT_GE(frames.size(), 3 * perPass);
    for (size_t k = 1; k < frames.size(); ++k) ASSERT_GT(frames[k].pts, frames[k - 1].pts) << k;
    // Pass p repeats pass 0 shifted by p x 2 s, every picture included.
    for (size_t k = 0; k < 3 * perPass; ++k) {
        EXPECT_EQ(frames[k].pts, frames[k % perPass].pts + static_cast<int64_t>(k / perPass) * 2000000) << k;
    }
    EXPECT_GE(rig.decoder->loopCount(), 2);
    // Sound goes on too, pass after pass.
    const auto buffers = Buffers(rig.collector.sounds());
    ASSERT_FALSE(buffers.empty());
    EXPECT_GT(buffers.back().pts, 5000000);
    EXPECT_TRUE(rig.collector.errors().empty());
}

TEST(DecoderLoop, FileWithoutDurationStillLoops) {
    MediaRecipe recipe = Clip(VideoCodec::MJPEG, AudioCodec::AAC, 1.0, Container::MOV);
    recipe.fps = 10;
    const auto clip = makeMedia(recipe);
    LoadOptions opts;
    opts.reportDurations = false;
    Rig rig(ScriptedInput::fromFile(clip, opts));
    const size_t perPass = CountKind(rig.input, 1, 5);
    rig.decoder->setStreams(true, true, 800000);
    rig.decoder->setRange(0, 0);  // the container gave no length
    rig.decoder->setLoop(true);
    ASSERT_EQ(rig.decoder->init(false), 0);
    rig.decoder->seek(0);  // a seek with no length must not divide by it
    const auto frames = LoopPictures(rig, 2850000);  // into the last picture of the third pass
    ASSERT_GE(frames.size(), 3 * perPass);
    for (size_t k = 1; k < frames.size(); ++k) ASSERT_GT(frames[k].pts, frames[k - 1].pts) << k;
    const int64_t length = rig.decoder->rangeEnd();
    EXPECT_NEAR(static_cast<double>(length), 1e6, 120000.0);
    for (size_t k = perPass; k < 3 * perPass; ++k)
        EXPECT_EQ(frames[k].pts, frames[k % perPass].pts + static_cast<int64_t>(k / perPass) * length) << k;
}

TEST(DecoderLoop, LoopThatCannotSeekEndsTheOutput) {
    // A demuxer that knows no duration refuses every seek target (2222): the loop ends instead.
    const auto clip = makeMedia(Clip(VideoCodec::MJPEG, AudioCodec::AAC, 0.5, Container::MOV));
    LoadOptions opts;
    opts.reportDurations = false;
    Rig rig(ScriptedInput::fromFile(clip, opts));
    rig.input.seekAnswer = 2222;
    rig.decoder->setStreams(true, true, 800000);
    rig.decoder->setRange(0, 0);
    rig.decoder->setLoop(true);
    ASSERT_EQ(rig.decoder->init(false), 0);
    ASSERT_TRUE(RunToEnd(rig));
    EXPECT_EQ(rig.collector.finished(), 1);
    EXPECT_EQ(rig.decoder->loopCount(), 0);
    rig.decoder->stop();
    EXPECT_TRUE(rig.collector.waitExit());
}

// ---------------------------------------------------------------------------------------------
// Commands and end markers.

TEST(DecoderCommands, SeekDropsOutputBeforeTheTargetAndReArmsFirstOutput) {
    MediaRecipe recipe = Clip(VideoCodec::MJPEG, AudioCodec::AAC, 2.0, Container::MOV);
    recipe.fps = 10;
    Rig rig(ScriptedInput::fromFile(makeMedia(recipe)));
    rig.decoder->setStreams(true, true, 800000);
    rig.decoder->setRange(0, 2000000);
    ASSERT_EQ(rig.decoder->init(false), 0);
    rig.decoder->seek(1000000);  // before start: applied when the thread starts
    ASSERT_TRUE(RunToEnd(rig));
    const auto frames = Frames(rig.collector.pictures());
    ASSERT_FALSE(frames.empty());
    EXPECT_GE(frames.front().pts + frames.front().duration, 1000000);
    EXPECT_LE(frames.front().pts, 1000000);
    for (const auto& s : Buffers(rig.collector.sounds())) EXPECT_GE(s.pts + kBuffer, 1000000 - kBuffer);
    EXPECT_EQ(rig.collector.firstOutputs(), 1);
    ASSERT_EQ(rig.input.seekTargets.size(), 1u);
    EXPECT_EQ(rig.input.seekTargets[0], 1000000);
}

// The user learns when each seek it asked for takes effect (its sound queue tells old from new by
// it), never of the loop's own seeks. Sound alone is read from 200 ms before the target, so the
// codec's first frame after its flush, which lacks its predecessor's overlap, is not output.
TEST(DecoderCommands, SeeksAskedForAreReportedAppliedTheLoopsOwnAreNot) {
    MediaRecipe recipe = Clip(VideoCodec::None, AudioCodec::AAC, 0.5, Container::M4A);
    Rig rig(ScriptedInput::fromFile(makeMedia(recipe)));
    rig.decoder->setStreams(false, true, 100000);
    rig.decoder->setRange(0, 500000);
    rig.decoder->setLoop(true);
    ASSERT_EQ(rig.decoder->init(false), 0);
    rig.decoder->seek(300000);
    rig.decoder->start();
    ASSERT_TRUE(rig.collector.waitFor([&] { return rig.decoder->loopCount() >= 2; }));
    EXPECT_EQ(rig.collector.seeksApplied(), 1);
    rig.decoder->seek(1250000);  // the third pass, 250 ms in
    ASSERT_TRUE(rig.collector.waitFor([&] { return rig.collector.seeksApplied() == 2; }));
    rig.decoder->stop();
    ASSERT_TRUE(rig.collector.waitExit());
    EXPECT_EQ(rig.collector.seeksApplied(), 2);
    // Read from: the first target less 200 ms, the passes' starts (at least two), 50 ms for the
    // second target; the loop may start another pass (0) before the stop is seen.
    const auto& targets = rig.input.seekTargets;
    ASSERT_GE(targets.size(), 4u);
    EXPECT_EQ(targets.front(), 100000);
    const auto second = std::find(targets.begin() + 1, targets.end(), 50000);
    ASSERT_NE(second, targets.end());
    EXPECT_GE(std::count(targets.begin() + 1, second, 0), 2);
    for (auto t = targets.begin() + 1; t != targets.end(); ++t) {
        if (t != second) {
            EXPECT_EQ(*t, 0) << "a seek nobody asked for";
        }
    }
    EXPECT_TRUE(rig.collector.errors().empty());
}

TEST(DecoderCommands, SeekPastTheEndEndsTheStream) {
    Rig rig(ScriptedInput::fromFile(makeMedia(Clip(VideoCodec::MJPEG, AudioCodec::AAC, 0.5, Container::MOV))));
    rig.decoder->setStreams(true, true, 800000);
    rig.decoder->setRange(0, 500000);
    ASSERT_EQ(rig.decoder->init(false), 0);
    rig.decoder->seek(10000000);
    ASSERT_TRUE(RunToEnd(rig));
    EXPECT_TRUE(Frames(rig.collector.pictures()).empty());
    EXPECT_EQ(rig.collector.finished(), 1);
}

TEST(DecoderCommands, SeparateEndMarkersEndAfterTheSecond) {
    ScriptedInput in = ScriptedInput::fromFile(makeMedia(Clip(VideoCodec::MJPEG, AudioCodec::AAC, 1.0, Container::MOV)));
    // The video stream ends halfway (17); sound packets go on, then 18 ends everything.
    std::vector<ScriptedPacket> reordered;
    std::vector<ScriptedPacket> laterAudio;
    size_t media = 0;
    for (auto& p : in.packets) {
        if (p.kind == 9 || p.kind == 10) {
            reordered.push_back(p);
            continue;
        }
        ++media;
        if ((p.kind == 2 || p.kind == 6) && p.pts > 500000) laterAudio.push_back(p);
        else if (!((p.kind == 1 || p.kind == 5) && p.pts > 500000)) reordered.push_back(p);
    }
    ScriptedPacket videoEnd;
    videoEnd.kind = 17;
    reordered.push_back(videoEnd);
    reordered.insert(reordered.end(), laterAudio.begin(), laterAudio.end());
    in.packets = reordered;
    in.endKinds = {18};
    Rig rig(std::move(in));
    rig.decoder->setStreams(true, true, 800000);
    ASSERT_EQ(rig.decoder->init(false), 0);
    ASSERT_TRUE(RunToEnd(rig));
    const auto buffers = Buffers(rig.collector.sounds());
    ASSERT_FALSE(buffers.empty());
    EXPECT_GT(buffers.back().pts, 900000);  // sound after the video's end marker was decoded
    EXPECT_EQ(rig.collector.finished(), 1);
}

TEST(DecoderCommands, StopBeforeStartQueuesNothing) {
    Rig rig(ScriptedInput::fromFile(makeMedia(Clip(VideoCodec::None, AudioCodec::AAC, 0.5, Container::M4A))));
    rig.decoder->setStreams(false, true, 800000);
    ASSERT_EQ(rig.decoder->init(false), 0);
    rig.decoder->stop();  // state 0: nothing queued
    ASSERT_TRUE(RunToEnd(rig));
    EXPECT_GT(Buffers(rig.collector.sounds()).size(), 10u);
    EXPECT_EQ(rig.collector.threadExits(), 0);  // still running, idle at the end
    rig.decoder->stop();
    EXPECT_TRUE(rig.collector.waitExit());
    EXPECT_EQ(rig.decoder->state(), Decoder::kIdle);
}

TEST(DecoderCommands, ReleaseOfARunningDecoderWithAStuckConsumerReturns) {
    // Nobody reads the queues: the decoder fills them and waits; release must not hang.
    Rig rig(ScriptedInput::fromFile(makeMedia(Clip(VideoCodec::MJPEG, AudioCodec::AAC, 2.0, Container::MOV))), false,
            /*consume=*/false);
    rig.decoder->setStreams(true, true, 300000);
    ASSERT_EQ(rig.decoder->init(false), 0);
    rig.decoder->start();
    ASSERT_TRUE(rig.collector.waitFor([&] { return rig.collector.imageQueues() > 0 && rig.collector.soundQueues() > 0; }));
    rig.decoder->release();
    EXPECT_EQ(rig.collector.threadExits(), 1);
    EXPECT_GE(rig.input.closes.load(), 1);
    // Commands after release are harmless; start without init does nothing.
    rig.decoder->seek(1000);
    rig.decoder->resume();
    rig.decoder->stop();
    rig.decoder->start();
    rig.decoder->release();
    EXPECT_EQ(rig.collector.threadExits(), 1);
}

TEST(DecoderCommands, EndHookFiresOnceOnTheHookStream) {
    MediaRecipe recipe = Clip(VideoCodec::MJPEG, AudioCodec::AAC, 1.0, Container::MOV);
    recipe.fps = 10;
    Rig rig(ScriptedInput::fromFile(makeMedia(recipe)));
    std::atomic<int> calls{0};
    std::atomic<bool> flag{false};
    rig.decoder->setEndHook(500000, [&](bool f, Decoder* d) {
        ++calls;
        flag = f && d == rig.decoder.get();
    });
    rig.decoder->setStreams(true, true, 800000);
    ASSERT_EQ(rig.decoder->init(false), 0);
    ASSERT_TRUE(RunToEnd(rig));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(flag.load());
}

// ---------------------------------------------------------------------------------------------
// Set-up failures and bad input.

TEST(DecoderInit, FailuresReportTheirCodes) {
    {
        Decoder d;
        EXPECT_EQ(d.init(false), 0x40003078);
    }
    struct Case {
        const char* name;
        std::function<void(ScriptedInput&)> change;
        int expected;
    };
    const auto clip = makeMedia(Clip(VideoCodec::MJPEG, AudioCodec::AAC, 0.3, Container::MOV));
    const std::vector<Case> cases = {
        {"input does not open", [](ScriptedInput& in) { in.openResult = 0x40003075; }, 0x40003079},
        {"unknown audio codec", [](ScriptedInput& in) { in.audio->audioCodec = -1; }, 0x40003080},
        {"PCM in 32-bit", [](ScriptedInput& in) { in.audio->audioCodec = 1; in.audio->sampleFormat = 2; }, 0x40003080},
        {"unknown video codec", [](ScriptedInput& in) { in.video->videoCodec = -1; }, 0x40003081},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(ScriptedInput::fromFile(clip));
        c.change(rig.input);
        rig.decoder->setStreams(true, true, 800000);
        EXPECT_EQ(rig.decoder->init(false), c.expected);
        rig.decoder->release();
    }
}

TEST(DecoderBadInput, UnknownKindAndCorruptPacketsEndWithoutHanging) {
    const auto clip = makeMedia(Clip(VideoCodec::MJPEG, AudioCodec::AAC, 0.5, Container::MOV));
    struct Case {
        const char* name;
        std::function<void(ScriptedInput&)> damage;
        int expectedError;  // 0: any outcome but a hang
        bool ends = true;   // the error ends the decode thread; else the stream still ends normally
    };
    const std::vector<Case> cases = {
        {"unknown kind",
         [](ScriptedInput& in) {
             ScriptedPacket p;
             p.kind = 33;
             in.packets.insert(in.packets.begin() + 5, p);
         },
         -5},
        {"audio without its parameter set",
         [](ScriptedInput& in) {
             for (size_t i = 0; i < in.packets.size(); ++i)
                 if (in.packets[i].kind == 10) {
                     in.packets.erase(in.packets.begin() + static_cast<long>(i));
                     break;
                 }
         },
         -21, false},
        {"truncated packets",
         [](ScriptedInput& in) {
             for (auto& p : in.packets)
                 if (p.kind < 8 && p.bytes.size() > 4) p.bytes.resize(p.bytes.size() / 3);
         },
         0},
        {"garbled packets",
         [](ScriptedInput& in) {
             uint32_t x = 12345;
             for (auto& p : in.packets)
                 if (p.kind < 8)
                     for (auto& b : p.bytes) b ^= static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
         },
         0},
        {"empty packets",
         [](ScriptedInput& in) {
             for (auto& p : in.packets)
                 if (p.kind < 8) p.bytes.clear();
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(ScriptedInput::fromFile(clip));
        c.damage(rig.input);
        rig.decoder->setStreams(true, true, 800000);
        ASSERT_EQ(rig.decoder->init(false), 0);
        rig.decoder->start();
        ASSERT_TRUE(rig.collector.waitFor(
            [&] { return rig.collector.threadExits() > 0 || (rig.collector.finished() > 0 && rig.collector.endsSeen()); }));
        if (c.expectedError != 0) {
            if (c.ends) {
                ASSERT_TRUE(rig.collector.waitExit());
            } else {
                // Every audio packet fails: reported once, and the pictures go on to the end.
                ASSERT_TRUE(rig.collector.waitFor([&] { return rig.collector.finished() > 0 && rig.collector.endsSeen(); }));
            }
            ASSERT_FALSE(rig.collector.errors().empty());
            EXPECT_EQ(rig.collector.errors().front(), c.expectedError);
        }
        rig.decoder->release();
    }
}

TEST(DecoderBadInput, DamagedFilesDecodeOrEndWithoutHanging) {
    // The index comes first (fast start), so every damaged variant still opens and its damaged
    // packets reach the decode thread: none may be skipped as unreadable.
    MediaRecipe recipe = Clip(VideoCodec::MJPEG, AudioCodec::AAC, 1.0, Container::MOV);
    recipe.faststart = true;
    const auto clip = makeMedia(recipe);
    TempDir tmp;
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        const auto damaged = tmp / ("damaged" + std::to_string(variant) + ".mov");
        if (variant < 2) corruptCopy(clip, damaged, 7 + variant);
        else truncatedCopy(clip, damaged, variant == 2 ? 0.6 : 0.9);
        Rig rig(ScriptedInput::fromFile(damaged));
        ASSERT_GT(rig.input.packets.size(), 2u) << "the damaged file yields packets";
        rig.decoder->setStreams(true, true, 800000);
        ASSERT_EQ(rig.decoder->init(false), 0);
        rig.decoder->start();
        ASSERT_TRUE(rig.collector.waitFor(
            [&] { return rig.collector.threadExits() > 0 || (rig.collector.finished() > 0 && rig.collector.endsSeen()); }));
        rig.decoder->release();
        ASSERT_TRUE(rig.collector.waitExit());
        EXPECT_GT(rig.input.releases.load(), 2) << "the decode thread took the damaged packets";
    }
}

// ---------------------------------------------------------------------------------------------
// Codec factory: the hardware limit.

namespace {
class FakeServiceDecoder final : public Wk::decoder::WkDecoder {
public:
    explicit FakeServiceDecoder(bool hw) : WkDecoder(hw) {}
    int init(const Wk::decoder::DecoderConfig*) override { return 0; }
    int decode(Wk::common::PacketDescriptor*) override { return 0; }
    void flush() override {}
    int drain() override { return 0; }
    void release() override {}
};
}  // namespace

TEST(DecoderFactory, FiveHardwareDecodersAtMostThenSoftware) {
    using Wk::decoder::WkDecoderFactory;
    WkDecoderFactory::setServiceDecoderMaker(
        [](int mode) { return std::make_unique<FakeServiceDecoder>(mode == WkDecoderFactory::kServiceHardware); });
    Wk::decoder::DecoderConfig h264;
    h264.codec = 6;
    const int before = WkDecoderFactory::liveHardwareDecoders();
    ASSERT_EQ(before, 0);
    std::vector<std::unique_ptr<Wk::decoder::WkDecoder>> made;
    for (int i = 0; i < 6; ++i) {
        made.push_back(WkDecoderFactory::create(h264, true, nullptr));
        ASSERT_TRUE(made.back());
        EXPECT_EQ(made.back()->isHardware(), i < 5) << i;  // four alive: the fifth still gets one
    }
    EXPECT_EQ(WkDecoderFactory::liveHardwareDecoders(), 5);
    // Hardware not allowed: software.
    EXPECT_FALSE(WkDecoderFactory::create(h264, false, nullptr)->isHardware());
    for (auto& d : made)
        if (d->isHardware()) WkDecoderFactory::hardwareReleased();
    EXPECT_EQ(WkDecoderFactory::liveHardwareDecoders(), 0);
    // With the test maker removed, H.264 goes to the decoder service again.
    WkDecoderFactory::setServiceDecoderMaker(nullptr);
    auto service = WkDecoderFactory::create(h264, false, nullptr);
    ASSERT_TRUE(service);
    EXPECT_FALSE(service->isHardware());
    EXPECT_NE(dynamic_cast<Wk::decoder::KorvaVideoDecoder*>(service.get()), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Pictures that a codec's own thread brings (the decoder service's thread, a hardware session's
// output thread) while the reader is slow.

namespace {

/// What a BurstDecoder's thread did: onFrame's answer for each picture it offered.
struct BurstLog {
    std::mutex mu;
    std::condition_variable cv;
    int offered = 0;
    int drains = 0;
    bool burstHeld = false;  ///< the codec thread waits before its first picture until cleared
    std::vector<int> answers;

    bool waitOffered(int n) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return offered >= n; });
    }
    bool waitDrains(int n) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return drains >= n; });
    }
    bool waitAnswered(size_t n) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() >= n; });
    }
    std::vector<int> snapshot() {
        std::lock_guard<std::mutex> lock(mu);
        return answers;
    }
};

/// A video codec whose pictures come on a thread of its own: the first video packet starts a
/// burst of pictures of 64x48 (pts 40 ms apart); drain() and release() wait for the burst to
/// end, as the service's synchronous requests and the session's waits do. flush() waits for it
/// too, then, as a session gives up the pictures it held for reordering, sends kFlushed more from
/// a thread of its own and waits for them.
class BurstDecoder final : public Wk::decoder::WkDecoder {
public:
    static constexpr int kWidth = 64, kHeight = 48, kFlushed = 2;
    BurstDecoder(int pictures, std::shared_ptr<BurstLog> log)
        : WkDecoder(false), pictures_(pictures), log_(std::move(log)) {}
    ~BurstDecoder() override { join(); }
    int init(const Wk::decoder::DecoderConfig*) override { return 0; }
    int decode(Wk::common::PacketDescriptor* packet) override {
        if ((packet->kind == Wk::common::kPacketVideo || packet->kind == Wk::common::kPacketVideoKey) && !started_) {
            started_ = true;
            thread_ = std::thread([this] { run(pictures_); });
        }
        return 0;
    }
    void flush() override {
        join();
        if (!started_) return;
        thread_ = std::thread([this] { run(kFlushed); });
        join();
    }
    int drain() override {
        {
            std::lock_guard<std::mutex> lock(log_->mu);
            ++log_->drains;
        }
        log_->cv.notify_all();
        join();
        return 0;
    }
    void release() override { join(); }

private:
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    void run(int pictures) {
        {
            std::unique_lock<std::mutex> lock(log_->mu);
            log_->cv.wait(lock, [&] { return !log_->burstHeld; });
        }
        std::vector<uint8_t> pixels(kWidth * kHeight * 3 / 2, 128);
        for (int i = 0; i < pictures; ++i) {
            Wk::decoder::DecodedFrame f;
            f.type = 0;
            f.imageFormat = 5;
            f.width = kWidth;
            f.height = kHeight;
            f.data[0] = pixels.data();
            f.data[1] = f.data[0] + kWidth * kHeight;
            f.data[2] = f.data[1] + kWidth * kHeight / 4;
            f.stride[0] = kWidth;
            f.stride[1] = f.stride[2] = kWidth / 2;
            f.pts = i * 40000;
            f.duration = 40000;
            {
                std::lock_guard<std::mutex> lock(log_->mu);
                ++log_->offered;
            }
            log_->cv.notify_all();
            const int answer = callback_->onFrame(&f);
            {
                std::lock_guard<std::mutex> lock(log_->mu);
                log_->answers.push_back(answer);
            }
            log_->cv.notify_all();
        }
    }

    const int pictures_;
    std::shared_ptr<BurstLog> log_;
    bool started_ = false;
    std::thread thread_;
};

/// H.264 decoding goes to BurstDecoders while it lives.
struct BurstCodecs {
    std::shared_ptr<BurstLog> log = std::make_shared<BurstLog>();
    explicit BurstCodecs(int pictures) {
        Wk::decoder::WkDecoderFactory::setServiceDecoderMaker(
            [pictures, log = log](int) { return std::make_unique<BurstDecoder>(pictures, log); });
    }
    ~BurstCodecs() { Wk::decoder::WkDecoderFactory::setServiceDecoderMaker(nullptr); }
};

/// A video-only H.264 input of `count` packets (the bytes are never decoded).
ScriptedInput BurstInput(int count) {
    ScriptedInput in;
    in.video = Wk::common::MediaStreamInfo{};
    in.video->width = BurstDecoder::kWidth;
    in.video->height = BurstDecoder::kHeight;
    for (int i = 0; i < count; ++i)
        in.packets.push_back({i == 0 ? Wk::common::kPacketVideoKey : Wk::common::kPacketVideo, {0, 0, 0, 1}, i * 40000,
                              i * 40000, 40000});
    return in;
}

constexpr int kBurst = 8;
constexpr int64_t kTwoSlots = 80000;  // a queue duration that sizes the picture queue at two slots

}  // namespace

TEST(DecoderCodecThread, PicturesWaitForASlowReaderInsteadOfBeingDropped) {
    BurstCodecs codecs(kBurst);
    Rig rig(BurstInput(4));
    rig.decoder->setStreams(true, false, kTwoSlots);
    ASSERT_EQ(rig.decoder->init(false), 0);
    rig.collector.holdPictures();
    rig.decoder->start();
    // Two pictures fill the queue; the codec thread now waits with the third.
    ASSERT_TRUE(codecs.log->waitOffered(3));
    // The reader stays away well past any bound a codec thread's wait could have had: a loaded
    // machine can hold a reader that long.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    rig.collector.releasePictures();
    ASSERT_TRUE(rig.collector.waitFor([&] { return rig.collector.finished() > 0 && rig.collector.endsSeen(); }));
    const auto pictures = Frames(rig.collector.pictures());
    ASSERT_EQ(pictures.size(), static_cast<size_t>(kBurst));
    for (int i = 0; i < kBurst; ++i) EXPECT_EQ(pictures[i].pts, i * 40000) << i;
    EXPECT_EQ(codecs.log->snapshot(), std::vector<int>(kBurst, 0));
    EXPECT_TRUE(rig.collector.errors().empty());
}

// A codec thread waiting for room gives up once its picture is of no use, so that nothing that
// waits for that thread (a seek's flush, the end of the decode thread) hangs while nobody reads.
TEST(DecoderCodecThread, AWaitingCodecThreadGivesUpForASeekOrAStop) {
    for (const bool seek : {true, false}) {
        SCOPED_TRACE(seek ? "seek" : "stop");
        BurstCodecs codecs(kBurst);
        Rig rig(BurstInput(4));
        rig.input.seekAnswer = 0;
        rig.decoder->setStreams(true, false, kTwoSlots);
        ASSERT_EQ(rig.decoder->init(false), 0);
        rig.collector.holdPictures();
        rig.decoder->start();
        ASSERT_TRUE(codecs.log->waitOffered(3));
        if (seek) {
            rig.decoder->seek(0);
            // Applied only once the seek's flush has got the codec thread back.
            ASSERT_TRUE(rig.collector.waitFor([&] { return rig.collector.seeksApplied() > 0; }));
            rig.collector.releasePictures();
        } else {
            rig.decoder->stop();
            ASSERT_TRUE(codecs.log->waitAnswered(kBurst));
            rig.collector.releasePictures();  // the end elements find room
            ASSERT_TRUE(rig.collector.waitExit());
        }
        rig.decoder->release();
        // Two pictures went in; the others were handed back to the codec, none taken silently.
        const auto answers = codecs.log->snapshot();
        ASSERT_EQ(answers.size(), static_cast<size_t>(kBurst + (seek ? BurstDecoder::kFlushed : 0)));
        EXPECT_EQ(answers[0], 0);
        EXPECT_EQ(answers[1], 0);
        for (size_t i = 2; i < answers.size(); ++i) EXPECT_EQ(answers[i], Wk::decoder::kFrameQueueFull) << i;
    }
}

// Pictures a codec thread brings between a seek's request and its flush were decoded for the old
// position: none of them reaches the queue, even when the reader makes room while the seek is
// under way (here held inside the input's seek: the command is taken, the codecs not flushed).
TEST(DecoderCodecThread, PicturesOfThePositionBeforeASeekNeverReachTheQueue) {
    struct SeekGate {
        std::mutex mu;
        std::condition_variable cv;
        bool entered = false, open = false;
    } gate;
    BurstCodecs codecs(kBurst);
    Rig rig(BurstInput(4));
    rig.input.onSeek = [&gate] {
        std::unique_lock<std::mutex> lock(gate.mu);
        gate.entered = true;
        gate.cv.notify_all();
        gate.cv.wait(lock, [&] { return gate.open; });
    };
    rig.decoder->setStreams(true, false, kTwoSlots);
    ASSERT_EQ(rig.decoder->init(false), 0);
    rig.collector.holdPictures();
    rig.decoder->start();
    ASSERT_TRUE(codecs.log->waitOffered(3));  // two pictures queued, the third waits for room
    rig.decoder->seek(0);
    {
        std::unique_lock<std::mutex> lock(gate.mu);
        ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate.entered; }));
    }
    // The reader takes the two queued pictures: the queue has room for the rest of the burst.
    rig.collector.releasePictures();
    ASSERT_TRUE(codecs.log->waitAnswered(kBurst));
    {
        std::lock_guard<std::mutex> lock(gate.mu);
        gate.open = true;
    }
    gate.cv.notify_all();
    ASSERT_TRUE(rig.collector.waitFor([&] { return rig.collector.seeksApplied() > 0; }));
    // The seek went on to the end of the input; the codec has nothing new after the flush.
    ASSERT_TRUE(rig.collector.waitFor([&] { return rig.collector.finished() > 0 && rig.collector.endsSeen(); }));
    rig.decoder->release();

    const auto pictures = Frames(rig.collector.pictures());
    ASSERT_EQ(pictures.size(), 2u);  // only those queued before the seek was asked
    EXPECT_EQ(pictures[0].pts, 0);
    EXPECT_EQ(pictures[1].pts, 40000);
    // The others, and the pictures the flush gave up, were handed back to the codec.
    const auto answers = codecs.log->snapshot();
    ASSERT_EQ(answers.size(), static_cast<size_t>(kBurst + BurstDecoder::kFlushed));
    for (size_t i = 2; i < answers.size(); ++i) EXPECT_EQ(answers[i], Wk::decoder::kFrameQueueFull) << i;
}

// A user's seek that comes while the codecs are drained at the end of a looping pass wins over
// the loop's own seek to the next pass: the loop's seek, decided for the pass the user has left,
// is not applied after it.
TEST(DecoderCodecThread, ASeekDuringTheLoopsDrainIsNotUndoneByTheLoop) {
    struct Seeks {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::pair<int, int64_t>> seen;  // (packets released before it, window start)
    } seeks;
    BurstCodecs codecs(kBurst);
    Rig rig(BurstInput(4));
    rig.input.onSeek = [&] {
        std::lock_guard<std::mutex> lock(seeks.mu);
        seeks.seen.emplace_back(rig.input.releases.load(), rig.decoder->outputManager().windowStart());
        seeks.cv.notify_all();
    };
    rig.decoder->setStreams(true, false, kTwoSlots);
    rig.decoder->setLoop(true);
    rig.decoder->setRange(0, 4 * 40000);
    ASSERT_EQ(rig.decoder->init(false), 0);
    {
        std::lock_guard<std::mutex> lock(codecs.log->mu);
        codecs.log->burstHeld = true;
    }
    rig.decoder->start();
    // The input is read to its end; the drain waits for the codec thread, held before its burst.
    ASSERT_TRUE(codecs.log->waitDrains(1));
    rig.decoder->seek(0);
    {
        std::lock_guard<std::mutex> lock(codecs.log->mu);
        codecs.log->burstHeld = false;
    }
    codecs.log->cv.notify_all();
    {
        std::unique_lock<std::mutex> lock(seeks.mu);
        ASSERT_TRUE(seeks.cv.wait_for(lock, std::chrono::seconds(60), [&] { return seeks.seen.size() >= 2; }));
        // The pass from 0 is read before the next seek (the loop's, at that pass's end).
        EXPECT_EQ(seeks.seen[0].second, 0);
        EXPECT_GE(seeks.seen[1].first, seeks.seen[0].first + 4);
    }
    rig.decoder->stop();
    ASSERT_TRUE(rig.collector.waitExit());
    rig.decoder->release();
    EXPECT_EQ(rig.collector.seeksApplied(), 1);
}
