/*
 * Runs one-shot callbacks at their due times, from one ordered table that two clocks share. The
 * real clock drives its table from a detached thread that sleeps until the earliest entry, while
 * the manual clock drives its own from whichever thread moves time forward. Both hold the table's
 * mutex to add, cancel or pick an entry and release it while the callback runs. A process-wide
 * slot holds the clock that callers get, and the scoped helper swaps that slot and puts it back.
 */
#include "platform/dispatch/Clock.h"

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace platform::dispatch {
namespace {

// Scheduled calls in due order, ties in scheduling order (the id grows with every call), and the
// call being fired, so that cancel() can wait for it. Every member is used under `mutex`.
struct Timetable {
    using Key = std::pair<std::chrono::nanoseconds, uint64_t>;

    std::mutex mutex;
    std::condition_variable changed;
    std::map<Key, std::function<void()>> due;
    // Gives cancel() the due time it needs to rebuild an entry's key in `due`. Both maps must hold
    // the same ids, so they change together under one hold of the mutex.
    std::unordered_map<uint64_t, std::chrono::nanoseconds> whenOf;
    // Starts at 1 because a firingId of 0 means that no call is running.
    uint64_t nextId = 1;
    uint64_t firingId = 0;
    std::thread::id firingThread;

    uint64_t add(std::chrono::nanoseconds when, std::function<void()> fire) {
        const uint64_t id = nextId++;
        due.emplace(Key{when, id}, std::move(fire));
        whenOf.emplace(id, when);
        return id;
    }

    bool cancel(std::unique_lock<std::mutex>& lock, uint64_t id) {
        if (auto it = whenOf.find(id); it != whenOf.end()) {
            due.erase(Key{it->second, id});
            whenOf.erase(it);
            return true;
        }
        // A callback cancelling itself would otherwise wait for its own return and deadlock.
        if (firingThread != std::this_thread::get_id())
            changed.wait(lock, [&] { return firingId != id; });
        return false;
    }

    // Fires the first call when it is due by `limit`; false when none is. `onDue` sees its time
    // before it fires. Unlocks while the call runs.
    template <typename OnDue>
    bool fireFirst(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds limit, OnDue onDue) {
        // The limit is inclusive: an entry due exactly at `limit` fires.
        if (due.empty() || due.begin()->first.first > limit) return false;
        auto node = due.extract(due.begin());
        const uint64_t id = node.key().second;
        whenOf.erase(id);
        onDue(node.key().first);
        // Set before the unlock, so a cancel() that no longer finds the id in whenOf still sees it
        // running and waits.
        firingId = id;
        firingThread = std::this_thread::get_id();
        // The mutex is not recursive, so a callback could not call schedule(), cancel() or now()
        // on its clock if it stayed locked.
        lock.unlock();
        if (node.mapped()) node.mapped()();
        node.mapped() = nullptr;  // what the call holds is let go before cancel() returns
        lock.lock();
        firingId = 0;
        firingThread = {};
        changed.notify_all();
        return true;
    }
};

class RealClock final : public Clock {
public:
    std::chrono::nanoseconds now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }

    uint64_t schedule(std::chrono::nanoseconds when, std::function<void()> fire) override {
        std::lock_guard lock(table_.mutex);
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        const uint64_t id = table_.add(when, std::move(fire));
        // The new call may be due before the one the timer thread is sleeping towards. Threads
        // waiting in cancel() share this condition variable, so waking just one could miss the
        // timer thread.
        table_.changed.notify_all();
        return id;
    }

    bool cancel(uint64_t id) override {
        std::unique_lock lock(table_.mutex);
        return table_.cancel(lock, id);
    }

private:
    void run() {
        // At 15 characters the name is as long as Linux allows; a longer one would be rejected.
        pthread_setname_np(pthread_self(), "com.mivora.time");
        std::unique_lock lock(table_.mutex);
        for (;;) {
            if (table_.fireFirst(lock, now(), [](std::chrono::nanoseconds) {})) continue;
            if (table_.due.empty()) {
                table_.changed.wait(lock);
            } else {
                // A local copy, since cancel() may erase the entry while the wait has the mutex
                // released.
                const std::chrono::steady_clock::time_point next(
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(table_.due.begin()->first.first));
                table_.changed.wait_until(lock, next);
            }
        }
    }

    Timetable table_;
    bool started_ = false;
};

struct Installed {
    std::mutex mutex;
    std::shared_ptr<Clock> clock;
};

Installed& installed() {
    // Never destroyed: timers may still ask for the clock while static objects go away.
    static Installed* i = new Installed{{}, realClock()};
    return *i;
}

}  // namespace

std::shared_ptr<Clock> realClock() {
    // The pointer is never freed, so the clock outlives its detached thread, which uses `this`
    // without end.
    static const auto* real = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
    return *real;
}

std::shared_ptr<Clock> clock() {
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    return i.clock;
}

void setClock(std::shared_ptr<Clock> c) {
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    i.clock = c ? std::move(c) : realClock();
}

struct ManualClock::State {
    Timetable table;
    std::chrono::nanoseconds now{0};
};

ManualClock::ManualClock(std::chrono::nanoseconds start) : state_(std::make_shared<State>()) { state_->now = start; }

ManualClock::~ManualClock() = default;

std::chrono::nanoseconds ManualClock::now() const {
    std::lock_guard lock(state_->table.mutex);
    return state_->now;
}

uint64_t ManualClock::schedule(std::chrono::nanoseconds when, std::function<void()> fire) {
    std::lock_guard lock(state_->table.mutex);
    return state_->table.add(when, std::move(fire));
}

bool ManualClock::cancel(uint64_t id) {
    std::unique_lock lock(state_->table.mutex);
    return state_->table.cancel(lock, id);
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    if (d < std::chrono::nanoseconds::zero()) return;
    std::chrono::nanoseconds target;
    {
        std::lock_guard lock(state_->table.mutex);
        target = state_->now + d;
    }
    setTime(target);
}

void ManualClock::setTime(std::chrono::nanoseconds t) {
    State& s = *state_;
    std::unique_lock lock(s.table.mutex);
    if (t < s.now) t = s.now;
    // Each pass takes the earliest entry afresh, so calls added by callbacks join in. With now at
    // 1 s and a callback first due at 1.1 s that reschedules itself 100 ms later, setTime(1.25 s)
    // fires at 1.1 s and 1.2 s and leaves 1.3 s pending. One that keeps rescheduling at or before
    // `t` would never let the loop end.
    while (s.table.fireFirst(lock, t, [&s](std::chrono::nanoseconds when) {
        // An overdue call must not turn time back: one due at 0.5 s fires with now still at 1 s.
        if (when > s.now) s.now = when;
    })) {
    }
    s.now = t;
}

size_t ManualClock::pendingCount() const {
    std::lock_guard lock(state_->table.mutex);
    return state_->table.due.size();
}

std::optional<std::chrono::nanoseconds> ManualClock::nextDueTime() const {
    std::lock_guard lock(state_->table.mutex);
    if (state_->table.due.empty()) return std::nullopt;
    return state_->table.due.begin()->first.first;
}

// previous_ is read before the body installs the new clock, so nested scopes must end in reverse
// order to restore properly.
ScopedManualClock::ScopedManualClock(std::chrono::nanoseconds start)
    : clock_(std::make_shared<ManualClock>(start)), previous_(clock()) {
    setClock(clock_);
}

ScopedManualClock::~ScopedManualClock() { setClock(previous_); }

}  // namespace platform::dispatch
