// The render thread's frame: 720x1280 '420f' camera buffers through copyRenderedPixelBuffer with
// the preview scene (beauty, sepia filter, GIF sticker), rendered into a pooled BGRA buffer and
// read back. Reference, in the same run and on the same thread: the preview panel's two-texture
// render alone into a framebuffer of the same size, the camera planes uploaded through a texture
// cache, no pool and no read-back. Frames of the two alternate, so a machine whose load changes
// slows both alike.
//
// Printed: both medians, their ratio (goal <= 1.25), the same ratio with the camera alone (no
// effects), and the per-frame extra beside a memcpy of the frame's bytes. Steady state: C++ heap
// allocations per frame and GL objects created over 100 frames after warm-up (goal 0), counted on
// every thread of the program, first for frames rendered on the render thread one after another,
// then for frames that hop there one by one as the recorder posts them (the posted block and the
// thread's queue included).

#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "FrameCounters.h"
#include "PreviewScene.h"
#include "platform/dispatch/RunLoopThread.h"
#include "platform/gl/GlTextureCache.h"
#include "platform/media/PixelBuffer.h"
#include "sdk/record/MivoraRender.h"
#include "support/CameraPictures.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::media::PixelBuffer;

constexpr uint32_t kW = 720, kH = 1280;
constexpr int kWarmup = 10;
constexpr int kSteadyFrames = 100;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The reference: a second preview panel on the render thread with its own framebuffer and cache.
struct Reference {
    std::shared_ptr<MivoraPreviewPanel> panel;
    std::shared_ptr<platform::gl::GlTextureCache> cache;
    GLuint fbo = 0, target = 0;

    explicit Reference(bool effects) {
        panel = MivoraPreviewPanel::create({double(kW), double(kH)});
        panel->createPreview();
        panel->changePreviewSize({double(kW), double(kH)});
        panel->previewSetWindow(float(kW) / float(kH), 0.5f, 1, 0);
        if (effects) preview_scene::addEffects(panel->handle());
        cache = platform::gl::GlTextureCache::create();
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(kW), GLsizei(kH), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    }
    ~Reference() {
        panel->previewRelease();
        cache.reset();
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &target);
    }
    void frame(const PixelBuffer& camera) {
        auto y = cache->textureFromImage(camera, 0);
        auto uv = cache->textureFromImage(camera, 1);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, GLsizei(kW), GLsizei(kH));
        panel->previewRender(y.name(), uv.name(), false);
        glFinish();
    }
};

struct Result {
    double renderP50 = 0, referenceP50 = 0;
    uint64_t allocs = 0, glObjects = 0;
    uint64_t hopAllocs = 0, hopGlObjects = 0;
};

Result run(bool effects, int frames) {
    Result r;
    auto render = MivoraRender::create({double(kW), double(kH)});
    if (!render) {
        std::fprintf(stderr, "no GL context\n");
        std::exit(1);
    }
    render->setCameraPosition(1);
    render->prepareForInputWithFormatDescription(nullptr, {double(kW), double(kH)}, 6);
    auto camera = mivora::test::makeQuadrantPicture(kW, kH, platform::media::kPixelFormatNV12Full);
    render->renderThread()->perform(
        [&] {
            // The recorder's scene on its panel: reached through the render's forwarders.
            render->setBeautifyValue(effects ? 50 : 0);
            if (effects) {
                render->startFilter(preview_scene::filterPackage().c_str());
                render->addGif(preview_scene::stickerPackage().c_str(), 5,
                               {{preview_scene::kStickerX - preview_scene::kStickerW / 2,
                                 preview_scene::kStickerY - preview_scene::kStickerH / 2},
                                {preview_scene::kStickerW, preview_scene::kStickerH}},
                               false, 0);
            }
        },
        true);
    std::vector<double> renderTimes, referenceTimes;
    render->renderThread()->perform(
        [&] {
            Reference reference(effects);
            for (int i = 0; i < kWarmup; ++i) {
                render->copyRenderedPixelBuffer(camera);
                reference.frame(*camera);
            }
            const uint64_t news0 = gNews.load(), gl0 = gGlObjects.load();
            for (int i = 0; i < kSteadyFrames; ++i) render->copyRenderedPixelBuffer(camera);
            r.allocs = gNews.load() - news0;
            r.glObjects = gGlObjects.load() - gl0;
            renderTimes.reserve(size_t(frames));
            referenceTimes.reserve(size_t(frames));
            for (int i = 0; i < frames; ++i) {
                const auto t0 = Clock::now();
                auto o = render->copyRenderedPixelBuffer(camera);
                const auto t1 = Clock::now();
                o.reset();
                reference.frame(*camera);
                const auto t2 = Clock::now();
                renderTimes.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                referenceTimes.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
            }
        },
        true);
    // The recorder's hop: each frame posted to the render thread with the camera buffer, its
    // output dropped there once used.
    auto hop = [&](int count) {
        for (int i = 0; i < count; ++i)
            render->executeOnRenderThreadBlock([r = render.get(), camera] { r->copyRenderedPixelBuffer(camera); });
        render->renderThread()->perform([] {}, true);
    };
    // Warm-up: the GL driver compiles for the state it meets after the reference is gone, and the
    // thread's queue grows to hold a whole burst.
    hop(kSteadyFrames);
    {
        const uint64_t news0 = gNews.load(), gl0 = gGlObjects.load();
        hop(kSteadyFrames);
        r.hopAllocs = gNews.load() - news0;
        r.hopGlObjects = gGlObjects.load() - gl0;
    }
    r.renderP50 = median(renderTimes);
    r.referenceP50 = median(referenceTimes);
    return r;
}

double memcpyMs() {
    std::vector<uint8_t> a(size_t(kW) * kH * 4, 1), b(a.size());
    std::vector<double> t;
    for (int i = 0; i < 50; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return median(t);
}

void BM_RenderThread(benchmark::State& state) {
    const bool effects = state.range(0) != 0;
    Result r;
    for (auto _ : state) r = run(effects, 60);
    const double copy = memcpyMs();
    state.counters["render_p50_ms"] = r.renderP50;
    state.counters["reference_p50_ms"] = r.referenceP50;
    state.counters["ratio"] = r.referenceP50 > 0 ? r.renderP50 / r.referenceP50 : 0;
    state.counters["extra_ms"] = r.renderP50 - r.referenceP50;
    state.counters["memcpy_ms"] = copy;
    state.counters["extra_x_memcpy"] = copy > 0 ? (r.renderP50 - r.referenceP50) / copy : 0;
    state.counters["allocs_per_frame"] = double(r.allocs) / kSteadyFrames;
    state.counters["gl_objects_per_100"] = double(r.glObjects);
    state.counters["hop_allocs_per_frame"] = double(r.hopAllocs) / kSteadyFrames;
    state.counters["hop_gl_objects_per_100"] = double(r.hopGlObjects);
}

}  // namespace

// effects=1: the preview scene; effects=0: the camera alone.
BENCHMARK(BM_RenderThread)->ArgName("effects")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
