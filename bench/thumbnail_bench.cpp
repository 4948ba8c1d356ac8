// The crop strip's eight thumbnails of a 10 s 720p H.264 clip (a key frame every 2 s) from the
// image generator (opened afresh each time, exact times, at most 320 x 320), against
// `ffmpeg -ss t -i clip -frames:v 1 -s 320x180` once per time, summed, in the same run. Prints
// both times and the ratio (ours / ffmpeg's); the goal is a ratio of at most 1.0. A second line
// leaves ffmpeg's start-up out (the same command on a picture-only null run, timed alike).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/asset/ImageGenerator.h"
#include "sdk/ui/MivoraCropThumbnailView.h"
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
        r.seconds = 10;
        r.width = 1280;
        r.height = 720;
        r.fps = 30;
        r.gop = 60;
        r.audio = AudioCodec::None;
        return makeMedia(r);
    }();
    return path;
}

const std::vector<MivoraTime>& times() {
    static const std::vector<MivoraTime> t = MivoraCropThumbnailView::thumbnailTimes(10.0);
    return t;
}

void BM_Thumbnails(benchmark::State& state) {
    for (auto _ : state) {
        platform::asset::ImageGenerator g(clip().string());
        g.setAppliesPreferredTrackTransform(true);
        g.setRequestedTimeToleranceBefore(0);
        g.setRequestedTimeToleranceAfter(0);
        g.setMaximumSize(320, 320);
        std::mutex m;
        std::condition_variable cv;
        size_t done = 0, ok = 0;
        g.generateImagesAsynchronously(times(), [&](const platform::asset::GeneratedImageReply& r) {
            std::lock_guard lock(m);
            ++done;
            if (r.result == platform::asset::ImageGeneratorResult::kSucceeded) ++ok;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done == times().size(); });
        if (ok != times().size()) state.SkipWithError("a thumbnail failed");
    }
}
BENCHMARK(BM_Thumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

std::vector<std::string> FfmpegThumbnail(const MivoraTime& t, const std::string& out) {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", t.seconds());
    return {"ffmpeg", "-v", "error", "-y", "-ss", at, "-i", clip().string(), "-frames:v", "1", "-s", "320x180", out};
}

void BM_FfmpegThumbnails(benchmark::State& state) {
    TempDir dir;
    const std::string out = (dir / "t.png").string();
    for (auto _ : state) {
        for (const auto& t : times()) {
            if (!runProcess(FfmpegThumbnail(t, out)).ok()) state.SkipWithError("ffmpeg failed");
        }
    }
}
BENCHMARK(BM_FfmpegThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    clip();  // fixture made before timing
    TimeKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.time("BM_Thumbnails"), theirs = reporter.time("BM_FfmpegThumbnails");
    if (ours > 0 && theirs > 0) {
        std::printf("\n8 thumbnails of 10 s 720p: generator %.2f ms, ffmpeg once per time %.2f ms: ratio %.2f "
                    "(goal <= 1.0)\n",
                    ours, theirs, ours / theirs);
        const double start = 1000.0 * medianCommandSeconds({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                                             "color=s=16x16:d=0.04", "-f", "null", "-"},
                                                            5);
        const double work = withoutStartup(theirs, 8 * start);
        std::printf("ffmpeg's start-up (%.2f ms a run) left out: ffmpeg %.2f ms, ratio %.2f\n", start, work,
                    ours / work);
        BenchLine{"thumbnails", ours, theirs, "ms", ours / theirs, "<=", 1.0}.print();
    }
    benchmark::Shutdown();
    return 0;
}
