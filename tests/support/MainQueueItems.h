// The main queue run one item at a time, each timed, as an application's loop runs it: what a
// frame could have waited for is the longest item. For benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

#include "platform/dispatch/Dispatch.h"

namespace mivora::test {

class MainQueueItems {
public:
    /// Runs main-queue items until `done` holds or `limit` passes; whether `done` held.
    bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) {
            int checks = 0;  // holds after the first item: one item per call
            const auto start = std::chrono::steady_clock::now();
            const auto status = platform::dispatch::runMainUntil(
                [&] { return checks++ > 0; }, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
            if (status == platform::dispatch::DrainStatus::kPredicateHeld) {
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                longest_ = std::max(longest_, s);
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
    long items() const { return items_; }
    void reset() { longest_ = 0, items_ = 0; }

private:
    double longest_ = 0;
    long items_ = 0;
};

}  // namespace mivora::test
