// VideoStitcher / videoStitch: parts follow each other at the documented offset, every packet
// arrives and every picture decodes (B-frames, HEVC, edit lists), parts that cannot share a
// track are refused, and bad parts or outputs end with their result and a finished (or no) file.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "muxer/Demuxer.h"
#include "muxer/VideoStitcher.h"
#include "native/muxer/PacketTestUtil.h"
#include "support/FfmpegDecode.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace mivora::test {
namespace {

namespace fs = std::filesystem;

// 51 pictures at 25 fps: video pts run from 0 to 2 000 000 us; the audio ends before.
MediaRecipe part(int toneHz = 440) {
    MediaRecipe s;
    s.seconds = 2.04;
    s.fps = 25;
    s.bFrames = 0;
    s.toneHz = toneHz;
    s.extraArgs = {"-af", "atrim=end=1.95"};
    return s;
}

std::vector<PacketCopy> readFile(const fs::path& file) {
    Wk::muxer::Demuxer d;
    d.setPath(file.string());
    EXPECT_EQ(d.open(true), 0);
    return readAll(d);
}

size_t count(const std::vector<PacketCopy>& packets, bool video) {
    size_t n = 0;
    for (const PacketCopy& p : packets) n += isMediaKind(p.kind) && (video ? isVideoKind(p.kind) : isAudioKind(p.kind));
    return n;
}

int stitchFiles(const std::vector<fs::path>& files, const fs::path& out, std::string* reason = nullptr) {
    std::vector<std::string> names;
    for (const fs::path& f : files) names.push_back(f.string());
    std::vector<const char*> list;
    for (const std::string& n : names) list.push_back(n.c_str());
    std::string why;
    const int rv = videoStitch(list.data(), static_cast<int32_t>(list.size()), out.string().c_str(), why);
    if (reason) *reason = why;
    return rv;
}

// Part two's pictures start with its sound: a player decodes a track's sound as one run of whole
// frames, so part two's sound (its last priming frame first, which its first sound needs to
// decode right) follows part one's last frame, decoded whole, and part two starts one frame after
// that. Part one's pictures keep their durations but the last, which lasts until part two; where
// part one's sound ends before its pictures, frames of silence fill the hole. Part two's packets
// are its file's shifted by that much, unchanged.
TEST(VideoStitcher, TheSecondPartStartsWhereTheFirstEnds) {
    MediaRecipe longSound = part(660);
    longSound.extraArgs = {"-vf", "trim=end=1.5"};  // pictures to 1.5 s, sound to 2.04 s
    struct Case {
        const char* name;
        MediaRecipe first;
        int silentFrames;  ///< between the parts' sound
    };
    const Case cases[] = {
        // 51 pictures of 40 ms from 0; the sound's last frame ends at 1.9505 s: 3 frames of
        // silence and part two's priming frame reach past the pictures' end at 2.04 s.
        {"sound ending before the pictures", part(440), 3},
        // The sound's last frame ends after 2.04 s, past the last picture's end at 1.5 s.
        {"sound running on", longSound, 0},
    };
    constexpr int64_t kFrame = 1024, kRate = 44100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path a = makeMedia(c.first);
        const fs::path b = makeMedia(part(880));
        const std::vector<PacketCopy> pa = readFile(a), pb = readFile(b);
        int64_t videoEnd = 0, lastSound = INT64_MIN, firstSound = INT64_MAX;
        for (const PacketCopy& p : pa) {
            if (!isMediaKind(p.kind)) continue;
            if (isVideoKind(p.kind)) videoEnd = std::max(videoEnd, p.pts + p.duration);
            else lastSound = std::max(lastSound, p.pts);
        }
        for (const PacketCopy& p : pb)
            if (isMediaKind(p.kind) && isAudioKind(p.kind)) firstSound = std::min(firstSound, p.pts);
        ASSERT_EQ(std::llround(firstSound * 1e-6 * kRate), -kFrame);  // its priming frame
        const int64_t soundEnd = std::llround(lastSound * 1e-6 * kRate) + kFrame * (1 + c.silentFrames);
        const int64_t start = (soundEnd + kFrame) * 1000000 / kRate;
        ASSERT_GE(start, videoEnd);
        ASSERT_LT(start - videoEnd, (c.silentFrames > 0 ? 2 : 1000) * kFrame * 1000000 / kRate);

        for (const char* name : {"joined.mp4", "joined.mov"}) {
            SCOPED_TRACE(name);
            TempDir dir;
            const fs::path out = dir / name;
            ASSERT_EQ(stitchFiles({a, b}, out), 0);
            const ProbeResult r = probe(out, ProbeOptions{.packets = true});
            ASSERT_NE(r.video(), nullptr);
            ASSERT_NE(r.audio(), nullptr);
            const std::vector<ProbePacket> video = r.packetsOf(r.video()->index);
            EXPECT_EQ(video.size(), count(pa, true) + count(pb, true));
            const size_t firstOfSecond = count(pa, true);
            ASSERT_GT(video.size(), firstOfSecond);
            ASSERT_TRUE(video[0].ptsTime && video[firstOfSecond].ptsTime);
            EXPECT_NEAR(*video[firstOfSecond].ptsTime - *video[0].ptsTime, start / 1e6, 1e-5);
            EXPECT_TRUE(video[firstOfSecond].key);
            // Every picture of part one lasts its 40 ms; the last one lasts until part two.
            for (size_t i = 0; i + 1 < firstOfSecond; ++i)
                EXPECT_NEAR(video[i].durationTime.value_or(0), 0.04, 1e-6) << i;
            EXPECT_NEAR(video[firstOfSecond - 1].durationTime.value_or(0), (start - videoEnd) / 1e6 + 0.04, 1e-5);
            // Every packet of sound of both parts is there, and the silence between them.
            EXPECT_EQ(r.packetsOf(r.audio()->index).size(),
                      count(pa, false) + count(pb, false) + size_t(c.silentFrames));

            // Our own reading agrees, packet by packet: part two is its file's packets shifted.
            const std::vector<PacketCopy> joined = readFile(out);
            std::vector<PacketCopy> secondVideo, bVideo;
            for (const PacketCopy& p : joined)
                if ((p.kind == 1 || p.kind == 5) && p.pts >= start) secondVideo.push_back(p);
            for (const PacketCopy& p : pb)
                if (p.kind == 1 || p.kind == 5) bVideo.push_back(p);
            ASSERT_EQ(secondVideo.size(), bVideo.size());
            for (size_t i = 0; i < bVideo.size(); ++i) {
                EXPECT_NEAR(secondVideo[i].pts, bVideo[i].pts + start, 1);
                EXPECT_EQ(secondVideo[i].bytes, bVideo[i].bytes);
            }
        }
    }
}

