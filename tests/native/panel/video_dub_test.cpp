// Video dub job through its entry functions: the window of the dub file's sound is copied after
// re-timing, repeated or cut to the video's length, and the video's pictures are copied as they
// are. Outputs are read back with ffprobe and with the demuxer.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>

#include "muxer/Demuxer.h"
#include "native/muxer/PacketTestUtil.h"
#include "panel/VideoDubJob.h"
#include "support/MediaFixtures.h"
#include "support/HostileInputs.h"
#include "support/FfmpegDecode.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

namespace mivora::test {
namespace {

namespace fs = std::filesystem;

MediaRecipe videoFile(double seconds, int bFrames = 0) {
    MediaRecipe s;
    s.seconds = seconds;
    s.bFrames = bFrames;
    s.toneHz = 440;  // the video's own sound, which must not reach the output
    return s;
}

MediaRecipe song(double seconds) {
    MediaRecipe s;
    s.seconds = seconds;
    s.video = VideoCodec::None;
    s.container = Container::M4A;
    s.toneHz = 880;
    return s;
}

std::vector<PacketCopy> readFile(const fs::path& file) {
    Wk::muxer::Demuxer d;
    d.setPath(file.string());
    EXPECT_EQ(d.open(true), 0);
    return readAll(d);
}

std::vector<PacketCopy> media(const std::vector<PacketCopy>& all, bool video) {
    std::vector<PacketCopy> out;
    for (const PacketCopy& p : all) {
        if (isMediaKind(p.kind) && (video ? isVideoKind(p.kind) : isAudioKind(p.kind))) out.push_back(p);
    }
    return out;
}

// The dub file's audio packets from the one at or before `startUs` to the last at or before
// `endUs` (the window as the job reads it).
std::vector<PacketCopy> window(const fs::path& file, int64_t startUs, int64_t endUs) {
    std::vector<PacketCopy> all = media(readFile(file), false);
    size_t first = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].pts <= startUs) first = i;
    }
    std::vector<PacketCopy> out;
    for (size_t i = first; i < all.size() && all[i].pts <= endUs; ++i) out.push_back(all[i]);
    return out;
}

struct Job {
    Job() : handle(videoDubCreate()) {}
    ~Job() { videoDubDestroy(handle); }
    int64_t handle;
};

// ---- the window, repeated or not ----------------------------------------------------------------

TEST(VideoDub, WithLoopTheWindowRepeatsUntilTheVideoEnds) {
    const fs::path video = makeMedia(videoFile(4.0));
    const fs::path music = makeMedia(song(12.0));
    const int64_t start = 5000000, duration = 1000000;
    TempDir dir;
    const fs::path out = dir / "dub.mp4";
    {
        Job job;
        ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
        ASSERT_EQ(videoDubSetDubPath(job.handle, music.c_str(), start, duration, true), 0);
        ASSERT_EQ(videoDubStart(job.handle, out.c_str()), 0);
    }
    const std::vector<PacketCopy> result = readFile(out);
    const std::vector<PacketCopy> outAudio = media(result, false);
    const std::vector<PacketCopy> win = window(music, start, start + duration);
    ASSERT_GT(win.size(), 10u);
    EXPECT_LE(win.front().pts, start);

    // The pictures, untouched.
    const std::vector<PacketCopy> inVideo = media(readFile(video), true);
    const std::vector<PacketCopy> outVideo = media(result, true);
    ASSERT_EQ(outVideo.size(), inVideo.size());
    for (size_t i = 0; i < inVideo.size(); ++i) {
        EXPECT_EQ(outVideo[i].pts, inVideo[i].pts);
        EXPECT_EQ(outVideo[i].bytes, inVideo[i].bytes);
    }

    // The sound: the window over and over, re-timed from the first packet's duration upwards
    // (the container keeps the audio track's start to the millisecond only).
    ASSERT_GT(outAudio.size(), 3 * win.size());
    EXPECT_NEAR(outAudio[0].pts, win[0].duration, 1000);
    int64_t t = 0;
    for (size_t i = 0; i < outAudio.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outAudio[i].bytes, win[i % win.size()].bytes);
        t += win[i % win.size()].duration;
        // Each pass also counts the duration of the packet past the window that ended it.
        const int64_t gaps = static_cast<int64_t>(i / win.size()) * 23220;
        EXPECT_NEAR(outAudio[i].pts - outAudio[0].pts, t + gaps - win[0].duration,
                    2 + static_cast<int64_t>(i / win.size()) * 2);
    }
    // Until the video ends, and no further than the packet that got past it.
    const int64_t videoEnd = inVideo.back().pts + inVideo.back().duration;
    EXPECT_GE(outAudio.back().pts, videoEnd - 2 * 23220);
    EXPECT_LE(outAudio.back().pts, videoEnd + 2 * 23220);

    const ProbeResult r = probe(out);
    ASSERT_NE(r.audio(), nullptr);
    EXPECT_EQ(r.audio()->codecName, "aac");
    EXPECT_EQ(r.format.nbStreams, 2);
    EXPECT_EQ(r.video()->width, 320);
}

