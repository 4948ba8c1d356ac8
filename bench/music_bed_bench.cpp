// The finish's music bed under long music: a song of 10 minutes and one of an hour, each made the
// bed of a recording one second longer than the song (the whole song as the window, so the bed
// loops), as the finish does when the music's window is shorter than the recording.
//
// Printed: wall seconds per bed, and the resident memory the writer added at its peak (VmHWM,
// reset before each bed, less VmRSS before it), against what one pass of the song takes as float
// samples at 44.1 kHz (what a bed that kept its pass to loop it would hold). Goal: the peak stays
// under a quarter of that (it grows only with the output's index: nothing of the song is
// held).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "panel/MusicBed.h"
#include "support/BenchSummary.h"
#include "support/MediaFixtures.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

long statusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::stol(line.substr(n + 1));
    return -1;
}

/// Resets the peak resident figure (VmHWM) to the present one.
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

fs::path song(int seconds) {
    return mivora::test::cachedFixture("bench-song-" + std::to_string(seconds) + "s.mp3", [seconds](const fs::path& tmp) {
        mivora::test::runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=f=440:r=44100:d=" + std::to_string(seconds), "-c:a", "libmp3lame", "-b:a", "48k",
                                  "-f", "mp3", tmp.string()});
    });
}

void BM_MusicBedOfALongSong(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const fs::path music = song(seconds);
    mivora::test::TempDir dir;
    const int64_t lengthUs = (int64_t{seconds} + 1) * 1000000;
    double peakMiB = 0;
    for (auto _ : state) {
        const long before = statusKiB("VmRSS:");
        resetPeak();
        std::string reason;
        const int32_t rv = Wk::panel::WriteMusicBed(music.string(), 0, int64_t{seconds} * 1000000, lengthUs,
                                                    (dir / "bed.m4a").string(), reason);
        if (rv != 0) {
            state.SkipWithError(("the bed failed: " + reason).c_str());
            return;
        }
        peakMiB = std::max(peakMiB, double(statusKiB("VmHWM:") - before) / 1024.0);
    }
    const double heldMiB = double(seconds) * 44100 * sizeof(float) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = peakMiB;
    state.counters["held_pass_MiB"] = heldMiB;
    mivora::test::BenchLine line("music_bed_" + std::to_string(seconds) + "s", peakMiB, heldMiB, "MiB", peakMiB / heldMiB,
                                 "<=", 0.25);
    line.kitPeakMiB = peakMiB;
    line.print();
}

}  // namespace

BENCHMARK(BM_MusicBedOfALongSong)->Arg(600)->Arg(3600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