TEST(VideoStitcher, TenPartsKeepEveryPacket) {
    // Each later part's AAC priming frame (pts -1024 samples, hidden by that part's edit list)
    // is kept too: its part's first sound decodes right only after it.
    std::vector<fs::path> parts;
    size_t videoPackets = 0, audioPackets = 0;
    for (int i = 0; i < 10; ++i) {
        MediaRecipe s = part(300 + 50 * i);
        s.seconds = 0.5;
        s.extraArgs.clear();
        parts.push_back(makeMedia(s));
        const std::vector<PacketCopy> p = readFile(parts.back());
        videoPackets += count(p, true);
        audioPackets += count(p, false);
    }
    TempDir dir;
    ASSERT_EQ(stitchFiles(parts, dir / "ten.mp4"), 0);
    const ProbeResult r = probe(dir / "ten.mp4", ProbeOptions{.packets = true, .countFrames = true});
    EXPECT_EQ(r.packetsOf(r.video()->index).size(), videoPackets);
    EXPECT_EQ(r.packetsOf(r.audio()->index).size(), audioPackets);
    EXPECT_EQ(r.video()->nbReadFrames, static_cast<int64_t>(videoPackets));
    EXPECT_EQ(topLevelBoxes(dir / "ten.mp4")[1], "moov");
}

