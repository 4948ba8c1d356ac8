#include "platform/dispatch/Dispatch.h"

#include "common/Log.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
            // Each waiting item needs a worker of its own: idle workers already woken for earlier
            // items are not free for this one.
            if (items_.size() > static_cast<size_t>(idle_) && workers_ < kMaxWorkers) {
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

// The main queue. Each item carries its posting number, so that a drain can run exactly what was
// queued before it began even when a nested drain took some of those items meanwhile. The eventfd
// is kept readable exactly while items are queued: it is raised by the post that fills an empty
// queue and cleared by the take that empties it, both under the lock.
class MainQueue {
public:
    static MainQueue& instance() {
        // Never destroyed: threads may still post while static objects go away.
        static MainQueue* queue = new MainQueue();
        return *queue;
    }

    int eventFd() const { return eventFd_; }

    void push(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            if (items_.empty()) raise();
            items_.push_back({nextSeq_++, std::move(work)});
        }
        cv_.notify_all();
    }

    // The next item, waiting for one until `deadline`; empty when none came in time.
    std::function<void()> take(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_until(lock, deadline, [&] { return !items_.empty(); })) return {};
        return popFront();
    }

    // The next item if it was posted before `limit`; never waits.
    std::function<void()> takeBefore(uint64_t limit) {
        std::lock_guard lock(mutex_);
        if (items_.empty() || items_.front().seq >= limit) return {};
        return popFront();
    }

    uint64_t nextSeq() {
        std::lock_guard lock(mutex_);
        return nextSeq_;
    }

    // True when the calling thread is, or has just become, the main queue's thread.
    bool claim() {
        thread_local OwnerRelease release;
        const auto self = std::this_thread::get_id();
        std::lock_guard lock(mutex_);
        if (owner_ == std::thread::id()) {
            owner_ = self;
            release.queue = this;
        }
        return owner_ == self;
    }

private:
    struct Item {
        uint64_t seq;
        std::function<void()> work;
    };
    // Gives the main thread up when its thread ends, so that a later thread may drain.
    struct OwnerRelease {
        MainQueue* queue = nullptr;
        ~OwnerRelease() {
            if (!queue) return;
            std::lock_guard lock(queue->mutex_);
            if (queue->owner_ == std::this_thread::get_id()) queue->owner_ = std::thread::id();
        }
    };

    MainQueue() : eventFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    std::function<void()> popFront() {
        auto work = std::move(items_.front().work);
        items_.pop_front();
        if (items_.empty()) clear();
        return work;
    }
    void raise() {
        if (eventFd_ < 0) return;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(eventFd_, &one, sizeof one);
    }
    void clear() {
        if (eventFd_ < 0) return;
        uint64_t value;
        [[maybe_unused]] ssize_t n = read(eventFd_, &value, sizeof value);
    }

    const int eventFd_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> items_;
    uint64_t nextSeq_ = 0;
    std::thread::id owner_;
};

bool claimMainThread() {
    if (MainQueue::instance().claim()) return true;
    static std::once_flag warned;
    std::call_once(warned, [] {
        WK_LOGE("the main queue is drained by another thread; a drain on this thread runs nothing\n");
    });
    return false;
}

}  // namespace

void globalAsync(std::function<void()> work) {
    if (work) GlobalQueue::instance().push(std::move(work));
}

void mainAsync(std::function<void()> work) {
    if (work) MainQueue::instance().push(std::move(work));
}

int drainMain() {
    if (!claimMainThread()) return -1;
    auto& q = MainQueue::instance();
    const uint64_t limit = q.nextSeq();
    int ran = 0;
    while (auto work = q.takeBefore(limit)) {
        work();
        ++ran;
    }
    return ran;
}

DrainStatus runMainUntil(const std::function<bool()>& predicate, std::chrono::steady_clock::time_point deadline) {
    if (!claimMainThread()) return DrainStatus::kNotMainThread;
    auto& q = MainQueue::instance();
    for (;;) {
        if (predicate && predicate()) return DrainStatus::kPredicateHeld;
        auto work = q.take(deadline);
        if (!work) return predicate && predicate() ? DrainStatus::kPredicateHeld : DrainStatus::kTimedOut;
        work();
    }
}

bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    return runMainUntil(predicate, std::chrono::steady_clock::now() + timeout) == DrainStatus::kPredicateHeld;
}

int mainQueueEventFd() { return MainQueue::instance().eventFd(); }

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
