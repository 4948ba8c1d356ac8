// The main queue run one item at a time, each timed, as an application's loop runs it: what a
// frame could have waited for is the longest item. For benchmarks.
#pragma once

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "platform/dispatch/Dispatch.h"

namespace mivora::test {

class MainQueueItems {
public:
    /// Runs main-queue items until `done` holds or `limit` passes; whether `done` held. An item is
    /// timed from when it is queued and the main thread is free to run it: the main thread idle,
    /// waiting for work, is no item's time.
    bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        const int fd = platform::dispatch::mainQueueEventFd();
        while (!done() && std::chrono::steady_clock::now() < end) {
            if (fd >= 0) {
                pollfd queued{fd, POLLIN, 0};
                if (::poll(&queued, 1, 1) <= 0) continue;
            }
            int checks = 0;  // holds after the first item: one item per call
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = threadCpu();
            const auto status = platform::dispatch::runMainUntil(
                [&] { return checks++ > 0; }, start + std::chrono::milliseconds(fd >= 0 ? 0 : 1));
            if (status == platform::dispatch::DrainStatus::kPredicateHeld) {
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                longest_ = std::max(longest_, s);
                longestCpu_ = std::max(longestCpu_, threadCpu() - cpuStart);
                ++items_;
            }
        }
        return done();
    }
    /// Runs items for `duration`.
    void runFor(std::chrono::steady_clock::duration duration) {
        runUntil([] { return false; }, duration);
    }
    /// The longest item so far, in seconds.
    double longest() const { return longest_; }
    /// The most CPU time the main thread spent on one item, in seconds (the longest item less the
    /// time the system gave other threads meanwhile).
    double longestCpu() const { return longestCpu_; }
    long items() const { return items_; }
    void reset() { longest_ = 0, longestCpu_ = 0, items_ = 0; }

private:
    static double threadCpu() {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
    double longest_ = 0;
    double longestCpu_ = 0;
    long items_ = 0;
};

}  // namespace mivora::test
