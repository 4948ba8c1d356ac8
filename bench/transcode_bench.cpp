// The transcode job on the crop task's road: a 10 s 1280x720 H.264 + AAC file cropped, fitted into
// 540x960 on a band of fill colour and re-encoded (H.264 Main, no B-frames, 2 Mbit/s, GOP 25, AAC
// mono), on the CPU path and on the GPU path, against the ffmpeg command line doing the same job
// (crop, scale to fit, pad with the colour, libx264 veryfast with the same bit rate, GOP and
// thread count) in the same run. Prints frames per second of each and the ratios (above 1: the
// job is faster): the headline without ffmpeg's own start-up (the same command stopping after one
// picture, timed in the same run), and the raw one, which counts it as a caller of the command
// line pays it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <mivora/native/transcode.h>

#include "platform/gl/GlContext.h"
#include "support/BenchReporter.h"
#include "support/BenchSummary.h"
#include "support/MediaFixtures.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace mivora::test;

constexpr double kSeconds = 10.0;
constexpr int kFps = 25;
constexpr int kBitRate = 2000000;
constexpr int kGop = 25;
constexpr int kOutW = 540, kOutH = 960;
constexpr int kCropX = 160, kCropY = 0, kCropW = 960, kCropH = 720;
constexpr uint32_t kFill = 0x2040a0;

struct Inputs {
    fs::path clip;
    TempDir dir{"mivora-transcode-bench"};
};

Inputs& inputs() {
    static Inputs in = [] {
        Inputs i;
        MediaRecipe r;
        r.seconds = kSeconds;
        r.width = 1280;
        r.height = 720;
        r.fps = kFps;
        i.clip = makeMedia(r);
        return i;
    }();
    return in;
}

struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    int error = 0;
};

void OnError(void* c, int code) {
    auto* d = static_cast<Done*>(c);
    std::lock_guard<std::mutex> l(d->mu);
    d->error = code;
    d->ended = true;
    d->cv.notify_all();
}
void OnComplete(void* c) {
    auto* d = static_cast<Done*>(c);
    std::lock_guard<std::mutex> l(d->mu);
    d->ended = true;
    d->cv.notify_all();
}
void OnRender(void*) {
    thread_local std::unique_ptr<platform::gl::GlContext> context;
    if (!context) context = platform::gl::GlContext::create();
    if (context && !context->isCurrent()) context->makeCurrent();
}

void BM_Transcode(benchmark::State& state) {
    Inputs& in = inputs();
    const bool gpu = state.range(0) != 0;
    const std::string out = (in.dir / (gpu ? "gpu.mp4" : "cpu.mp4")).string();
    const std::string cache = (in.dir / "cache").string();
    for (auto _ : state) {
        Done done;
        const int64_t job = transcodeCreate(OnError, OnComplete, nullptr, nullptr, OnRender, &done);
        transcodeSetParam(job, 8, kFps);
        transcodeSetParam(job, 6, kGop);
        transcodeSetParam(job, 0, 1);
        transcodeSetParam(job, 11, 0);
        transcodeSetParam(job, 7, kBitRate);
        transcodeAddInput(job, in.clip.c_str(), 0, 0, 0, 1, kCropX, kCropY, kCropW, kCropH);
        transcodeSetUseHardware(job, gpu);
        transcodeSetFillColor(job, kFill);
        if (transcodeSetOutput(job, 1, 1, kOutW, kOutH, out.c_str(), cache.c_str()) != 0 || transcodeStart(job) != 0) {
            transcodeRelease(job);
            state.SkipWithError("the job did not start");
            break;
        }
        {
            std::unique_lock<std::mutex> l(done.mu);
            done.cv.wait(l, [&] { return done.ended; });
        }
        transcodeRelease(job);
        if (done.error != 0) {
            state.SkipWithError("the job failed");
            break;
        }
    }
    state.counters["fps"] = benchmark::Counter(kSeconds * kFps * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Transcode)->ArgName("gpu")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The reference command; with `onePicture` it stops after the first picture (its start-up).
std::vector<std::string> FfmpegJob(const std::string& out, bool onePicture) {
    Inputs& in = inputs();
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%06X", kFill);
    const std::string vf = "crop=" + std::to_string(kCropW) + ":" + std::to_string(kCropH) + ":" +
                           std::to_string(kCropX) + ":" + std::to_string(kCropY) + ",scale=" + std::to_string(kOutW) +
                           ":" + std::to_string(kOutH) + ":force_original_aspect_ratio=decrease,pad=" +
                           std::to_string(kOutW) + ":" + std::to_string(kOutH) + ":-1:-1:color=" + colour;
    std::vector<std::string> argv = {
        "ffmpeg", "-v", "error", "-y", "-i", in.clip.string(), "-vf", vf, "-c:v", "libx264", "-preset", "veryfast",
        "-profile:v", "main", "-bf", "0", "-b:v", std::to_string(kBitRate), "-g", std::to_string(kGop), "-r",
        std::to_string(kFps), "-threads", "0", "-c:a", "aac", "-ac", "1"};
    if (onePicture) argv.insert(argv.end(), {"-frames:v", "1"});
    argv.push_back(out);
    return argv;
}

void BM_Ffmpeg(benchmark::State& state) {
    const std::vector<std::string> argv = FfmpegJob((inputs().dir / "ffmpeg.mp4").string(), false);
    for (auto _ : state) {
        if (!runProcess(argv).ok()) state.SkipWithError("ffmpeg failed");
    }
    state.counters["fps"] = benchmark::Counter(kSeconds * kFps * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ffmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    inputs();  // the fixture is made before timing
    mivora::test::TimeKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double cpu = reporter.time("BM_Transcode/gpu:0"), gpu = reporter.time("BM_Transcode/gpu:1"),
                 ffmpeg = reporter.time("BM_Ffmpeg");
    const double start = 1000.0 * medianCommandSeconds(FfmpegJob((inputs().dir / "one.mp4").string(), true), 5);
    const double work = withoutStartup(ffmpeg, start);
    const double frames = kSeconds * kFps;
    auto fps = [&](double ms) { return frames * 1000.0 / ms; };
    if (ffmpeg > 0) {
        std::printf("\n%d frames 1280x720 -> %dx%d: ffmpeg without its start-up %.1f fps; raw (start-up %.0f ms, the "
                    "same command stopping after one picture, counted) %.1f fps\n",
                    static_cast<int>(frames), kOutW, kOutH, fps(work), start, fps(ffmpeg));
        if (cpu > 0) {
            std::printf("CPU path %.1f fps, ratio %.2f (goal >= 1.0), raw %.2f\n", fps(cpu), work / cpu, ffmpeg / cpu);
            BenchLine("transcode_cpu", fps(cpu), fps(work), "fps", work / cpu, ">=", 1.0).print();
        }
        if (gpu > 0) {
            std::printf("GPU path %.1f fps, ratio %.2f (goal >= 1.0), raw %.2f\n", fps(gpu), work / gpu, ffmpeg / gpu);
            BenchLine("transcode_gpu", fps(gpu), fps(work), "fps", work / gpu, ">=", 1.0).print();
        }
    }
    benchmark::Shutdown();
    return 0;
}
