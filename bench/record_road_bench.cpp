// The whole recording road as the demo drives it, at 720 x 1280, against ffmpeg's libx264 and
// against the preview alone.
//
// The capture stand-in runs paced: the next camera picture is made once the recorder has let the
// last one go (rendered), so the road runs as fast as it can and drops nothing for lack of time.
// One road: the public recorder previews the moving pattern with a tone, records three segments
// of 100 camera pictures each and finishes them into one file. Its time runs from the first
// startRecording to recorderDidFinishRecording; its speed is the frames in the output (ffprobe)
// over that time.
//
//   record_road: beauty off; the reference is the same 300 raw pictures (RGBA, 30 fps) piped to
//     `ffmpeg -c:v libx264` at record_bench's settings (veryfast, Main 4.1, key-frame interval
//     100, no B-frames, 2 Mb/s, quantiser cap 40). Goal: road fps >= 0.8x ffmpeg's (its start-up
//     counted, as the road's set-up and finish are; the figure without it is printed beside): the
//     road costs little beyond the encoder. On 2 cores (taskset -c 0,1) the road should also
//     keep 45 pictures a second, printed beside.
//   record_road_beauty: beauty on (60); the reference is the same scene previewed alone (no
//     recording) for 300 pictures in the same run. Goal: >= 0.95x, render and encode overlapping.
//
// Both roads record at the camera's 30 pictures a second (recordFps 30), as the reference encodes.
// Also printed: render time per picture (delivery to release, p50 and p99) while recording, drops
// (pictures delivered during the segments and missing from the file), and the time from the last
// stopRecording to the finished file.
#include <benchmark/benchmark.h>

#include <mivora/MivoraCaptureSource.h>
#include <mivora/MivoraClipManager.h>
#include <mivora/MivoraError.h>
#include <mivora/MivoraIRecorder.h>
#include <mivora/MivoraMainQueue.h>
#include <mivora/MivoraPathManager.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/CaptureSession.h"
#include "platform/capture/CaptureSources.h"
#include "support/BenchSummary.h"
#include "support/Process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace cap = platform::capture;

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 1280;
constexpr int kSegments = 3;
constexpr int kPerSegment = 100;
constexpr int kFrames = kSegments * kPerSegment;
constexpr int kFps = 30;
constexpr int kPatternPeriod = 16;  // the pattern's bar comes back every 16 pictures
constexpr double kPlainFpsGoal = 45;  // without beauty, on 2 cores

/// The cores this process may run on (taskset narrows them).
int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : int(sysconf(_SC_NPROCESSORS_ONLN));
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

/// Pictures released by the recorder (paced capture), with each one's delivery-to-release time.
struct Releases {
    std::mutex mu;
    std::vector<int64_t> heldNs;
    std::atomic<int64_t> count{0};
    void add(int64_t ns) {
        {
            std::lock_guard<std::mutex> lock(mu);
            heldNs.push_back(ns);
        }
        count.fetch_add(1);
    }
    /// Times recorded since `from` (an earlier count), in ms, sorted.
    std::vector<double> sortedMsSince(size_t from) {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<double> ms;
        for (size_t i = from; i < heldNs.size(); ++i) ms.push_back(heldNs[i] / 1e6);
        std::sort(ms.begin(), ms.end());
        return ms;
    }
};

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return -1;
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * (sorted.size() - 1) + 0.5))];
}

class Delegate : public MivoraIRecorderDelegate {
public:
    void recorderDeviceAuthorization(int64_t status) override { authorization = status; }
    void recorderDidStartPreview() override { previewing = true; }
    void recorderDidStopRecording() override { ++stops; }
    void recorderDidStopWithMaxDuration() override {
        ++stops;
        failed = true;  // the segments must end where the benchmark ends them
    }
    void recorderDidFinishRecording() override {
        finishedAt = std::chrono::steady_clock::now();
        finished = true;
    }
    void recoderError(const MivoraError& e) override {
        std::fprintf(stderr, "record_road_bench: error %s %lld %s\n", e.domain.c_str(), (long long)e.code,
                     e.text.c_str());
        failed = true;
    }
    std::atomic<int64_t> authorization{-1};
    std::atomic<bool> previewing{false}, finished{false}, failed{false};
    std::atomic<int> stops{0};
    std::chrono::steady_clock::time_point finishedAt;
};

struct RoadResult {
    bool ok = false;
    std::string error;
    long frames = 0;          ///< in the output (ffprobe)
    double seconds = 0;       ///< first startRecording to recorderDidFinishRecording
    double stopToFile = 0;    ///< last stopRecording to recorderDidFinishRecording
    double renderP50 = -1, renderP99 = -1;  ///< ms per picture, delivery to release, while recording
    long drops = 0;
    double aloneFps = 0;  ///< preview only: pictures released per second
};

