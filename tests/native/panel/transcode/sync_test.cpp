// Pictures against sound through the transcode job: every part of the output keeps its beeps on
// its flashes, joins leave no hole in the sound and no picture held past its time, and each
// part's pictures are the ones of its range. Measured on ffmpeg's decoding of the output, from
// sources ffmpeg made.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TranscodeTestUtil.h"
#include "support/AvSync.h"
#include "support/FfmpegDecode.h"
#include "support/TempDir.h"

using namespace transcode_test;
using mivora::test::AudioCodec;
using mivora::test::Container;
using mivora::test::SyncReading;
using mivora::test::SyncRecipe;
using mivora::test::TempDir;

namespace {
namespace sync_tests {

struct Part {
    SyncRecipe source;
    double start = 0, end = 0;  ///< seconds of the source
    double fade = 0;            ///< into the next part
};

struct JobGuard {
    int64_t handle;
    ~JobGuard() { transcodeRelease(handle); }
};

/// Runs a job over the parts at `fps` into a 160x120 file and reads it back; empty path on failure.
std::filesystem::path RunJob(const std::vector<Part>& parts, int fps, const TempDir& dir, bool audio = true) {
    const auto out = dir / "out.mp4";
    const std::string cache = (dir / "cache").string();
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    transcodeSetParam(job.handle, 8, fps);
    transcodeSetParam(job.handle, 6, fps);
    for (const Part& p : parts) {
        const auto src = mivora::test::makeSyncSource(p.source);
        EXPECT_EQ(transcodeAddInput(job.handle, src.c_str(), std::llround(p.start * 1e6), std::llround(p.end * 1e6),
                                    std::llround(p.fade * 1e6), 0, 0, 0, 0, 0),
                  0);
    }
    const int set = transcodeSetOutput(job.handle, 1, audio ? 1 : 0, 160, 120, out.c_str(), cache.c_str());
    EXPECT_EQ(set, 0);
    if (set != 0) return {};
    EXPECT_EQ(transcodeStart(job.handle), 0);
    EXPECT_TRUE(ev.waitEnd());
    EXPECT_EQ(ev.count('e'), 0);
    EXPECT_EQ(ev.count('c'), 1);
    return out;
}

/// What each part of a job should show, checked on the decoded output: beeps on flashes, the
/// pictures of its range at their times (none missing, none held past its time at a join), and
/// sound over the whole length.
void CheckParts(const std::vector<Part>& parts, int fps, const SyncReading& r) {
    const double tolerance = 0.005;
    double base = 0;
    double total = 0;
    for (const Part& p : parts) total += p.end - p.start - p.fade;
    size_t flashesSeen = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE("part " + std::to_string(i));
        const Part& p = parts[i];
        const double fadeIn = i > 0 ? parts[i - 1].fade : 0;
        // Where the part shows alone, away from its cross-fades.
        const double from = base + fadeIn, to = base + (p.end - p.start) - p.fade;
        const int srcFps = p.source.fps;
        const int step = srcFps > fps ? srcFps / fps : 1;  // the output's frame grid keeps every step-th
        int pictures = 0;
        for (const auto& pic : r.pictures) {
            if (pic.time < from - 1e-6 || pic.time >= to - 1e-6) continue;
            ++pictures;
            // The source's picture of that moment. The job's first picture opens the file at 0
            // (the first one at or after the start, a fraction of a frame early).
            const bool opening = &pic == &r.pictures.front();
            const long frame = opening ? long(std::ceil(p.start * srcFps - 1e-3))
                                       : long(std::floor((pic.time - base + p.start) * srcFps + 1e-3));
            if (!opening) {
                EXPECT_NEAR(pic.time, base + double(frame) / srcFps - p.start, 0.001) << "a picture off its time";
            }
            EXPECT_EQ(pic.code, frame % mivora::test::kSyncCodeModulus) << "at " << pic.time << " s";
        }
        // The pictures of [from, to): the source's frames there (on the output's grid).
        const double firstFrame = std::ceil((from - base + p.start) * srcFps - 1e-3);
        const double lastFrame = std::ceil((to - base + p.start) * srcFps - 1e-3);
        // Exact, unless the output's grid or a blend decides the picture at an edge.
        const bool exact = step == 1 && fadeIn == 0 && p.fade == 0;
        EXPECT_NEAR(pictures, (lastFrame - firstFrame) / step, exact ? 0 : 1) << "pictures in " << from << "-" << to;
        // Beeps on flashes: every flash of the part's own stretch has its beep.
        const auto leads = mivora::test::beepLeads(r);
        int flashes = 0;
        for (size_t f = 0; f < r.flashes.size(); ++f) {
            if (r.flashes[f] < from - 1e-6 || r.flashes[f] >= to - 1e-6) continue;
            ++flashes;
            if (p.source.audio != AudioCodec::None) {
                EXPECT_LE(std::fabs(leads[f] - p.source.soundDelay), tolerance)
                    << "flash at " << r.flashes[f] << " s, beep " << leads[f] * 1000 << " ms from it";
            }
        }
        // The whole seconds of the stretch, and a flash already on where it opens.
        const double opens = p.start + fadeIn;
        const double into = opens - std::floor(opens);
        const int expectedFlashes = int(std::floor(p.end - p.fade - 1e-6) - std::ceil(opens - 1e-6)) + 1 +
                                    (into > 1e-6 && into < 0.1 - 1e-6 ? 1 : 0);
        EXPECT_EQ(flashes, expectedFlashes);
        flashesSeen += size_t(flashes);
        if (p.source.audio == AudioCodec::None) {
            // Silence of its length, with no beep of a neighbour spilling in.
            for (const double b : r.beeps) EXPECT_FALSE(b > from + 0.01 && b < to - 0.01) << "a beep at " << b;
        }
        base += (p.end - p.start) - p.fade;
    }
    // No picture held past its own duration (the longer of the two parts' frame times at a join).
    int slowest = fps;
    for (const Part& p : parts) slowest = std::min(slowest, p.source.fps);
    // (The first picture, moved to 0, may show a fraction of a frame longer.)
    for (size_t k = 2; k < r.pictures.size(); ++k)
        EXPECT_LE(r.pictures[k].time - r.pictures[k - 1].time, 1.0 / slowest + 0.001)
            << "picture at " << r.pictures[k - 1].time << " s held until " << r.pictures[k].time << " s";
    ASSERT_FALSE(r.pictures.empty());
    EXPECT_LT(r.pictures.back().time, total - 1e-6) << "a picture past the range";
    EXPECT_NEAR(r.pictures.back().time, total - 1.0 / fps, 1.0 / slowest + 0.001) << "the video's length";
    // The sound covers the whole length (the last buffer is filled up with silence).
    EXPECT_GE(r.soundSeconds, total - 0.001);
    EXPECT_LE(r.soundSeconds, total + 2048.0 / 44100);
    EXPECT_EQ(mivora::test::beepLeads(r).size(), r.flashes.size());
    EXPECT_GE(flashesSeen, 1u);
}

struct CropCase {
    const char* name;
    SyncRecipe source;
    double start, end;
    int fps;  ///< the job's frame rate
};

SyncRecipe Source(int fps, AudioCodec audio = AudioCodec::AAC, int rate = 44100, int channels = 1) {
    SyncRecipe r;
    r.fps = fps;
    r.audio = audio;
    r.sampleRate = rate;
    r.channels = channels;
    r.container = audio == AudioCodec::PCM ? Container::MOV : Container::MP4;
    return r;
}

void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

class TranscodeSyncCrop : public ::testing::TestWithParam<CropCase> {};

TEST_P(TranscodeSyncCrop, BeepsStayOnTheirFlashes) {
    const CropCase& c = GetParam();
    TempDir dir;
    const std::vector<Part> parts = {{c.source, c.start, c.end, 0}};
    const auto out = RunJob(parts, c.fps, dir);
    ASSERT_FALSE(out.empty());
    CheckParts(parts, c.fps, mivora::test::readSync(out));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, TranscodeSyncCrop,
    ::testing::Values(CropCase{"FromZero", Source(30), 0, 3, 30},
                      CropCase{"FromHalfASecond", Source(30), 0.5, 3.5, 30},
                      CropCase{"FromTwentyMilliseconds", Source(30), 0.02, 3.02, 30},
                      CropCase{"FromOnePointSeven", Source(30), 1.7, 3.9, 30},
                      CropCase{"SixtyFps", Source(60), 0.5, 3.5, 60},
                      CropCase{"SixtyFpsOnAThirtyGrid", Source(60), 0.5, 3.5, 30},
                      CropCase{"Aac48kStereo", Source(30, AudioCodec::AAC, 48000, 2), 0.5, 3.5, 30},
                      CropCase{"Aac22kMono", Source(30, AudioCodec::AAC, 22050, 1), 0.5, 3.5, 30},
                      CropCase{"Mp3", Source(30, AudioCodec::MP3, 44100, 2), 0.5, 3.5, 30},
                      CropCase{"Pcm48kStereo", Source(30, AudioCodec::PCM, 48000, 2), 0.5, 3.5, 30},
                      CropCase{"Pcm44kMonoFromTwentyMilliseconds", Source(30, AudioCodec::PCM, 44100, 1), 0.02, 3.02, 30},
                      CropCase{"Aac48kFiveOne", Source(30, AudioCodec::AAC, 48000, 6), 0.5, 3.5, 30},
                      CropCase{"Aac22kStereoFromOnePointSeven", Source(30, AudioCodec::AAC, 22050, 2), 1.7, 3.9, 30},
                      CropCase{"SixtyFpsFromOnePointSeven", Source(60), 1.7, 3.9, 60},
                      CropCase{"Mp3FromTwentyMilliseconds", Source(60, AudioCodec::MP3, 44100, 2), 0.02, 3.02, 60}),
    [](const ::testing::TestParamInfo<CropCase>& i) { return std::string(i.param.name); });

struct JoinCase {
    const char* name;
    std::vector<Part> parts;
    int fps;
};

SyncRecipe Sized(int fps, int width, int height, int rotation = 0) {
    SyncRecipe r = Source(fps);
    r.width = width;
    r.height = height;
    r.rotation = rotation;
    return r;
}

SyncRecipe SoundLate(int fps, double delay) {
    SyncRecipe r = Source(fps, AudioCodec::PCM, 48000, 2);
    r.soundDelay = delay;
    return r;
}

SyncRecipe Mute(int fps) {
    SyncRecipe r = Source(fps, AudioCodec::None);
    return r;
}

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class TranscodeSyncJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(TranscodeSyncJoin, EachPartKeepsItsSoundWithItsPictures) {
    const JoinCase& c = GetParam();
    TempDir dir;
    const auto out = RunJob(c.parts, c.fps, dir);
    ASSERT_FALSE(out.empty());
    CheckParts(c.parts, c.fps, mivora::test::readSync(out));
}

INSTANTIATE_TEST_SUITE_P(
    Joins, TranscodeSyncJoin,
    ::testing::Values(
        JoinCase{"SizesRatesAndATurn",
                 {{Source(30), 1, 4, 0}, {Sized(24, 320, 180), 1, 3, 0}, {Sized(30, 160, 120, 90), 0.5, 2.5, 0}},
                 30},
        JoinCase{"FadeIntoSixtyFps", {{Source(30), 0.5, 3.5, 1.0}, {Source(60), 1, 4, 0}}, 60},
        JoinCase{"TwoHalfSecondFades", {{Source(30), 1, 4, 0.5}, {Source(30), 0.5, 2.5, 0.5}, {Source(30), 1, 3, 0}}, 30},
        JoinCase{"MuteInputBetween", {{Source(30), 1, 3, 0}, {Mute(30), 0.5, 2.5, 0}, {Source(30), 1, 3, 0}}, 30},
        JoinCase{"MuteInputFirstWithAFade", {{Mute(30), 0.5, 2.5, 0.5}, {Source(30), 1, 3, 0}}, 30},
        JoinCase{"MuteInputLast", {{Source(30), 1, 3, 0}, {Sized(24, 320, 180), 0.5, 2.5, 0}, {Mute(30), 0.5, 2.5, 0}}, 30},
        JoinCase{"MuteInputBetweenFades", {{Source(30), 1, 3, 0.5}, {Mute(30), 0.5, 2.5, 0.5}, {Source(30), 1, 3, 0}}, 30},
        JoinCase{"MixedSoundFormats",
                 {{Source(30, AudioCodec::AAC, 48000, 2), 1, 3, 0},
                  {Source(30, AudioCodec::AAC, 22050, 1), 0.5, 2.5, 0.5},
                  {Source(30, AudioCodec::PCM, 48000, 6), 1, 3, 0},
                  {Source(30, AudioCodec::MP3, 44100, 2), 0.3, 2.3, 0}},
                 30},
        JoinCase{"SoundStartingLate", {{SoundLate(30, 0.3), 0, 3, 0}, {Source(30), 1, 3, 0}, {SoundLate(30, 0.3), 0.5, 2.5, 0}}, 30},
        JoinCase{"ThreeSixtyFpsParts", {{Source(60), 0.5, 2.5, 0}, {Source(60), 1, 3, 0}, {Source(60), 0.25, 2.0, 0}}, 60}),
    [](const ::testing::TestParamInfo<JoinCase>& i) { return std::string(i.param.name); });

TEST(TranscodeSyncTone, RunsStraightOnAcrossAJoin) {
    SyncRecipe steps = Source(30);
    steps.steps = true;
    steps.seconds = 10;
    TempDir dir;
    const auto out = RunJob({{steps, 1, 4, 0}, {steps, 6, 9, 0}}, 30, dir);
    ASSERT_FALSE(out.empty());
    const SyncReading r = mivora::test::readSync(out);
    // 1-4 s plays 500, 600, 700 Hz; 6-9 s plays 1000, 1100, 1200 Hz; each second on its own.
    const double expected[] = {500, 600, 700, 1000, 1100, 1200};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE("second " + std::to_string(k));
        EXPECT_NEAR(mivora::test::toneHz(r, k + 0.004, k + 0.996), expected[k], 3);
        // The change sits at the second: the last and first 5 ms on either side are the right tones.
        if (k > 0) {
            EXPECT_NEAR(mivora::test::toneHz(r, k - 0.006, k - 0.001), expected[k - 1], expected[k - 1] * 0.25);
            EXPECT_NEAR(mivora::test::toneHz(r, k + 0.001, k + 0.006), expected[k], expected[k] * 0.25);
        }
    }
    EXPECT_EQ(mivora::test::longestQuiet(r, 2.9, 3.1), 0) << "a hole in the sound at the join";
    EXPECT_GE(r.soundSeconds, 6.0);
}

