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
#include <mivora/MivoraPhotoLibrary.h>
#include <mivora/MivoraScreenHost.h>
#include <mivora/MivoraVideoBase.h>
#include <mivora/MivoraVideoCropParam.h>
#include <mivora/MivoraVideoRecordParam.h>
#include <mivora/MivoraVideoUIConfig.h>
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
#include "sdk/record/MivoraIRecorderInternals.h"
#include "sdk/ui/MivoraRecordViewController.h"
#include "sdk/ui/PackagedScreens.h"
#include "support/BenchSummary.h"
#include "support/MainQueueItems.h"
#include "support/MediaFixtures.h"
#include "support/PhotoLibraryFixture.h"
#include "support/Process.h"

/// The recorder's internals: whether its preview runs.
class MivoraIRecorderTestAccess {
public:
    static MivoraIRecorder::Internals& in(MivoraIRecorder& r) { return *r.in_; }
};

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

/// A fresh work folder for `name` holding the kit's Documents, the camera on its moving pattern and
/// tone.
fs::path PrepareWork(const std::string& name) {
    const fs::path work = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    MivoraPathManager::setDocumentsDirectory((work / "Documents").string());
    MivoraCaptureSource::usePattern();
    MivoraCaptureSource::useTone();
    return work;
}

void BM_RecordScreen(benchmark::State& state) {
    const fs::path work = PrepareWork("mivora-record-screen-bench");
    std::error_code ec;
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

// ---- the screens' flow ----

constexpr int kFlowRounds = 10;
constexpr size_t kFlowPhotos = 100;

/// The recording screen's preview runs: the camera's first picture has set the render up.
bool PreviewRunning(MivoraRecordViewController& screen) {
    auto recorder = screen.recorder();
    if (!recorder) return false;
    auto& in = MivoraIRecorderTestAccess::in(*recorder);
    std::shared_ptr<MivoraCamera> camera;
    {
        std::lock_guard<std::mutex> l(in.mu);
        camera = in.camera;
    }
    return camera && camera->outputVideoFormatDescription() && in.pipelineReady.load();
}

struct FlowResult {
    bool ok = false;
    std::string error;
    std::vector<double> presentRecord, presentPicker, previewAfter, drop;  ///< s
    double longestItem = 0;                                                ///< s
    long items = 0;
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

FlowResult RunFlow(const fs::path& work) {
    FlowResult out;
    const fs::path library = work / "Pictures";
    fs::create_directories(library);
    const fs::path photo = mivora::test::cachedFixture("screens-flow-photo-1280x960.jpg", [](const fs::path& tmp) {
        mivora::test::runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x960", "-frames:v",
                                  "1", "-q:v", "3", tmp.string()});
    });
    mivora::test::placeFile(photo, library / "IMG_0000.jpg", mivora::test::kPickerTimeBase);
    for (size_t i = 1; i < kFlowPhotos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04zu.jpg", i);
        fs::create_hard_link(library / "IMG_0000.jpg", library / name);
    }
    MivoraPhotoLibrary::setRoot(library.string());
    MivoraPhotoLibrary::setAuthorization(MivoraPhotoLibrary::kAuthorized);
    auto base = MivoraVideoBase::shared();
    base->registerWithMivoraIConfig(MivoraVideoUIConfig::create());
    auto host = MivoraScreenHost::create(375, 667, 2);
    if (!host) return out.error = "no screen host", out;
    mivora::test::MainQueueItems items;
    for (int round = 0; round < kFlowRounds; ++round) {
        auto param = MivoraVideoRecordParam::create();
        param->setOutputPath((work / "flow.mp4").string());
        auto screen = base->createRecordViewControllerWithRecordParam(param);
        auto record = std::dynamic_pointer_cast<MivoraRecordViewController>(mivora::ui::viewControllerOf(screen));
        if (!record) return out.error = "no recording screen", out;
        auto t0 = std::chrono::steady_clock::now();
        if (!host->present(screen)) return out.error = "the recording screen was not shown", out;
        out.presentRecord.push_back(Seconds(t0));
        if (!items.runUntil([&] { return PreviewRunning(*record); }, 30s)) return out.error = "no preview", out;
        out.previewAfter.push_back(Seconds(t0));
        items.runFor(500ms);

        auto crop = MivoraVideoCropParam::create();
        crop->setOutputPath((work / "cut.mp4").string());
        auto picker = base->createPhotoViewControllerCropParam(crop);
        t0 = std::chrono::steady_clock::now();
        if (!host->present(picker)) return out.error = "the picker was not shown", out;
        out.presentPicker.push_back(Seconds(t0));
        items.runFor(500ms);
        // The application lets the recording screen go (its recorder is torn down).
        t0 = std::chrono::steady_clock::now();
        record.reset();
        screen.reset();
        out.drop.push_back(Seconds(t0));
        items.runFor(200ms);
    }
    host.reset();
    items.runFor(200ms);
    out.longestItem = items.longest();
    out.items = items.items();
    out.ok = true;
    return out;
}

void BM_ScreensFlow(benchmark::State& state) {
    const fs::path work = PrepareWork("mivora-screens-flow-bench");
    std::error_code ec;
    FlowResult flow;
    for (auto _ : state) flow = RunFlow(work);
    fs::remove_all(work, ec);
    if (!flow.ok) {
        state.SkipWithError(flow.error.c_str());
        return;
    }
    auto ms = [](const std::vector<double>& v, double p) { return 1000 * Percentile(v, p); };
    std::printf("\n%d rounds of the recording screen, then the picker over %zu photos in its place\n", kFlowRounds,
                kFlowPhotos);
    std::printf("present() of the recording screen: p50 %.1f ms, longest %.1f ms; its preview running after p50 "
                "%.0f ms, longest %.0f ms\n",
                ms(flow.presentRecord, 0.5), ms(flow.presentRecord, 1), ms(flow.previewAfter, 0.5),
                ms(flow.previewAfter, 1));
    std::printf("present() of the picker in its place: p50 %.1f ms, longest %.1f ms\n", ms(flow.presentPicker, 0.5),
                ms(flow.presentPicker, 1));
    std::printf("the recording screen let go (its recorder torn down): p50 %.1f ms, longest %.1f ms\n",
                ms(flow.drop, 0.5), ms(flow.drop, 1));
    std::printf("longest main-queue item of %ld: %.1f ms\n", flow.items, 1000 * flow.longestItem);
    const double present = std::max(ms(flow.presentRecord, 1), ms(flow.presentPicker, 1));
    state.counters["present_ms"] = present;
    state.counters["longest_item_ms"] = 1000 * flow.longestItem;
    mivora::test::BenchLine("screens_flow_present", present, 50, "ms", present / 50, "<=", 1.0).print();
    mivora::test::BenchLine("screens_flow_longest_item", 1000 * flow.longestItem, 50, "ms", 1000 * flow.longestItem / 50,
                            "<=", 1.0)
        .print();
}
BENCHMARK(BM_ScreensFlow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
