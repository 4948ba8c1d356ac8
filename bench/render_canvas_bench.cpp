// Frames of 720x1280 through the render facade on the headless GL context, each rendered into a
// framebuffer and read back: a camera view with beauty and a colour filter, then the same with
// 1, 10 and 50 image views in the image/gif pass. Every figure is also given as a ratio to a bare
// textured quad drawn and read back in the same run (x_quad).
//
// Steady state: after a few warm-up frames, the measured frames are counted for C++ heap
// allocations (a counting operator new in this program), for GL objects created (textures,
// framebuffers, renderbuffers, buffers, programs, shaders: the GL entry points are wrapped in
// this program and counted before they reach the driver) and for texture storage definitions
// (glTexImage2D). The "posting" variant posts the camera texture record every frame, as the
// preview does; its allocations are the records the poster makes.
//
// The preview scene (BM_Preview) is the preview panel's frame through its entry functions: camera,
// beauty, a colour filter and a GIF sticker, rendered into a framebuffer and read back. Its cost
// is also given against the same GL programs drawn directly into the same targets, with no render
// engine around them (BM_PreviewDirect alone; in BM_Preview the two alternate frame by frame and x_direct is
// engine time / direct time). Both the wall time and the main thread's CPU time are given: the
// GL driver draws on threads of its own, so the wall time hides what the engine costs the
// calling thread, which x_direct_cpu shows (goal <= 1.15).
//
// The MV scene (BM_PreviewMv) is the preview's frame with an MV package playing: a "Screen" layer
// over a looping 720x1280 H.264 video (made with the ffmpeg command line at start), decoded on the
// MV's decoder thread while frames render. mv=0 is the same preview without the MV. Besides the
// mean it gives the median and 99th percentile frame times, each also against the bare quad.

#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <memory>
#include <new>
#include <vector>

#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <mivora/native/preview.h>

#include "panel/PreviewInterface.h"
#include "render/view/MergeView.h"
#include "support/BenchSummary.h"
#include "support/Process.h"
#include "platform/gl/GlContext.h"
#include "render/Animation.h"
#include "render/render.h"
#include "render/shader/ShaderCache.h"
#include "render/texture/RenderTarget.h"
#include "render/texture/TextureUpload.h"
#include "render/view/CamView.h"
#include "render/view/EffectShaders.h"
#include "render/view/EffectView.h"
#include "render/view/ImageView.h"
#include "render/view/View3D.h"

#include "FrameCounters.h"
#include "PreviewScene.h"

// ---------------------------------------------------------------------------------------------
// Scenes

namespace {

using namespace korva::render;

constexpr int kW = 720;
constexpr int kH = 1280;
constexpr int kWarmup = 5;
constexpr uint32_t kCamera = 99;

using preview_scene::kSepia;

platform::gl::GlContext& context() {
    static std::unique_ptr<platform::gl::GlContext> ctx = [] {
        auto c = platform::gl::GlContext::create();
        if (!c || !c->makeCurrent()) {
            std::fprintf(stderr, "no GL context: %s\n", platform::gl::GlContext::lastError().c_str());
            std::exit(1);
        }
        return c;
    }();
    return *ctx;
}

std::vector<uint8_t> pattern(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = uint8_t((x ^ y) & 0xFF), p[3] = 255;
        }
    return px;
}

// The frame's framebuffer and its read-back.
struct Screen {
    RenderTarget target;
    std::vector<uint8_t> pixels;
    Screen() {
        target.setClearColor(0);
        target.init(kW, kH);
        pixels.resize(target.bufferSize());
    }
    void readBack() { glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data()); }
};

// The baseline: one textured quad drawn with "pBasic" and read back.
struct QuadScene {
    Screen screen;
    GLuint texture;
    BasicView quad{0, 1};
    QuadScene() {
        auto px = pattern(kW, kH);
        texture = createTexture(kW, kH, px.data());
        quad.setInputTexture(texture);
    }
    ~QuadScene() { glDeleteTextures(1, &texture); }
    void frame(int64_t now) {
        screen.target.bind(true);
        quad.render(kW, kH, now);
        screen.readBack();
        screen.target.unbind();
    }
};

RenderOperationPtr op(uint32_t code, int64_t time, uint32_t object, uint32_t target) {
    auto r = RenderOperation::create(code, time);
    r->setObjectId(object);
    r->setTargetId(target);
    return r;
}

