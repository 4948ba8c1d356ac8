// A DecoderCallback for tests: records every event and drains the announced queues on threads of
// its own, recording each picture and sound buffer (pixels and samples on request). Everything it
// sees goes into one EventLog; the accessors read the log.
//
// Threading: callbacks arrive on decoder threads; every accessor may be called from any thread.
// waitFor(pred) evaluates pred outside the log's lock (pred may call the accessors) each time an
// event arrives. Declare a Collector before the Decoder it serves, so the Decoder (and its
// thread) goes first.
#pragma once

#include <algorithm>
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
#include "support/EventLog.h"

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
    std::vector<int16_t> pcm;  ///< the buffer's samples
};

struct CollectorEvent {
    enum Kind { kImageQueue, kSoundQueue, kError, kFirstOutput, kFinished, kThreadExit, kPicture, kSound, kSeekApplied } kind;
    int code = 0;  ///< the error's code; for a queue event 1 when a queue came, 0 for a null one
    PictureRecord picture;
    SoundRecord sound;
};

class Collector : public Wk::decoder::DecoderCallback {
public:
    using Event = CollectorEvent;

    explicit Collector(bool keepPixels = false, bool consume = true) : keepPixels_(keepPixels), consume_(consume) {}
    ~Collector() { stopConsumers(); }

    void onImageQueue(std::shared_ptr<Wk::common::ImageQue> queue) override {
        if (queue) {
            std::lock_guard<std::mutex> lock(threadsMu_);
            imageQs_.push_back(queue);
            if (consume_) threads_.emplace_back([this, queue] { drainImages(queue); });
        }
        log_.push({Event::kImageQueue, queue ? 1 : 0, {}, {}});
    }
    void onSoundQueue(std::shared_ptr<Wk::common::SoundQue> queue) override {
        if (queue) {
            std::lock_guard<std::mutex> lock(threadsMu_);
            soundQs_.push_back(queue);
            if (consume_) threads_.emplace_back([this, queue] { drainSound(queue); });
        }
        log_.push({Event::kSoundQueue, queue ? 1 : 0, {}, {}});
    }
    void onError(int code) override { log_.push({Event::kError, code, {}, {}}); }
    void onFirstOutput() override { log_.push({Event::kFirstOutput, 0, {}, {}}); }
    void onFinished() override { log_.push({Event::kFinished, 0, {}, {}}); }
    void onThreadExit() override { log_.push({Event::kThreadExit, 0, {}, {}}); }
    void onSeekApplied() override { log_.push({Event::kSeekApplied, 0, {}, {}}); }

