// Stitching 10 recorded segments of 2 s (H.264 640x360 30 fps + AAC 44.1 kHz) into one file:
// videoStitch against `ffmpeg -f concat -safe 0 -i list -c copy` on the same files, in one run.
// Prints both times and the ratio (ours / ffmpeg's). The ffmpeg figure includes starting the
// process, as a caller of the command line pays it too.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "muxer/VideoStitcher.h"
#include "support/BenchReporter.h"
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

void BM_FfmpegConcatCopy(benchmark::State& state) {
    Inputs& in = inputs();
    const std::string out = (in.dir / "ffmpeg.mp4").string();
    const std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                                           in.concatList.string(), "-c", "copy", "-movflags", "+faststart", out};
    for (auto _ : state) {
        if (!runProcess(argv).ok()) state.SkipWithError("ffmpeg failed");
    }
    state.counters["MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
}
BENCHMARK(BM_FfmpegConcatCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// What starting ffmpeg costs with no work to do, so the printout can show the ratio without it.
void BM_FfmpegStartOnly(benchmark::State& state) {
    const std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "nullsrc=s=16x16",
                                           "-frames:v", "1", "-f", "null", "-"};
    for (auto _ : state) {
        if (!runProcess(argv).ok()) state.SkipWithError("ffmpeg failed");
    }
}
BENCHMARK(BM_FfmpegStartOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    inputs();  // fixtures made before timing
    TimeKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.time("BM_VideoStitch"), theirs = reporter.time("BM_FfmpegConcatCopy"),
                 start = reporter.time("BM_FfmpegStartOnly");
    if (ours > 0 && theirs > 0) {
        std::printf("\nstitch %d x 2 s: videoStitch %.2f ms, ffmpeg concat copy %.2f ms, ratio %.2f (below 1: faster)\n",
                    kSegments, ours, theirs, ours / theirs);
        if (start > 0 && theirs > start) {
            std::printf("without ffmpeg's own start (%.2f ms): ffmpeg %.2f ms, ratio %.2f\n", start, theirs - start,
                        ours / (theirs - start));
        }
    }
    benchmark::Shutdown();
    return 0;
}
