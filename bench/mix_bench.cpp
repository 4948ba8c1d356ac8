// The mixing engine against the ffmpeg command line on the same job: a Source and a Mix
// (weight 50) over two 60 s streams of signed 16-bit mono 44100 Hz PCM, Tempo 1.5 and Volume 50
// on the whole mix, the output drained by a consumer thread. ffmpeg runs
//   ffmpeg -f s16le -ar 44100 -ac 1 -i a.raw -f s16le -ar 44100 -ac 1 -i b.raw
//          -filter_complex amix=inputs=2,atempo=1.5,volume=0.5 -f null -
// and, for its start-up, the same command on inputs of one buffer (1024 samples) each.
//
// Two roads of the engine:
//   - offline: the pipe's sleeps at 0, so the engine mixes as fast as its streams deliver (a
//     mix that nobody listens to as it plays). Compared with ffmpeg's work without its start-up
//     (the headline) and with it (raw). Goal >= 1.0.
//   - product: the default 4 ms sleeps of the pipe, which pace the engine for playback in real
//     time (after a stream had nothing and after a unit produced an element of its own). Its
//     real-time factor (seconds of input per second of work) must stay >= 5.
// The offline road and both ffmpeg commands run nine times each (the start-up is about as long as
// the work, so a loaded machine needs the medians), the product road once.
// Prints the real-time factors and the ratios, and one BENCH line per road (BenchSummary.h).
// Wall time decides; beside it the CPU time of each side (this process's threads during a mix,
// the child's for ffmpeg, medians) gives a ratio that a loaded machine disturbs less.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/SoundQueOutput.h"
#include "dj/DJ.h"
#include "support/AudioCheck.h"
#include "support/BenchReporter.h"
#include "support/BenchSummary.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using namespace mivora::test;
using namespace Wk::dj;

constexpr double kSeconds = 60.0;
constexpr size_t kSamples = static_cast<size_t>(kSeconds * 44100);

struct Inputs {
    std::vector<int16_t> a = Tone(440, kSamples);
    std::vector<int16_t> b = Tone(660, kSamples, 0, 6000);
    TempDir dir{"mivora-mix-bench"};
    std::string aPath = (dir / "a.raw").string();
    std::string bPath = (dir / "b.raw").string();
    std::string aOnePath = (dir / "a1.raw").string();  // one buffer of each, for ffmpeg's start-up
    std::string bOnePath = (dir / "b1.raw").string();
    Inputs() {
        std::ofstream(aPath, std::ios::binary).write(reinterpret_cast<const char*>(a.data()), a.size() * 2);
        std::ofstream(bPath, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size() * 2);
        std::ofstream(aOnePath, std::ios::binary).write(reinterpret_cast<const char*>(a.data()), 2048);
        std::ofstream(bOnePath, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), 2048);
    }
};

Inputs& inputs() {
    static Inputs in;
    return in;
}

