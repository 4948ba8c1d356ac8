#include "platform/dispatch/Dispatch.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::dispatch {
namespace {

class GlobalQueue {
public:
    static GlobalQueue& instance() {
        // Never destroyed: workers may still be running while static objects go away.
        static GlobalQueue* queue = new GlobalQueue();
        return *queue;
    }

    void push(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(work));
            if (idle_ == 0 && workers_ < kMaxWorkers) {
                ++workers_;
                std::thread([this] { run(); }).detach();
            }
        }
        cv_.notify_one();
    }

private:
    static constexpr int kMaxWorkers = 4;

    void run() {
        pthread_setname_np(pthread_self(), "com.mivora.glob");
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [this] { return !items_.empty(); });
            --idle_;
            auto work = std::move(items_.front());
            items_.pop_front();
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> items_;
    int workers_ = 0;
    int idle_ = 0;
};

struct MainQueue {
    static MainQueue& instance() {
        static MainQueue* queue = new MainQueue();
        return *queue;
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> items;
};

}  // namespace

void globalAsync(std::function<void()> work) {
    if (work) GlobalQueue::instance().push(std::move(work));
}

void mainAsync(std::function<void()> work) {
    if (!work) return;
    auto& q = MainQueue::instance();
    {
        std::lock_guard lock(q.mutex);
        q.items.push_back(std::move(work));
    }
    q.cv.notify_all();
}

bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    auto& q = MainQueue::instance();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (predicate && predicate()) return true;
        std::function<void()> work;
        {
            std::unique_lock lock(q.mutex);
            if (!q.cv.wait_until(lock, deadline, [&] { return !q.items.empty(); })) {
                lock.unlock();
                return predicate && predicate();
            }
            work = std::move(q.items.front());
            q.items.pop_front();
        }
        work();
    }
}

struct RepeatingTimer::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
    std::function<void()> tick;
    std::thread thread;
};

RepeatingTimer::RepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick)
    : state_(std::make_shared<State>()) {
    state_->tick = std::move(tick);
    std::weak_ptr<State> weak = state_;
    state_->thread = std::thread([weak, interval, raw = state_.get()] {
        pthread_setname_np(pthread_self(), "com.mivora.time");
        std::unique_lock lock(raw->mutex);
        while (!raw->cv.wait_for(lock, interval, [raw] { return raw->stopped; })) {
            mainAsync([weak] {
                auto state = weak.lock();
                if (!state) return;
                std::function<void()> tick;
                {
                    std::lock_guard g(state->mutex);
                    if (state->stopped) return;
                    tick = state->tick;
                }
                if (tick) tick();
            });
        }
    });
}

RepeatingTimer::~RepeatingTimer() { stop(); }

void RepeatingTimer::stop() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
    }
    state_->cv.notify_all();
    if (state_->thread.joinable() && state_->thread.get_id() != std::this_thread::get_id()) state_->thread.join();
}

}  // namespace platform::dispatch
