// An AudioProcessCallback that records finish and error, with waits on them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <mivora/native/audio.h>

namespace mivora::test {

class AudioEvents : public AudioProcessCallback {
public:
    void finish() override {
        std::lock_guard<std::mutex> l(mu_);
        ++finished_;
        cv_.notify_all();
    }
    void error(int code) override {
        std::lock_guard<std::mutex> l(mu_);
        errors_.push_back(code);
        cv_.notify_all();
    }
    bool waitFinished(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, timeout, [&] { return finished_ > 0; });
    }
    bool finished() {
        std::lock_guard<std::mutex> l(mu_);
        return finished_ > 0;
    }
    std::vector<int> errors() {
        std::lock_guard<std::mutex> l(mu_);
        return errors_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int finished_ = 0;
    std::vector<int> errors_;
};

}  // namespace mivora::test