// Files as ffmpeg writes them by default: B-frames (the first decoding times below 0, the MP4's
// edit list shifting them), 320x240, 44.1 kHz AAC. `other` is a second file of the same settings.
MediaRecipe ordinary(VideoCodec codec, bool other = false) {
    MediaRecipe s;
    s.video = codec;
    s.seconds = other ? 0.6 : 1.0;
    s.toneHz = other ? 660 : 440;
    return s;
}

// `source` cut at 0.3 s by stream copy: its edit list hides the pictures from the key frame
// before the cut, which stay in the file because the ones after the cut need them.
fs::path trimmedByEditList(const fs::path& source) {
    return cachedFixture("editlist-0.3-" + source.filename().string(), [&](const fs::path& tmp) {
        runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", "0.3", "-i", source.string(), "-c", "copy",
                    "-f", "mp4", tmp.string()});
    });
}

// Joined by copying, every picture of every part decodes, in order and unchanged, and ffmpeg
// says nothing while decoding the whole file.
TEST(VideoStitcher, OrdinaryFilesJoinWhole) {
    const bool hevc = haveEncoder("libx265");
    const fs::path h264 = makeMedia(ordinary(VideoCodec::H264));
    const fs::path h264b = makeMedia(ordinary(VideoCodec::H264, true));
    const fs::path trimmed = trimmedByEditList(h264);
    ASSERT_GT(probe(h264).video()->hasBFrames, 0);
    // The trimmed file holds more pictures than it shows.
    ASSERT_GT(probe(trimmed).video()->nbFrames, static_cast<int64_t>(ffmpegPictureDigests(trimmed).size()));
    struct Case {
        const char* name;
        std::vector<fs::path> parts;
        const char* codec;
        const char* tag;  ///< HEVC as "hvc1", which phones' players need
    };
    std::vector<Case> cases = {
        {"H.264 with itself", {h264, h264}, "h264", "avc1"},
        {"H.264 with another", {h264, h264b, h264}, "h264", "avc1"},
        {"edit list first, with its source", {trimmed, h264}, "h264", "avc1"},
    };
    if (hevc) {
        const fs::path h265 = makeMedia(ordinary(VideoCodec::HEVC));
        const fs::path h265b = makeMedia(ordinary(VideoCodec::HEVC, true));
        cases.push_back({"HEVC with itself", {h265, h265}, "hevc", "hvc1"});
        cases.push_back({"HEVC with another", {h265, h265b}, "hevc", "hvc1"});
    } else {
        std::printf("skipped HEVC: ffmpeg has no libx265\n");
    }
    std::map<fs::path, std::vector<std::string>> pictures;
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "joined.mp4";
        ASSERT_EQ(stitchFiles(c.parts, out), 0);
        EXPECT_EQ(ffmpegDecodeErrors(out), "");
        std::vector<std::string> expected;
        for (const fs::path& p : c.parts) {
            if (!pictures.count(p)) pictures[p] = ffmpegPictureDigests(p);
            expected.insert(expected.end(), pictures[p].begin(), pictures[p].end());
        }
        EXPECT_EQ(ffmpegPictureDigests(out), expected);
        const ProbeResult r = probe(out, ProbeOptions{.packets = true});
        ASSERT_NE(r.video(), nullptr);
        EXPECT_EQ(r.video()->codecName, c.codec);
        EXPECT_EQ(r.video()->codecTag, c.tag);
        EXPECT_TRUE(r.packetsOf(r.video()->index).front().key);
        fs::remove(out);
    }
}

