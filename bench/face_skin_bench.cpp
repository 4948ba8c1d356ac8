// The face engine's skin stages on one synthetic face at 1280 x 720 and 1920 x 1080, median of
// 100 single-threaded runs each:
//   ai_image_skin_beauty_filter (whiten 50, buffering 60, blur 30, ruddy 10)
//   CFaceBuffingFilterCls::DoFaceBilateralFilter (level 1, threshold 25, strength 1)
//   CFaceReddenCls::DoFaceSkinRedden_MultiFaces, CUnsharpMaskCls::usm_sharpen (mode 0, amount 0.6)
// and, in the same run, OpenCV's bilateral filter (d 9, sigma colour 30, sigma space 7) on the
// same luma plane. Prints skin filter ms / bilateral ms (goal <= 1 at both sizes).
// Also the whole beauty driver, CBeautifyVideo::RealFaceBeauty with every switch on (mask 63), on
// one and on three synthetic faces, median ms and its ratio to the bilateral filter (goal: one
// face at 720p under 33 ms).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "face/beauty/BeautifyVideo.h"
#include "face/beauty/FaceBuffingFilter.h"
#include "face/beauty/FaceRedden.h"
#include "face/beauty/UnsharpMask.h"
#include "face/beauty/image/ai_bmp_codec.h"
#include "face/beauty/image/ai_image_beauty.h"
#include "support/BenchSummary.h"
#include "support/SyntheticFace.h"

#ifdef MIVORA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times the skin stages one by one and the whole beauty driver on synthetic frames, and sets them
// against OpenCV's bilateral filter where that is built in. Scenes are drawn once per size and
// face count and then cached; stages that work in place get a copy. Each repetition is a single
// pass, and the reporter keeps the library's median under a key made of function name and
// arguments. After the run main builds the same keys to fill its two tables.
struct Scene {
    int w, h;
    std::vector<unsigned char> frame;
    Zelko_FL51PT_FACE_RESULT face{};
};

// The benchmark function is entered again for each repetition, so the cache avoids drawing the
// scene again each time. References into a std::map stay valid when other widths are added, so
// callers can hold the result. A width of 1280 gives a height of 720, and 1920 gives 1080.
const Scene& SceneFor(int w) {
    static std::map<int, Scene> scenes;
    auto it = scenes.find(w);
    if (it != scenes.end()) return it->second;
    Scene s;
    s.w = w;
    s.h = w * 9 / 16;
    s.frame.resize(static_cast<size_t>(s.w) * s.h * 3 / 2);
    mivora::test::face::FillBackground(s.frame.data(), s.w, s.h);
    mivora::test::face::SyntheticFaceOptions o;
    o.centreX = s.w / 2.0f, o.centreY = s.h / 2.0f, o.faceWidth = s.w / 4.0f;
    mivora::test::face::DrawSyntheticFace(s.frame.data(), s.w, s.h, o, s.face);
    return scenes.emplace(w, std::move(s)).first->second;
}

void BM_SkinFilter(benchmark::State& state) {
    const Scene& s = SceneFor(static_cast<int>(state.range(0)));
    ai_matrix* img = ai_create_image(s.w, s.h, 5);
    const ai_skin_beauty_params p{50, 60, 30, 10};
    for (auto _ : state) {
        state.PauseTiming();
        // The filter writes its result back into img, so the planes are refilled before each pass
        // with the timer stopped. Luma is copied row by row because the image's stride may differ
        // from the frame's width.
        for (int y = 0; y < s.h; ++y) std::memcpy(img->data + y * img->stride0, s.frame.data() + y * s.w, s.w);
        std::memset(img->plane1, 110, static_cast<size_t>(img->stride1) * (s.h / 2));
        std::memset(img->plane2, 155, static_cast<size_t>(img->stride2) * (s.h / 2));
        state.ResumeTiming();
        ai_image_skin_beauty_filter(img, img, &p);
    }
    ai_release_matrix(&img);
}

void BM_Buffing(benchmark::State& state) {
    const Scene& s = SceneFor(static_cast<int>(state.range(0)));
    std::vector<unsigned char> frame = s.frame;
    CFaceBuffingFilterCls buffing;
    buffing.Initialize(1, 1);
    for (auto _ : state) {
        state.PauseTiming();
        // Restores the undisturbed scene, so no pass filters the output of the one before. The
        // sizes match, so the vector keeps its storage.
        frame = s.frame;
        state.ResumeTiming();
        buffing.DoFaceBilateralFilter(frame.data(), s.w, s.h, &s.face, 1, 1.0f);
    }
}