// A camera view with beauty and a sepia filter, and `images` image views over it.
struct CanvasScene {
    Screen screen;
    GLuint camera;
    KorvaRenderer renderer{kW, kH};
    int64_t clock = 0;

    explicit CanvasScene(int images) {
        auto px = pattern(kW, kH);
        camera = createTexture(kW, kH, px.data());
        renderer.onChange(kW, kH);
        renderer.start();
        renderer.postOperation(op(OpCode::kCreateCamView, 0, kCamera, 0));
        auto window = op(0x0001004D, 0, 0, kCamera);
        window->set<float>(28, float(kW) / float(kH));
        window->set<float>(32, 0.5f);
        renderer.postOperation(window);
        postCameraTexture();
        auto beauty = op(0x00010033, 0, 0, kCamera);
        beauty->set<uint32_t>(28, 50);
        renderer.postOperation(beauty);
        auto filter = op(OpCode::kFilterPass, 0, 0, kCamera);
        writeFilterDescription(*filter, "", kSepia, {});
        renderer.postOperation(filter);

        for (int i = 0; i < images; ++i) {
            const uint32_t id = 1000 + uint32_t(i);
            renderer.postOperation(op(OpCode::kImageGif, 0, id, 0));
            auto pixels = op(0x00010051, 0, 0, id);
            pixels->set<int32_t>(28, 128);
            pixels->set<int32_t>(32, 128);
            std::vector<uint8_t> sticker(128 * 128 * 4);
            for (size_t k = 0; k < sticker.size(); k += 4) {
                sticker[k] = uint8_t(37 * i), sticker[k + 1] = 200, sticker[k + 2] = uint8_t(255 - 5 * i);
                sticker[k + 3] = 160;
            }
            pixels->emplace<ImageView::Pixels>(40, std::make_unique<std::vector<uint8_t>>(std::move(sticker)));
            const float x = 0.1f + 0.8f * float(i % 7) / 6.0f, y = 0.1f + 0.8f * float(i / 7 % 8) / 7.0f;
            for (size_t k = 0; k < 3; ++k) {
                pixels->set<float>(48 + 4 * k, k == 0 ? x : k == 1 ? y : 0.0f);
                pixels->set<float>(60 + 4 * k, k == 2 ? 1.0f : 0.15f);
            }
            pixels->set<float>(76 + 8, 1.0f);  // rotation axis z
            renderer.postOperation(pixels);
            auto display = op(OpCode::kDisplayAnimation, 0, 0, id);
            display->setDuration(0x7FFFFFFF);
            display->set<int64_t>(AnimField::kHold, 0x7FFFFFFF);
            display->set<int32_t>(AnimField::kEasing, 1);
            renderer.postOperation(display);
        }
        for (int i = 0; i < kWarmup; ++i) frame();
    }
    ~CanvasScene() { glDeleteTextures(1, &camera); }

    void postCameraTexture() {
        auto texture = op(0x00010039, clock, 0, kCamera);
        texture->set<uint32_t>(28, camera);
        renderer.postOperation(texture);
    }
    void frame() {
        clock += 33333;
        screen.target.bind(true);
        glViewport(0, 0, kW, kH);
        renderer.render(clock);
        screen.readBack();
        screen.target.unbind();
    }
};

double gQuadSeconds = 0;  // seconds per baseline frame

double quadSeconds() {
    if (gQuadSeconds == 0) {
        QuadScene scene;
        for (int i = 0; i < kWarmup; ++i) scene.frame(0);
        constexpr int kFrames = 100;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) scene.frame(i);
        gQuadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kFrames;
    }
    return gQuadSeconds;
}

struct Counts {
    uint64_t news = gNews.load();
    uint64_t gl = gGlObjects.load();
    uint64_t tex = gTexImages.load();
};

void report(benchmark::State& state, double seconds, const Counts& before) {
    const Counts after;  // before the counters below allocate their entries
    const double frames = double(state.iterations());
    state.counters["ms_per_frame"] = 1000.0 * seconds / frames;
    state.counters["x_quad"] = seconds / frames / quadSeconds();
    state.counters["allocs_per_frame"] = double(after.news - before.news) / frames;
    state.counters["gl_objects_per_frame"] = double(after.gl - before.gl) / frames;
    state.counters["tex_images_per_frame"] = double(after.tex - before.tex) / frames;
}

