// Video dub job through its entry functions: the window of the dub file's sound, repeated or cut
// to the video's length, starts with the pictures, which are copied as they are. Outputs are read
// back with ffprobe, decoded with ffmpeg and read with the demuxer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>

#include "muxer/Demuxer.h"
#include "native/muxer/PacketTestUtil.h"
#include "panel/VideoDubJob.h"
#include "support/AudioCheck.h"
#include "support/AvSync.h"
#include "support/MediaFixtures.h"
#include "support/HostileInputs.h"
#include "support/LogCapture.h"
#include "support/FfmpegDecode.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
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

struct Job {
    Job() : handle(videoDubCreate()) {}
    ~Job() { videoDubDestroy(handle); }
    int64_t handle;
};

// ---- the window, repeated or not ----------------------------------------------------------------

/// Pictures that flash white in the first 0.1 s of every second, made with `codec` (B-frames
/// unless it says otherwise) at `fps`, `seconds` long, turned `rotation` degrees for display.
struct FlashVideo {
    const char* name;
    const char* codec = "libx264";
    int fps = 30;
    int seconds = 8;
    int rotation = 0;
    bool editList = true;  ///< false: the first picture is stamped after 0 (the reordering delay)
};

fs::path flashVideo(const FlashVideo& v = {"flashes-8s-30fps-bframes"}) {
    return cachedFixture(std::string(v.name) + ".mp4", [&v](const fs::path& tmp) {
        const fs::path plain = v.rotation ? fs::path(tmp.string() + ".plain.mp4") : tmp;
        std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "color=black:s=160x120:r=" + std::to_string(v.fps) + ":d=" + std::to_string(v.seconds) +
                                          ",geq=lum='if(lt(mod(T,1),0.1),235,16)':cb=128:cr=128",
                                      "-c:v", v.codec, "-bf", "2", "-pix_fmt", "yuv420p"};
        if (std::string(v.codec) == "libx265") args.insert(args.end(), {"-x265-params", "log-level=error", "-tag:v", "hvc1"});
        if (!v.editList) args.insert(args.end(), {"-use_editlist", "0"});
        args.insert(args.end(), {"-f", "mp4", plain.string()});
        runChecked(args);
        if (v.rotation) {
            // The display matrix is written by a copying pass (an encoding pass drops the tag).
            runChecked({"ffmpeg", "-v", "error", "-y", "-i", plain.string(), "-c", "copy", "-metadata:s:v:0",
                        "rotate=" + std::to_string((360 - v.rotation) % 360), "-f", "mp4", tmp.string()});
            fs::remove(plain);
        }
    });
}

/// The stepped tone (400 + 100 * floor(t) Hz) as AAC in an M4A of `seconds`.
fs::path steppedSong(int seconds) {
    return cachedFixture("stepped-" + std::to_string(seconds) + "s.m4a", [seconds](const fs::path& tmp) {
        runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    std::string("aevalsrc=0.5*") + SteppedToneExpression() + ":s=44100:d=" + std::to_string(seconds),
                    "-c:a", "aac", "-f", "ipod", tmp.string()});
    });
}

