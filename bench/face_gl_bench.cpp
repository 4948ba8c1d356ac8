// The face renderer's frame pass at 720p on the software rasteriser against the CPU:
//   DrawFrame720p    CEglRenderEngine::drawFrame of an NV12 frame (default type: into the 2560 x 1440
//                    output target), then glReadPixels of the whole output
//   NV12ToARGB720p   libyuv::NV12ToARGB of the same frame
// Each runs 200 frames; the median frame time in milliseconds is printed with the ratio.
// No goal: the figure is what the frame budget of the pipeline starts from.

#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "face/render/EglRenderEngine.h"
#include "platform/gl/GlContext.h"
#include "support/BenchSummary.h"

namespace {

// Times how long one fixed synthetic NV12 frame takes to become 32-bit pixels in main memory, once
// through the GL engine with read-back and once through libyuv. Both benchmarks read the same
// shared buffer and run their per-frame work through the same timing loop. That loop stores each
// median in a global, which main reads once the benchmark library has finished. A benchmark that
// did not run leaves its global at 0.
constexpr int kW = 1280, kH = 720, kFrames = 200;

// Built on the first call and then reused. The fixed seed gives the same bytes in each run. Y
// takes 1280 * 720 = 921600 bytes and the interleaved chroma follows directly, 1382400 in all.
std::vector<uint8_t>& Frame() {
    static std::vector<uint8_t> f = [] {
        std::vector<uint8_t> v(size_t(kW) * kH * 3 / 2);
        std::mt19937 rng(3);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) v[size_t(y) * kW + x] = uint8_t((x + y) / 8 + (rng() & 7));
        for (size_t i = size_t(kW) * kH; i < v.size(); ++i) v[i] = uint8_t(96 + (rng() & 63));
        return v;
    }();
    return f;
}

double gGpuMedianMs = 0, gCpuMedianMs = 0;

// Takes the samples by value, so sorting leaves the caller's order alone. For an even count it
// picks the upper middle: index 100 of 200.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename Fn>
void TimeFrames(benchmark::State& state, double& median, Fn&& frame) {
    std::vector<double> ms;
    ms.reserve(kFrames);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        frame();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        // Manual timing needs a time for each iteration, in seconds; the stored samples are in
        // milliseconds.
        state.SetIterationTime(d.count());
        ms.push_back(d.count() * 1000.0);
    }
    median = Median(ms);
    state.counters["median_ms"] = median;
}

void BM_DrawFrame720p(benchmark::State& state) {
    auto ctx = platform::gl::GlContext::create();
    if (!ctx || !ctx->makeCurrent()) {
        state.SkipWithError("no GL context");
        return;
    }
    {
        // The inner block destroys the engine while the context is still current; clearCurrent
        // comes after it.
        libZelkoRenderGLES::CEglRenderEngine engine;
        libZelkoRenderGLES::RenderParam p;
        p.y = Frame().data();
        p.uv = Frame().data() + size_t(kW) * kH;
        p.width = kW;
        p.height = kH;
        p.uvOrder = 1;
        engine.drawFrame(p, nullptr, 0);  // first frame: programs and targets
        // 2560 x 1440 pixels of 4 bytes, 14745600 in all.
        std::vector<uint8_t> out(size_t(4) * kW * kH * 4);
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, engine.getFboTextureId(), 0);
        TimeFrames(state, gGpuMedianMs, [&] {
            engine.drawFrame(p, nullptr, 0);
            // The read-back waits for the drawing to finish, so the time covers rendering and not
            // just issuing commands.
            glReadPixels(0, 0, 2 * kW, 2 * kH, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
            benchmark::DoNotOptimize(out.data());
        });
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
    }
    platform::gl::GlContext::clearCurrent();
}

void BM_NV12ToARGB720p(benchmark::State& state) {
    std::vector<uint8_t> argb(size_t(kW) * kH * 4);
    const uint8_t* y = Frame().data();
    TimeFrames(state, gCpuMedianMs, [&] {
        // The chroma stride is also 1280: 640 UV pairs of 2 bytes.
        libyuv::NV12ToARGB(y, kW, y + size_t(kW) * kH, kW, argb.data(), kW * 4, kW, kH);
        benchmark::DoNotOptimize(argb.data());
    });
}

BENCHMARK(BM_DrawFrame720p)->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NV12ToARGB720p)->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nmedian over %d frames: drawFrame + read-back %.3f ms (GPU path, output %dx%d), "
                "libyuv NV12ToARGB %.3f ms (CPU, %dx%d)\n",
                kFrames, gGpuMedianMs, 2 * kW, 2 * kH, gCpuMedianMs, kW, kH);
    // The CPU median is 0 if that benchmark was filtered out, and it is the divisor here.
    if (gCpuMedianMs > 0) std::printf("ratio GPU path / CPU conversion: %.1f\n", gGpuMedianMs / gCpuMedianMs);
    if (gCpuMedianMs > 0) mivora::test::BenchLine("face_gl", gGpuMedianMs, gCpuMedianMs, "ms", gGpuMedianMs / gCpuMedianMs).print();
    return 0;
}