    /// Waits until `pred` holds, checking it at the start and after every event; false on timeout.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t seen = log_.size();
            if (pred()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return pred();
            log_.waitUntil([seen](const std::vector<Event>& all) { return all.size() > seen; }, left);
        }
    }
    bool waitExit() { return waitFor([this] { return threadExits() > 0; }); }

    // Counts of each callback.
    int imageQueues() const { return count(Event::kImageQueue); }
    int soundQueues() const { return count(Event::kSoundQueue); }
    int firstOutputs() const { return count(Event::kFirstOutput); }
    int finished() const { return count(Event::kFinished); }
    int threadExits() const { return count(Event::kThreadExit); }
    int seeksApplied() const { return count(Event::kSeekApplied); }
    std::vector<int> errors() const { return collect(Event::kError, &Event::code); }

    /// Both streams (those that have a queue) have delivered their end element.
    bool endsSeen() const {
        return log_.read([](const std::vector<Event>& all) {
            bool image = false, sound = false, imageEnd = false, soundEnd = false;
            for (const auto& e : all) {
                image |= e.kind == Event::kImageQueue && e.code != 0;
                sound |= e.kind == Event::kSoundQueue && e.code != 0;
                imageEnd |= e.kind == Event::kPicture && e.picture.eos;
                soundEnd |= e.kind == Event::kSound && e.sound.eos;
            }
            return (!image || imageEnd) && (!sound || soundEnd);
        });
    }

    std::vector<PictureRecord> pictures() const { return collect(Event::kPicture, &Event::picture); }
    std::vector<SoundRecord> sounds() const { return collect(Event::kSound, &Event::sound); }
    size_t pictureCount() const { return static_cast<size_t>(count(Event::kPicture)); }
    size_t soundCount() const { return static_cast<size_t>(count(Event::kSound)); }
    /// Time of the newest picture that is not an end element; -1 when none.
    int64_t lastPicturePts() const {
        return log_.read([](const std::vector<Event>& all) -> int64_t {
            for (auto it = all.rbegin(); it != all.rend(); ++it)
                if (it->kind == Event::kPicture && !it->picture.eos) return it->picture.pts;
            return -1;
        });
    }
    std::shared_ptr<Wk::common::ImageQue> imageQueue(size_t i = 0) {
        std::lock_guard<std::mutex> lock(threadsMu_);
        return i < imageQs_.size() ? imageQs_[i] : nullptr;
    }
    std::shared_ptr<Wk::common::SoundQue> soundQueue(size_t i = 0) {
        std::lock_guard<std::mutex> lock(threadsMu_);
        return i < soundQs_.size() ? soundQs_[i] : nullptr;
    }

    /// The picture consumer stays away (takes nothing) until releasePictures(): a slow reader.
    void holdPictures() {
        std::lock_guard<std::mutex> lock(gateMu_);
        picturesHeld_ = true;
    }
    void releasePictures() {
        {
            std::lock_guard<std::mutex> lock(gateMu_);
            picturesHeld_ = false;
        }
        gateCv_.notify_all();
    }

    void stopConsumers() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(gateMu_);
            stop_ = true;
        }
        gateCv_.notify_all();
        {
            std::lock_guard<std::mutex> lock(threadsMu_);
            for (auto& q : imageQs_) q->wakeConsumer();
            for (auto& q : soundQs_) q->wakeConsumer();
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

private:
    /// The `field` of every event of one kind, in arrival order.
    template <class T>
    std::vector<T> collect(Event::Kind kind, T Event::*field) const {
        return log_.read([&](const std::vector<Event>& all) {
            std::vector<T> out;
            for (const auto& e : all) {
                if (e.kind == kind) out.push_back(e.*field);
            }
            return out;
        });
    }
    int count(Event::Kind kind) const {
        return log_.read([kind](const std::vector<Event>& all) {
            return static_cast<int>(std::count_if(all.begin(), all.end(), [kind](const Event& e) { return e.kind == kind; }));
        });
    }

    void drainImages(std::shared_ptr<Wk::common::ImageQue> q) {
        {
            std::unique_lock<std::mutex> lock(gateMu_);
            gateCv_.wait(lock, [this] { return !picturesHeld_ || stop_; });
        }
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
            const bool eos = r.eos;
            log_.push({Event::kPicture, 0, std::move(r), {}});
            if (eos) return;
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
                r.pcm.assign(s, s + std::min<uint32_t>(e->samples, 1024));
            }
            q->release();
            log_.push({Event::kSound, 0, {}, r});
            if (r.eos) return;
        }
    }

    const bool keepPixels_;
    const bool consume_;
    std::atomic<bool> stop_{false};
    std::mutex gateMu_;  ///< picturesHeld_, and stop_'s changes for the gate's waiters
    std::condition_variable gateCv_;
    bool picturesHeld_ = false;
    std::mutex threadsMu_;  ///< the queue lists and consumer threads
    std::vector<std::shared_ptr<Wk::common::ImageQue>> imageQs_;
    std::vector<std::shared_ptr<Wk::common::SoundQue>> soundQs_;
    std::vector<std::thread> threads_;
    EventLog<Event> log_;
};

}  // namespace mivora::test