void BM_Redden(benchmark::State& state) {
    const Scene& s = SceneFor(static_cast<int>(state.range(0)));
    std::vector<unsigned char> frame = s.frame;
    CFaceReddenCls redden;
    redden.init(1);
    redden.setParams(60, static_cast<int>(0xFFDAD0FB));
    // The loop does not restore the frame. It still starts from the original pixels because
    // Configure sets one iteration per repetition and the copy above is made on each entry; with
    // more iterations, later passes would work on already reddened pixels.
    for (auto _ : state)
        redden.DoFaceSkinRedden_MultiFaces(frame.data(), frame.data() + s.w * s.h, &s.face, 1, s.w, s.h);
}

void BM_Unsharp(benchmark::State& state) {
    const Scene& s = SceneFor(static_cast<int>(state.range(0)));
    std::vector<unsigned char> dst(s.frame.begin(), s.frame.begin() + s.w * s.h);
    CUnsharpMaskCls usm(0);
    for (auto _ : state) usm.usm_sharpen(s.frame.data(), dst.data(), s.w, s.h, 0.6f);
}

// One or three faces side by side on the background.
struct MultiScene {
    int w, h;
    std::vector<unsigned char> frame;
    std::vector<Zelko_FL51PT_FACE_RESULT> faces;
};

// Keyed by width and face count, since both change the picture. As with the single-face cache,
// returned references outlive later insertions.
const MultiScene& MultiSceneFor(int w, int n) {
    static std::map<std::pair<int, int>, MultiScene> scenes;
    auto it = scenes.find({w, n});
    if (it != scenes.end()) return it->second;
    MultiScene s;
    s.w = w;
    s.h = w * 9 / 16;
    s.frame.resize(static_cast<size_t>(s.w) * s.h * 3 / 2);
    s.faces.resize(n);
    mivora::test::face::FillBackground(s.frame.data(), s.w, s.h);
    for (int i = 0; i < n; ++i) {
        mivora::test::face::SyntheticFaceOptions o;
        // Spreads the centres evenly: three faces at width 1280 sit at x = 320, 640 and 960. Each
        // is then about 213 px wide instead of 320, less than the spacing of 320, so neighbours
        // stay apart.
        o.centreX = s.w * (i + 1) / (n + 1.0f), o.centreY = s.h / 2.0f, o.faceWidth = n == 1 ? s.w / 4.0f : s.w / 6.0f;
        o.seed = 1 + i;
        mivora::test::face::DrawSyntheticFace(s.frame.data(), s.w, s.h, o, s.faces[i]);
    }
    return scenes.emplace(std::pair{w, n}, std::move(s)).first->second;
}

void BM_RealFaceBeauty(benchmark::State& state) {
    const MultiScene& s = MultiSceneFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<unsigned char> frame = s.frame;
    std::vector<Zelko_FL51PT_FACE_RESULT> faces = s.faces;
    CBeautifyVideo beauty;
    // Setup and parameters come before the loop, so only RealFaceBeauty itself is timed.
    beauty.Initialize(s.w, s.h, 1);
    FaceBeautifyParam p{};
    p.slimFaceLevel = 1.0f, p.bufferingLevel = 60, p.blurLevel = 30, p.ruddyLevel = 10, p.whitenLevel = 50;
    p.enlargeEyesLevel = 1.0f, p.jawLevel = 0.5f, p.reddenLevel = 60, p.reddenColor = static_cast<int>(0xFFDAD0FB);
    // 63 has the six lowest bits set.
    beauty.SetParam(63, &p);
    for (auto _ : state) {
        state.PauseTiming();
        frame = s.frame;
        // The face results are restored along with the pixels, so each pass gets the same
        // landmarks as well as the same image.
        faces = s.faces;
        state.ResumeTiming();
        beauty.RealFaceBeauty(frame.data(), frame.data() + s.w * s.h, s.w, s.h, faces.data(),
                              static_cast<int>(faces.size()));
    }
}

