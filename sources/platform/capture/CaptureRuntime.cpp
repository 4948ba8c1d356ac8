/*
 * Provides a switchable process-wide clock and worker-thread queues. The clock's state sits behind
 * one mutex and condition variable; each change notifies all waiters, which then re-check their
 * target and cancel predicate. A queue's worker shares ownership of its State, so it can outlive
 * the SerialQueue object. runAfter builds on the clock, using a generation number to detect a mode
 * switch.
 */
#include "platform/capture/CaptureRuntime.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

namespace platform::capture {
namespace {

std::mutex gClockMu;
std::condition_variable gClockCv;
bool gManual = false;
int64_t gManualNow = Clock::kManualStart;
uint64_t gGeneration = 0;  ///< moves on every switch between real and manual

int64_t realNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

thread_local const std::string* tCurrentLabel = nullptr;

}  // namespace

int64_t Clock::now() {
    std::lock_guard<std::mutex> lock(gClockMu);
    return gManual ? gManualNow : realNow();
}

void Clock::useManual() {
    {
        std::lock_guard<std::mutex> lock(gClockMu);
        gManual = true;
        ++gGeneration;
        // Manual time restarts here on every call, even if the clock was already manual.
        gManualNow = kManualStart;
    }
    gClockCv.notify_all();
}

void Clock::useReal() {
    {
        std::lock_guard<std::mutex> lock(gClockMu);
        gManual = false;
        ++gGeneration;
    }
    gClockCv.notify_all();
}

bool Clock::isManual() {
    std::lock_guard<std::mutex> lock(gClockMu);
    return gManual;
}

void Clock::advance(int64_t ns) {
    {
        std::lock_guard<std::mutex> lock(gClockMu);
        if (gManual && ns > 0) gManualNow += ns;
    }
    gClockCv.notify_all();
}

// Taking the lock, though nothing changes under it, keeps the notification from falling between a
// waiter's predicate check and its wait.
void Clock::wake() {
    { std::lock_guard<std::mutex> lock(gClockMu); }
    gClockCv.notify_all();
}

// cancelled runs with gClockMu held, so it must not call Clock functions, which would lock the
// mutex again.
bool Clock::waitUntil(int64_t t, const std::function<bool()>& cancelled) {
    std::unique_lock<std::mutex> lock(gClockMu);
    for (;;) {
        if (cancelled && cancelled()) return false;
        if (gManual) {
            if (gManualNow >= t) return true;
            gClockCv.wait(lock);
        } else {
            // With 120 ms left, the waits are at most 50, 50 and 20 ms, with cancelled checked
            // before each.
            int64_t now = realNow();
            if (now >= t) return true;
            // Bounded so that a switch to the manual clock is noticed.
            gClockCv.wait_for(lock, std::chrono::nanoseconds(std::min<int64_t>(t - now, 50'000'000)));
        }
    }
}

struct SerialQueue::State {
    std::string label;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> blocks;
    bool stopping = false;
};

SerialQueue::SerialQueue(std::string label) : label_(label), state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    worker_ = std::thread([state = state_] {
        // Linux limits thread names to 15 characters plus the terminator.
        pthread_setname_np(pthread_self(), state->label.substr(0, 15).c_str());
        tCurrentLabel = &state->label;
        std::unique_lock<std::mutex> lock(state->mu);
        for (;;) {
            state->cv.wait(lock, [&] { return state->stopping || !state->blocks.empty(); });
            // Stopping alone does not end the loop; the remaining blocks run first.
            if (state->blocks.empty()) break;
            auto block = std::move(state->blocks.front());
            state->blocks.pop_front();
            lock.unlock();
            block();
            // Destroys the captures while the mutex is free, so their destructors may queue more
            // blocks here.
            block = nullptr;
            lock.lock();
        }
        tCurrentLabel = nullptr;
    });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->stopping = true;
    }
    state_->cv.notify_all();
    // A thread cannot join itself. The detached worker uses only the State it co-owns.
    if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

void SerialQueue::async(std::function<void()> block) {
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->blocks.push_back(std::move(block));
    }
    state_->cv.notify_one();
}

void SerialQueue::sync(const std::function<void()>& block) {
    // Compares addresses, not text, so two queues with equal labels can still sync onto each
    // other.
    if (tCurrentLabel == &state_->label) {
        std::fprintf(stderr, "sync onto the running queue \"%s\"\n", label_.c_str());
        std::abort();
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    async([&] {
        block();
        // Notifying under the lock keeps the caller from returning and destroying m and cv while
        // the worker still uses them.
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

void runAfter(int64_t delayNs, std::function<void()> block) {
    int64_t due = Clock::now() + delayNs;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(gClockMu);
        generation = gGeneration;
    }
    // One waiting thread per delayed block: delayed work is rare here (the still photo).
    std::thread([due, generation, block = std::move(block)]() mutable {
        // The result is ignored on purpose: a changed generation ends the wait early and the block
        // still runs.
        Clock::waitUntil(due, [generation] { return gGeneration != generation; });
        block();
    }).detach();
}

std::string SerialQueue::currentLabel() { return tCurrentLabel ? *tCurrentLabel : std::string(); }

}  // namespace platform::capture
