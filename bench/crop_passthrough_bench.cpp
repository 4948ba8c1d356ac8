// The crop task's passthrough road (20-30 s of a 60 s 720p clip) against
// `ffmpeg -ss 20 -t 10 -i clip.mp4 -c copy -movflags +faststart` on the same file, in one run.
// Prints both times and two ratios (ours / ffmpeg's): the headline without ffmpeg's own start-up
// (the same command stopping after one picture, timed in the same run), and the raw one, which
// counts the start-up. The goal is a ratio of at most 1.2.
// The start-up is most of ffmpeg's time (process start, probing the input) and varies with the
// machine's load by more than the copy costs, so ffmpeg's work is the median difference of
// pairs of runs, the one-picture run and the whole one taken in turn.
#include <mivora/MivoraCrop.h>
#include <mivora/MivoraPathManager.h>

#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/dispatch/Dispatch.h"
#include "support/BenchReporter.h"
#include "support/BenchSummary.h"
#include "support/MediaFixtures.h"
#include "support/Process.h"
#include "support/TempDir.h"

using namespace mivora::test;

namespace {

const std::filesystem::path& clip() {
    static const std::filesystem::path path = [] {
        MediaRecipe r;
        r.seconds = 60;
        r.width = 1280;
        r.height = 720;
        r.gop = 30;
        return makeMedia(r);
    }();
    return path;
}

struct Done : MivoraCropDelegate {
    bool ended = false;
    bool ok = false;
    void cropTaskOnComplete() override { ended = ok = true; }
    void cropOnError(int32_t) override { ended = true; }
    void cropTaskOnCancel() override { ended = true; }
};

void BM_CropPassthrough(benchmark::State& state) {
    TempDir dir;
    MivoraPathManager::setDocumentsDirectory((dir / "Documents").string());
    for (auto _ : state) {
        auto done = std::make_shared<Done>();
        auto crop = MivoraCrop::create();
        crop->setDelegate(done);
        crop->setInputPath(clip().string());
        crop->setOutputPath((dir / "ours.mp4").string());
        crop->setStartTime(20);
        crop->setEndTime(30);
        if (crop->startCrop() != 0) state.SkipWithError("start failed");
        platform::dispatch::runUntil([&] { return done->ended; }, std::chrono::minutes(2));
        if (!done->ok) state.SkipWithError("export failed");
    }
}
BENCHMARK(BM_CropPassthrough)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The reference command; with `onePicture` it stops after the first picture (its start-up).
std::vector<std::string> FfmpegCopy(const std::string& out, bool onePicture) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-ss", "20", "-t", "10", "-i", clip().string(),
                                     "-c", "copy", "-movflags", "+faststart"};
    if (onePicture) argv.insert(argv.end(), {"-frames:v", "1"});
    argv.push_back(out);
    return argv;
}

void BM_FfmpegCopy(benchmark::State& state) {
    TempDir dir;
    const std::vector<std::string> argv = FfmpegCopy((dir / "ffmpeg.mp4").string(), false);
    for (auto _ : state) {
        if (!runProcess(argv).ok()) state.SkipWithError("ffmpeg failed");
    }
}
BENCHMARK(BM_FfmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    clip();  // fixture made before timing
    TimeKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.time("BM_CropPassthrough"), theirs = reporter.time("BM_FfmpegCopy");
    TempDir dir;
    constexpr int kPairs = 15;
    const auto paired = pairedStartupFreeSeconds(FfmpegCopy((dir / "whole.mp4").string(), false),
                                                 FfmpegCopy((dir / "one.mp4").string(), true), kPairs);
    if (ours > 0 && theirs > 0 && paired.work > 0) {
        const double work = 1000.0 * paired.work, start = 1000.0 * paired.startup;
        std::printf("\npassthrough 20-30 s of 60 s 720p: crop %.2f ms, ffmpeg copy without its start-up %.2f ms: "
                    "ratio %.2f (goal <= 1.2)\n",
                    ours, work, ours / work);
        std::printf("ffmpeg's work: median of %d differences, the whole command (median %.2f ms) less the same "
                    "command stopping after one picture (its start-up, median %.2f ms), run in turn\n",
                    kPairs, 1000.0 * paired.whole, start);
        std::printf("raw, ffmpeg's start-up counted: ffmpeg %.2f ms, ratio %.2f\n", theirs, ours / theirs);
        BenchLine{"crop_passthrough", ours, work, "ms", ours / work, "<=", 1.2}.print();
    }
    benchmark::Shutdown();
    return 0;
}
