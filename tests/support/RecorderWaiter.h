// A recorder callback for tests: keeps the recorded duration and the run's end (its exit value,
// or the first error code), and lets the test wait on either with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <mivora/native/recorder.h>

namespace mivora::test {

class RecorderWaiter : public RecorderCallback {
public:
    void on_duration(int64_t us) override {
        std::lock_guard<std::mutex> l(mu_);
        duration_ = us;
        cv_.notify_all();
    }
    void on_exit(int32_t rv) override { end(rv); }
    void on_error(int32_t code) override { end(code); }
    void on_encoder_info(Wk::encoder::EncoderInfo) override {}

    /// Waits for the end of the run; its value (exit value or first error), or -1 on timeout.
    int64_t wait(std::chrono::seconds patience = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, patience, [&] { return done_; }) ? result_ : -1;
    }
    /// Waits until the recorder has caught up to within `ahead` of `us` (or the run ended).
    void waitCaughtUp(int64_t us, int64_t ahead = 400000) {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait_for(l, std::chrono::seconds(60), [&] { return done_ || us - duration_ <= ahead; });
    }
    /// Ready for the next run of the same recorder.
    void rearm() {
        std::lock_guard<std::mutex> l(mu_);
        done_ = false;
        duration_ = 0;
        result_ = -1;
    }

private:
    void end(int64_t value) {
        std::lock_guard<std::mutex> l(mu_);
        if (!done_) result_ = value;
        done_ = true;
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    int64_t duration_ = 0;
    int64_t result_ = -1;
    bool done_ = false;
};

}  // namespace mivora::test
