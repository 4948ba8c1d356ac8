// What the benchmarks share beyond Google Benchmark: timing a reference command line without its
// own start-up, and the one summary line each benchmark prints for scripts/bench.sh.
//
// Start-up: a benchmark that compares with a command-line tool also runs the same command on a
// one-frame (or one-buffer) input in the same run; that time is the tool's start-up (process,
// probing, codec and filter set-up), and the reference's work is its whole time less that.
//
// The summary line, one per road, all on one line, values without spaces:
//   BENCH road=<name> kit=<v> ref=<v> unit=<u> ratio=<r> goal=<op><g>|- met=yes|no|- [kit_peak_MiB=<m>] [ref_peak_MiB=<m>]
// `ratio` follows the benchmark's own convention, which the goal's operator states: ">=" for
// speed ratios (above 1: the kit is faster), "<=" for time ratios (below 1: the kit is faster).
//
// Header-only (benchmarks link Google Benchmark, the test-support library does not need to).
// Threading: none of its own; call from one thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/Process.h"

namespace mivora::test {

/// Wall seconds of one run of a command (no shell); 0 when it fails.
inline double commandSeconds(const std::vector<std::string>& argv) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = runProcess(argv).ok();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return ok ? s : 0;
}

/// The median wall seconds of `runs` runs of a command; 0 when any run fails.
inline double medianCommandSeconds(const std::vector<std::string>& argv, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const double s = commandSeconds(argv);
        if (s <= 0) return 0;
        t.push_back(s);
    }
    if (t.empty()) return 0;
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

/// A reference command timed without its start-up from `pairs` runs of each command taken in
/// turns (start-up run, whole run), so that a change of machine load meets both alike. `work` is
/// the median of the pairs' differences (a pair whose difference is not positive counts as 0);
/// `whole` and `startup` are the medians of each. All 0 when any run fails.
struct StartupFreeSeconds {
    double whole = 0, startup = 0, work = 0;
};
inline StartupFreeSeconds pairedStartupFreeSeconds(const std::vector<std::string>& whole,
                                                   const std::vector<std::string>& startup, int pairs) {
    std::vector<double> w, s, d;
    for (int i = 0; i < pairs; ++i) {
        const double a = commandSeconds(startup), b = commandSeconds(whole);
        if (a <= 0 || b <= 0) return {};
        s.push_back(a);
        w.push_back(b);
        d.push_back(std::max(0.0, b - a));
    }
    if (d.empty()) return {};
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(w), median(s), median(d)};
}

/// A reference's time without its start-up: `whole - startup`, or `whole` when the start-up is
/// unknown or not smaller (then the figure is the raw one, and says so by being equal to it).
inline double withoutStartup(double whole, double startup) {
    return startup > 0 && whole > startup ? whole - startup : whole;
}

/// Video packets of a file's first video stream, counted by ffprobe (-1 when it cannot be read).
inline long videoPacketCount(const std::string& path) {
    const auto r = runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                               "stream=nb_read_packets", "-of", "csv=p=0", path});
    return r.ok() ? std::atol(r.out.c_str()) : -1;
}

/// One road's figures for scripts/bench.sh.
struct BenchLine {
    BenchLine(std::string road_, double kit_, double ref_, std::string unit_, double ratio_, std::string goalOp_ = {},
              double goal_ = 0)
        : road(std::move(road_)), kit(kit_), ref(ref_), unit(std::move(unit_)), ratio(ratio_), goalOp(std::move(goalOp_)),
          goal(goal_) {}
    std::string road;
    double kit = 0;
    double ref = 0;
    std::string unit;
    double ratio = 0;
    std::string goalOp;  ///< ">=", "<=" or empty for no goal
    double goal = 0;
    double kitPeakMiB = -1;  ///< -1: not measured
    double refPeakMiB = -1;

    bool met() const { return goalOp == ">=" ? ratio >= goal : ratio <= goal; }
    void print() const {
        char goalText[32] = "-";
        if (!goalOp.empty()) std::snprintf(goalText, sizeof goalText, "%s%.2f", goalOp.c_str(), goal);
        std::printf("BENCH road=%s kit=%.4g ref=%.4g unit=%s ratio=%.3f goal=%s met=%s", road.c_str(), kit, ref,
                    unit.c_str(), ratio, goalText, goalOp.empty() ? "-" : (met() ? "yes" : "no"));
        if (kitPeakMiB >= 0) std::printf(" kit_peak_MiB=%.1f", kitPeakMiB);
        if (refPeakMiB >= 0) std::printf(" ref_peak_MiB=%.1f", refPeakMiB);
        std::printf("\n");
        std::fflush(stdout);
    }
};

}  // namespace mivora::test
