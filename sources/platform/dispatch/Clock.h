// The one clock behind every timer of the platform layers: repeating timers, after-delay work and
// the capture stand-in's frame and sound timing. Real (steady) time by default; tests install a
// ManualClock and move time forward themselves, so nothing waits on the wall clock.
//
// - now(): the clock's time, as a duration since its own origin (never 0 for the clocks here).
// - schedule(when, fire): calls `fire` once when now() reaches `when` (soon, when it already has).
//   Returns an id (never 0) for cancel(). `fire` must be short and must not block: it runs on the
//   real clock's timer thread ("com.mivora.time") or on the thread calling ManualClock::advance(),
//   so it should only post work to a queue.
// - cancel(id): `fire` will not start after this returns; when it is running on another thread
//   at the time, cancel() waits for it to return (called from inside `fire` itself it does not
//   wait). True when the call had not fired yet.
// - clock() / setClock(c): the installed clock, shared by every user; setClock(nullptr) puts the
//   real one back. Calls already scheduled stay with the clock they were scheduled on, so
//   install the manual clock before creating what should run on it.
// - ManualClock::advance(d): moves time forward by `d`, firing, in due order (ties in scheduling
//   order), every call that falls due, including those scheduled by a fired call within the span;
//   now() reads each call's due time while it fires and the end of the span afterwards. A call
//   scheduled at or before now() fires at the next advance() (advance(0) included).
//   setTime(t) does the same up to the absolute time `t` (never backwards).
//
// Threading: every call may be made from any thread. advance() calls may not overlap (one driving
// thread, as in a test).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::dispatch {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::nanoseconds now() const = 0;
    virtual uint64_t schedule(std::chrono::nanoseconds when, std::function<void()> fire) = 0;
    virtual bool cancel(uint64_t id) = 0;
};

/// The installed clock (the real one unless a test installed another).
std::shared_ptr<Clock> clock();
/// Installs `c` for every later user; null installs the real clock again.
void setClock(std::shared_ptr<Clock> c);
/// The real clock (steady time, one timer thread).
std::shared_ptr<Clock> realClock();

class ManualClock : public Clock {
public:
    /// Starts at `start` (1 s by default: stamps made from it are never 0).
    explicit ManualClock(std::chrono::nanoseconds start = std::chrono::seconds(1));
    ~ManualClock() override;

    std::chrono::nanoseconds now() const override;
    uint64_t schedule(std::chrono::nanoseconds when, std::function<void()> fire) override;
    bool cancel(uint64_t id) override;

    /// Moves time on by `d` (negative: nothing), firing what falls due in due order.
    void advance(std::chrono::nanoseconds d);
    /// Moves time on to `t` (earlier than now: nothing).
    void setTime(std::chrono::nanoseconds t);
    /// Calls scheduled and not yet fired or cancelled.
    size_t pendingCount() const;
    /// The due time of the earliest of them; nullopt when there is none.
    std::optional<std::chrono::nanoseconds> nextDueTime() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

/// Installs a fresh ManualClock for the scope and the previous clock again at its end (tests).
class ScopedManualClock {
public:
    explicit ScopedManualClock(std::chrono::nanoseconds start = std::chrono::seconds(1));
    ~ScopedManualClock();
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;
    ManualClock& operator*() const { return *clock_; }
    ManualClock* operator->() const { return clock_.get(); }
    const std::shared_ptr<ManualClock>& get() const { return clock_; }

private:
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<Clock> previous_;
};

}  // namespace platform::dispatch