void BM_BareQuad(benchmark::State& state) {
    context();
    QuadScene scene;
    for (int i = 0; i < kWarmup; ++i) scene.frame(0);
    quadSeconds();
    const Counts before;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) scene.frame(0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(state, seconds, before);
}

void BM_CameraBeautyFilter(benchmark::State& state) {
    context();
    quadSeconds();
    CanvasScene scene(int(state.range(0)));
    const bool posting = state.range(1) != 0;
    const Counts before;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (posting) scene.postCameraTexture();
        scene.frame();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(state, seconds, before);
    state.counters["under_views"] = double(scene.renderer.canvas()->underViews().size());
}


// ---------------------------------------------------------------------------------------------
// The preview scene

using preview_scene::filterPackage;
using preview_scene::kStickerH;
using preview_scene::kStickerSide;
using preview_scene::kStickerW;
using preview_scene::kStickerX;
using preview_scene::kStickerY;
using preview_scene::stickerPackage;
using preview_scene::stickerPixels;

// A preview panel on a camera texture, drawn into the screen and read back each frame, its
// animation clock driven by the frames (33.3 ms each).
struct PanelScene {
    Screen screen;
    GLuint camera;
    int64_t handle;
    int64_t clock = 0;

    PanelScene() {
        auto px = pattern(kW, kH);
        camera = createTexture(kW, kH, px.data());
        handle = previewCreate(kW, kH);
        preview().clock().setExternalTime(0);
        preview().clock().setSource(PreviewAnimationClock::kExternalTime);
        previewCreateSurface(handle);
        previewChangeSize(handle, kW, kH);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        previewSetWindow(handle, identity, float(kW) / float(kH), 0.5f);
    }
    ~PanelScene() {
        previewDestroy(handle);
        glDeleteTextures(1, &camera);
    }
    PanelScene(const PanelScene&) = delete;
    PanelScene& operator=(const PanelScene&) = delete;
    PreviewInterface& preview() { return *reinterpret_cast<PreviewInterface*>(handle); }
    void frame() {
        clock += 33333;
        preview().clock().setExternalTime(clock);
        screen.target.bind(true);
        glViewport(0, 0, kW, kH);
        previewRender(handle, camera);
        screen.readBack();
        screen.target.unbind();
    }
};

// The preview panel's frame: camera texture, beauty 50, the sepia filter and a GIF sticker.
struct PreviewScene : PanelScene {
    PreviewScene() {
        preview_scene::addEffects(handle);
        for (int i = 0; i < kWarmup; ++i) frame();
    }
};

