// Loading a 4000 x 3000 JPEG whole through the public MivoraImage::load, coded four ways by cjpeg
// (baseline Huffman, progressive Huffman, arithmetic, arithmetic progressive; quality 90, 4:2:0)
// from a textured picture (ffmpeg's gradients with noise: every block costs bits, as a photo's
// do). The reference, in the same run, is djpeg decoding the same file to /dev/null (a process of
// its own, so a few milliseconds of start-up are in its figure; it holds a few rows where the
// load ends in the whole picture's 48 MB). Goal: every coding loads within 1.3 times djpeg's time
// (each file is decoded once, into the image's own pixels).
#include <benchmark/benchmark.h>
#include <mivora/MivoraImage.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/BenchReporter.h"
#include "support/BenchSummary.h"
#include "support/MediaFixtures.h"
#include "support/Process.h"

using namespace mivora::test;
namespace fs = std::filesystem;

namespace {

fs::path texturedPpm() {
    return cachedFixture("jpeg-bench-textured-4000x3000.ppm", [](const fs::path& tmp) {
        runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "gradients=s=4000x3000:seed=7:n=6", "-vf",
                    "noise=alls=24:allf=u", "-frames:v", "1", "-c:v", "ppm", "-f", "image2", tmp.string()});
    });
}

fs::path codedJpeg(const std::string& name, const std::vector<std::string>& options) {
    return cachedFixture("jpeg-bench-" + name + "-4000x3000.jpg", [&](const fs::path& tmp) {
        std::vector<std::string> argv{"cjpeg", "-quality", "90"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-outfile", tmp.string(), texturedPpm().string()});
        runChecked(argv);
    });
}

const std::vector<std::pair<std::string, std::vector<std::string>>> kCodings = {
    {"baseline", {}},
    {"progressive", {"-progressive"}},
    {"arithmetic", {"-arithmetic"}},
    {"arithmetic-progressive", {"-arithmetic", "-progressive"}},
};

void BM_Load(benchmark::State& state) {
    const auto& [name, options] = kCodings[size_t(state.range(0))];
    const std::string path = codedJpeg(name, options).string();
    state.SetLabel(name);
    for (auto _ : state) {
        const auto image = MivoraImage::load(path);
        if (!image || image->pixelWidth() != 4000 || image->pixelHeight() != 3000) state.SkipWithError("not loaded");
        benchmark::DoNotOptimize(image.get());
    }
}
BENCHMARK(BM_Load)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Djpeg(benchmark::State& state) {
    const auto& [name, options] = kCodings[size_t(state.range(0))];
    const std::string path = codedJpeg(name, options).string();
    state.SetLabel(name);
    for (auto _ : state) runChecked({"djpeg", "-outfile", "/dev/null", path});
}
BENCHMARK(BM_Djpeg)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (const auto& [name, options] : kCodings) codedJpeg(name, options);  // files made before timing
    TimeKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (size_t i = 0; i < kCodings.size(); ++i) {
        const double kit = reporter.time("BM_Load/" + std::to_string(i)), ref = reporter.time("BM_Djpeg/" + std::to_string(i));
        if (kit <= 0 || ref <= 0) continue;
        BenchLine{"jpeg_load_" + kCodings[i].first, kit, ref, "ms", kit / ref, "<=", 1.3}.print();
    }
    benchmark::Shutdown();
    return 0;
}
