// The crop task's passthrough road (20-30 s of a 60 s 720p clip) against
// `ffmpeg -ss 20 -t 10 -i clip.mp4 -c copy -movflags +faststart` on the same file, in one run.
// Prints both times and the ratio (ours / ffmpeg's); the ffmpeg figure includes starting the
// process. The goal is a ratio of at most 1.2.
#include <mivora/MivoraCrop.h>
#include <mivora/MivoraPathManager.h>

#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/dispatch/Dispatch.h"
#include "support/BenchReporter.h"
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

void BM_FfmpegCopy(benchmark::State& state) {
    TempDir dir;
    const std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-ss", "20", "-t", "10", "-i",
                                           clip().string(), "-c", "copy", "-movflags", "+faststart",
                                           (dir / "ffmpeg.mp4").string()};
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
    if (ours > 0 && theirs > 0)
        std::printf("\npassthrough 20-30 s of 60 s 720p: crop %.2f ms, ffmpeg copy %.2f ms, ratio %.2f (goal <= 1.2)\n",
                    ours, theirs, ours / theirs);
    benchmark::Shutdown();
    return 0;
}