// The dub's sound starts with the video, and each pass of a window is exactly the window: over the
// stepped tone, the window's steps play at their places in every pass within 5 ms (the flashes
// are at whole seconds of the copied pictures), and no sound from past the window's end is heard
// at a pass's end. The dub used to start 23 ms late and each pass ran about 20 ms long, with the
// packet past the window's end in it. A video whose first picture is stamped after 0 (reordered
// pictures without an edit list) has its sound start with that picture: it used to start at 0,
// 67 ms ahead. (What lands on disk: the threads are the caller's.)
TEST(VideoDubTiming, EveryPassOfTheWindowPlaysAtItsPlace) {
    struct Case {
        const char* name;
        int songSeconds;
        double start, duration;
        bool loop;
        double pass;  ///< seconds of each pass (0: once, then silence)
        double end;   ///< where the sound ends (the video's end when it runs to it)
        FlashVideo video = {"flashes-8s-30fps-bframes"};
    };
    const Case cases[] = {
        {"a window repeated", 10, 1.0, 3.0, true, 3.0, 8.0},
        {"a window of half seconds repeated", 10, 0.5, 2.0, true, 2.0, 8.0},
        {"the song from its start, longer than the video", 10, 0.0, 60.0, false, 0, 8.0},
        {"a short song read again from its start", 3, 0.0, 60.0, false, 3.0, 8.0},
        {"a window once", 10, 1.0, 2.0, false, 0, 2.0},
        {"a window longer than the video", 10, 1.0, 6.0, false, 0, 4.0, {"flashes-4s-30fps-bframes", "libx264", 30, 4}},
        {"HEVC, a window repeated", 10, 1.0, 1.5, true, 1.5, 5.0, {"flashes-5s-30fps-hevc", "libx265", 30, 5}},
        {"60 fps, a window repeated", 10, 0.5, 2.0, true, 2.0, 5.0, {"flashes-5s-60fps-bframes", "libx264", 60, 5}},
        {"turned, a window repeated", 10, 1.5, 1.0, true, 1.0, 4.0, {"flashes-4s-30fps-turned", "libx264", 30, 4, 90}},
        {"pictures from after 0, a window repeated", 10, 0.5, 2.0, true, 2.0, 4.0,
         {"flashes-4s-30fps-no-edit-list", "libx264", 30, 4, 0, false}},
        {"pictures from after 0, the song as it is", 10, 0.0, 60.0, false, 0, 4.0,
         {"flashes-4s-30fps-no-edit-list", "libx264", 30, 4, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path video = flashVideo(c.video);
        const fs::path song = steppedSong(c.songSeconds);
        TempDir dir;
        const fs::path out = dir / "dub.mp4";
        {
            Job job;
            ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
            ASSERT_EQ(videoDubSetDubPath(job.handle, song.c_str(), int64_t(c.start * 1e6), int64_t(c.duration * 1e6), c.loop), 0);
            ASSERT_EQ(videoDubStart(job.handle, out.c_str()), 0);
        }
        // The pictures are the input's, packet for packet.
        const std::vector<PacketCopy> inVideo = media(readFile(video), true), outVideo = media(readFile(out), true);
        ASSERT_EQ(outVideo.size(), inVideo.size());
        for (size_t i = 0; i < inVideo.size(); ++i) ASSERT_EQ(outVideo[i].bytes, inVideo[i].bytes) << i;
        const ProbeResult r = probe(out);
        ASSERT_NE(r.audio(), nullptr);
        EXPECT_EQ(r.audio()->codecName, "aac");
        ASSERT_TRUE(r.audio()->startTime.has_value());
        if (c.video.editList) {
            EXPECT_NEAR(*r.audio()->startTime, 0.0, 0.001) << "the sound starts with the pictures";
        }
        // The sound as a player plays it, from where the first picture shows.
        const SyncReading played = readSync(out);
        ASSERT_FALSE(played.pictures.empty());
        const auto shown = played.sound.begin() +
                           std::min<std::ptrdiff_t>(std::lround(played.pictures.front().time * 44100), std::ssize(played.sound));
        const std::vector<int16_t> sound(shown, played.sound.end());
        if (c.video.editList) {
            // Its first packet's worth is the window's start, whole (not a decoder's warm-up).
            // (A sound moved after 0 keeps its encoder's priming packet before it, where no edit
            // list hides it; the checks below place it.)
            double dot = 0, oo = 0, rr = 0;
            for (size_t i = 0; i < 1024 && i < sound.size(); ++i) {
                const double r = SteppedTone(c.start + double(i) / 44100);
                dot += sound[i] * r;
                oo += double(sound[i]) * sound[i];
                rr += r * r;
            }
            EXPECT_GT(oo > 0 ? dot / std::sqrt(oo * rr) : 0, 0.95) << "the first 23 ms";
        }
        // Each whole second of the source inside the window, in every pass that holds it.
        const double passLength = c.pass > 0 ? c.pass : c.end;
        int checked = 0;
        for (double passStart = 0; passStart < c.end; passStart += passLength) {
            for (double source = std::ceil(c.start + 0.05); source < c.start + passLength - 0.05; source += 1) {
                const double at = passStart + source - c.start;
                if (at < 0.05 || at > c.end - 0.05) continue;
                double match = 0;
                EXPECT_NEAR(WhereSteppedTonePlays(sound, at, source, 0.06, &match), at, 0.005)
                    << "the source's " << source << " s in the pass from " << passStart << " s";
                EXPECT_GT(match, 0.8);
                ++checked;
            }
            if (c.pass > 0 && passStart + passLength < c.end - 0.05) {
                // Just after a pass's end the next pass's first step plays, not what lies past
                // the window (nor the window's last step run on); the encoder smears a few
                // milliseconds of the step across the seam.
                const double seam = passStart + passLength;
                const double first = 400 + 100 * std::floor(c.start);
                const double last = 400 + 100 * std::floor(c.start + passLength - 0.01);
                const double past = 400 + 100 * std::floor(c.start + passLength);
                const size_t from = size_t((seam + 0.005) * 44100), to = size_t((seam + 0.035) * 44100);
                const double level = ToneLevel(sound, from, to, first);
                EXPECT_GT(level, 5000);
                for (const double hz : {last, past})
                    EXPECT_LT(ToneLevel(sound, from, to, hz), level / 5) << hz << " Hz after the pass's end at " << seam << " s";
            }
        }
        EXPECT_GE(checked, 1);
        if (c.end < c.video.seconds - 0.1) {
            EXPECT_LT(Rms(sound, size_t((c.end + 0.03) * 44100), sound.size()), 30.0) << "sound past the window written once";
        }
    }
}

// A video whose header gives no length (Matroska written live) is measured by its pictures: a
// repeated window runs to its end on time, and a long window ends with it.
TEST(VideoDubTiming, AVideoWithoutALengthIsDubbedToItsEnd) {
    const fs::path video = cachedFixture("live-4s.mkv", [](const fs::path& tmp) {
        runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=black:s=160x120:r=30:d=4", "-c:v",
                    "libx264", "-bf", "0", "-live", "1", "-f", "matroska", tmp.string()});
    });
    ASSERT_FALSE(probe(video).format.duration.has_value()) << "the fixture must have no length";
    const fs::path song = steppedSong(10);
    for (const bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "repeated" : "once");
        TempDir dir;
        const fs::path out = dir / "dub.mp4";
        Job job;
        ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
        ASSERT_EQ(videoDubSetDubPath(job.handle, song.c_str(), loop ? 1000000 : 0, loop ? 1500000 : INT64_MAX / 2, loop), 0);
        ASSERT_EQ(videoDubStart(job.handle, out.c_str()), 0);
        const auto sound = ffmpegSoundMono16(out);
        EXPECT_NEAR(double(sound.size()) / 44100, 4.0, 0.05);
        const double at = loop ? 2.5 : 3.0, source = loop ? 2.0 : 3.0;
        EXPECT_NEAR(WhereSteppedTonePlays(sound, at, source), at, 0.005);
    }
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

