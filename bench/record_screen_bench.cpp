// The packaged recording screen against the recorder alone, at 720 x 1280 with beauty (60), in the
// same run.
//
// Both roads record one segment of 10 s of the steady clock from the capture stand-in's camera
// (the moving pattern at 30 pictures a second, and a tone): the screen's road through the record
// button's start and pause with the screen shown in a window (its bars, time label and preview
// following the recorder's reports on the main queue), the direct road through startRecording and
// stopRecording on a bare host view. The main thread waits on the kit's main-queue descriptor and
// drains what arrives, as an application's event loop does; each drain is one turn of the main
// loop (the view tree's turns are posted to the main queue on the steady clock).
//
// Printed per road: pictures appended (video packets of the segment's file, ffprobe), pictures
// dropped (the camera's pictures the recorder's rate keeps over the 10 s less those appended),
// pictures the recorder refused because the encoder's queue was full (its log line) and the main
// loop's turn time (p50, p99). Goals: appended through the screen >= 0.97 x the recorder alone at
// the same rate, and none refused for a full queue through the screen.
#include <benchmark/benchmark.h>

#include <mivora/MivoraCaptureSource.h>
#include <mivora/MivoraClipManager.h>
#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraIRecorder.h>
#include <mivora/MivoraMainQueue.h>
#include <mivora/MivoraMediaConfig.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/native/error_log.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/MainLoop.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "sdk/ui/MivoraRecordViewController.h"
#include "support/BenchSummary.h"
#include "support/Process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr MivoraSize kSize{720, 1280};
constexpr double kSeconds = 10.0;
constexpr int kCameraFps = 30;
constexpr int32_t kBeauty = 60;

/// Pictures the recorder refused for a full encoder queue, summed from its log lines ("dropped with
/// the queue full N"); every line still goes to the default sink.
std::atomic<long> gFullQueueDrops{0};
void CountingSink(const WkLogRecord* r, void* user) {
    static constexpr char kMark[] = "dropped with the queue full ";
    const std::string message(r->message, r->messageLength);
    if (const size_t at = message.find(kMark); at != std::string::npos)
        gFullQueueDrops += std::atol(message.c_str() + at + sizeof(kMark) - 1);
    wkLogDefaultSink(r, user);
}

struct RoadResult {
    bool ok = false;
    std::string error;
    long appended = 0;
    long dropped = 0;
    long fullQueue = 0;  ///< refused for a full encoder queue
    double turnP50 = -1, turnP99 = -1;  ///< ms
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

/// The application's main loop: waits for main-queue work and drains it, timing each drain, until
/// `done` holds or `limit` passes; false on the limit.
template <typename Done>
bool RunMainLoop(Done done, std::chrono::steady_clock::duration limit, std::vector<double>* turnsMs) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fd{MivoraMainQueue::fileDescriptor(), POLLIN, 0};
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (fd.fd >= 0) ::poll(&fd, 1, 2);
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t n = MivoraMainQueue::drain();
        if (n > 0 && turnsMs)
            turnsMs->push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (fd.fd < 0 && n == 0) MivoraMainQueue::runFor(1ms);
    }
    return true;
}

class DirectDelegate : public MivoraIRecorderDelegate {
public:
    void recorderDeviceAuthorization(int64_t status) override { authorization = status; }
    void recorderDidStartPreview() override { previewing = true; }
    std::atomic<int64_t> authorization{-1};
    std::atomic<bool> previewing{false};
};

RoadResult Finish(RoadResult out, MivoraIRecorder& recorder, std::vector<double> turns) {
    const auto paths = recorder.clipManager()->videoAbsolutePaths();
    if (paths.size() != 1) {
        out.error = "the segment did not become one clip";
        return out;
    }
    out.appended = mivora::test::videoPacketCount(paths[0]);
    out.fullQueue = gFullQueueDrops.exchange(0);
    // The recorder keeps its record rate (25 by default) of the camera's 30 pictures a second.
    out.dropped = std::max<long>(0, long(kSeconds * recorder.recordFps()) - out.appended);
    out.turnP50 = Percentile(turns, 0.5);
    out.turnP99 = Percentile(turns, 0.99);
    out.ok = out.appended > 0;
    if (!out.ok) out.error = "the segment holds no video";
    return out;
}