#ifdef MIVORA_HAVE_OPENCV
void BM_OpenCvBilateral(benchmark::State& state) {
    const Scene& s = SceneFor(static_cast<int>(state.range(0)));
    // Holds OpenCV to one thread, to match the single-threaded stages it is compared with.
    cv::setNumThreads(1);
    // Wraps the cached luma plane without copying it. The cast is needed because cv::Mat takes a
    // non-const pointer; the filter only reads this input and writes to out.
    cv::Mat luma(s.h, s.w, CV_8UC1, const_cast<unsigned char*>(s.frame.data()));
    cv::Mat out;
    for (auto _ : state) cv::bilateralFilter(luma, out, 9, 30, 7);
}
#endif

void Configure(benchmark::internal::Benchmark* b) {
    // One iteration in each of 100 repetitions makes the library's median a median of single
    // passes, not of averages over many.
    b->Arg(1280)->Arg(1920)->Iterations(1)->Repetitions(100)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_SkinFilter)->Apply(Configure);
BENCHMARK(BM_Buffing)->Apply(Configure);
BENCHMARK(BM_Redden)->Apply(Configure);
BENCHMARK(BM_Unsharp)->Apply(Configure);
// The arguments are width and face count, which become the 1280/3 part of the key.
BENCHMARK(BM_RealFaceBeauty)
    ->Args({1280, 1})
    ->Args({1280, 3})
    ->Args({1920, 1})
    ->Args({1920, 3})
    ->Iterations(1)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
#ifdef MIVORA_HAVE_OPENCV
BENCHMARK(BM_OpenCvBilateral)->Apply(Configure);
#endif

// Keeps the median of each benchmark (real time, milliseconds).
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Picks only the median out of the aggregates. The key leaves out the iteration and repeat
    // suffixes of the full name, giving for example BM_SkinFilter/1280. The values are in
    // milliseconds because each benchmark is registered with that unit.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MedianReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\n%-10s %10s %10s %10s %10s %12s %8s\n", "median ms", "skin", "buffing", "redden", "unsharp",
                "bilateral", "ratio");
    for (const char* size : {"1280", "1920"}) {
        auto get = [&](const char* name) {
            auto it = rep.medians.find(std::string(name) + "/" + size);
            // A benchmark that was filtered out or not built reads as 0, and the ratios below then
            // print as 0.00.
            return it == rep.medians.end() ? 0.0 : it->second;
        };
        const double skin = get("BM_SkinFilter"), bil = get("BM_OpenCvBilateral");
        // strcmp gives 0 for a match, so 1280 selects the second label, 720p.
        std::printf("%-10s %10.3f %10.3f %10.3f %10.3f %12.3f %8.2f\n", std::strcmp(size, "1280") ? "1080p" : "720p", skin,
                    get("BM_Buffing"), get("BM_Redden"), get("BM_Unsharp"), bil, bil > 0 ? skin / bil : 0.0);
        if (bil > 0) mivora::test::BenchLine(std::string("face_skin_") + size, skin, bil, "ms", skin / bil, "<=", 1.0).print();
    }
    std::printf("ratio = skin filter / bilateral (goal <= 1)\n");
    std::printf("\n%-10s %12s %8s %12s %8s\n", "median ms", "beauty 1", "ratio", "beauty 3", "ratio");
    for (const char* size : {"1280", "1920"}) {
        // Takes the full key here, because the driver's keys end in the face count.
        auto get = [&](const std::string& key) {
            auto it = rep.medians.find(key);
            return it == rep.medians.end() ? 0.0 : it->second;
        };
        const double bil = get(std::string("BM_OpenCvBilateral/") + size);
        const double one = get(std::string("BM_RealFaceBeauty/") + size + "/1");
        const double three = get(std::string("BM_RealFaceBeauty/") + size + "/3");
        std::printf("%-10s %12.3f %8.2f %12.3f %8.2f\n", std::strcmp(size, "1280") ? "1080p" : "720p", one,
                    bil > 0 ? one / bil : 0.0, three, bil > 0 ? three / bil : 0.0);
    }
    // The goal is only printed; the exit code does not depend on it.
    std::printf("ratio = RealFaceBeauty / bilateral; goal: one face at 720p under 33 ms\n");
    benchmark::Shutdown();
    return 0;
}