// ---- videos other tools write --------------------------------------------------------------------

/// A video file as other tools write it: pictures that flash white in the first 0.1 s of every
/// second (a picture falls on each whole second), two seconds long, made by the ffmpeg command
/// line from `source` (the lavfi graph before the flash is drawn) with `encode` (codec and
/// container options), then turned `rotation` degrees for display by a copying pass.
struct OtherVideo {
    const char* name;
    const char* file;     ///< the fixture's name in the cache
    std::string source;   ///< lavfi graph of the pictures, before the flash
    std::vector<std::string> encode;
    const char* encoder;  ///< the encoder ffmpeg must have, or null
    int rotation = 0;
    bool withSound = false;  ///< the file carries a sound track of its own (440 Hz)
};

constexpr const char* kFlash = "geq=lum='if(lt(mod(T,1),0.1),235,16)':cb=128:cr=128";

fs::path otherVideo(const OtherVideo& v) {
    return cachedFixture(v.file, [&v](const fs::path& tmp) {
        const fs::path plain = v.rotation ? fs::path(tmp.string() + ".plain" + tmp.extension().string()) : tmp;
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      v.source + "," + kFlash};
        if (v.withSound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=440:d=2", "-c:a", "aac"});
        args.insert(args.end(), v.encode.begin(), v.encode.end());
        args.push_back(plain.string());
        runChecked(args);
        if (v.rotation) {
            runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", plain.string(), "-map", "0", "-c", "copy",
                        "-metadata:s:v:0", "rotate=" + std::to_string((360 - v.rotation) % 360), "-f", "mp4",
                        tmp.string()});
            fs::remove(plain);
        }
    });
}

