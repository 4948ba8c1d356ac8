// Events recorded from any thread, and waits on them: the one "events under a mutex, wait with a
// timeout" recorder of the suites. A callback pushes what it saw; the test waits for the event
// it needs (never sleeps) and then reads a snapshot.
//
// Threading: every member may be called from any thread; waits return as soon as the predicate
// holds, or false when the timeout passes first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace mivora::test {

/// Long enough for a loaded CI machine; a passing run never waits for it.
inline constexpr std::chrono::milliseconds kGenerousWait{30000};

template <typename Event>
class EventLog {
public:
    // Waiters are woken while the lock is held: a test that saw its event may destroy the log at
    // once, and the pushing thread must not touch the condition variable after that.
    void push(Event e) {
        std::lock_guard lock(mu_);
        events_.push_back(std::move(e));
        cv_.notify_all();
    }

    /// Runs fn(events) under the lock (to change state kept beside the events) and wakes waiters.
    template <typename Fn>
    void update(Fn&& fn) {
        std::lock_guard lock(mu_);
        fn(events_);
        cv_.notify_all();
    }

    std::vector<Event> snapshot() const {
        std::lock_guard lock(mu_);
        return events_;
    }

    /// fn(events) under the lock, without a copy; returns what fn returns. fn must not call back
    /// into the log.
    template <typename Fn>
    auto read(Fn&& fn) const {
        std::lock_guard lock(mu_);
        return fn(static_cast<const std::vector<Event>&>(events_));
    }

    size_t size() const {
        std::lock_guard lock(mu_);
        return events_.size();
    }

    void clear() {
        std::lock_guard lock(mu_);
        events_.clear();
    }

    /// Waits until pred(events) holds (checked at every push and update).
    template <typename Pred>
    bool waitUntil(Pred&& pred, std::chrono::milliseconds timeout = kGenerousWait) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
    }

    /// Waits until at least `n` events are in.
    bool waitForCount(size_t n, std::chrono::milliseconds timeout = kGenerousWait) const {
        return waitUntil([n](const std::vector<Event>& e) { return e.size() >= n; }, timeout);
    }

    /// Waits until an event equal to `e` is in.
    bool waitFor(const Event& e, std::chrono::milliseconds timeout = kGenerousWait) const {
        return waitUntil([&e](const std::vector<Event>& all) {
            for (const auto& x : all) {
                if (x == e) return true;
            }
            return false;
        }, timeout);
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
};

}  // namespace mivora::test
