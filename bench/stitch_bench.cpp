// Stitching 10 recorded segments of 2 s (H.264 640x360 30 fps + AAC 44.1 kHz) into one file:
// videoStitch against `ffmpeg -f concat -safe 0 -i list -c copy` on the same files, in one run.
// Prints both times and two ratios (ours / ffmpeg's): the headline without ffmpeg's own start-up
// (the same command stopping after one picture, timed in the same run), and the raw one, which
// counts the start-up as a caller of the command line pays it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "muxer/VideoStitcher.h"
#include "support/BenchReporter.h"
#include "support/BenchSummary.h"
#include "support/MediaFixtures.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace mivora::test;

constexpr int kSegments = 10;

struct Inputs {
    std::vector<std::string> paths;
    std::vector<const char*> list;
    fs::path concatList;
    TempDir dir{"mivora-stitch-bench"};
};

Inputs& inputs() {
    static Inputs in = [] {
        Inputs i;
        for (int n = 0; n < kSegments; ++n) {
            MediaRecipe s;
            s.seconds = 2.0;
            s.width = 640;
            s.height = 360;
            s.fps = 30;
            s.bFrames = 0;
            s.toneHz = 300 + 40 * n;  // distinct files
            i.paths.push_back(makeMedia(s).string());
        }
        for (const std::string& p : i.paths) i.list.push_back(p.c_str());
        i.concatList = i.dir / "list.txt";
        std::ofstream out(i.concatList);
        for (const std::string& p : i.paths) out << "file '" << p << "'\n";
        return i;
    }();
    return in;
}

void BM_VideoStitch(benchmark::State& state) {
    Inputs& in = inputs();
    const std::string out = (in.dir / "ours.mp4").string();
    for (auto _ : state) {
        const int rv = videoStitch(in.list.data(), kSegments, out.c_str());
        if (rv != 0) state.SkipWithError("videoStitch failed");
    }
    state.counters["MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
}
BENCHMARK(BM_VideoStitch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The reference command; with `onePicture` it stops after the first picture (its start-up).
std::vector<std::string> FfmpegConcat(const std::string& out, bool onePicture) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                                     inputs().concatList.string(), "-c", "copy", "-movflags", "+faststart"};
    if (onePicture) argv.insert(argv.end(), {"-frames:v", "1"});
    argv.push_back(out);
    return argv;
}

void BM_FfmpegConcatCopy(benchmark::State& state) {
    Inputs& in = inputs();
    const std::string out = (in.dir / "ffmpeg.mp4").string();
    const std::vector<std::string> argv = FfmpegConcat(out, false);
    for (auto _ : state) {
        if (!runProcess(argv).ok()) state.SkipWithError("ffmpeg failed");
    }
    state.counters["MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
}
BENCHMARK(BM_FfmpegConcatCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    inputs();  // fixtures made before timing
    TimeKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.time("BM_VideoStitch"), theirs = reporter.time("BM_FfmpegConcatCopy");
    const double start = 1000.0 * medianCommandSeconds(FfmpegConcat((inputs().dir / "one.mp4").string(), true), 5);
    if (ours > 0 && theirs > 0) {
        const double work = withoutStartup(theirs, start);
        std::printf("\nstitch %d x 2 s: videoStitch %.2f ms, ffmpeg concat copy without its start-up %.2f ms: "
                    "ratio %.2f (below 1: faster)\n",
                    kSegments, ours, work, ours / work);
        std::printf("raw, ffmpeg's start-up (%.2f ms, the same command stopping after one picture) counted: "
                    "ffmpeg %.2f ms, ratio %.2f\n",
                    start, theirs, ours / theirs);
        BenchLine{"stitch", ours, work, "ms", ours / work}.print();
    }
    benchmark::Shutdown();
    return 0;
}
