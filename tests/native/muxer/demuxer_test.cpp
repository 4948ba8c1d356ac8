// FileParser and Demuxer: stream choice, descriptions, packet kinds and order, microsecond
// timestamps (checked against ffprobe), seeks and damaged input.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "muxer/Demuxer.h"
#include "muxer/FileParser.h"
#include "native/muxer/PacketTestUtil.h"
#include "support/AvSync.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace mivora::test {
namespace {

namespace fs = std::filesystem;
using Wk::muxer::Demuxer;
using Wk::muxer::FileParser;

// Returned by FileParser::init while a file is already open, and also reported to the error
// recorder; close() must come before the next init.
constexpr int32_t kErrInitTwice = 0x40003022;
// Reported by the layer below when a file can't be opened. Demuxer::open doesn't return this code:
// it adds and returns kErrDemuxerOpen, so a failed open leaves both in the recorder.
constexpr int32_t kErrOpen = 0x40003023;
constexpr int32_t kErrDemuxerOpen = 0x40003075;

// Rounds to the nearest microsecond instead of truncating: a decimal such as 0.033333 may be
// stored slightly low as a double, and a cast would then give 33332.
int64_t toUs(double seconds) { return std::llround(seconds * 1e6); }

// Without B-frames, decode and presentation order agree, which keeps the seek tests easy to
// follow; a test that wants reordering sets bFrames afterwards. What isn't set here comes from
// MediaRecipe's defaults, and literals further down (320x240, 44100 Hz, one channel) depend on
// those.
MediaRecipe avRecipe(Container c, double seconds = 1.0) {
    MediaRecipe s;
    s.container = c;
    s.seconds = seconds;
    s.bFrames = 0;
    return s;
}

// ---- every container: kinds, order and times against ffprobe ----------------------------------

struct ContainerCase {
    const char* name;
    MediaRecipe recipe;
    bool video;
    bool audio;
    // Compared with MediaStreamInfo::videoCodec when `video` is true. The audio-only rows carry a
    // value that no test looks at.
    int32_t videoCodec;
    int32_t audioCodec;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

std::vector<ContainerCase> containerCases() {
    MediaRecipe videoOnly = avRecipe(Container::MP4);
    videoOnly.audio = AudioCodec::None;
    MediaRecipe m4a = avRecipe(Container::M4A);
    m4a.video = VideoCodec::None;
    MediaRecipe mp3 = avRecipe(Container::MP3);
    mp3.video = VideoCodec::None;
    mp3.audio = AudioCodec::MP3;
    MediaRecipe stereo = avRecipe(Container::MOV);
    stereo.channels = 2;
    stereo.sampleRate = 48000;
    // With B-frames a picture's pts and dts differ, so this row would show the two being mixed up,
    // which the rows without B-frames could miss.
    MediaRecipe bframes = avRecipe(Container::MP4);
    bframes.bFrames = 2;
    // The names become test-name suffixes, where GoogleTest accepts only letters, digits and
    // underscores. Building the table makes no media; the files are made when a test calls
    // makeMedia.
    return {
        {"mp4", avRecipe(Container::MP4), true, true, 6, 0},
        {"mov_stereo_48k", stereo, true, true, 6, 0},
        {"3gp", avRecipe(Container::ThreeGP), true, true, 6, 0},
        {"m4a_audio_only", m4a, false, true, 6, 0},
        {"mp3_audio_only", mp3, false, true, 6, 3},
        {"mp4_video_only", videoOnly, true, false, 6, 0},
        {"mp4_bframes", bframes, true, true, 6, 0},
    };
}

class DemuxerContainers : public ::testing::TestWithParam<ContainerCase> {};

// Compares by position: after the parameter sets, the n-th packet handed out must be the n-th
// packet ffprobe lists for the chosen streams, with the same size, kind and times.
TEST_P(DemuxerContainers, ParameterSetsFirstThenEveryPacketInFileOrderInMicroseconds) {
    const ContainerCase& c = GetParam();
    const fs::path file = makeMedia(c.recipe);
    // The call has to be qualified, because the variable `probe` already hides the function of
    // that name inside its own initializer.
    const ProbeResult probe = mivora::test::probe(file, ProbeOptions{.packets = true});

    Demuxer d;
    d.setPath(file.string());
    ASSERT_EQ(d.open(true), 0);
    EXPECT_EQ(d.videoInfo() != nullptr, c.video);
    EXPECT_EQ(d.audioInfo() != nullptr, c.audio);
    // open(true) asks for the video as the primary stream. Where there is no video, the audio
    // takes its place, and durations and seeks then go by the audio.
    EXPECT_EQ(d.primaryStreamIndex(), c.video ? d.videoStreamIndex() : d.audioStreamIndex());

    const std::vector<PacketCopy> packets = readAll(d);
    // Counts the parameter-set packets found at the front, so that packets[next + i] lines up with
    // expected[i] below: 2 with picture and sound, 1 with either alone.
    size_t next = 0;
    if (c.video) {
        ASSERT_GT(packets.size(), next);
        EXPECT_EQ(packets[next].kind, 9u);
        EXPECT_EQ(packets[next].bytes, d.videoExtradata());
        EXPECT_EQ(packets[next].pts, 0);
        EXPECT_EQ(packets[next].dts, 0);
        ++next;
    }
    if (c.audio) {
        ASSERT_GT(packets.size(), next);
        EXPECT_EQ(packets[next].kind, 10u);
        EXPECT_EQ(packets[next].bytes, d.audioExtradata());
        EXPECT_EQ(packets[next].pts, 0);
        ++next;
    }
    // No parameter-set packet anywhere else.
    for (size_t i = next; i < packets.size(); ++i) ASSERT_TRUE(isMediaKind(packets[i].kind)) << i;

    // ffprobe lists the packets of all streams in file order; dropping those of streams the
    // demuxer did not choose leaves the order of the rest as it was.
    std::vector<ProbePacket> expected;
    for (const ProbePacket& p : probe.packets) {
        if (p.streamIndex == d.videoStreamIndex() || p.streamIndex == d.audioStreamIndex()) expected.push_back(p);
    }
    // Has to be fatal: the loop below indexes packets by expected.size(), and a shorter list would
    // be read past its end.
    ASSERT_EQ(packets.size() - next, expected.size());
    // An MP3's timestamps include its encoder delay: its packets come moved back by the stream's
    // start, so that the first sample kept (after the skip the first packet announces) is at 0.
    const bool mp3 = c.recipe.container == Container::MP3;
    // For 1105 samples at 44.1 kHz the lead is 25057 us, so an audio packet that ffprobe puts at 1
    // s is expected at 974943. For the other containers it is 0 and times are compared as they
    // stand.
    const int64_t lead = mp3 ? toUs(probe.audio()->startTime.value_or(0)) : 0;
    if (mp3) {
        EXPECT_NEAR(lead, 1105 * 1e6 / 44100, 1);  // the LAME header's delay at 44.1 kHz
        ASSERT_GT(packets.size(), next);
        EXPECT_EQ(packets[next].skipStart, 1105u);
        EXPECT_GT(packets.back().skipEnd, 0u);  // the end padding
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const PacketCopy& got = packets[next + i];
        const ProbePacket& want = expected[i];
        const bool video = want.streamIndex == d.videoStreamIndex();
        // The kind is built from bits: 1 for video or 2 for audio, plus 4 for a key packet. A key
        // picture is therefore 5, another picture 1, and a key audio packet 6.
        EXPECT_EQ(got.kind, (video ? 1u : 2u) | (want.key ? 4u : 0u));
        EXPECT_EQ(static_cast<int64_t>(got.bytes.size()), want.size);
        // Both times are dereferenced next, so a packet without one must stop the test here.
        ASSERT_TRUE(want.ptsTime && want.dtsTime);
        const int64_t shift = video ? 0 : lead;
        // One microsecond of slack covers ffprobe's times being printed as rounded decimal seconds
        // while the demuxer converts from the stream's own time base.
        EXPECT_NEAR(got.pts, toUs(*want.ptsTime) - shift, 1);
        EXPECT_NEAR(got.dts, toUs(*want.dtsTime) - shift, 1);
        if (want.durationTime) {
            EXPECT_NEAR(got.duration, toUs(*want.durationTime), 1);
        }
    }

    // The end repeats.
    for (int i = 0; i < 3; ++i) {
        // The end is a packet of kind 19, not a null pointer; null is what a demuxer with nothing
        // open returns. The marker comes again without any releasePacket() in between, so a reader
        // that asks once too often is still told it is at the end.
        Wk::common::PacketDescriptor* p = d.getPacket();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->kind, 19u);
    }
}

TEST_P(DemuxerContainers, DescribesTheStreamsAsTheContainerDoes) {
    const ContainerCase& c = GetParam();
    const fs::path file = makeMedia(c.recipe);
    const ProbeResult probe = mivora::test::probe(file);
    Demuxer d;
    d.setPath(file.string());
    ASSERT_EQ(d.open(true), 0);
    if (c.video) {
        const Wk::common::MediaStreamInfo* v = d.videoInfo();
        ASSERT_NE(v, nullptr);
        ASSERT_NE(probe.video(), nullptr);
        EXPECT_EQ(v->videoCodec, c.videoCodec);
        EXPECT_EQ(v->width, probe.video()->width);
        EXPECT_EQ(v->height, probe.video()->height);
        EXPECT_EQ(v->imageFormat, 5);
        // None of these recipes sets a rotation; turned files are covered by
        // ReadsRotationAndParserInfos.
        EXPECT_EQ(v->rotation, 0);
        ASSERT_TRUE(probe.video()->duration);
        EXPECT_NEAR(v->videoDuration, toUs(*probe.video()->duration), 1);
        EXPECT_EQ(d.getVideoDuration(), v->videoDuration);
        // With both streams present the overall duration is the video's, even if the sound runs a
        // little longer or shorter.
        EXPECT_EQ(d.getDuration(), v->videoDuration);
    }
    if (c.audio) {
        const Wk::common::MediaStreamInfo* a = d.audioInfo();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(probe.audio(), nullptr);
        EXPECT_EQ(a->audioCodec, c.audioCodec);
        EXPECT_EQ(a->channels, c.recipe.channels);
        EXPECT_EQ(a->sampleRate, c.recipe.sampleRate);
        EXPECT_EQ(a->sampleFormat, 7);  // both decoders give planar float
        EXPECT_GT(a->audioDuration, 0);
        // Without a picture the overall duration falls back to the audio's, and the video duration
        // is -1, not 0, so that "no such stream" can't be taken for an empty one.
        if (!c.video) {
            EXPECT_EQ(d.getStartTime(), 0);
            EXPECT_EQ(d.getDuration(), d.getAudioDuration());
            EXPECT_EQ(d.getVideoDuration(), -1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DemuxerContainers, ::testing::ValuesIn(containerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- handing out and releasing ------------------------------------------------------------------

TEST(Demuxer, AnUnreleasedPacketIsHandedOutAgain) {
    Demuxer d;
    d.setPath(makeMedia(avRecipe(Container::MP4)).string());
    ASSERT_EQ(d.open(true), 0);
    d.releasePacket();  // nothing handed out yet: harmless
    for (int i = 0; i < 4; ++i) {  // parameter sets, then media packets
        Wk::common::PacketDescriptor* first = d.getPacket();
        ASSERT_NE(first, nullptr);
        // Copies are needed because the second call is expected to return the same descriptor:
        // comparing again->pts with first->pts would compare a field with itself.
        const uint32_t kind = first->kind;
        const uint8_t* data = first->data;
        const int64_t pts = first->pts;
        Wk::common::PacketDescriptor* again = d.getPacket();
        EXPECT_EQ(again, first);
        EXPECT_EQ(again->kind, kind);
        EXPECT_EQ(again->data, data);
        EXPECT_EQ(again->pts, pts);
        // While a packet is held, pending equals its size. releasePacket() sets it to 0 and clears
        // data, so a data pointer taken from the descriptor must not be used after the release.
        EXPECT_EQ(again->pending, static_cast<int32_t>(again->size));
        d.releasePacket();
        EXPECT_EQ(first->data, nullptr);
        EXPECT_EQ(first->pending, 0);
    }
}

TEST(Demuxer, CloseAndOpenAgainSendsTheParameterSetsAgain) {
    Demuxer d;
    d.setPath(makeMedia(avRecipe(Container::MP4)).string());
    ASSERT_EQ(d.open(true), 0);
    // This reads to the end, so the close that follows also covers resetting a demuxer that has
    // finished its file.
    const size_t first = readAll(d).size();
    d.close();
    EXPECT_EQ(d.getPacket(), nullptr);  // nothing open
    ASSERT_EQ(d.open(true), 0);
    ASSERT_NE(d.getPacket(), nullptr);  // handed out, not released...
    d.close();                          // ...and closed under it: never handed out again
    EXPECT_EQ(d.getPacket(), nullptr);
    ASSERT_EQ(d.open(true), 0);
    const std::vector<PacketCopy> again = readAll(d);
    // Had the packet held at close() survived, the second reading would start with it or be out by
    // one packet. The equal count and the kinds 9 and 10 in front rule that out.
    ASSERT_EQ(again.size(), first);
    EXPECT_EQ(again[0].kind, 9u);
    EXPECT_EQ(again[1].kind, 10u);
}

TEST(FileParser, OpeningTwiceIsRefusedUntilClosed) {
    // Declared ahead of the parser so that it is already recording when the second init reports
    // its refusal.
    ErrorRecorder errors;
    FileParser p;
    const fs::path file = makeMedia(avRecipe(Container::MP4));
    ASSERT_EQ(p.init(file.string()), 0);
    EXPECT_EQ(p.init(file.string()), kErrInitTwice);
    EXPECT_TRUE(errors.saw(kErrInitTwice));
    EXPECT_NE(p.videoStream(), nullptr);  // the first file stays open
    p.close();
    p.close();  // harmless
    // close() puts back the state from before init: no context and stream index -1. That is what
    // lets the same object open a file again just below.
    EXPECT_EQ(p.formatContext(), nullptr);
    EXPECT_EQ(p.videoStreamIndex(), -1);
    EXPECT_EQ(p.init(file.string()), 0);
}

TEST(FileParser, ReadsRotationAndParserInfos) {
    MediaRecipe s = avRecipe(Container::MP4);
    s.gop = 10;
    s.fps = 25;
    for (int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        s.rotation = rotation;
        // A new parser for each rotation, since init on one that is still open is refused.
        FileParser p;
        ASSERT_EQ(p.init(makeMedia(s).string()), 0);
        EXPECT_EQ(p.getRotation(), rotation);
        Wk::muxer::ParserVideoInfo v;
        ASSERT_EQ(p.getVideoInfo(&v), 0);
        // FileParser's info structs number codecs differently from MediaStreamInfo: the same kind
        // of file gives videoCodec 6 in the container tests above and 0 here. The two values must
        // not be mixed.
        EXPECT_EQ(v.codec, 0);
        // Width and height are those of the stored picture and are not swapped for 90 or 270
        // degrees. A caller that wants the displayed size has to apply getRotation() itself.
        EXPECT_EQ(v.width, 320);
        EXPECT_EQ(v.height, 240);
        EXPECT_EQ(v.imageFormat, 5);
        EXPECT_EQ(v.fps, 25);
        EXPECT_EQ(v.gopSize, 10);
        EXPECT_GT(v.bitRate, 0);
        Wk::muxer::ParserAudioInfo a;
        ASSERT_EQ(p.getAudioInfo(&a), 0);
        EXPECT_EQ(a.codec, 0);
        EXPECT_EQ(a.sampleRate, 44100);
        EXPECT_EQ(a.channels, 1);
        EXPECT_EQ(a.sampleFormat, 7);
        // A null target is answered with -1 even though the file is open and has the stream.
        EXPECT_EQ(p.getVideoInfo(nullptr), -1);
        EXPECT_EQ(p.getAudioInfo(nullptr), -1);
    }
}

TEST(FileParser, StreamWishesDecideWhatIsChosen) {
    const fs::path file = makeMedia(avRecipe(Container::MP4));
    FileParser videoOnly;
    // The wishes have to be set before init, because that is where the streams are chosen.
    videoOnly.wantAudio = false;
    ASSERT_EQ(videoOnly.init(file.string()), 0);
    EXPECT_NE(videoOnly.videoStream(), nullptr);
    EXPECT_EQ(videoOnly.audioStream(), nullptr);
    // The file does have sound. A stream that was not wanted is treated like one that is absent,
    // so its duration is -1 and the overall duration comes from the other stream.
    EXPECT_EQ(videoOnly.getAudioDuration(), -1);
    EXPECT_EQ(videoOnly.getDuration(), videoOnly.getVideoDuration());

    FileParser audioOnly;
    audioOnly.wantVideo = false;
    ASSERT_EQ(audioOnly.init(file.string()), 0);
    EXPECT_EQ(audioOnly.videoStream(), nullptr);
    EXPECT_EQ(audioOnly.getDuration(), audioOnly.getAudioDuration());
    EXPECT_EQ(audioOnly.getStartTime(), 0);
    EXPECT_EQ(audioOnly.getRotation(), 0);
}

// Of two video tracks the one marked default is read (the first where it is the first), as
// players read it; a cover picture is never the video.
TEST(FileParser, TheDefaultOfTwoVideoStreamsIsChosenAndCoverPicturesAreNotVideo) {
    TempDir dir;
    // The second track gets a different size so that the width read back tells which of the two
    // was chosen.
    MediaRecipe small = avRecipe(Container::MP4);
    small.width = 160;
    small.height = 120;
    small.audio = AudioCodec::None;
    for (const bool secondDefault : {false, true}) {
        const fs::path twoVideos = dir / (secondDefault ? "second.mp4" : "first.mp4");
        // The -map order fixes the stream indexes in the output: video 0, audio 1, second video 2.
        // Hence the expected index is 2, not 1, when the second track is the default. A
        // disposition of "0" clears the flag, so exactly one track carries it.
        runChecked({"ffmpeg", "-v", "error", "-y", "-i", makeMedia(avRecipe(Container::MP4)).string(), "-i",
                    makeMedia(small).string(), "-map", "0:v", "-map", "0:a", "-map", "1:v", "-c", "copy",
                    "-disposition:v:0", secondDefault ? "0" : "default", "-disposition:v:1",
                    secondDefault ? "default" : "0", twoVideos.string()});
        FileParser p;
        ASSERT_EQ(p.init(twoVideos.string()), 0);
        EXPECT_EQ(p.videoStreamIndex(), secondDefault ? 2 : 0);
        Wk::muxer::ParserVideoInfo v;
        ASSERT_EQ(p.getVideoInfo(&v), 0);
        EXPECT_EQ(v.width, secondDefault ? 160 : 320);
    }

    MediaRecipe mp3 = avRecipe(Container::MP3);
    mp3.video = VideoCodec::None;
    mp3.audio = AudioCodec::MP3;
    const fs::path withCover = dir / "cover.mp3";
    runChecked({"ffmpeg", "-v", "error", "-y", "-i", makeMedia(mp3).string(), "-i", makeStillPng().string(),
                "-map", "0", "-map", "1", "-c", "copy", "-disposition:v", "attached_pic", withCover.string()});
    ASSERT_NE(mivora::test::probe(withCover).video(), nullptr);  // the picture is there
    Demuxer d;
    d.setPath(withCover.string());
    ASSERT_EQ(d.open(true), 0);
    EXPECT_EQ(d.videoInfo(), nullptr);
    EXPECT_NE(d.audioInfo(), nullptr);
    const std::vector<PacketCopy> packets = readAll(d);
    ASSERT_FALSE(packets.empty());
    // No kind 9 comes first, as it would for a real video stream, and the loop below checks that
    // the picture's own packet is not handed out either.
    EXPECT_EQ(packets[0].kind, 10u);
    for (const PacketCopy& p2 : packets) EXPECT_TRUE(isAudioKind(p2.kind));
}

TEST(Demuxer, ACodecWithoutExtradataStillSendsAnEmptyParameterSetFirst) {
    MediaRecipe s = avRecipe(Container::ThreeGP);
    s.video = VideoCodec::H263;
    // 176x144 is one of the few picture sizes that baseline H.263 can code; the default 320x240 is
    // not.
    s.width = 176;
    s.height = 144;
    s.audio = AudioCodec::None;
    Demuxer d;
    d.setPath(makeMedia(s).string());
    ASSERT_EQ(d.open(true), 0);
    ASSERT_TRUE(d.videoExtradata().empty());
    EXPECT_EQ(d.videoInfo()->videoCodec, 5);
    Wk::common::PacketDescriptor* p = d.getPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, 9u);
    // The empty packet keeps the order the same for all codecs: a reader can count on one
    // parameter-set packet per chosen stream before any media.
    EXPECT_EQ(p->size, 0u);
    EXPECT_EQ(p->pending, 0);
    // Size 0 is not "handed out": the next call moves on to the first picture.
    p = d.getPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, 5u);
    d.releasePacket();
}

// ---- seeking ------------------------------------------------------------------------------------

class DemuxerSeek : public ::testing::Test {
protected:
    // A fatal failure in here makes GoogleTest skip the test body, so the tests can take `d` as
    // open.
    void SetUp() override {
        MediaRecipe s = avRecipe(Container::MP4, 3.0);
        s.gop = 30;  // key frames at 0, 1 and 2 s
        d.setPath(makeMedia(s).string());
        ASSERT_EQ(d.open(true), 0);
    }
    // Reads until a video packet at or after `us` has been handed out (and released).
    void readVideoUntil(int64_t us) {
        for (;;) {
            Wk::common::PacketDescriptor* p = d.getPacket();
            ASSERT_NE(p, nullptr);
            ASSERT_NE(p->kind, 19u);
            // Kind 9 is left out because parameter sets have pts 0 and would satisfy us = 0 before
            // any picture was read. The result is worked out before releasePacket(), which resets
            // the descriptor.
            const bool done = isVideoKind(p->kind) && p->kind != 9 && p->pts >= us;
            d.releasePacket();
            if (done) return;
        }
    }
    // The next video media packet.
    PacketCopy nextVideo() {
        for (;;) {
            Wk::common::PacketDescriptor* p = d.getPacket();
            if (!p || p->kind == 19) return {};
            PacketCopy c{p->kind, p->pts, p->dts, p->duration, {}};
            d.releasePacket();
            if (c.kind == 1 || c.kind == 5) return c;
            EXPECT_NE(c.kind, 9u);  // parameter sets are not sent again
            EXPECT_NE(c.kind, 10u);
        }
    }
    Demuxer d;
};

// seek() answers 0 when it has moved, 1111 for a negative target and 2222 for one at or past the
// duration. The duration itself is already refused: in this 3 s file the last valid target is just
// under 3000000.
TEST_F(DemuxerSeek, RefusesNegativeTargetsAndTargetsAtOrBeyondTheEnd) {
    EXPECT_EQ(d.seek(-1), 1111);
    EXPECT_EQ(d.seek(d.getVideoDuration()), 2222);
    EXPECT_EQ(d.seek(d.getVideoDuration() + 1000000), 2222);
    // The read position is unchanged: the parameter sets still come first.
    Wk::common::PacketDescriptor* p = d.getPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, 9u);
}

TEST_F(DemuxerSeek, ForwardToALaterKeyFrameSeeksAndLandsOnIt) {
    readVideoUntil(0);
    // Reading stands near 0 and the key frame at 2 s lies between there and 2.5 s, so jumping
    // saves decoding. The seek lands on 2000000, not on the target; the caller decodes the last
    // half second itself.
    ASSERT_EQ(d.seek(2500000), 0);
    const PacketCopy v = nextVideo();
    EXPECT_EQ(v.kind, 5u);
    EXPECT_EQ(v.pts, 2000000);
}

TEST_F(DemuxerSeek, BackwardSeeksToTheKeyFrameAtOrBeforeTheTarget) {
    readVideoUntil(2200000);
    // 0.5 s is behind the read position, and the nearest key frame at or before it is the first
    // one, at 0.
    ASSERT_EQ(d.seek(500000), 0);
    const PacketCopy v = nextVideo();
    EXPECT_EQ(v.kind, 5u);
    EXPECT_EQ(v.pts, 0);
}

TEST_F(DemuxerSeek, AheadWithinTheCurrentGroupNeedsNoSeek) {
    readVideoUntil(1500000);
    const int64_t last = d.lastPrimaryPtsUs();
    EXPECT_GE(last, 1500000);
    // 1.5 s and 1.8 s lie in the same group, which starts at the key frame at 1 s. Going back
    // there would only repeat pictures, so seek() answers 3333 and leaves the position alone.
    // Callers must not take this code for an error.
    EXPECT_EQ(d.seek(1800000), 3333);
    const PacketCopy v = nextVideo();  // reading simply goes on
    EXPECT_GT(v.pts, last);
    EXPECT_LT(v.pts, 1800000);
}

TEST_F(DemuxerSeek, ASecondSeekBeforeReadingComparesWithTheRealPosition) {
    readVideoUntil(1500000);
    ASSERT_EQ(d.seek(200000), 0);    // back to the key frame at 0
    // Nothing has been read since the first seek. If the position were still taken to be 1.5 s,
    // this target would look reachable and get 3333, while reading really stands at 0. Measured
    // from there, the key frame at 1 s lies in between, so the seek is done and lands on it.
    ASSERT_EQ(d.seek(1800000), 0);   // a real seek again, not "reading on reaches it"
    const PacketCopy v = nextVideo();
    EXPECT_EQ(v.kind, 5u);
    EXPECT_EQ(v.pts, 1000000);
}

TEST_F(DemuxerSeek, AHandedOutPacketSurvivesASeek) {
    readVideoUntil(0);
    Wk::common::PacketDescriptor* held = d.getPacket();
    ASSERT_NE(held, nullptr);
    const int64_t pts = held->pts;
    // The bytes are copied so that the check after the seek covers the contents of the buffer, not
    // just the pointer: seek() must neither free nor refill the packet the caller still holds.
    const std::vector<uint8_t> bytes(held->data, held->data + held->size);
    ASSERT_EQ(d.seek(2500000), 0);
    Wk::common::PacketDescriptor* again = d.getPacket();
    EXPECT_EQ(again->pts, pts);
    EXPECT_EQ(std::vector<uint8_t>(again->data, again->data + again->size), bytes);
    d.releasePacket();
}

TEST(DemuxerSeekAudio, AudioGovernsWhenVideoIsNotPreferredOrAbsent) {
    MediaRecipe s = avRecipe(Container::MP4, 2.0);
    Demuxer d;
    d.setPath(makeMedia(s).string());
    // open(false) makes the audio primary although the file has a picture, so the end of the valid
    // range is measured by the audio duration.
    ASSERT_EQ(d.open(false), 0);
    EXPECT_EQ(d.primaryStreamIndex(), d.audioStreamIndex());
    EXPECT_EQ(d.seek(d.getAudioDuration()), 2222);
    ASSERT_EQ(d.seek(1000000), 0);
    // Nothing was read before the seek, so both parameter sets are still due. They are taken off
    // here so that the loop below starts at the sought position.
    readAll(d, 2);  // parameter sets come before the sought packets
    Wk::common::PacketDescriptor* p = d.getPacket();
    while (p && p->kind != 19 && !isAudioKind(p->kind)) {
        d.releasePacket();
        p = d.getPacket();
    }
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->kind, 19u);
    // Audio also lands at or before the target. An AAC frame of 1024 samples lasts about 23 ms at
    // 44.1 kHz, so 100 ms leaves room for a few frames.
    EXPECT_LE(p->pts, 1000000);
    EXPECT_GT(p->pts, 900000);
    d.releasePacket();

    MediaRecipe mp3 = avRecipe(Container::MP3, 2.0);
    mp3.video = VideoCodec::None;
    mp3.audio = AudioCodec::MP3;
    Demuxer m;
    m.setPath(makeMedia(mp3).string());
    ASSERT_EQ(m.open(true), 0);
    // Video was preferred here, but there is none, so the audio governs seeks all the same.
    EXPECT_EQ(m.primaryStreamIndex(), m.audioStreamIndex());
    EXPECT_EQ(m.seek(1000000), 0);
    EXPECT_EQ(m.seek(-5), 1111);
    EXPECT_FALSE(readAll(m).empty());
}

// ---- damaged and degenerate input -------------------------------------------------------------

TEST(DemuxerBadInput, EveryDamagedFileGetsItsCodeOrEndsCleanly) {
    TempDir dir;
    const fs::path good = makeMedia(avRecipe(Container::MP4));  // moov at the end
    MediaRecipe fast = avRecipe(Container::MP4);
    fast.faststart = true;
    const fs::path goodFast = makeMedia(fast);

    writeEmptyFile(dir / "empty.mp4");
    writeRandomFile(dir / "random.mp4", 4096, 7);
    // Half of this file lacks the index at its end and can't be opened. The faststart copy has its
    // index in front, so its half opens and simply runs out of data.
    truncatedCopy(good, dir / "cut_no_moov.mp4", 0.5);
    truncatedCopy(goodFast, dir / "cut_fast.mp4", 0.5);
    corruptCopy(goodFast, dir / "corrupt.mp4", 3);
    writeNoStreamsMp4(dir / "nostreams.mp4");
    fs::create_directory(dir / "folder.mp4");

    struct Case {
        const char* name;
        fs::path path;
        bool opens;
    };
    const Case cases[] = {
        {"missing", dir / "missing.mp4", false},
        {"empty", dir / "empty.mp4", false},
        {"random", dir / "random.mp4", false},
        {"directory", dir / "folder.mp4", false},
        {"truncated_no_index", dir / "cut_no_moov.mp4", false},
        {"truncated_faststart", dir / "cut_fast.mp4", true},
        {"corrupt", dir / "corrupt.mp4", true},
        {"no_streams", dir / "nostreams.mp4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so that a code reported by one file can't satisfy the
        // check for the next.
        ErrorRecorder errors;
        Demuxer d;
        d.setPath(c.path.string());
        const int rv = d.open(true);
        if (!c.opens) {
            EXPECT_EQ(rv, kErrDemuxerOpen);
            EXPECT_TRUE(errors.saw(kErrOpen) || errors.saw(0x40003024));
            EXPECT_TRUE(errors.saw(kErrDemuxerOpen));
            // After a failed open the demuxer behaves as if nothing were open: null packets and
            // streams, and -1 for durations, start time and seeks.
            EXPECT_EQ(d.getPacket(), nullptr);
            EXPECT_EQ(d.videoInfo(), nullptr);
            EXPECT_EQ(d.getDuration(), -1);
            EXPECT_EQ(d.getStartTime(), -1);
            EXPECT_EQ(d.seek(0), -1);
            continue;
        }
        ASSERT_EQ(rv, 0);
        // Reading goes to a clean end, whatever the bytes are.
        const std::vector<PacketCopy> packets = readAll(d);
        Wk::common::PacketDescriptor* end = d.getPacket();
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->kind, 19u);
        // The result is left unchecked because it differs by case: the file without streams
        // answers -1. What matters is that seeking after the end of damaged data returns.
        d.seek(0);
    }
}

TEST(DemuxerBadInput, AFileWithoutStreamsOpensAndEndsAtOnce) {
    TempDir dir;
    writeNoStreamsMp4(dir / "n.mp4");
    Demuxer d;
    d.setPath((dir / "n.mp4").string());
    // Having no streams is not an open error. With no stream there are no parameter sets either,
    // so the very first packet is the end marker, where a failed open would give null.
    ASSERT_EQ(d.open(true), 0);
    EXPECT_EQ(d.videoInfo(), nullptr);
    EXPECT_EQ(d.audioInfo(), nullptr);
    EXPECT_EQ(d.getDuration(), -1);
    EXPECT_EQ(d.getStartTime(), -1);
    EXPECT_EQ(d.seek(0), -1);
    Wk::common::PacketDescriptor* p = d.getPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, 19u);
}

// ---- transport streams: one clock from the file's start ------------------------------------------

struct TransportCase {
    const char* name;
    TransportStream kind;
    int recordings;  ///< recordings end to end
    bool aac;        ///< the sound is AAC in ADTS frames (else AC-3)
};

void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class DemuxerTransportStreams : public ::testing::TestWithParam<TransportCase> {};

// What cameras and recorders write: a clock starting at 1.4 s or 11.4 s, one that wraps 1.3 s in,
// two recordings end to end. Every packet comes out on one clock from 0 (pictures decoded in an
// order that only moves on, the last one where the file's length says), the sound's set-up as an
// AudioSpecificConfig and its frames without their ADTS headers, and the start-code parameter
// sets first.
TEST_P(DemuxerTransportStreams, EveryPacketOnOneClockFromTheStart) {
    const TransportCase c = GetParam();
    // The HEVC case needs an encoder that not every ffmpeg build has, so it is skipped instead of
    // failing.
    if (c.kind == TransportStream::kHevc && !haveEncoder("libx265")) GTEST_SKIP() << "no libx265";
    SyncRecipe recipe;
    recipe.seconds = 2;
    const fs::path ts = makeSyncTransportStream(recipe, c.kind);
    Demuxer d;
    d.setPath(ts.string());
    ASSERT_EQ(d.open(true), 0);
    // Two recordings of 2 s must be reported as 4 s, although the clock inside the file starts
    // again at the join.
    const double seconds = recipe.seconds * c.recordings;
    EXPECT_NEAR(d.getVideoDuration() / 1e6, seconds, 0.1);
    EXPECT_NEAR(d.getAudioDuration() / 1e6, seconds, 0.1);
    EXPECT_LT(d.getStartTime(), 100000);
    const std::vector<PacketCopy> packets = readAll(d);
    ASSERT_GT(packets.size(), 2u);
    // The video's parameter sets in start-code form, the sound's config (none for AC-3).
    ASSERT_EQ(packets[0].kind, 9u);
    ASSERT_GE(packets[0].bytes.size(), 4u);
    // Both forms of start code, 00 00 01 and 00 00 00 01, begin with two zero bytes. A
    // length-prefixed configuration record would not.
    EXPECT_TRUE(packets[0].bytes[0] == 0 && packets[0].bytes[1] == 0) << "start codes";
    ASSERT_EQ(packets[1].kind, 10u);
    EXPECT_EQ(packets[1].bytes.size(), c.aac ? 2u : 0u);
    size_t pictures = 0;
    int64_t lastDts = INT64_MIN, firstPts = INT64_MAX, lastPts = INT64_MIN, firstSound = INT64_MAX, soundEnd = INT64_MIN;
    for (size_t i = 2; i < packets.size(); ++i) {
        const PacketCopy& p = packets[i];
        if (isVideoKind(p.kind)) {
            ++pictures;
            // Decode times must rise strictly, also over the clock's wrap and the join of two
            // recordings. Presentation times may step back between pictures, so for those only the
            // smallest and largest are kept.
            EXPECT_GT(p.dts, lastDts) << "picture " << pictures;
            lastDts = p.dts;
            firstPts = std::min(firstPts, p.pts);
            lastPts = std::max(lastPts, p.pts);
        } else {
            firstSound = std::min(firstSound, p.pts);
            soundEnd = std::max(soundEnd, p.pts + p.duration);
            if (c.aac) {
                // An ADTS header starts with twelve set bits: the whole first byte and the upper
                // half of the second, which is why the mask is 0xF0.
                EXPECT_FALSE(p.bytes.size() >= 2 && p.bytes[0] == 0xFF && (p.bytes[1] & 0xF0) == 0xF0) << "ADTS header";
            }
        }
    }
    // An exact count shows that no picture is lost or repeated where the clock wraps or the
    // recordings meet.
    EXPECT_EQ(pictures, size_t(seconds * recipe.fps));
    EXPECT_GE(firstPts, 0);
    EXPECT_LT(firstPts, 100000);
    // The last picture starts one frame before the end: at 25 fps, a 2 s file would have it at
    // 1.96 s.
    EXPECT_NEAR(lastPts / 1e6, seconds - 1.0 / recipe.fps, 0.05);
    EXPECT_GE(firstSound, 0);
    EXPECT_LT(firstSound, 100000);
    EXPECT_NEAR(soundEnd / 1e6, seconds, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DemuxerTransportStreams,
    ::testing::Values(TransportCase{"ClockFrom1_4s", TransportStream::kCopy, 1, true},
                      TransportCase{"ClockFrom11_4s", TransportStream::kOffset10, 1, true},
                      TransportCase{"Hevc", TransportStream::kHevc, 1, true},
                      TransportCase{"Ac3", TransportStream::kAc3, 1, false},
                      TransportCase{"ClockWraps", TransportStream::kWraps, 1, true},
                      TransportCase{"TwoRecordingsEndToEnd", TransportStream::kTwoRecordings, 2, true}),
    [](const ::testing::TestParamInfo<TransportCase>& i) { return std::string(i.param.name); });

// Two recordings end to end have no one clock to seek by: a seek into the second reads from the
// start, and the packets after it are on the one clock still.
TEST(DemuxerTransportStreams, ASeekIntoTheSecondRecordingKeepsTheOneClock) {
    SyncRecipe recipe;
    recipe.seconds = 2;
    Demuxer d;
    d.setPath(makeSyncTransportStream(recipe, TransportStream::kTwoRecordings).string());
    ASSERT_EQ(d.open(true), 0);
    ASSERT_EQ(d.seek(3000000), 0);
    int64_t last = INT64_MIN;
    size_t pictures = 0;
    for (const PacketCopy& p : readAll(d)) {
        // Kind 9 counts as a video kind too, but it is a parameter set with pts and dts 0 and not
        // a picture.
        if (!isVideoKind(p.kind) || p.kind == 9) continue;
        EXPECT_GT(p.dts, last);
        last = p.dts;
        ++pictures;
    }
    // 2 recordings of 2 s each: the full count, because the seek to 3 s went back to the start of
    // the file.
    EXPECT_EQ(pictures, size_t(2 * 2 * recipe.fps));
    EXPECT_NEAR(last / 1e6, 4.0, 0.15);
}

}  // namespace
}  // namespace mivora::test