// Parts that one track cannot carry are refused before anything is written, with one error
// line naming both files and what differs.
// `source`'s sound moved `seconds` later against its pictures (stream copy), into `container`
// ("mp4" or "matroska"): in MP4 an edit list starts the sound there, in Matroska its stamps do.
fs::path soundMovedBy(const fs::path& source, double seconds, const std::string& container) {
    const std::string ext = container == "mp4" ? ".mp4" : ".mkv";
    return cachedFixture("soundlate-" + std::to_string(int64_t(seconds * 1000)) + "-" + source.stem().string() + ext,
                         [&](const fs::path& tmp) {
                             runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(), "-itsoffset",
                                         std::to_string(seconds), "-i", source.string(), "-map", "0:v", "-map", "1:a",
                                         "-c", "copy", "-f", container, tmp.string()});
                         });
}

TEST(VideoStitcher, PartsThatCannotShareATrackAreRefused) {
    const fs::path h264 = makeMedia(ordinary(VideoCodec::H264));
    MediaRecipe small = part();
    small.seconds = 0.5;
    MediaRecipe large = small;
    large.width = 640;
    large.height = 360;
    MediaRecipe otherQuality = ordinary(VideoCodec::H264, true);
    otherQuality.extraArgs = {"-crf", "35"};
    MediaRecipe otherRate = ordinary(VideoCodec::H264, true);
    otherRate.sampleRate = 48000;
    MediaRecipe mpeg4 = small;
    mpeg4.video = VideoCodec::MPEG4;
    MediaRecipe turned = small;
    turned.rotation = 90;
    struct Case {
        const char* name;
        std::vector<fs::path> parts;
        std::string reason;
        int namedAlone = -1;  ///< the one part the refusal names (-1: every part)
    };
    const fs::path half = makeMedia(small);
    std::vector<Case> cases = {
        {"another size", {makeMedia(small), makeMedia(large)}, "picture size 320x240 against 640x360"},
        {"another quality", {h264, makeMedia(otherQuality)}, "video decoder configuration"},
        {"another sample rate", {h264, makeMedia(otherRate)}, "audio 44100 Hz / 1 ch against 48000 Hz / 1 ch"},
        {"an edit list hiding a later part's start", {h264, trimmedByEditList(h264)}, "edit list hides"},
        {"a first part no MP4 track of ours carries", {makeMedia(mpeg4), makeMedia(small)}, "video codec mpeg4", 0},
        // Times that make no sense, in any part: sound that begins after the part's pictures end
        // would be filled up to with silence (days of it for a sound 30 days late).
        {"sound 30 days after its pictures (Matroska)", {half, soundMovedBy(half, 2592000, "matroska")},
         "never meet", 1},
        {"sound after its pictures end (MP4), first", {soundMovedBy(half, 1.0, "mp4"), half}, "never meet", 0},
        // One track has one display turn: the second part would show sideways.
        {"a turned part after an upright one", {makeMedia(small), makeMedia(turned)},
         "display turn 0 against 90 degrees"},
        {"an upright part after a turned one", {makeMedia(turned), makeMedia(small)},
         "display turn 90 against 0 degrees"},
    };
    if (haveEncoder("libx265")) {
        cases.push_back(
            {"another codec", {h264, makeMedia(ordinary(VideoCodec::HEVC))}, "video codec h264 against hevc"});
    }
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "refused.mp4";
        mivora_test::LogCapture log;
        std::string why;
        EXPECT_EQ(stitchFiles(c.parts, out, &why), VideoStitcher::kStitchCannotCopy);
        EXPECT_FALSE(fs::exists(out));
        // A part refused for itself is named alone.
        std::vector<std::string> named;
        for (size_t i = 0; i < c.parts.size(); ++i)
            if (c.namedAlone < 0 || size_t(c.namedAlone) == i) named.push_back(c.parts[i].string());
        size_t lines = 0;
        for (const auto& e : log.events()) {
            if (e.level != kWkLogError) continue;
            ++lines;
            EXPECT_NE(e.message.find(c.reason), std::string::npos) << e.message;
            for (const std::string& n : named) EXPECT_NE(e.message.find(n), std::string::npos) << e.message;
        }
        EXPECT_EQ(lines, 1u) << log.text();
        // The callers' errors carry the same reason.
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        for (const std::string& n : named) EXPECT_NE(why.find(n), std::string::npos) << why;
    }
}

