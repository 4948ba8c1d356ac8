// Listing a photo library folder of 300 files (videos of 1 to 3 s with and without sound, PNG and
// JPEG pictures, a few sound-only files), as the picker does on every appearance: the camera
// roll fetched with the picker's predicate and sort. Cold: the probe cache emptied first; warm:
// the cache kept (files unchanged). The reference, in the same run, is avformat_open_input +
// avformat_find_stream_info + close on each of the 300 files. Goals: cold <= 1.2, warm <= 0.1.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/photos/PhotoLibrary.h"
#include "support/BenchReporter.h"
#include "support/BenchSummary.h"
#include "support/MediaFixtures.h"
#include "support/PhotoLibraryFixture.h"
#include "support/TempDir.h"

using namespace mivora::test;
namespace fs = std::filesystem;
using platform::photos::PhotoLibrary;

namespace {

constexpr int kFiles = 300;

struct Library {
    TempDir dir{"mivora-library-bench"};
    std::vector<std::string> files;
    Library() {
        MediaRecipe sound;
        sound.video = VideoCodec::None;
        sound.container = Container::M4A;
        sound.seconds = 2;
        const std::vector<std::pair<fs::path, std::string>> sources = {
            {libraryVideo(1), ".mp4"},        {libraryVideo(2), ".mp4"},
            {libraryVideo(3, false), ".mp4"}, {makeStillPng({64, 48, 0x336699}), ".png"},
            {makeQuadrantJpeg(64, 48), ".jpg"}, {makeMedia(sound), ".m4a"},
        };
        // Mostly videos, as a camera roll holds: per ten files 6 videos, 2 PNG, 1 JPEG, 1 sound.
        const int pattern[10] = {0, 1, 2, 0, 1, 2, 3, 3, 4, 5};
        for (int i = 0; i < kFiles; ++i) {
            const auto& [src, ext] = sources[size_t(pattern[i % 10])];
            char name[32];
            std::snprintf(name, sizeof name, "%s/f%03d%s", i % 3 == 0 ? "album" : ".", i, ext.c_str());
            const fs::path dst = dir / name;
            placeFile(src, dst, kPickerTimeBase + i);
            files.push_back(fs::weakly_canonical(dst).string());
        }
    }
};

Library& library() {
    static Library l;
    return l;
}

size_t listRoll() {
    auto& lib = PhotoLibrary::shared();
    const auto roll = lib.fetchAssetCollections(platform::photos::kCollectionSmartAlbum, platform::photos::kSubtypeUserLibrary);
    const auto result = lib.fetchAssets(
        *roll.at(0), {"mediaType == 2 && duration >= 0 && duration <= 600 || (mediaType == 1)", {{"creationDate", false}}});
    return size_t(result->count());
}

void BM_LibraryCold(benchmark::State& state) {
    PhotoLibrary::shared().setRoot(library().dir.path().string());
    for (auto _ : state) {
        PhotoLibrary::shared().clearProbeCache();
        if (listRoll() != size_t(kFiles - kFiles / 10)) state.SkipWithError("wrong asset count");
    }
}
BENCHMARK(BM_LibraryCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_LibraryWarm(benchmark::State& state) {
    PhotoLibrary::shared().setRoot(library().dir.path().string());
    PhotoLibrary::shared().clearProbeCache();
    listRoll();
    for (auto _ : state) {
        if (listRoll() != size_t(kFiles - kFiles / 10)) state.SkipWithError("wrong asset count");
    }
}
BENCHMARK(BM_LibraryWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_AvformatProbe(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& f : library().files) {
            AVFormatContext* ctx = nullptr;
            if (avformat_open_input(&ctx, f.c_str(), nullptr, nullptr) < 0) {
                state.SkipWithError("avformat_open_input failed");
                return;
            }
            if (avformat_find_stream_info(ctx, nullptr) < 0) state.SkipWithError("avformat_find_stream_info failed");
            avformat_close_input(&ctx);
        }
    }
}
BENCHMARK(BM_AvformatProbe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    av_log_set_level(AV_LOG_ERROR);
    library();  // files made before timing
    TimeKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double cold = reporter.time("BM_LibraryCold"), warm = reporter.time("BM_LibraryWarm"),
                 ref = reporter.time("BM_AvformatProbe");
    if (cold > 0 && warm > 0 && ref > 0) {
        std::printf("\n%d files: library cold %.2f ms, warm %.3f ms, avformat open + stream info %.2f ms\n", kFiles,
                    cold, warm, ref);
        BenchLine{"library_cold", cold, ref, "ms", cold / ref, "<=", 1.2}.print();
        BenchLine{"library_warm", warm, ref, "ms", warm / ref, "<=", 0.1}.print();
    }
    benchmark::Shutdown();
    return 0;
}
