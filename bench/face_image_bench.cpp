// The face engine's hand-written image conversions at 1280 x 720 against the nearest libyuv
// function, in one run:
//   YUY2_to_NV21_Loop                     vs YUY2ToNV12
//   gray_image_resizer_bilinear, fast_bilinear_resizer (mode 0), GrayImageRotateAndResize at 0
//   and 30 degrees (longer side 320)      vs ScalePlane bilinear to the same size
//   BGR24 -> YUV 4:2:0 (ai_ planar, the two semi-planar converters) vs RGB24ToI420
// Prints milliseconds and the ratios (goal <= 1.5 each).

#include <benchmark/benchmark.h>

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <cstdio>
#include <random>
#include <vector>

#include "face/beauty/image/ResizeImage.h"
#include "face/beauty/image/RotateBaseImage.h"
#include "face/beauty/image/SimpleBmpImage.h"
#include "face/beauty/image/YuvFormatTrans.h"
#include "face/beauty/image/ai_bmp_codec.h"
#include "face/beauty/image/ai_image_color_space.h"
#include "support/BenchReporter.h"
#include "support/BenchSummary.h"

namespace {

// Runs each hand-written converter or scaler and its libyuv counterpart as separate benchmarks,
// then prints one ratio per pair. All of them read the same buffer of random bytes, taken as YUY2,
// gray or BGR24 as the call needs, and write to other buffers. A reporter keeps the measured times
// during the run, and main looks them up by benchmark name through a table of pairs. Some libyuv
// results serve several rows, and the names in the table must match the registered functions.
constexpr int kW = 1280, kH = 720;
using Buf = std::vector<unsigned char>;

// Holds 1280 * 720 * 3 = 2764800 bytes, enough for BGR24, the largest input; YUY2 uses the first
// 1843200 and gray the first 921600. The fixed seed repeats the same bytes in each run.
const Buf& Noise(size_t n) {
    static Buf b = [] {
        Buf v(static_cast<size_t>(kW) * kH * 3);
        std::mt19937 rng(1);
        for (auto& x : v) x = static_cast<unsigned char>(rng());
        return v;
    }();
    (void)n;
    return b;
}

void BM_Yuy2ToNv21(benchmark::State& s) {
    Buf dst(static_cast<size_t>(kW) * kH * 3 / 2);
    for (auto _ : s) YUV_FORMAT_TRANS::YUY2_to_NV21_Loop(Noise(0).data(), dst.data(), kW, kH);
}
void BM_Yuy2ToNv12_libyuv(benchmark::State& s) {
    Buf dst(static_cast<size_t>(kW) * kH * 3 / 2);
    // YUY2 packs 2 bytes per pixel, hence the 2560-byte source stride. The interleaved chroma goes
    // right after the Y plane and keeps a stride of 1280.
    for (auto _ : s) libyuv::YUY2ToNV12(Noise(0).data(), kW * 2, dst.data(), kW, dst.data() + kW * kH, kW, kW, kH);
}

// 320 x 180: the size the rotation gives at angle 0 with the longer side 320.
constexpr int kSW = 320, kSH = 180;
void BM_GrayResizer(benchmark::State& s) {
    Buf dst(kSW * kSH);
    for (auto _ : s) gray_image_resizer_bilinear(dst.data(), kSW, kSH, kSW, Noise(0).data(), kW, kH, kW);
}
void BM_FastResizer(benchmark::State& s) {
    Buf dst(kSW * kSH);
    for (auto _ : s) fast_bilinear_resizer(dst.data(), kSW, kSH, kSW, 1, Noise(0).data(), kW, kH, kW, 0);
}
void RotateAt(benchmark::State& s, float angle) {
    CRotateBaseImageCls rot;
    int w = 0, h = 0;
    for (auto _ : s) {
        // Each pass starts from a null pointer and gives the buffer back before it ends, so that
        // handling is part of the measured time.
        unsigned char* out = nullptr;
        rot.GrayImageRotateAndResize(Noise(0).data(), kW, kH, angle, w, h, out, 320);
        rot.ReleaseImageBuff(&out);
    }
    // Shows the output size next to the time, since it changes with the angle.
    s.counters["w"] = w;
    s.counters["h"] = h;
}
void BM_Rotate0(benchmark::State& s) { RotateAt(s, 0.0f); }
// The angle is in radians: 30 * pi / 180 = 0.5235988.
void BM_Rotate30(benchmark::State& s) { RotateAt(s, 0.5235988f); }
void BM_ScalePlane_libyuv(benchmark::State& s) {
    Buf dst(kSW * kSH);
    for (auto _ : s) libyuv::ScalePlane(Noise(0).data(), kW, kW, kH, dst.data(), kSW, kSW, kSH, libyuv::kFilterBilinear);
}
// The 30-degree output is larger (its bounding box); libyuv scaled to that size for a like count.
void BM_ScalePlane30_libyuv(benchmark::State& s) {
    CRotateBaseImageCls rot;
    int w = 0, h = 0;
    unsigned char* out = nullptr;
    // One untimed rotation supplies w and h; its image is released at once because only the size
    // is needed below.
    rot.GrayImageRotateAndResize(Noise(0).data(), kW, kH, 0.5235988f, w, h, out, 320);
    rot.ReleaseImageBuff(&out);
    Buf dst(static_cast<size_t>(w) * h);
    for (auto _ : s) libyuv::ScalePlane(Noise(0).data(), kW, kW, kH, dst.data(), w, w, h, libyuv::kFilterBilinear);
}

void BM_Bgr24ToYuv420p_ai(benchmark::State& s) {
    // Each chroma plane is 640 x 360 = 230400 bytes, a quarter of Y.
    Buf y(static_cast<size_t>(kW) * kH), u(y.size() / 4), v(y.size() / 4);
    unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {kW, kW / 2, kW / 2};
    // The cast only satisfies the parameter type. The buffer is shared, so a converter that wrote
    // to its source would change the input of later benchmarks.
    for (auto _ : s) ai_image_bgr24_to_yuv420p_convert(planes, strides, const_cast<unsigned char*>(Noise(0).data()), kW, kH, kW * 3);
}
void BM_Bgr24ToYuv420sp_bmp(benchmark::State& s) {
    Buf dst(static_cast<size_t>(kW) * kH * 3 / 2);
    for (auto _ : s) simple_bmp::BGR24_to_YUV420SP(Noise(0).data(), kW, kH, dst.data(), 0);
}
void BM_Bgr24ToYuv420sp_codec(benchmark::State& s) {
    Buf dst(static_cast<size_t>(kW) * kH * 3 / 2);
    for (auto _ : s) zelko_codec::FUNCTION_BGR24_to_YUV420SP(Noise(0).data(), kW, kH, dst.data(), 0);
}
void BM_Rgb24ToI420_libyuv(benchmark::State& s) {
    Buf y(static_cast<size_t>(kW) * kH), u(y.size() / 4), v(y.size() / 4);
    // libyuv's RGB24 lies in memory as B, G, R, the byte order of the BGR24 converters it is
    // compared with.
    for (auto _ : s) libyuv::RGB24ToI420(Noise(0).data(), kW * 3, y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, kW, kH);
}

BENCHMARK(BM_Yuy2ToNv21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuy2ToNv12_libyuv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrayResizer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastResizer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalePlane_libyuv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalePlane30_libyuv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bgr24ToYuv420p_ai)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bgr24ToYuv420sp_bmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bgr24ToYuv420sp_codec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb24ToI420_libyuv)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    mivora::test::TimeKeepingReporter rep(mivora::test::TimeKeepingReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&rep);
    struct Row {
        const char* label;
        const char* ours;
        const char* theirs;
    };
    const Row rows[] = {
        {"YUY2_to_NV21_Loop / YUY2ToNV12", "BM_Yuy2ToNv21", "BM_Yuy2ToNv12_libyuv"},
        {"gray_image_resizer_bilinear / ScalePlane", "BM_GrayResizer", "BM_ScalePlane_libyuv"},
        {"fast_bilinear_resizer / ScalePlane", "BM_FastResizer", "BM_ScalePlane_libyuv"},
        {"GrayImageRotateAndResize 0 / ScalePlane", "BM_Rotate0", "BM_ScalePlane_libyuv"},
        {"GrayImageRotateAndResize 30 / ScalePlane", "BM_Rotate30", "BM_ScalePlane30_libyuv"},
        {"ai_ BGR24 -> YUV420P / RGB24ToI420", "BM_Bgr24ToYuv420p_ai", "BM_Rgb24ToI420_libyuv"},
        {"BGR24_to_YUV420SP / RGB24ToI420", "BM_Bgr24ToYuv420sp_bmp", "BM_Rgb24ToI420_libyuv"},
        {"FUNCTION_BGR24_to_YUV420SP / RGB24ToI420", "BM_Bgr24ToYuv420sp_codec", "BM_Rgb24ToI420_libyuv"},
    };
    std::printf("\n%-44s %9s %9s %7s\n", "1280x720 (goal <= 1.5)", "ours ms", "libyuv", "ratio");
    for (const Row& r : rows) {
        const double a = rep.time(r.ours), b = rep.time(r.theirs);
        // A row appears only when both times are above 0, which also keeps the divisor positive.
        if (a > 0 && b > 0) std::printf("%-44s %9.3f %9.3f %7.2f\n", r.label, a, b, a / b);
        // Skipping 3 characters drops the BM_ prefix: BM_Rotate0 is reported as
        // face_image_Rotate0. The 1.5 limit is only handed to the summary line; main returns 0
        // whatever the ratio.
        if (a > 0 && b > 0) mivora::test::BenchLine(std::string("face_image_") + (r.ours + 3), a, b, "ms", a / b, "<=", 1.5).print();
    }
    benchmark::Shutdown();
    return 0;
}