// A small Matroska part whose clock starts 30 days in (both streams): the join never turns those
// days into a held picture or silence. It is either read from its own start (its 0.5 s after the
// first part's) or refused as a part whose media begins days after its time 0; never a file
// longer than the parts (it was 162 MB of silence).
TEST(VideoStitcher, APartWhoseClockStartsDaysInIsNotFilledUpTo) {
    MediaRecipe small = part();
    small.seconds = 0.5;
    const fs::path first = makeMedia(small);
    const fs::path late = cachedFixture("clock-30-days-" + first.stem().string() + ".mkv", [&](const fs::path& tmp) {
        runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", first.string(), "-c", "copy", "-output_ts_offset",
                    "2592000", "-f", "matroska", tmp.string()});
    });
    ASSERT_LT(fs::file_size(late), 64u * 1024);
    TempDir dir;
    const fs::path out = dir / "joined.mp4";
    std::string why;
    const int rv = stitchFiles({first, late}, out, &why);
    if (rv == VideoStitcher::kStitchCannotCopy) {
        EXPECT_NE(why.find(late.string()), std::string::npos) << why;
        EXPECT_FALSE(fs::exists(out));
        return;
    }
    ASSERT_EQ(rv, 0) << why;
    const ProbeResult r = probe(out);
    ASSERT_TRUE(r.video() && r.audio());
    EXPECT_LT(r.format.duration.value_or(0), 1.2);
    EXPECT_LT(fs::file_size(out), 4 * (fs::file_size(first) + fs::file_size(late)));
}

TEST(VideoStitcher, IllegalInputCreatesNoFile) {
    TempDir dir;
    const fs::path out = dir / "none.mp4";
    const char* one[] = {"x.mp4"};
    EXPECT_EQ(videoStitch(nullptr, 1, out.string().c_str()), -1);
    EXPECT_EQ(videoStitch(one, 0, out.string().c_str()), -1);
    EXPECT_EQ(videoStitch(one, -3, out.string().c_str()), -1);
    EXPECT_FALSE(fs::exists(out));
}

TEST(VideoStitcher, AFirstPartWithoutAudioWritesNothing) {
    MediaRecipe s = part();
    s.seconds = 0.5;
    s.audio = AudioCodec::None;
    TempDir dir;
    EXPECT_EQ(stitchFiles({makeMedia(s), makeMedia(part())}, dir / "o.mp4"), -2);
    EXPECT_FALSE(fs::exists(dir / "o.mp4"));
    MediaRecipe m4a;
    m4a.video = VideoCodec::None;
    m4a.container = Container::M4A;
    EXPECT_EQ(stitchFiles({makeMedia(m4a)}, dir / "o.mp4"), -2);
    EXPECT_FALSE(fs::exists(dir / "o.mp4"));
}

