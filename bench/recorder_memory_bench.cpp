// Memory that goes back: camera recorders made and dropped one after another, each starting its
// preview at 720 x 1280 on a host view, waiting for its first rendered picture and stopping it.
//
// Printed: resident memory (VmRSS, and the anonymous part of it: the rest is mapped files, the
// libraries' pages), threads and open descriptors before the first recorder, after the first one
// is gone, after 10, 25, 50, 75 and 100, and once more after a malloc_trim of the benchmark's own
// (what the allocator could still give back); with them glibc's view of its heap (mallinfo2: bytes
// in use, bytes free in its lists, given back or not; arenas), so that what stays resident can be
// told apart into the allocator's free memory and memory still held. The reference is the first
// recorder: after 100 the process should hold little more than after one. Goal: RSS after 100 <=
// RSS after the first + 32 MiB.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <mivora/MivoraCaptureSource.h>
#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraIRecorder.h>
#include <mivora/MivoraMainQueue.h>
#include <mivora/MivoraPathManager.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/memory/HeapGiveBack.h"
#include "platform/ui/View.h"
#include "support/BenchSummary.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr MivoraSize kSize{720, 1280};
constexpr int kRecorders = 100;

struct Sample {
    double rssMiB = 0;
    double anonMiB = 0;  ///< anonymous resident (heap, stacks, the GL driver's): the rest is mapped files
    long threads = 0;
    long fds = 0;
    double heapInUseMiB = 0;  ///< mallinfo2 uordblks + hblkhd
    double heapFreeMiB = 0;   ///< mallinfo2 fordblks: free in the allocator's lists (given back or not)
    long arenas = 0;          ///< "<heap nr=" entries of malloc_info
};

long statusField(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
    return -1;
}

long rollupField(const char* key) {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
    return -1;
}

long openDescriptors() {
    long n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n - 1;  // the directory's own
}

long arenaCount() {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = ::open_memstream(&text, &size);
    if (!f) return -1;
    ::malloc_info(0, f);
    std::fclose(f);
    long n = 0;
    for (const char* p = text; (p = std::strstr(p, "<heap nr=")); ++p) ++n;
    std::free(text);
    return n;
}

Sample sample() {
    Sample s;
    s.rssMiB = double(statusField("VmRSS:")) / 1024.0;
    s.anonMiB = double(rollupField("Anonymous:")) / 1024.0;
    s.threads = statusField("Threads:");
    s.fds = openDescriptors();
    const struct mallinfo2 m = ::mallinfo2();
    s.heapInUseMiB = double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
    s.heapFreeMiB = double(m.fordblks) / (1024.0 * 1024.0);
    s.arenas = arenaCount();
    return s;
}

void print(const char* when, const Sample& s) {
    std::printf("%-30s RSS %6.1f MiB (anonymous %6.1f)  threads %3ld  fds %3ld  heap in use %6.1f MiB  free %6.1f MiB  "
                "arenas %ld\n",
                when, s.rssMiB, s.anonMiB, s.threads, s.fds, s.heapInUseMiB, s.heapFreeMiB, s.arenas);
    std::fflush(stdout);
}

class Delegate : public MivoraIRecorderDelegate {
public:
    void recorderDeviceAuthorization(int64_t) override {}
    void recorderDidStartPreview() override { previewing = true; }
    std::atomic<bool> previewing{false};
};

/// One recorder's life: made, previewing until its first picture is rendered, stopped, destroyed
/// and dropped; what it posted to the main queue is drained.
bool oneRecorder(const fs::path& work, int index) {
    auto delegate = std::make_shared<Delegate>();
    auto recorder = MivoraIRecorder::create(delegate, kSize);
    if (!recorder) return false;
    auto host = std::make_shared<platform::ui::View>(platform::ui::Rect{{0, 0}, {375, 667}});
    recorder->setPreview(host);
    recorder->setTaskPath((work / ("task-" + std::to_string(index))).string());
    recorder->startPreview();
    const bool started =
        MivoraMainQueue::runUntil([&] { return delegate->previewing.load(); }, 30000ms) == MivoraMainQueue::kOk;
    recorder->stopPreview();
    recorder->destroyRecorder();
    recorder.reset();
    host.reset();
    MivoraMainQueue::drain();
    platform::memory::HeapUse::waitForGiveBack();
    return started;
}

void BM_RecorderMemory(benchmark::State& state) {
    const fs::path work = fs::temp_directory_path() / ("mivora-recorder-memory-bench-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    MivoraPathManager::setDocumentsDirectory((work / "Documents").string());
    MivoraCaptureSource::usePattern();
    MivoraCaptureSource::useTone();
    MivoraIConfig::setConfig(MivoraIConfig::create());
    Sample before, first, ten, hundred, trimmed;
    bool ok = true;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        before = sample();
        print("before the first recorder", before);
        for (int i = 1; i <= kRecorders && ok; ++i) {
            ok = oneRecorder(work, i);
            if (i == 1) print("after the first", first = sample());
            if (i == 10) print("after 10", ten = sample());
            if (i % 25 == 0 && i != kRecorders) print(("after " + std::to_string(i)).c_str(), sample());
        }
        hundred = sample();
        print("after 100 (the last gone)", hundred);
        // What the allocator could still give back: nothing once the kit has given it back.
        ::malloc_trim(0);
        print("after the bench's malloc_trim", trimmed = sample());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fs::remove_all(work, ec);
    if (!ok) {
        state.SkipWithError("a recorder's preview did not start");
        return;
    }
    std::printf("%d recorders in %.1f s\n", kRecorders, seconds);
    state.counters["rss_first_MiB"] = first.rssMiB;
    state.counters["rss_100_MiB"] = hundred.rssMiB;
    state.counters["rss_trimmed_MiB"] = trimmed.rssMiB;
    state.counters["threads_100"] = double(hundred.threads);
    state.counters["fds_100"] = double(hundred.fds);
    mivora::test::BenchLine("recorder_memory_100", hundred.rssMiB, first.rssMiB, "MiB", hundred.rssMiB - first.rssMiB,
                            "<=", 32)
        .print();
}
BENCHMARK(BM_RecorderMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
