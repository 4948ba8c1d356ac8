// A tempo slider dragged over the music player: N setTempo calls (10, 100, 1000, 5000) from the
// owner's thread on a playing MivoraAudioPlayer, as fast as it makes them, then the player let go.
// Times the burst and the drop (which waits for the mixing thread to end) and counts the filter
// graphs the mixing thread built for it: pending changes collapse to the latest, so the drop
// waits for at most one. One BENCH line per burst: the graphs built against the one of the last
// value (goal: at most two, the one under way when the burst began and the latest). The player
// plays to OpenAL Soft's loopback device, which a thread of the benchmark renders as fast as the
// player fills it.
#include <benchmark/benchmark.h>

#include <mivora/MivoraAudioPlayer.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "dj/Tempo.h"
#include "native/speaker/Loopback.h"
#include "panel/AudioPlayer.h"
#include "sdk/music/MusicFixtures.h"
#include "sdk/record/AudioPlayerDevice.h"
#include "support/BenchSummary.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::filesystem::path& Music() {
    static mivora::test::TempDir dir{"mivora-tempo-burst"};
    static const auto path = mivora::test::ToneSteps(dir.path() / "music.m4a", {{440, 4.0}});
    return path;
}

void TempoBurst(benchmark::State& state) {
    const int calls = static_cast<int>(state.range(0));
    uint64_t graphs = 0;
    double burstMs = 0, dropMs = 0;
    for (auto _ : state) {
        mivora::test::Loopback loopback;
        mivora::record::SetAudioPlayerSpeakerDevice(loopback.device());
        auto player = MivoraAudioPlayer::create();
        if (player->setAudioWithPath(Music().string(), 0, 0, 100) != 0) {
            state.SkipWithError("the player refused its music");
            break;
        }
        player->play();
        std::atomic<bool> rendering{true};
        auto* native = reinterpret_cast<AudioPlayer*>(player->handle());
        std::thread renderer([&] {
            while (rendering.load()) {
                Wk::sound::ISpeaker* s = native->speaker();
                if (s && s->pendingBuffers() >= 2) loopback.render(1024);
                else std::this_thread::yield();
            }
        });
        const uint64_t before = Wk::dj::Tempo::graphsBuilt();
        const auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i) player->setTempo(2.0 - 1.5 * i / (calls > 1 ? calls - 1 : 1));
        const auto t1 = Clock::now();
        player.reset();
        const auto t2 = Clock::now();
        rendering = false;
        renderer.join();
        mivora::record::SetAudioPlayerSpeakerDevice({});
        graphs += Wk::dj::Tempo::graphsBuilt() - before;
        burstMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        dropMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        state.counters["burst_ms"] = burstMs / n;
        state.counters["drop_ms"] = dropMs / n;
        state.counters["graphs"] = static_cast<double>(graphs) / n;
        std::printf("%5d setTempo calls: burst %8.2f ms, drop %8.2f ms, graphs built %.1f\n", calls, burstMs / n,
                    dropMs / n, static_cast<double>(graphs) / n);
        // Against the one graph of the last value: at most the one under way when the burst began
        // and the latest.
        const double built = static_cast<double>(graphs) / n;
        mivora::test::BenchLine("tempo_burst_" + std::to_string(calls), built, 1, "graphs", built, "<=", 2).print();
    }
}

}  // namespace

BENCHMARK(TempoBurst)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