class Drained : public DJCallback {
public:
    void onStarted() override {}
    void onDrained() override {
        std::lock_guard<std::mutex> l(mu_);
        done_ = true;
        cv_.notify_all();
    }
    void onError(int) override {}
    bool wait() {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, std::chrono::minutes(5), [&] { return done_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
};

std::unique_ptr<DJOperation> UnitOp(uint32_t code, uint32_t arg) {
    auto op = std::make_unique<DJOperation>();
    op->code = code;
    op->level = 2;
    op->start = -1;
    op->duration = kDJDay;
    op->arg = arg;
    return op;
}

/// Writes `samples` into `queue` in elements of 1024 on its own thread, waiting for room (the
/// engine reads everything of the Source's stream; the Mix's is emptied after the run).
class Feeder {
public:
    Feeder(std::shared_ptr<Wk::common::SoundQue> q, const std::vector<int16_t>& s, bool eos)
        : thread_([q, &s, eos] {
              for (size_t at = 0; at + 1024 <= s.size(); at += 1024) {
                  Wk::common::SoundElement* e = q->obtain();
                  std::memcpy(e->data[0], s.data() + at, 2048);
                  e->samples = 1024;
                  e->pts = static_cast<int64_t>(at) * 1000000 / 44100;
                  e->eos = false;
                  q->commit();
              }
              if (eos) {
                  Wk::common::SoundElement* e = q->obtain();
                  e->samples = 0;
                  e->eos = true;
                  q->commit();
              }
          }) {}
    void join() { thread_.join(); }

private:
    std::thread thread_;
};

/// One run of the job; returns the samples the consumer received.
size_t MixOnce(int64_t sleepUs) {
    Inputs& in = inputs();
    auto a = std::make_shared<Wk::common::SemQue<Wk::common::SoundBufferDescriptor>>(64, MixFormat());
    auto b = std::make_shared<Wk::common::SemQue<Wk::common::SoundBufferDescriptor>>(64, MixFormat());
    auto out = std::make_shared<Wk::common::SemQue<Wk::common::SoundBufferDescriptor>>(32, MixFormat());
    Wk::common::SoundQueOutput output;
    output.setQueue(out.get());
    QueueDrain drain(out);
    Feeder feedA(a, in.a, true);
    Feeder feedB(b, in.b, false);
    Drained events;
    DJ dj;
    dj.setPipeSleepUs(sleepUs);
    dj.setCallback(&events);
    dj.start();
    dj.setOutput(&output);
    auto source = std::make_unique<DJOperation>();
    source->code = kOpAddSource;
    source->start = -1;
    source->duration = kDJDay;
    source->stream = a;
    dj.postOperation(std::move(source));
    auto mix = UnitOp(kOpMix, 0);
    mix->stream = b;
    mix->weight = 50;
    dj.postOperation(std::move(mix));
    auto tempo = UnitOp(kOpTempo, 0);
    tempo->setFactor(1.5f);
    dj.postOperation(std::move(tempo));
    dj.postOperation(UnitOp(kOpVolume, 50));
    events.wait();
    dj.stop();
    drain.stop();
    feedA.join();
    // The Mix's stream outlasts the Source by what the Mix did not read: let its feeder go.
    std::atomic<bool> fed{false};
    std::thread empty([&] {
        while (!fed.load()) {
            if (b->tryGet()) {
                b->release();
            } else {
                std::this_thread::yield();
            }
        }
    });
    feedB.join();
    fed.store(true);
    empty.join();
    return drain.samples().size();
}

// CPU seconds used so far by this process's threads (`who` RUSAGE_SELF) or by its waited-for
// children (RUSAGE_CHILDREN).
double CpuSeconds(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// CPU milliseconds per run: the offline engine, ffmpeg on the whole input, ffmpeg on one buffer.
std::vector<double> gEngineCpuMs, gFfmpegCpuMs[2];

void BM_DjMix(benchmark::State& state) {
    inputs();
    size_t samples = 0;
    for (auto _ : state) {
        const double c0 = CpuSeconds(RUSAGE_SELF);
        samples = MixOnce(state.range(0));
        if (state.range(0) == 0) gEngineCpuMs.push_back(1000.0 * (CpuSeconds(RUSAGE_SELF) - c0));
    }
    state.counters["outSeconds"] = static_cast<double>(samples) / 44100.0;
}
BENCHMARK(BM_DjMix)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DjMix)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9);

std::vector<std::string> FfmpegAmix(const std::string& a, const std::string& b) {
    return {"ffmpeg", "-v", "error", "-f", "s16le", "-ar", "44100", "-ac", "1", "-i", a, "-f", "s16le", "-ar",
            "44100", "-ac", "1", "-i", b, "-filter_complex", "amix=inputs=2,atempo=1.5,volume=0.5", "-f", "null", "-"};
}

void BM_FfmpegAmix(benchmark::State& state) {
    Inputs& in = inputs();
    const auto argv = state.range(0) ? FfmpegAmix(in.aOnePath, in.bOnePath) : FfmpegAmix(in.aPath, in.bPath);
    for (auto _ : state) {
        const double c0 = CpuSeconds(RUSAGE_CHILDREN);
        if (!runProcess(argv).ok()) state.SkipWithError("ffmpeg failed");
        gFfmpegCpuMs[state.range(0) ? 1 : 0].push_back(1000.0 * (CpuSeconds(RUSAGE_CHILDREN) - c0));
    }
}
BENCHMARK(BM_FfmpegAmix)->ArgName("one_buffer")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1)->Repetitions(9);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    inputs();  // the streams exist before timing
    TimeKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double sleeping = reporter.time("BM_DjMix/4000"), fast = reporter.time("BM_DjMix/0"),
                 ffmpeg = reporter.time("BM_FfmpegAmix/one_buffer:0"), start = reporter.time("BM_FfmpegAmix/one_buffer:1");
    const double work = withoutStartup(ffmpeg, start);
    auto rtf = [](double ms) { return ms > 0 ? kSeconds * 1000.0 / ms : 0.0; };
    std::printf("\nmix %.0f s (Source + Mix 50, Tempo 1.5, Volume 50):\n", kSeconds);
    std::printf("  engine, offline (pipe sleep 0):          %9.1f ms  %7.1fx real time\n", fast, rtf(fast));
    std::printf("  ffmpeg amix,atempo,volume, start-free:   %9.1f ms  %7.1fx real time\n", work, rtf(work));
    std::printf("  ffmpeg, raw (start-up %.1f ms counted):  %9.1f ms  %7.1fx real time\n", start, ffmpeg, rtf(ffmpeg));
    std::printf("  engine, product setting (pipe sleep 4 ms): %7.1f ms  %7.1fx real time (goal >= 5)\n", sleeping,
                rtf(sleeping));
    if (work > 0 && fast > 0) {
        std::printf("  ratio engine/ffmpeg (real-time factors), offline: start-free %.2f (goal >= 1.0), raw %.2f\n",
                    rtf(fast) / rtf(work), rtf(fast) / rtf(ffmpeg));
        BenchLine{"mix_offline", rtf(fast), rtf(work), "x_realtime", rtf(fast) / rtf(work), ">=", 1.0}.print();
    }
    const double engineCpu = Median(gEngineCpuMs),
                 ffmpegCpu = withoutStartup(Median(gFfmpegCpuMs[0]), Median(gFfmpegCpuMs[1]));
    if (engineCpu > 0 && ffmpegCpu > 0) {
        std::printf("  CPU time, offline engine %.1f ms (all its threads and the feeding), ffmpeg start-free %.1f ms: "
                    "ratio ffmpeg/engine %.2f\n",
                    engineCpu, ffmpegCpu, ffmpegCpu / engineCpu);
    }
    if (sleeping > 0) BenchLine{"mix_product", rtf(sleeping), 1.0, "x_realtime", rtf(sleeping), ">=", 5.0}.print();
    benchmark::Shutdown();
    return 0;
}
