// The face detector on a 320 x 180 thumbnail (a 1280 x 720 frame sampled at step 4) with face
// location's parameters {2, 24, 2, 128, 12, 2, 2}, and a generic LBP face cascade of a common
// vision library on the same thumbnail as the reference, in one run.
//
// Cascades (synthetic: the trained model is not shipped):
//   realistic    - 3 weak classifiers in stage 0, then 10, 20, ... up to 60; random samples and
//                  scores with most positions rejected within three stages
//   reject_all   - every position fails stage 0 (lower bound: pyramid, planes and codes only)
//   pass_all     - every position passes all 18 stages (upper bound)
// Prints milliseconds per thumbnail and the ratio ours / reference for the realistic cascade.

#include <benchmark/benchmark.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "face/FaceDetector.h"
#include "support/BenchReporter.h"
#include "support/BenchSummary.h"
#include "support/FaceModelWriter.h"

#ifdef MIVORA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace {

using namespace mivora::test::face;
using Detector = CZelko_FL51PT_FD16_FaceDetectionClass;

constexpr int kW = 320, kH = 180;

// A frame with structure at several scales (soft shapes, edges, texture), sampled at step 4.
const std::vector<unsigned char>& Thumbnail() {
    static const std::vector<unsigned char> img = [] {
        std::vector<unsigned char> full(1280 * 720), thumb(kW * kH);
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> noise(-12, 12);
        for (int y = 0; y < 720; ++y) {
            for (int x = 0; x < 1280; ++x) {
                double v = 110 + 50 * std::sin(x * 0.011) * std::cos(y * 0.017) + 30 * std::sin((x + y) * 0.05);
                const double dx = x - 640, dy = y - 330;
                if (dx * dx / (150.0 * 150.0) + dy * dy / (200.0 * 200.0) < 1) v += 45;  // a bright oval
                if ((x / 90 + y / 90) % 2 == 0 && y > 560) v -= 40;                     // tiles
                v += noise(rng);
                full[static_cast<size_t>(y) * 1280 + x] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
            }
        }
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) thumb[static_cast<size_t>(y) * kW + x] = full[static_cast<size_t>(4 * y) * 1280 + 4 * x];
        return thumb;
    }();
    return img;
}

std::vector<CascadeStage> RealisticCascade() {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> sample(0, 767), score(-10, 6);
    std::vector<CascadeStage> stages(18);
    for (int s = 0; s < 18; ++s) {
        const int n = s == 0 ? 3 : std::min(60, 10 * s);
        stages[s].threshold = 0;
        for (int i = 0; i < n; ++i) {
            CascadeWeak w;
            for (auto& k : w.sample) k = static_cast<uint16_t>(sample(rng));
            for (auto& v : w.score) v = static_cast<int8_t>(score(rng));
            stages[s].weak.push_back(w);
        }
    }
    return stages;
}

std::vector<CascadeStage> UniformCascade(int8_t score, int threshold) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> sample(0, 767);
    std::vector<CascadeStage> stages(18);
    for (int s = 0; s < 18; ++s) {
        stages[s].threshold = threshold;
        for (int i = 0; i < (s == 0 ? 3 : 10); ++i) {
            CascadeWeak w;
            for (auto& k : w.sample) k = static_cast<uint16_t>(sample(rng));
            w.score.fill(score);
            stages[s].weak.push_back(w);
        }
    }
    return stages;
}

void RunDetector(benchmark::State& state, const std::vector<CascadeStage>& stages) {
    const std::vector<uint8_t> block = WriteCascadeBlock(stages);
    Detector d;
    if (!d.FD16_FaceDetectModel_Init(block.data(), kW, kH, static_cast<int64_t>(block.size()))) {
        state.SkipWithError("set-up failed");
        return;
    }
    const Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS p{2, 24, 2, 128, 12, 2, 2};
    d.FD16_SetFaceDetectParam(&p);
    std::vector<Zelko_FL51PT_FD16_face_detection_data_struct> out(Detector::kMaxRects);
    int found = 0;
    for (auto _ : state) {
        found = d.FD16_DetectFacePosition(Thumbnail().data(), out.data());
        benchmark::DoNotOptimize(found);
    }
    state.counters["faces"] = found;
}

void BM_Detector_Realistic(benchmark::State& state) { RunDetector(state, RealisticCascade()); }
void BM_Detector_RejectAll(benchmark::State& state) { RunDetector(state, UniformCascade(-1, 1)); }
void BM_Detector_PassAll(benchmark::State& state) { RunDetector(state, UniformCascade(1, INT_MIN / 64)); }
BENCHMARK(BM_Detector_Realistic)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Detector_RejectAll)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Detector_PassAll)->Unit(benchmark::kMillisecond)->MinTime(1.0);

#ifdef MIVORA_HAVE_OPENCV
void BM_Reference_LbpCascade(benchmark::State& state) {
    cv::setNumThreads(1);  // one thread, as the detector runs
    cv::CascadeClassifier cascade;
    if (!cascade.load(MIVORA_LBP_CASCADE)) {
        state.SkipWithError("reference cascade not found");
        return;
    }
    cv::Mat img(kH, kW, CV_8UC1, const_cast<unsigned char*>(Thumbnail().data()));
    std::vector<cv::Rect> faces;
    for (auto _ : state) {
        cascade.detectMultiScale(img, faces, 1.26, 3, 0, cv::Size(25, 25));
        benchmark::DoNotOptimize(faces.data());
    }
    state.counters["faces"] = static_cast<double>(faces.size());
}
BENCHMARK(BM_Reference_LbpCascade)->Unit(benchmark::kMillisecond)->MinTime(1.0);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // CPU time of the calling thread: both sides run on one thread.
    mivora::test::TimeKeepingReporter reporter(mivora::test::TimeKeepingReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.time("BM_Detector_Realistic");
    const double low = reporter.time("BM_Detector_RejectAll");
    const double high = reporter.time("BM_Detector_PassAll");
    const double ref = reporter.time("BM_Reference_LbpCascade");
    std::printf("\n(synthetic cascades, not the trained model: times of the detector's work, not of what it finds)");
    std::printf("\nface detector on %dx%d: realistic %.3f ms (bounds %.3f .. %.3f ms)", kW, kH, ours, low, high);
    if (ref > 0) {
        std::printf(", reference LBP cascade %.3f ms, ratio %.2f (goal <= 1)\n", ref, ours / ref);
        mivora::test::BenchLine("face_detect", ours, ref, "ms", ours / ref, "<=", 1.0).print();
    } else {
        std::printf("; reference cascade not available in this build\n");
    }
    benchmark::Shutdown();
    return 0;
}