TEST(VideoStitcher, ABadLaterPartEndsTheJobWithoutAPartialFile) {
    TempDir dir;
    MediaRecipe s = part();
    s.seconds = 0.5;
    const fs::path good = makeMedia(s);
    MediaRecipe fast = s;
    fast.faststart = true;
    writeEmptyFile(dir / "empty.mp4");
    writeRandomFile(dir / "random.mp4", 3000, 5);
    writeNoStreamsMp4(dir / "nostreams.mp4");
    truncatedCopy(good, dir / "cut.mp4", 0.4);
    truncatedCopy(makeMedia(fast), dir / "cut_fast.mp4", 0.6);
    corruptCopy(makeMedia(fast), dir / "corrupt.mp4", 9);
    fs::create_directory(dir / "folder.mp4");
    struct Case {
        const char* name;
        fs::path second;
        int result;
    };
    const Case cases[] = {
        {"missing", dir / "missing.mp4", -1},   {"empty", dir / "empty.mp4", -1},
        {"random", dir / "random.mp4", -1},     {"directory", dir / "folder.mp4", -1},
        {"cut before the index", dir / "cut.mp4", -1},
        {"no streams", dir / "nostreams.mp4", 0},  // contributes nothing
        {"cut after the index", dir / "cut_fast.mp4", -2},  // its index lists samples that are gone
        {"corrupt", dir / "corrupt.mp4", 0},
    };
    const size_t firstVideo = count(readFile(good), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / (std::string(c.name) + "_out.mp4");
        EXPECT_EQ(stitchFiles({good, c.second}, out), c.result);
        // A failed join leaves nothing at the path; a join holds at least the first part.
        if (c.result != 0) {
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        const ProbeResult r = probe(out, ProbeOptions{.packets = true});
        ASSERT_NE(r.video(), nullptr);
        EXPECT_GE(r.packetsOf(r.video()->index).size(), firstVideo);
    }
    // A damaged first part.
    EXPECT_EQ(stitchFiles({dir / "random.mp4", good}, dir / "x.mp4"), -1);
    EXPECT_FALSE(fs::exists(dir / "x.mp4"));
}

TEST(VideoStitcher, AnUnwritableOutputIsRefused) {
    TempDir dir;
    const fs::path good = makeMedia(part());
    std::string why;
    EXPECT_EQ(stitchFiles({good}, dir / "no" / "such" / "dir.mp4", &why), -2);
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
    fs::create_directory(dir / "d.mp4");
    EXPECT_EQ(stitchFiles({good}, dir / "d.mp4"), -2);
    EXPECT_TRUE(fs::is_directory(dir / "d.mp4"));
    std::vector<const char*> list{good.c_str()};
    EXPECT_EQ(videoStitch(list.data(), 1, nullptr), -2);
}

TEST(VideoStitcher, APortraitFileStaysPortrait) {
    // As a phone writes it: stored landscape, turned 90 degrees clockwise for display.
    MediaRecipe s = part();
    s.rotation = 90;
    const fs::path a = makeMedia(s);
    ASSERT_EQ(probe(a).video()->rotation, 90);
    TempDir dir;
    ASSERT_EQ(stitchFiles({a, a}, dir / "o.mp4"), 0);
    const ProbeResult r = probe(dir / "o.mp4");
    ASSERT_NE(r.video(), nullptr);
    EXPECT_EQ(r.video()->rotation, 90);
    ASSERT_TRUE(r.video()->matrixRotation.has_value());
    EXPECT_EQ(std::lround(*r.video()->matrixRotation), -90);
}

// Decoding times worked out for a container that stores none: each picture decoded at or before
// it is shown, every decoding time after the one before, equal presentation times included
// ([0, 0, 40] gave [0, 1, 40]: the second picture decoded after it is shown).
TEST(StitchDecodingTimes, EachPictureIsDecodedByItsTimeInAnOrderThatMovesOn) {
    const std::vector<std::vector<int64_t>> cases = {
        {0, 0, 40}, {0, 120, 40, 80, 240, 160, 200}, {0, 40, 80}, {-80, 40, -40, 0, 160, 80, 120}, {5, 5, 5, 5}, {},
    };
    for (const auto& pts : cases) {
        const std::vector<int64_t> dts = StitchDecodingTimes(pts);
        ASSERT_EQ(dts.size(), pts.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            EXPECT_LE(dts[i], pts[i]) << "picture " << i;
            if (i > 0) {
                EXPECT_GT(dts[i], dts[i - 1]) << "picture " << i;
            }
        }
    }
    EXPECT_EQ(StitchDecodingTimes({0, 0, 40}), (std::vector<int64_t>{-1, 0, 39}));
}

}  // namespace
}  // namespace mivora::test
