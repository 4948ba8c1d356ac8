// Pictures against sound through the transcode job: every part of the output keeps its beeps on
// its flashes, joins leave no hole in the sound and no picture held past its time, and each
// part's pictures are the ones of its range. Measured on ffmpeg's decoding of the output, from
// sources ffmpeg made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "TranscodeTestUtil.h"
#include "support/AvSync.h"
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

void Print(const char* what, const SyncReading& r) {
    std::string s;
    for (double f : r.flashes) s += " " + std::to_string(f);
    std::string b;
    for (double f : r.beeps) b += " " + std::to_string(f);
    std::string l;
    for (double f : mivora::test::beepLeads(r)) l += " " + std::to_string(std::lround(f * 1e4) / 10.0);
    std::printf("%s: %zu pictures, last %.4f; sound %.4f s from %.4f\n  flashes%s\n  beeps%s\n  leads ms%s\n", what,
                r.pictures.size(), r.pictures.empty() ? 0 : r.pictures.back().time, r.soundSeconds, r.soundStart,
                s.c_str(), b.c_str(), l.c_str());
}

TEST(TranscodeSyncMeasure, Figures) {
    SyncRecipe s30;
    SyncRecipe s60;
    s60.fps = 60;
    SyncRecipe s24;
    s24.fps = 24;
    s24.width = 320;
    s24.height = 180;
    SyncRecipe rot;
    rot.rotation = 90;
    {
        TempDir dir;
        const auto out = RunJob({{s30, 0.5, 3.5}}, 30, dir);
        Print("crop 30fps 0.5-3.5", mivora::test::readSync(out));
    }
    {
        TempDir dir;
        const auto out = RunJob({{s60, 0.5, 3.5}}, 60, dir);
        Print("crop 60fps 0.5-3.5", mivora::test::readSync(out));
    }
    {
        TempDir dir;
        const auto out = RunJob({{s30, 0, 3}}, 30, dir);
        Print("crop 30fps 0-3", mivora::test::readSync(out));
    }
    {
        TempDir dir;
        const auto out = RunJob({{s30, 1, 4}, {s24, 1, 3}, {rot, 0.5, 2.5}}, 30, dir);
        Print("join 3", mivora::test::readSync(out));
    }
    {
        SyncRecipe steps;
        steps.steps = true;
        steps.seconds = 10;
        TempDir dir;
        const auto out = RunJob({{steps, 1, 4}, {steps, 6, 9}}, 30, dir);
        const auto r = mivora::test::readSync(out);
        Print("steps join", r);
        std::printf("quiet around 3 s: %.4f; hz %.1f %.1f\n", mivora::test::longestQuiet(r, 2.9, 3.1),
                    mivora::test::toneHz(r, 2.9, 2.99), mivora::test::toneHz(r, 3.01, 3.1));
    }
}

}  // namespace sync_tests
}  // namespace