TEST(VideoDub, WithoutLoopTheWindowIsWrittenOnce) {
    const fs::path video = makeMedia(videoFile(4.0));
    const fs::path music = makeMedia(song(12.0));
    const int64_t start = 5000000, duration = 1000000;
    TempDir dir;
    Job job;
    ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
    ASSERT_EQ(videoDubSetDubPath(job.handle, music.c_str(), start, duration, false), 0);
    ASSERT_EQ(videoDubStart(job.handle, (dir / "once.mp4").c_str()), 0);
    const std::vector<PacketCopy> outAudio = media(readFile(dir / "once.mp4"), false);
    const std::vector<PacketCopy> win = window(music, start, start + duration);
    ASSERT_EQ(outAudio.size(), win.size());
    for (size_t i = 0; i < win.size(); ++i) EXPECT_EQ(outAudio[i].bytes, win[i].bytes);
    const ProbeResult r = probe(dir / "once.mp4", ProbeOptions{.packets = true});
    EXPECT_EQ(r.packetsOf(r.video()->index).size(), media(readFile(video), true).size());
}

TEST(VideoDub, APortraitVideoStaysPortrait) {
    MediaRecipe portrait = videoFile(1.0);
    portrait.rotation = 90;  // turned clockwise for display, as a phone writes it
    const fs::path video = makeMedia(portrait);
    const fs::path music = makeMedia(song(2.0));
    TempDir dir;
    Job job;
    ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
    ASSERT_EQ(videoDubSetDubPath(job.handle, music.c_str(), 0, 1000000, false), 0);
    ASSERT_EQ(videoDubStart(job.handle, (dir / "dub.mp4").c_str()), 0);
    const ProbeResult r = probe(dir / "dub.mp4");
    ASSERT_NE(r.video(), nullptr);
    EXPECT_EQ(r.video()->rotation, 90);
    ASSERT_TRUE(r.video()->matrixRotation.has_value());
    EXPECT_EQ(std::lround(*r.video()->matrixRotation), -90);
}

TEST(VideoDub, AShortDubFileIsReadAgainFromTheWindowStart) {
    const fs::path video = makeMedia(videoFile(3.0));
    const fs::path music = makeMedia(song(1.0));
    TempDir dir;
    Job job;
    ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
    ASSERT_EQ(videoDubSetDubPath(job.handle, music.c_str(), 0, 60000000, false), 0);
    ASSERT_EQ(videoDubStart(job.handle, (dir / "short.mp4").c_str()), 0);
    const std::vector<PacketCopy> outAudio = media(readFile(dir / "short.mp4"), false);
    const std::vector<PacketCopy> whole = media(readFile(music), false);
    // The first pass starts with whatever the seek to 0 landed on; later passes likewise.
    const std::vector<PacketCopy> win = window(music, 0, 60000000);
    ASSERT_FALSE(win.empty());
    ASSERT_GT(outAudio.size(), 2 * win.size());
    for (size_t i = 0; i < outAudio.size(); ++i) EXPECT_EQ(outAudio[i].bytes, win[i % win.size()].bytes) << i;
    const int64_t videoEnd = 3000000;
    EXPECT_GE(outAudio.back().pts, videoEnd - 3 * 23220);
    (void)whole;
}

TEST(VideoDub, VideoWithReorderedPicturesIsCopiedWhole) {
    const fs::path video = makeMedia(videoFile(2.0, 2));
    const fs::path music = makeMedia(song(3.0));
    TempDir dir;
    Job job;
    ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
    ASSERT_EQ(videoDubSetDubPath(job.handle, music.c_str(), 0, 3000000, true), 0);
    ASSERT_EQ(videoDubStart(job.handle, (dir / "b.mp4").c_str()), 0);
    const ProbeResult r = probe(dir / "b.mp4", ProbeOptions{.countFrames = true});
    EXPECT_EQ(r.video()->nbReadFrames, static_cast<int64_t>(media(readFile(video), true).size()));
}

TEST(VideoDub, CancelHasNoEffect) {
    const fs::path video = makeMedia(videoFile(2.0));
    const fs::path music = makeMedia(song(3.0));
    TempDir dir;
    Job job;
    EXPECT_EQ(videoDubCancel(job.handle), 0);
    ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
    ASSERT_EQ(videoDubSetDubPath(job.handle, music.c_str(), 0, 1000000, true), 0);
    auto run = std::async(std::launch::async, [&] { return videoDubStart(job.handle, (dir / "c.mp4").c_str()); });
    EXPECT_EQ(videoDubCancel(job.handle), 0);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(probe(dir / "c.mp4").format.nbStreams, 2);
}

// ---- refusals -----------------------------------------------------------------------------------