// One road through the public recorder. With `record` false the scene is only previewed for
// kFrames pictures (the render-alone reference).
RoadResult RunRoad(const fs::path& work, bool beauty, bool record) {
    RoadResult out;
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    MivoraPathManager::setDocumentsDirectory((work / "Documents").string());
    MivoraCaptureSource::usePattern();
    MivoraCaptureSource::useTone();
    auto releases = std::make_shared<Releases>();
    cap::CaptureSetup setup = cap::currentSetup();
    setup.paced = true;
    setup.onPictureReleased = [releases](int64_t ns) { releases->add(ns); };
    cap::configure(setup);

    auto fail = [&](const char* what) {
        out.error = what;
        return out;
    };
    auto delegate = std::make_shared<Delegate>();
    auto recorder = MivoraIRecorder::create(delegate, {kWidth, kHeight});
    if (!recorder) return fail("no recorder");
    const fs::path output = work / "road.mp4";
    recorder->setTaskPath((work / "task").string());
    // 300 camera pictures are 10 s at 30 fps: past the clip manager's default limit of 8 s.
    recorder->clipManager()->setMaxDuration(60);
    recorder->setOutputPath(output.string());
    // Recorded at the camera's rate, as the reference is: at the default 25 the encoder's frame-rate
    // grid would leave out one camera picture in six by design.
    recorder->setRecordFps(kFps);
    recorder->setBeautifyStatus(beauty);
    if (beauty) recorder->setBeautifyValue(60);
    recorder->startPreview();
    auto finish = [&](const char* error) {
        recorder->destroyRecorder();
        recorder.reset();
        MivoraMainQueue::drain();
        cap::CaptureSetup plain = cap::currentSetup();
        plain.paced = false;
        plain.onPictureReleased = nullptr;
        cap::configure(plain);
        if (error) out.error = error;
        return out;
    };
    if (delegate->authorization != 0) return finish("capture not permitted");
    if (MivoraMainQueue::runUntil([&] { return delegate->previewing.load(); }, 20s) != MivoraMainQueue::kOk)
        return finish("the preview did not start");

    if (!record) {
        const int64_t from = releases->count;
        const auto t0 = std::chrono::steady_clock::now();
        // 300 pictures with beauty take half a minute on 2 idle cores: a loaded machine gets room.
        if (MivoraMainQueue::runUntil([&] { return releases->count >= from + kFrames; }, 240s) != MivoraMainQueue::kOk)
            return finish("the preview stalled");
        out.aloneFps = kFrames / Seconds(t0, std::chrono::steady_clock::now());
        const auto ms = releases->sortedMsSince(static_cast<size_t>(from));
        out.renderP50 = Percentile(ms, 0.5);
        out.renderP99 = Percentile(ms, 0.99);
        out.ok = true;
        return finish(nullptr);
    }

    const size_t firstRecorded = static_cast<size_t>(releases->count.load());
    const auto t0 = std::chrono::steady_clock::now();
    auto lastStop = t0;
    int64_t delivered = 0;
    for (int segment = 0; segment < kSegments; ++segment) {
        if (recorder->startRecording() != 0) return finish("a segment did not start");
        const int64_t from = releases->count;
        if (MivoraMainQueue::runUntil([&] { return releases->count >= from + kPerSegment; }, 60s) != MivoraMainQueue::kOk)
            return finish("a segment stalled");
        // Pictures let go before the stop: a picture still being rendered when the segment stops
        // is not the segment's.
        delivered += releases->count - from;
        lastStop = std::chrono::steady_clock::now();
        recorder->stopRecording();
        if (MivoraMainQueue::runUntil([&] { return delegate->stops.load() > segment || delegate->failed; }, 60s) !=
                MivoraMainQueue::kOk ||
            delegate->failed)
            return finish("a segment did not complete");
    }
    recorder->finishRecording();
    if (MivoraMainQueue::runUntil([&] { return delegate->finished || delegate->failed; }, 120s) != MivoraMainQueue::kOk ||
        !delegate->finished)
        return finish("the finish failed");
    out.seconds = Seconds(t0, delegate->finishedAt);
    out.stopToFile = Seconds(lastStop, delegate->finishedAt);
    const auto ms = releases->sortedMsSince(firstRecorded);
    out.renderP50 = Percentile(ms, 0.5);
    out.renderP99 = Percentile(ms, 0.99);
    out.frames = mivora::test::videoPacketCount(output.string());
    out.drops = std::max<long>(0, static_cast<long>(delivered) - out.frames);
    out.ok = out.frames > 0;
    return finish(out.ok ? nullptr : "the output holds no video");
}

/// The pattern's pictures at the road's size, as the capture stand-in draws them (RGBA).
std::vector<std::vector<uint8_t>> PatternPictures() {
    auto source = cap::makePatternSource();
    std::vector<std::vector<uint8_t>> pictures(kPatternPeriod);
    for (int i = 0; i < kPatternPeriod; ++i) {
        pictures[i].resize(static_cast<size_t>(kWidth) * kHeight * 4);
        source->draw(i, 0, kWidth, kHeight, pictures[i].data());
    }
    return pictures;
}

