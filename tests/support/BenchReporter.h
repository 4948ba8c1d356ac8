// A Google Benchmark console reporter that also keeps each benchmark's time per iteration, so
// that a benchmark program can print ratios against its reference after the run. A benchmark run
// with repetitions keeps the median of its repetitions.
// Header-only: benchmarks link Google Benchmark, the test-support library does not.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace mivora::test {

class TimeKeepingReporter : public benchmark::ConsoleReporter {
public:
    enum class Clock { Real, Cpu };
    explicit TimeKeepingReporter(Clock clock = Clock::Real) : clock_(clock) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        static const std::string kMedian = "_median";
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const double t = clock_ == Clock::Real ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
            std::string name = r.benchmark_name();
            if (r.run_type == Run::RT_Iteration) {
                if (!medians_.count(name)) times_[name] = t;
            } else if (r.aggregate_name == "median" && name.size() > kMedian.size() &&
                       name.compare(name.size() - kMedian.size(), kMedian.size(), kMedian) == 0) {
                name.resize(name.size() - kMedian.size());
                times_[name] = t;
                medians_.insert(name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// Time per iteration (in the benchmark's unit) of the first benchmark whose name starts
    /// with `prefix`; 0 when none ran.
    double time(const std::string& prefix) const {
        for (const auto& [name, t] : times_)
            if (name.rfind(prefix, 0) == 0) return t;
        return 0;
    }

private:
    Clock clock_;
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace mivora::test