TEST(VideoDubErrors, MissingStreamsAndFilesGetTheirResultsAndLeaveNoOutput) {
    const fs::path video = makeMedia(videoFile(1.0));
    const fs::path music = makeMedia(song(2.0));
    MediaRecipe silent = videoFile(1.0);
    silent.audio = AudioCodec::None;
    const fs::path noAudio = makeMedia(silent);
    TempDir dir;
    fs::create_directory(dir / "folder.m4a");
    writeEmptyFile(dir / "empty.m4a");
    {
        Job job;
        // Both paths answer the parser's own code for the same bad file.
        for (const char* name : {"missing.m4a", "folder.m4a", "empty.m4a"}) {
            SCOPED_TRACE(name);
            const fs::path bad = dir / name;
            EXPECT_EQ(videoDubSetVideoPath(job.handle, bad.c_str()), 0x40003023);
            EXPECT_EQ(videoDubSetDubPath(job.handle, bad.c_str(), 0, 1000000, true), 0x40003023);
        }
        EXPECT_EQ(videoDubSetVideoPath(job.handle, nullptr), 0x40003023);
        EXPECT_EQ(videoDubSetDubPath(job.handle, nullptr, 0, 1000000, true), 0x40003023);
        EXPECT_EQ(videoDubStart(job.handle, (dir / "a.mp4").c_str()), -2);
        EXPECT_FALSE(fs::exists(dir / "a.mp4"));
    }
    {
        Job job;  // the dub file has no sound: refused when set
        ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
        ASSERT_EQ(videoDubSetDubPath(job.handle, noAudio.c_str(), 0, 1000000, true), 0x40003090);
        EXPECT_EQ(videoDubStart(job.handle, (dir / "b.mp4").c_str()), -2);
        EXPECT_FALSE(fs::exists(dir / "b.mp4"));
    }
    {
        Job job;  // the video file has no pictures
        ASSERT_EQ(videoDubSetVideoPath(job.handle, music.c_str()), 0);
        ASSERT_EQ(videoDubSetDubPath(job.handle, music.c_str(), 0, 1000000, true), 0);
        EXPECT_EQ(videoDubStart(job.handle, (dir / "c.mp4").c_str()), -2);
        EXPECT_FALSE(fs::exists(dir / "c.mp4"));
    }
    {
        Job job;  // the output cannot be written
        ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
        ASSERT_EQ(videoDubSetDubPath(job.handle, music.c_str(), 0, 1000000, true), 0);
        EXPECT_EQ(videoDubStart(job.handle, (dir / "no" / "d.mp4").c_str()), -2);
        EXPECT_EQ(videoDubStart(job.handle, (dir / "d.mp4").c_str()), -2) << "start closed the sources";
        ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
        ASSERT_EQ(videoDubSetDubPath(job.handle, music.c_str(), 0, 1000000, true), 0);
        EXPECT_EQ(videoDubStart(job.handle, (dir / "d.mp4").c_str()), 0) << "opened again, it runs";
    }
    EXPECT_EQ(videoDubSetVideoPath(0, video.c_str()), -1);
    EXPECT_EQ(videoDubSetDubPath(0, music.c_str(), 0, 1, true), -1);
    EXPECT_EQ(videoDubStart(0, "x.mp4"), -1);
    videoDubDestroy(0);
}

TEST(VideoDubErrors, PathsFromOutsideAreRefusedAtOnce) {
    TempDir dir;
    for (const HostileInput& input : hostileMediaPaths(dir.path())) {
        SCOPED_TRACE(input.name);
        const std::string path = input.path;
        const auto codes = resultWithin<std::pair<int, int>>(kRefusalLimit, [path] {
            Job job;
            return std::pair{videoDubSetVideoPath(job.handle, path.c_str()),
                             videoDubSetDubPath(job.handle, path.c_str(), 0, 1000000, true)};
        });
        ASSERT_TRUE(codes.has_value()) << "blocked on " << path;
        EXPECT_EQ(codes->first, 0x40003023);
        EXPECT_EQ(codes->second, 0x40003023);
    }
}

TEST(VideoDubErrors, DamagedDubFilesNeverHangOrCrash) {
    const fs::path video = makeMedia(videoFile(1.0));
    MediaRecipe fast = song(2.0);
    fast.faststart = true;
    TempDir dir;
    truncatedCopy(makeMedia(fast), dir / "cut.m4a", 0.5);
    corruptCopy(makeMedia(fast), dir / "bad.m4a", 4);
    for (const char* name : {"cut.m4a", "bad.m4a"}) {
        SCOPED_TRACE(name);
        Job job;
        ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
        ASSERT_EQ(videoDubSetDubPath(job.handle, (dir / name).c_str(), 0, 10000000, true), 0);
        const fs::path out = dir / (std::string(name) + ".mp4");
        videoDubStart(job.handle, out.c_str());
        const ProbeResult r = probe(out, ProbeOptions{.packets = true});
        ASSERT_NE(r.video(), nullptr);
        EXPECT_EQ(r.packetsOf(r.video()->index).size(), media(readFile(video), true).size());
    }
}

}  // namespace
}  // namespace mivora::test