RoadResult RunDirect(const fs::path& work) {
    RoadResult out;
    auto delegate = std::make_shared<DirectDelegate>();
    auto recorder = MivoraIRecorder::create(delegate, kSize);
    if (!recorder) return out.error = "no recorder", out;
    auto host = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 375, 667});
    recorder->setPreview(host);
    recorder->setTaskPath((work / "direct").string());
    recorder->setBeautifyStatus(true);
    recorder->setBeautifyValue(kBeauty);
    recorder->clipManager()->setMaxDuration(60);
    recorder->startPreview();
    std::vector<double> turns;
    if (!RunMainLoop([&] { return delegate->previewing.load(); }, 20s, nullptr)) return out.error = "no preview", out;
    gFullQueueDrops = 0;
    if (recorder->startRecording() != 0) return out.error = "the segment did not start", out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSeconds);
    RunMainLoop([&] { return std::chrono::steady_clock::now() >= end; }, 30s, &turns);
    recorder->stopRecording();
    if (!RunMainLoop([&] { return recorder->recordingStatus() == 0; }, 30s, nullptr))
        return out.error = "the segment did not complete", out;
    out = Finish(out, *recorder, turns);
    recorder->destroyRecorder();
    MivoraMainQueue::drain();
    return out;
}

RoadResult RunScreen(const fs::path& work) {
    RoadResult out;
    auto job = MivoraMediaConfig::recordConfigWithOutpusPath((work / "screen.mp4").string(), kSize, 0.5, 60, 1, 0, 25, 5);
    auto screen = std::make_shared<MivoraRecordViewController>();
    screen->setWkVideo(job);
    screen->setIsCameraBack(true);
    auto nav = platform::ui::NavigationController::create(screen);
    auto window = platform::ui::Window::create();
    window->setRootViewController(nav);
    auto recorder = screen->recorder();
    if (!recorder) return out.error = "no recorder", out;
    recorder->setBeautifyStatus(true);
    recorder->setBeautifyValue(kBeauty);
    std::vector<double> turns;
    // The preview started as the screen appeared: let it run a second, as a user would.
    RunMainLoop([&] { return false; }, 1s, nullptr);
    gFullQueueDrops = 0;
    screen->bottomViewRecordVideo();
    if (!recorder->isRecording()) return out.error = "the segment did not start", out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSeconds);
    RunMainLoop([&] { return std::chrono::steady_clock::now() >= end; }, 30s, &turns);
    screen->bottomViewPauseVideo();
    if (!RunMainLoop([&] { return recorder->recordingStatus() == 0; }, 30s, nullptr))
        return out.error = "the segment did not complete", out;
    out = Finish(out, *recorder, turns);
    window.reset();
    nav.reset();
    screen.reset();
    MivoraMainQueue::drain();
    return out;
}

void BM_RecordScreen(benchmark::State& state) {
    const fs::path work = fs::temp_directory_path() / ("mivora-record-screen-bench-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    MivoraPathManager::setDocumentsDirectory((work / "Documents").string());
    MivoraCaptureSource::usePattern();
    MivoraCaptureSource::useTone();
    MivoraIConfig::setConfig(MivoraIConfig::create());
    wkLogSetSink(&CountingSink, nullptr);
    RoadResult direct, screen;
    for (auto _ : state) {
        direct = RunDirect(work);
        screen = RunScreen(work);
    }
    fs::remove_all(work, ec);
    wkLogSetSink(&wkLogDefaultSink, nullptr);
    if (!direct.ok || !screen.ok) {
        state.SkipWithError((direct.ok ? screen.error : direct.error).c_str());
        return;
    }
    std::printf("\n%.0f s at %.0fx%.0f with beauty %d from a %d fps camera, steady clock\n", kSeconds, kSize.width,
                kSize.height, kBeauty, kCameraFps);
    auto road = [](const char* name, const RoadResult& r) {
        std::printf("%s: appended %ld, dropped %ld, refused for a full queue %ld; main loop turn p50 %.3f ms p99 "
                    "%.3f ms\n",
                    name, r.appended, r.dropped, r.fullQueue, r.turnP50, r.turnP99);
    };
    road("through the screen", screen);
    road("recorder alone", direct);
    const double ratio = double(screen.appended) / double(direct.appended);
    state.counters["screen_appended"] = double(screen.appended);
    state.counters["direct_appended"] = double(direct.appended);
    state.counters["screen_turn_p99_ms"] = screen.turnP99;
    mivora::test::BenchLine("record_screen", double(screen.appended), double(direct.appended), "frames", ratio, ">=",
                            0.97)
        .print();
    mivora::test::BenchLine("record_screen_full_queue", double(screen.fullQueue), double(direct.fullQueue), "frames",
                            double(screen.fullQueue), "<=", 0)
        .print();
}
BENCHMARK(BM_RecordScreen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