/// `ffmpeg ... -c:v libx264` fed `frames` raw pictures through a pipe: wall seconds, 0 on failure.
double WithFfmpeg(const std::vector<std::vector<uint8_t>>& pictures, const fs::path& path, int frames) {
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba",
        "-s", size, "-r", std::to_string(kFps), "-i", "-", "-c:v", "libx264", "-preset", "veryfast", "-profile:v",
        "main", "-level", "4.1", "-g", "100", "-bf", "0", "-b:v", "2000000", "-qmax", "40", "-pix_fmt", "yuv420p",
        path.string()};
    std::string cmd;
    for (const auto& a : args) cmd += "'" + a + "' ";
    const auto t0 = std::chrono::steady_clock::now();
    FILE* p = popen(cmd.c_str(), "w");
    if (!p) return 0;
    bool ok = true;
    for (int i = 0; i < frames && ok; ++i) {
        const auto& picture = pictures[static_cast<size_t>(i % kPatternPeriod)];
        ok = std::fwrite(picture.data(), 1, picture.size(), p) == picture.size();
    }
    ok = pclose(p) == 0 && ok;
    const double s = Seconds(t0, std::chrono::steady_clock::now());
    return ok ? s : 0;
}

void BM_RecordRoad(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("record_road_bench_" + std::to_string(getpid()));
    const auto pictures = PatternPictures();
    RoadResult plain, beauty, alone;
    double ffmpegSeconds = 0, ffmpegStart = 0;
    long ffmpegFrames = 0;
    for (auto _ : state) {
        plain = RunRoad(dir / "plain", false, true);
        ffmpegSeconds = WithFfmpeg(pictures, dir / "ffmpeg.mp4", kFrames);
        ffmpegFrames = mivora::test::videoPacketCount((dir / "ffmpeg.mp4").string());
        ffmpegStart = WithFfmpeg(pictures, dir / "one.mp4", 1);
        beauty = RunRoad(dir / "beauty", true, true);
        alone = RunRoad(dir / "alone", true, false);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    for (const RoadResult* r : {&plain, &beauty, &alone}) {
        if (!r->ok) {
            state.SkipWithError(r->error.c_str());
            return;
        }
    }
    if (ffmpegSeconds <= 0 || ffmpegFrames != kFrames) {
        state.SkipWithError("ffmpeg failed");
        return;
    }
    const double plainFps = plain.frames / plain.seconds, beautyFps = beauty.frames / beauty.seconds;
    const double ffmpegFps = kFrames / ffmpegSeconds;
    const double ffmpegWorkFps = kFrames / mivora::test::withoutStartup(ffmpegSeconds, ffmpegStart);
    state.counters["road_fps"] = plainFps;
    state.counters["ffmpeg_fps"] = ffmpegFps;
    state.counters["road_beauty_fps"] = beautyFps;
    state.counters["alone_beauty_fps"] = alone.aloneFps;
    std::printf("\nroad 720x1280, %d segments of %d camera pictures, paced capture\n", kSegments, kPerSegment);
    auto road = [](const char* name, const RoadResult& r) {
        std::printf("%s: %ld frames in %.3f s = %.1f fps; render p50 %.2f ms p99 %.2f ms; drops %ld; "
                    "stop to file %.0f ms\n",
                    name, r.frames, r.seconds, r.frames / r.seconds, r.renderP50, r.renderP99, r.drops,
                    1000.0 * r.stopToFile);
    };
    road("without beauty", plain);
    road("with beauty", beauty);
    std::printf("ffmpeg libx264 on the same %d raw pictures: %.1f fps (without its start-up of %.0f ms: %.1f fps)\n",
                kFrames, ffmpegFps, 1000.0 * ffmpegStart, ffmpegWorkFps);
    std::printf("ratio without beauty %.3f (goal >= 0.8; against ffmpeg without start-up %.3f); %.1f fps on %ld "
                "cores (goal on 2 cores >= %.0f fps)\n",
                plainFps / ffmpegFps, plainFps / ffmpegWorkFps, plainFps, long(UsableCores()), kPlainFpsGoal);
    std::printf("beauty scene rendered alone: %.1f fps (render p50 %.2f ms p99 %.2f ms); ratio with beauty %.3f "
                "(goal >= 0.95)\n",
                alone.aloneFps, alone.renderP50, alone.renderP99, beautyFps / alone.aloneFps);
    mivora::test::BenchLine("record_road", plainFps, ffmpegFps, "fps", plainFps / ffmpegFps, ">=", 0.8).print();
    mivora::test::BenchLine("record_road_beauty", beautyFps, alone.aloneFps, "fps", beautyFps / alone.aloneFps, ">=",
                            0.95)
        .print();
}
BENCHMARK(BM_RecordRoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
