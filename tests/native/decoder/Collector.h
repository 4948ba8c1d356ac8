// A DecoderCallback for tests: records every event and drains the announced queues on threads of
// its own, recording each picture and sound buffer (pixels and samples on request).
//
// Threading: callbacks arrive on decoder threads; readers take copies under the mutex. Declare a
// Collector before the Decoder it serves, so the Decoder (and its thread) goes first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "decoder/DecoderCallback.h"

namespace mivora::test {

struct PictureRecord {
    int64_t pts = 0, duration = 0;
    bool eos = false;
    Wk::common::ImageBufferDescriptor desc;
    std::vector<uint8_t> bytes;  ///< the whole slot, when pixels are kept
};

struct SoundRecord {
    int64_t pts = 0;
    uint32_t samples = 0;
    bool eos = false;
    int64_t absSum = 0;  ///< sum of |sample| (S16 mono)
};

class Collector : public Wk::decoder::DecoderCallback {
public:
    explicit Collector(bool keepPixels = false, bool consume = true) : keepPixels_(keepPixels), consume_(consume) {}
    ~Collector() { stopConsumers(); }

    void onImageQueue(std::shared_ptr<Wk::common::ImageQue> queue) override {
        std::lock_guard<std::mutex> lock(mu_);
        ++imageQueues;
        if (!queue) return;
        imageQs_.push_back(queue);
        if (consume_) threads_.emplace_back([this, queue] { drainImages(queue); });
        cv_.notify_all();
    }
    void onSoundQueue(std::shared_ptr<Wk::common::SoundQue> queue) override {
        std::lock_guard<std::mutex> lock(mu_);
        ++soundQueues;
        if (!queue) return;
        soundQs_.push_back(queue);
        if (consume_) threads_.emplace_back([this, queue] { drainSound(queue); });
        cv_.notify_all();
    }
    void onError(int code) override {
        std::lock_guard<std::mutex> lock(mu_);
        errors.push_back(code);
        cv_.notify_all();
    }
    void onFirstOutput() override { bump(firstOutputs); }
    void onFinished() override { bump(finished); }
    void onThreadExit() override { bump(threadExits); }

    /// Waits until `pred` (called under the mutex) holds; false on timeout.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, timeout, pred);
    }
    bool waitExit() { return waitFor([this] { return threadExits > 0; }); }
    /// Both streams (those that have a queue) have delivered their end element.
    bool endsSeen() const {
        return (imageQs_.empty() || imageEos_ > 0) && (soundQs_.empty() || soundEos_ > 0);
    }

    std::vector<PictureRecord> pictures() {
        std::lock_guard<std::mutex> lock(mu_);
        return pictures_;
    }
    std::vector<SoundRecord> sounds() {
        std::lock_guard<std::mutex> lock(mu_);
        return sounds_;
    }
    size_t pictureCount() const { return pictures_.size(); }  // under waitFor's lock
    size_t soundCount() const { return sounds_.size(); }
    /// Time of the newest picture that is not an end element (under waitFor's lock); -1 when none.
    int64_t lastPicturePts() const {
        for (auto it = pictures_.rbegin(); it != pictures_.rend(); ++it)
            if (!it->eos) return it->pts;
        return -1;
    }
    std::shared_ptr<Wk::common::ImageQue> imageQueue(size_t i = 0) {
        std::lock_guard<std::mutex> lock(mu_);
        return i < imageQs_.size() ? imageQs_[i] : nullptr;
    }
    std::shared_ptr<Wk::common::SoundQue> soundQueue(size_t i = 0) {
        std::lock_guard<std::mutex> lock(mu_);
        return i < soundQs_.size() ? soundQs_[i] : nullptr;
    }

    void stopConsumers() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
            for (auto& q : imageQs_) q->wakeConsumer();
            for (auto& q : soundQs_) q->wakeConsumer();
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

    // Counters (read under waitFor's lock or after the decoder thread ended).
    int imageQueues = 0, soundQueues = 0, firstOutputs = 0, finished = 0, threadExits = 0;
    std::vector<int> errors;

private:
    void bump(int& counter) {
        std::lock_guard<std::mutex> lock(mu_);
        ++counter;
        cv_.notify_all();
    }

    void drainImages(std::shared_ptr<Wk::common::ImageQue> q) {
        for (;;) {
            Wk::common::ImageElement* e = q->get();
            if (q->isEmpty()) {
                if (stop_) return;
                continue;
            }
            PictureRecord r;
            r.pts = e->pts;
            r.duration = e->duration;
            r.eos = e->eos;
            r.desc = q->descriptor();
            if (keepPixels_ && !e->eos) {
                const uint64_t total = r.desc.totalBytes();
                r.bytes.assign(e->data[0], e->data[0] + total);
            }
            q->release();
            std::lock_guard<std::mutex> lock(mu_);
            if (r.eos) ++imageEos_;
            pictures_.push_back(std::move(r));
            cv_.notify_all();
            if (pictures_.back().eos) return;
        }
    }

    void drainSound(std::shared_ptr<Wk::common::SoundQue> q) {
        for (;;) {
            Wk::common::SoundElement* e = q->get();
            if (q->isEmpty()) {
                if (stop_) return;
                continue;
            }
            SoundRecord r;
            r.pts = e->pts;
            r.samples = e->samples;
            r.eos = e->eos;
            if (!e->eos) {
                const auto* s = reinterpret_cast<const int16_t*>(e->data[0]);
                for (uint32_t i = 0; i < e->samples && i < 1024; ++i) r.absSum += s[i] < 0 ? -s[i] : s[i];
            }
            q->release();
            std::lock_guard<std::mutex> lock(mu_);
            if (r.eos) ++soundEos_;
            sounds_.push_back(r);
            cv_.notify_all();
            if (r.eos) return;
        }
    }

    const bool keepPixels_;
    const bool consume_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<Wk::common::ImageQue>> imageQs_;
    std::vector<std::shared_ptr<Wk::common::SoundQue>> soundQs_;
    std::vector<std::thread> threads_;
    std::vector<PictureRecord> pictures_;
    std::vector<SoundRecord> sounds_;
    int imageEos_ = 0, soundEos_ = 0;
};

}  // namespace mivora::test