// A cancel while the input without sound plays: one complete, after the file is closed, and what
// was written decodes.
TEST(TranscodeJoinCancel, DuringAnInputWithoutSound) {
    TempDir dir;
    const auto out = dir / "out.mp4";
    const std::string cache = (dir / "cache").string();
    JobEvents ev;
    JobGuard job{CreateJob(ev)};
    const auto sound = mivora::test::makeSyncSource(Source(30));
    SyncRecipe muteRecipe = Mute(30);
    const auto mute = mivora::test::makeSyncSource(muteRecipe);
    ASSERT_EQ(transcodeAddInput(job.handle, sound.c_str(), 0, 2000000, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(transcodeAddInput(job.handle, mute.c_str(), 0, 4000000, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(transcodeAddInput(job.handle, sound.c_str(), 0, 2000000, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(transcodeSetOutput(job.handle, 1, 1, 160, 120, out.c_str(), cache.c_str()), 0);
    ASSERT_EQ(transcodeStart(job.handle), 0);
    ASSERT_TRUE(ev.log.waitUntil(
        [](const std::vector<JobEvents::Event>& events) {
            for (const auto& e : events)
                if ((e.kind == 'i' && e.value == 1) || e.kind == 'e' || e.kind == 'c') return true;
            return false;
        },
        std::chrono::seconds(120)));
    transcodeCancel(job.handle);
    ASSERT_TRUE(ev.waitEnd());
    EXPECT_EQ(ev.count('e'), 0);
    EXPECT_EQ(ev.count('c'), 1);
    EXPECT_EQ(mivora::test::ffmpegDecodeErrors(out), "");
}

}  // namespace sync_tests
}  // namespace