// The same programs drawn straight into the same kinds of targets: "pRGBA" into the adapt
// target, "pPreviewBty" into the beauty target, the sepia filter into the scene target, then
// "pBasic" and the sticker with "pSpirit" (blended) into the framebuffer, read back.
struct DirectScene {
    Screen screen;
    GLuint camera;
    GLuint sticker;
    RenderTarget adapt, beauty, scene;
    ShaderProgram* rgba;
    ShaderProgram* bty;
    ShaderProgram* basic;
    ShaderProgram* spirit;
    ShaderProgram sepia{effect_shaders::kVertexDefault, kSepia};
    // Triangle strip of the whole target: texture coordinates and positions.
    const float uv[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    const float xyz[12] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
    std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<float, 16> stickerProjection{};

    DirectScene() {
        auto px = pattern(kW, kH);
        camera = createTexture(kW, kH, px.data());
        auto st = stickerPixels();
        sticker = createTexture(kStickerSide, kStickerSide, st.data());
        for (RenderTarget* t : {&adapt, &beauty, &scene}) {
            t->setClearColor(0);
            t->init(kW, kH);
        }
        ShaderCache& cache = ShaderCache::instance();
        rgba = cache.get("pRGBA");
        bty = cache.get("pPreviewBty");
        basic = cache.get("pBasic");
        spirit = cache.get("pSpirit");
        stickerProjection = identity;
        stickerProjection[0] = kStickerW;
        stickerProjection[5] = kStickerH;
        stickerProjection[12] = 2 * kStickerX - 1;
        stickerProjection[13] = 1 - 2 * kStickerY;
        for (int i = 0; i < kWarmup; ++i) frame();
    }
    ~DirectScene() {
        glDeleteTextures(1, &camera);
        glDeleteTextures(1, &sticker);
    }

    void quad(ShaderProgram& p, const char* texAttrib, const char* posAttrib) {
        p.setAttrib(texAttrib, uv, 2);
        if (posAttrib) p.setAttrib(posAttrib, xyz, 3);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        p.setAttrib(texAttrib, nullptr, 2);
        if (posAttrib) p.setAttrib(posAttrib, nullptr, 3);
    }
    void frame() {
        glActiveTexture(GL_TEXTURE0);
        adapt.bind(true);
        rgba->use();
        glBindTexture(GL_TEXTURE_2D, camera);
        rgba->setUniform1i("uSrc", 0);
        rgba->setUniformMatrix4fv("uTxtMat", identity.data(), false, 1);
        rgba->setUniformMatrix4fv("uProjMat", identity.data(), false, 1);
        quad(*rgba, "aPos", "aVtx");
        adapt.unbind();

        beauty.bind(true);
        bty->use();
        glBindTexture(GL_TEXTURE_2D, adapt.texture());
        bty->setUniform1i("uSrc", 0);
        float sx = 0, sy = 0;
        BeautyView::stepFor(kW, kH, sx, sy);
        bty->setUniform1f("uStrength", 0.5f);
        bty->setUniform2f("uStep", sx, sy);
        bty->setUniform4f("uParam", 0.44f, 0.76f, 0.32f, 0.14f);
        bty->setUniformMatrix4fv("uTxtMat", identity.data(), false, 1);
        bty->setUniformMatrix4fv("uProjMat", identity.data(), false, 1);
        quad(*bty, "aPos", "aVtx");
        beauty.unbind();

        scene.bind(true);
        sepia.use();
        glBindTexture(GL_TEXTURE_2D, beauty.texture());
        sepia.setUniform1i("inputImageTexture", 0);
        sepia.setAttrib("inputTextureCoordinate2", uv, 2);
        quad(sepia, "inputTextureCoordinate", "position");
        sepia.setAttrib("inputTextureCoordinate2", nullptr, 2);
        scene.unbind();

        screen.target.bind(true);
        glViewport(0, 0, kW, kH);
        basic->use();
        glBindTexture(GL_TEXTURE_2D, scene.texture());
        basic->setUniform1i("uSrc", 0);
        quad(*basic, "aPos", nullptr);
        spirit->use();
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBindTexture(GL_TEXTURE_2D, sticker);
        spirit->setUniform1i("uSrc", 0);
        spirit->setUniform1f("uAlpha", 1.0f);
        spirit->setUniformMatrix4fv("uTxtMat", identity.data(), false, 1);
        spirit->setUniformMatrix4fv("uProjMat", stickerProjection.data(), false, 1);
        quad(*spirit, "aPos", "aVtx");
        glDisable(GL_BLEND);
        spirit->unuse();
        screen.readBack();
        screen.target.unbind();
    }
};

void BM_PreviewDirect(benchmark::State& state) {
    context();
    quadSeconds();
    DirectScene scene;
    const Counts before;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) scene.frame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(state, seconds, before);
}

// The engine's frame and the direct frame alternate, so a machine whose load changes during the
// run slows both alike; x_direct is the ratio of their summed times. The counts cover the engine
// frames (the direct frames allocate and create nothing).
// BM_Preview's ratios for the summary lines: wall, main thread CPU.
std::pair<double, double> gPreviewRatios{0, 0};

// CPU seconds of the calling thread so far.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BM_Preview(benchmark::State& state) {
    context();
    quadSeconds();
    PreviewScene scene;
    DirectScene direct;
    double engineSeconds = 0, directSeconds = 0, engineCpu = 0, directCpu = 0;
    Counts before;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadCpuSeconds();
        scene.frame();
        const double c1 = threadCpuSeconds();
        const auto t1 = std::chrono::steady_clock::now();
        direct.frame();
        directCpu += threadCpuSeconds() - c1;
        directSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        engineSeconds += std::chrono::duration<double>(t1 - t0).count();
        engineCpu += c1 - c0;
    }
    report(state, engineSeconds, before);
    state.counters["direct_ms_per_frame"] = 1000.0 * directSeconds / double(state.iterations());
    state.counters["x_direct"] = engineSeconds / directSeconds;
    state.counters["cpu_ms_per_frame"] = 1000.0 * engineCpu / double(state.iterations());
    state.counters["direct_cpu_ms_per_frame"] = 1000.0 * directCpu / double(state.iterations());
    state.counters["x_direct_cpu"] = engineCpu / directCpu;
    gPreviewRatios = {engineSeconds / directSeconds, engineCpu / directCpu};
    // Both scenes must draw the same picture for the ratio to mean anything: the mean absolute
    // difference of their read-backs per channel (0-255).
    double sum = 0;
    for (size_t i = 0; i < direct.screen.pixels.size(); ++i)
        sum += std::abs(int(direct.screen.pixels[i]) - int(scene.screen.pixels[i]));
    state.counters["diff_vs_direct"] = sum / double(direct.screen.pixels.size());
}