/// 1 kHz beeps in the first 0.1 s of every second, 3 s of AAC in an M4A: dubbed from 0, each beep
/// belongs on a flash.
fs::path beepSong() {
    return cachedFixture("beeps-3s.m4a", [](const fs::path& tmp) {
        runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc=if(lt(mod(t\\,1)\\,0.1)\\,0.5*sin(2*PI*1000*t)\\,0):s=44100:d=3", "-c:a", "aac", "-f",
                    "ipod", tmp.string()});
    });
}

const std::string kJitter30 =
    "color=black:s=160x120:r=30:d=2,format=yuv420p,settb=1/90000,"
    "setpts='(N+if(eq(mod(N\\,30)\\,0)\\,0\\,0.45*random(0)))/30/TB'";
const std::vector<std::string> kJitterEncode{"-fps_mode", "passthrough", "-enc_time_base", "1:90000", "-c:v", "libx264",
                                             "-bf", "2", "-video_track_timescale", "90000", "-f", "mp4"};

// Videos other tools write are dubbed when MP4 carries their pictures as they are, and refused
// before anything is written when it does not. A dubbed file holds every picture (decoded by
// ffmpeg), its codec under its own tag, and the sound over the pictures' whole time with every
// beep on its flash within 5 ms, whether the song is copied as it is or a window of it is cut
// and repeated. Variable-rate pictures used to lose the sound altogether, AV1 and DNxHD were
// written as H.264 nothing decodes, VP9 and ProRes failed one packet at a time with a code of no
// meaning, and Matroska failed on its decoding times.
TEST(VideoDubOtherTools, WhatMp4CarriesIsDubbedAndTheRestIsRefused) {
    const std::string cfr = "color=black:s=160x120:r=30:d=2,format=yuv420p";
    struct Case {
        OtherVideo video;
        const char* codec;  ///< ffprobe's codec name in the output; null: refused
        const char* tag;
    };
    const Case cases[] = {
        {{"constant 30 fps", "other-cfr.mp4", cfr, {"-c:v", "libx264", "-bf", "2", "-f", "mp4"}, "libx264"},
         "h264", "avc1"},
        {{"jittered 30 fps", "other-vfr-jitter.mp4", kJitter30, kJitterEncode, "libx264"}, "h264", "avc1"},
        {{"24 fps then 60 fps", "other-24-then-60.mp4",
          "color=black:s=160x120:r=24:d=1,format=yuv420p[a];color=black:s=160x120:r=60:d=1,format=yuv420p[b];"
          "[a][b]concat=n=2:v=1:a=0,settb=1/120",
          {"-fps_mode", "passthrough", "-enc_time_base", "1:120", "-c:v", "libx264", "-bf", "2", "-f", "mp4"},
          "libx264"},
         "h264", "avc1"},
        {{"phone-like: jittered, turned, an edit list and its own sound", "other-phone.mp4", kJitter30, kJitterEncode,
          "libx264", 90, true},
         "h264", "avc1"},
        {{"H.264 in Matroska", "other-h264.mkv", cfr, {"-c:v", "libx264", "-bf", "2", "-f", "matroska"}, "libx264"},
         "h264", "avc1"},
        {{"MPEG-4 part 2", "other-mpeg4.mp4", cfr, {"-c:v", "mpeg4", "-bf", "1", "-f", "mp4"}, "mpeg4"}, "mpeg4",
         "mp4v"},
        {{"AV1", "other-av1.mp4", cfr, {"-c:v", "libaom-av1", "-cpu-used", "8", "-f", "mp4"}, "libaom-av1"}, "av1",
         "av01"},
        {{"VP9", "other-vp9.mp4", cfr, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-f", "mp4"},
          "libvpx-vp9"},
         "vp9", "vp09"},
        {{"VP9 in WebM", "other-vp9.webm", cfr,
          {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-f", "webm"}, "libvpx-vp9"},
         "vp9", "vp09"},
        {{"ProRes", "other-prores.mov", "color=black:s=160x120:r=30:d=1,format=yuv422p10le",
          {"-c:v", "prores_ks", "-profile:v", "0", "-f", "mov"}, "prores_ks"},
         nullptr, nullptr},
        {{"DNxHR", "other-dnxhr.mov", "color=black:s=256x144:r=30:d=0.5,format=yuv422p",
          {"-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-f", "mov"}, "dnxhd"},
         nullptr, nullptr},
    };
    const fs::path song = beepSong();
    // Each case runs alone: a fatal failure ends only its own case.
    const auto dub = [&song](const Case& c) {
        if (c.video.encoder && !haveEncoder(c.video.encoder)) {
            ADD_FAILURE() << "ffmpeg has no " << c.video.encoder << " encoder";
            return;
        }
        const fs::path video = otherVideo(c.video);
        TempDir dir;
        if (!c.codec) {
            // Refused when the video is set, in one error line naming the file and its codec.
            mivora_test::LogCapture log;
            Job job;
            EXPECT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0x40003055);
            const ProbeResult in = probe(video);
            ASSERT_NE(in.video(), nullptr);
            size_t lines = 0;
            for (const auto& e : log.events())
                if (e.level == kWkLogError) {
                    ++lines;
                    EXPECT_NE(e.message.find(video.string()), std::string::npos) << e.message;
                    EXPECT_NE(e.message.find(in.video()->codecName), std::string::npos) << e.message;
                }
            EXPECT_EQ(lines, 1u) << log.text();
            ASSERT_EQ(videoDubSetDubPath(job.handle, song.c_str(), 0, 60000000, false), 0);
            EXPECT_EQ(videoDubStart(job.handle, (dir / "dub.mp4").c_str()), -2);
            EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing is written";
            return;
        }
        const SyncReading source = readSync(video);
        // The song as it is from its start, then a window of it (1 s to 2 s) cut and repeated.
        for (const bool window : {false, true}) {
            SCOPED_TRACE(window ? "a window repeated" : "the song as it is");
            const fs::path out = dir / (window ? "window.mp4" : "song.mp4");
            Job job;
            ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
            ASSERT_EQ(videoDubSetDubPath(job.handle, song.c_str(), window ? 1000000 : 0, window ? 1000000 : 60000000,
                                         window),
                      0);
            ASSERT_EQ(videoDubStart(job.handle, out.c_str()), 0);
            const ProbeResult r = probe(out);
            ASSERT_NE(r.video(), nullptr);
            EXPECT_EQ(r.video()->codecName, c.codec);
            EXPECT_EQ(r.video()->codecTag, c.tag);
            EXPECT_EQ(r.video()->rotation, c.video.rotation);
            ASSERT_NE(r.audio(), nullptr) << "no sound";
            EXPECT_EQ(r.audio()->codecName, "aac");
            if (!window) {  // the pictures are the same in both
                const ProcessResult decoded = runProcess(
                    {"ffmpeg", "-nostdin", "-v", "error", "-i", out.string(), "-map", "0:v", "-f", "null", "-"});
                EXPECT_TRUE(decoded.ok() && decoded.err.empty()) << decoded.err;
            }
            const SyncReading played = readSync(out);
            // Every picture decodes, shown when the source shows it (variable rates kept).
            ASSERT_EQ(played.pictures.size(), source.pictures.size());
            ASSERT_FALSE(played.pictures.empty());
            for (size_t i = 0; i < played.pictures.size(); ++i) {
                ASSERT_NEAR(played.pictures[i].time, source.pictures[i].time, 0.001) << "picture " << i;
            }
            if (c.video.withSound) {
                EXPECT_LT(ToneLevel(played.sound, 0, played.sound.size(), 440.0), 100.0) << "the video's own sound";
            }
            // The sound runs to the end of the last picture.
            const double videoEnd = r.video()->startTime.value_or(0) + r.video()->duration.value_or(0);
            EXPECT_GE(played.soundStart + played.soundSeconds, videoEnd - 0.002);
            EXPECT_GE(played.soundStart + played.soundSeconds, played.pictures.back().time);
            ASSERT_EQ(played.flashes.size(), 2u);
            for (const double lead : beepLeads(played)) EXPECT_NEAR(lead, 0.0, 0.005) << "beep against flash";
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.video.name);
        try {
            dub(c);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// Transport streams as cameras and recorders write them, as the video (their clock starting at
// 1.4 s or 11.4 s, wrapping 1.3 s in, HEVC, AC-3 sound, two recordings end to end) and as the
// song (AAC in ADTS frames, copied as it is): every picture is copied, shown from 0 as the file
// shows it, with every beep on its flash within 5 ms (of where the song's own beep lies). The pictures used to start at 1.48 s (11.4 s)
// over sound from 0, the wrap lost the pictures before it, two recordings failed with 161 errors
// and a transport stream's song with 0x40003070 and no file.
TEST(VideoDubOtherTools, TransportStreamsAreDubbedOnTheirOwnClock) {
    SyncRecipe recipe;
    recipe.seconds = 2;
    struct Case {
        const char* name;
        fs::path video, song;
        int recordings;
    };
    const fs::path mp4 = makeSyncSource(recipe);
    const fs::path tsSong = makeSyncTransportStream(recipe, TransportStream::kCopy);
    std::vector<Case> cases = {
        {"clock from 1.4 s", tsSong, mp4, 1},
        {"clock from 11.4 s", makeSyncTransportStream(recipe, TransportStream::kOffset10), mp4, 1},
        {"AC-3 sound", makeSyncTransportStream(recipe, TransportStream::kAc3), mp4, 1},
        {"clock wrapping 1.3 s in", makeSyncTransportStream(recipe, TransportStream::kWraps), mp4, 1},
        {"two recordings end to end", makeSyncTransportStream(recipe, TransportStream::kTwoRecordings), mp4, 2},
        {"a transport stream's sound as the song", mp4, tsSong, 1},
    };
    if (haveEncoder("libx265")) cases.push_back({"HEVC", makeSyncTransportStream(recipe, TransportStream::kHevc), mp4, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path out = dir / "dub.mp4";
        Job job;
        ASSERT_EQ(videoDubSetVideoPath(job.handle, c.video.c_str()), 0);
        ASSERT_EQ(videoDubSetDubPath(job.handle, c.song.c_str(), 0, 60000000, true), 0);
        ASSERT_EQ(videoDubStart(job.handle, out.c_str()), 0);
        const SyncReading played = readSync(out);
        ASSERT_EQ(played.pictures.size(), size_t(recipe.seconds * recipe.fps * c.recordings));
        EXPECT_NEAR(played.pictures.front().time, 0.0, 0.05);
        EXPECT_NEAR(played.pictures.back().time, recipe.seconds * c.recordings - 1.0 / recipe.fps, 0.05);
        EXPECT_NEAR(played.soundStart, 0.0, 0.05);
        EXPECT_NEAR(played.soundStart + played.soundSeconds, recipe.seconds * c.recordings, 0.1);
        ASSERT_EQ(played.flashes.size(), size_t(recipe.seconds * c.recordings));
        // The song plays from its own start: a transport stream's sound begins with the AAC
        // encoder's priming frame, which no edit list hides there (its beeps come that much later).
        static std::map<fs::path, double> songLeads;
        if (!songLeads.count(c.song)) {
            const SyncReading song = readSync(c.song);
            ASSERT_FALSE(song.beeps.empty());
            songLeads[c.song] = song.beeps.front();  // from the song's first sample
        }
        const double songLead = songLeads[c.song];
        const std::vector<double> leads = beepLeads(played);
        std::printf("%s: %zu pictures from %.3f s, sound %.3f - %.3f s, beeps %+.1f to %+.1f ms off the song's own\n",
                    c.name, played.pictures.size(), played.pictures.front().time, played.soundStart,
                    played.soundStart + played.soundSeconds,
                    (*std::min_element(leads.begin(), leads.end()) - songLead) * 1e3,
                    (*std::max_element(leads.begin(), leads.end()) - songLead) * 1e3);
        for (const double lead : leads) EXPECT_NEAR(lead, songLead, 0.005) << "beep against flash";
    }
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
        EXPECT_EQ(videoDubStart(job.handle, (dir / "d.mp4").c_str()), 0) << "started again, it opens its files again";
    }
    {
        Job job;  // a refused dub file stays refused for every start
        ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
        ASSERT_EQ(videoDubSetDubPath(job.handle, music.c_str(), 0, 1000000, true), 0);
        ASSERT_EQ(videoDubSetDubPath(job.handle, noAudio.c_str(), 0, 1000000, true), 0x40003090);
        EXPECT_EQ(videoDubStart(job.handle, (dir / "e.mp4").c_str()), -2);
        EXPECT_EQ(videoDubStart(job.handle, (dir / "e.mp4").c_str()), -2);
        EXPECT_FALSE(fs::exists(dir / "e.mp4"));
    }
    EXPECT_EQ(videoDubSetVideoPath(0, video.c_str()), -1);
    EXPECT_EQ(videoDubSetDubPath(0, music.c_str(), 0, 1, true), -1);
    EXPECT_EQ(videoDubStart(0, "x.mp4"), -1);
    videoDubDestroy(0);
}

// AV1 and VP9 go into MP4 only: a MOV or 3GP output is refused with the codec's name before
// anything is written, and the same job then writes an MP4.
TEST(VideoDubErrors, PicturesTheOutputsContainerDoesNotCarryAreRefusedBeforeWriting) {
    if (!haveEncoder("libvpx-vp9")) GTEST_SKIP() << "ffmpeg has no VP9 encoder";
    const fs::path video = otherVideo({"VP9", "other-vp9.mp4", "color=black:s=160x120:r=30:d=2,format=yuv420p",
                                       {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-f", "mp4"},
                                       "libvpx-vp9"});
    const fs::path song = beepSong();
    TempDir dir;
    Job job;
    ASSERT_EQ(videoDubSetVideoPath(job.handle, video.c_str()), 0);
    ASSERT_EQ(videoDubSetDubPath(job.handle, song.c_str(), 0, 60000000, false), 0);
    for (const char* name : {"dub.mov", "dub.3gp"}) {
        SCOPED_TRACE(name);
        mivora_test::LogCapture log;
        EXPECT_EQ(videoDubStart(job.handle, (dir / name).c_str()), 0x40003055);
        EXPECT_EQ(log.count(kWkLogError, "vp9"), 1u) << log.text();
        EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing is written";
    }
    ASSERT_EQ(videoDubStart(job.handle, (dir / "dub.mp4").c_str()), 0);
    const ProbeResult r = probe(dir / "dub.mp4");
    ASSERT_NE(r.video(), nullptr);
    EXPECT_EQ(r.video()->codecTag, "vp09");
    EXPECT_NE(r.audio(), nullptr);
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
