// Loading a 4000 x 3000 JPEG whole through the public MivoraImage::load, coded four ways by cjpeg
// (baseline Huffman, progressive Huffman, arithmetic, arithmetic progressive; quality 90, 4:2:0)
// from a textured picture (ffmpeg's gradients with noise: every block costs bits, as a photo's
// do). The reference, in the same run, is djpeg decoding the same file to /dev/null (a process of
// its own, so a few milliseconds of start-up are in its figure; it holds a few rows where the
// load ends in the whole picture's 48 MB). Goal: every coding loads within 1.3 times djpeg's time
// (each file is decoded once, into the image's own pixels).
//
// Beside it, a 640 x 480 JPEG in Display P3 loaded again and again, its conversion kept after the
// first load: once with a small profile (a matrix and a parametric curve, 0.5 KB), once with a
// large one (the same colours with sampled curves and a characterisation target, about 300 KB,
// as profiling tools embed them, over five APP2 segments). Goal: a kept large profile costs no
// more per load than a small one (within 1.2 times, the pictures being the same).
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <mivora/MivoraImage.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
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

// A Display P3 profile: parametric sRGB curves (small), or curves of 4096 samples and a
// characterisation target of `targetBytes` of measurements as text (large).
std::vector<uint8_t> displayP3Profile(bool large) {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* parametric = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curve = parametric;
    if (large) {
        std::vector<cmsUInt16Number> samples(4096);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = cmsUInt16Number(cmsEvalToneCurveFloat(parametric, cmsFloat32Number(double(i) / 4095)) * 65535 + 0.5);
        curve = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(samples.size()), samples.data());
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    if (large) {
        std::string target = "CTI3\nNUMBER_OF_FIELDS 7\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B XYZ_X XYZ_Y XYZ_Z\n"
                             "END_DATA_FORMAT\nBEGIN_DATA\n";
        for (int i = 0; target.size() < 280000; ++i) {
            char line[128];
            std::snprintf(line, sizeof line, "%d %.4f %.4f %.4f %.6f %.6f %.6f\n", i + 1, (i * 37 % 101) / 1.01,
                          (i * 53 % 101) / 1.01, (i * 71 % 101) / 1.01, (i * 13 % 97) / 1.03, (i * 29 % 97) / 1.07,
                          (i * 41 % 97) / 1.11);
            target += line;
        }
        target += "END_DATA\n";
        cmsMLU* text = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(text, "en", "US", target.c_str());
        cmsWriteTag(profile, cmsSigCharTargetTag, text);
        cmsMLUfree(text);
        cmsFreeToneCurve(curve);
    }
    cmsFreeToneCurve(parametric);
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    if (profile) cmsCloseProfile(profile);
    if (bytes.empty()) throw std::runtime_error("displayP3Profile: LittleCMS made no profile");
    return bytes;
}

// The 640 x 480 JPEG with the profile in APP2 "ICC_PROFILE" segments after its SOI.
fs::path profiledJpeg(bool large) {
    return cachedFixture(std::string("jpeg-bench-p3-") + (large ? "large" : "small") + "-profile-640x480.jpg",
                         [&](const fs::path& tmp) {
                             const fs::path plain = tmp.string() + ".plain.jpg";
                             runChecked({"ffmpeg", "-v", "error", "-y", "-i", texturedPpm().string(), "-vf",
                                         "scale=640:480", "-q:v", "3", "-frames:v", "1", plain.string()});
                             std::ifstream in(plain, std::ios::binary);
                             const std::vector<uint8_t> jpeg{std::istreambuf_iterator<char>(in), {}};
                             fs::remove(plain);
                             const std::vector<uint8_t> icc = displayP3Profile(large);
                             constexpr size_t kChunk = 65519;
                             const size_t count = (icc.size() + kChunk - 1) / kChunk;
                             std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
                             for (size_t i = 0; i < count; ++i) {
                                 const size_t n = std::min(kChunk, icc.size() - i * kChunk), length = n + 16;
                                 const uint8_t head[] = {0xFF, 0xE2, uint8_t(length >> 8), uint8_t(length)};
                                 out.insert(out.end(), head, head + 4);
                                 const char tag[] = "ICC_PROFILE";
                                 out.insert(out.end(), tag, tag + 12);
                                 out.push_back(uint8_t(i + 1));
                                 out.push_back(uint8_t(count));
                                 out.insert(out.end(), icc.begin() + std::ptrdiff_t(i * kChunk),
                                            icc.begin() + std::ptrdiff_t(i * kChunk + n));
                             }
                             out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
                             std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                                        std::streamsize(out.size()));
                         });
}

void BM_LoadProfiled(benchmark::State& state) {
    const bool large = state.range(0) != 0;
    const std::string path = profiledJpeg(large).string();
    state.SetLabel(large ? "large profile" : "small profile");
    MivoraImage::load(path);  // its conversion made and kept
    for (auto _ : state) {
        const auto image = MivoraImage::load(path);
        if (!image || image->pixelWidth() != 640) state.SkipWithError("not loaded");
        benchmark::DoNotOptimize(image.get());
    }
}
BENCHMARK(BM_LoadProfiled)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (const auto& [name, options] : kCodings) codedJpeg(name, options);  // files made before timing
    profiledJpeg(false);
    profiledJpeg(true);
    TimeKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (size_t i = 0; i < kCodings.size(); ++i) {
        const double kit = reporter.time("BM_Load/" + std::to_string(i)), ref = reporter.time("BM_Djpeg/" + std::to_string(i));
        if (kit <= 0 || ref <= 0) continue;
        BenchLine{"jpeg_load_" + kCodings[i].first, kit, ref, "ms", kit / ref, "<=", 1.3}.print();
    }
    const double small = reporter.time("BM_LoadProfiled/0"), large = reporter.time("BM_LoadProfiled/1");
    if (small > 0 && large > 0) BenchLine{"jpeg_load_large_profile", large, small, "ms", large / small, "<=", 1.2}.print();
    benchmark::Shutdown();
    return 0;
}