// An MV package: "config.json" with a "Screen" effect over one 2 s 720x1280 video.
const std::string& mvPackage() {
    static const std::string dir = [] {
        const std::string d = stickerPackage() + "/mv";
        std::filesystem::create_directories(d);
        mivora::test::runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=s=720x1280:r=30:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                  "-g", "30", d + "/a.mp4"});
        std::ofstream(d + "/config.json")
            << R"({"music":"","effects":[{"eid":1,"video":"a.mp4"},{"eid":2,"src":"1","filterName":"Screen"}]})";
        return d;
    }();
    return dir;
}

// The panel with (or without) an MV playing one video through "Screen".
struct MvScene : PanelScene {
    explicit MvScene(bool mv) {
        if (mv) {
            if (previewSwitchMV(handle, mvPackage().c_str()) != 0) std::fprintf(stderr, "warning: the MV was refused\n");
            // Until the layer has its video (bounded: a broken MV still gets measured, and says so).
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            auto* canvas = preview().renderer()->canvas();
            while (std::chrono::steady_clock::now() < deadline) {
                frame();
                auto* layer = canvas->mvLayer(0);
                if (layer && static_cast<PProcess<MergeView, false>*>(layer)->view().video(0)) break;
            }
            if (!canvas->mvLayer(0)) std::fprintf(stderr, "warning: no MV layer after 10 s\n");
        }
        for (int i = 0; i < kWarmup; ++i) frame();
    }
};

void BM_PreviewMv(benchmark::State& state) {
    context();
    quadSeconds();
    MvScene scene(state.range(0) != 0);
    std::vector<double> frames;
    frames.reserve(4096);
    const Counts before;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto f0 = std::chrono::steady_clock::now();
        scene.frame();
        frames.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(state, seconds, before);
    std::sort(frames.begin(), frames.end());
    const double p50 = frames[frames.size() / 2];
    const double p99 = frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
    state.counters["p50_ms"] = 1000.0 * p50;
    state.counters["p99_ms"] = 1000.0 * p99;
    state.counters["p50_x_quad"] = p50 / quadSeconds();
    state.counters["p99_x_quad"] = p99 / quadSeconds();
}

}  // namespace

BENCHMARK(BM_BareQuad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraBeautyFilter)
    ->ArgNames({"images", "posting"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({50, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PreviewDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Preview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PreviewMv)->ArgName("mv")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    context();
    // The GL counters only work when the library's GL calls reach the wrappers above.
    const uint64_t probe = gGlObjects.load();
    {
        RenderTarget t;
        t.init(4, 4);
    }
    if (gGlObjects.load() == probe) std::fprintf(stderr, "warning: GL object creation is not being counted\n");
    benchmark::RunSpecifiedBenchmarks();
    if (gPreviewRatios.second > 0) {
        std::printf("\npreview frame, engine / the programs drawn alone: main thread CPU %.2f (goal <= 1.15), wall %.2f\n",
                    gPreviewRatios.second, gPreviewRatios.first);
        mivora::test::BenchLine("canvas_cpu", gPreviewRatios.second, 1.0, "x_direct", gPreviewRatios.second, "<=", 1.15)
            .print();
        mivora::test::BenchLine("canvas_wall", gPreviewRatios.first, 1.0, "x_direct", gPreviewRatios.first).print();
    }
    ShaderCache::instance().clear();
    if (!stickerPackage().empty()) std::filesystem::remove_all(stickerPackage());
    benchmark::Shutdown();
    return 0;
}
