// Stands in for the platform's main run loop: timers, after-delay calls, display links and the
// ends of animations, all on the installed clock (platform/dispatch/Clock.h), run by the main
// queue of platform/dispatch.
//
// A turn of the loop (MainLoop::turn()):
//   1. runs the blocks posted to the main queue;
//   2. fires every entry that has fallen due, in due order (ties in scheduling order), running the
//      blocks posted meanwhile before each one;
//   3. lays out the views marked by setNeedsLayout(), then displays the views marked by
//      setNeedsDisplay(): one drawRect() per marked view and pass.
// With the real clock, turns are posted to the main queue when an entry falls due or a view asks
// for layout or display, so an application that drains the main queue runs them. Tests install a
// ManualClock and call MainLoop::advance(seconds), which steps the clock from one due entry (of the
// loop, or of the clock itself: the dispatch layer's after-delay work and timers) to the next,
// turning the loop at each, so everything fires and runs at its own virtual time.
//
// Entries hold their targets weakly: an entry whose target has gone is dropped unfired (and a
// repeating one ends). An entry without a target (an empty weak pointer) lives until cancelled.
//
// Threading: main thread only. The main thread is the thread that owns the dispatch main queue,
// or, before any thread drains it, the first thread that uses this layer; any other thread calling
// in aborts the process with a message naming the call.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

namespace platform::ui {

/// True on the main thread (which the first caller becomes when there is none yet).
bool isMainThread();
/// Aborts with a message naming `what` on any thread but the main one.
void assertMainThread(const char* what);

/// Seconds of the installed clock: the stand-in for the absolute time of the platform, and the
/// time base of every timer, animation and touch timestamp of this layer.
double absoluteTimeGetCurrent();

class MainLoop {
public:
    /// One turn (see above). A turn started from inside a turn does nothing.
    static void turn();
    /// Needs a ManualClock installed: moves it on by `seconds`, stopping at every due entry to turn
    /// the loop, and turns once more at the end. Aborts with the real clock installed, and when
    /// called from inside a turn (a timer or a touch handler).
    static void advance(double seconds);
    /// Posts a turn to the main queue unless one is posted already (layout and display requests).
    static void requestTurn();

    /// Schedules `fire` once after `delay` seconds (negative or NaN: 0). `target` is held weakly.
    /// `targetKey` is the target's address, kept with the entry (only after-delay calls are
    /// cancelled by it, through cancelPerformRequests()). Returns an id (never 0).
    static uint64_t schedule(double delay, std::weak_ptr<const void> target, const void* targetKey,
                             std::function<void()> fire);
    /// Fires no more. Harmless for 0, fired or unknown ids.
    static void cancel(uint64_t id);
    /// Cancels every pending entry scheduled with `targetKey` through performAfterDelay().
    static void cancelPerformRequests(const void* targetKey);
    /// Entries pending (tests).
    static size_t pendingCount();
    /// Drops every pending entry unfired (a test starting clean; timers and links left over stop).
    static void reset();
};

namespace detail {
uint64_t performAfterDelay(std::weak_ptr<const void> alive, const void* key, double delay, std::function<void()> work);
// The address that names a target: its whole object's (so a base class pointer and the derived
// one name the same target).
template <typename T>
const void* targetKey(const T* p) {
    if constexpr (std::is_polymorphic_v<T>) return p ? dynamic_cast<const void*>(p) : nullptr;
    else return p;
}
}  // namespace detail

/// Calls `work` after `delay` seconds unless cancelled with cancelPreviousPerformRequests(target)
/// first or `target` has gone by then.
template <typename T>
uint64_t performAfterDelay(const std::shared_ptr<T>& target, double delay, std::function<void()> work) {
    return detail::performAfterDelay(std::shared_ptr<const void>(target), detail::targetKey(target.get()), delay,
                                     std::move(work));
}
/// As above for a target that is not shared (it must cancel its requests before it goes).
template <typename T>
uint64_t performAfterDelay(const T* target, double delay, std::function<void()> work) {
    return detail::performAfterDelay({}, detail::targetKey(target), delay, std::move(work));
}
template <typename T>
void cancelPreviousPerformRequests(const T* target) {
    MainLoop::cancelPerformRequests(detail::targetKey(target));
}

/// A timer on the main loop. The loop holds a scheduled timer until it is invalidated or, for a
/// one-shot timer, until it has fired; the timer holds its target weakly. A repeating timer fires
/// every `interval` seconds (at least 0.1 ms) from its scheduling, without drift.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, std::weak_ptr<const void> target,
                                            std::function<void(Timer&)> fire);
    /// Without a target: lives until invalidated (or fired once when not repeating).
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, std::function<void(Timer&)> fire) {
        return scheduled(interval, repeats, {}, std::move(fire));
    }
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    /// Fires now, out of turn (a one-shot timer is then invalidated).
    void fire();
    void invalidate();
    bool isValid() const { return valid_; }
    double interval() const { return interval_; }

private:
    Timer() = default;
    void arm();
    void fired();

    double interval_ = 0;
    bool repeats_ = false;
    bool valid_ = true;
    double start_ = 0;
    uint64_t fireCount_ = 0;
    uint64_t entry_ = 0;
    std::weak_ptr<const void> target_;
    bool hasTarget_ = false;
    std::function<void(Timer&)> fire_;
    std::shared_ptr<Timer> self_;  // the loop's hold while scheduled
};

/// A 60 Hz frame callback on the main loop, holding its target weakly. Frames fall on multiples
/// of 1/60 s of the clock.
class DisplayLink {
public:
    static constexpr double kFrameInterval = 1.0 / 60.0;
    static std::shared_ptr<DisplayLink> create(std::weak_ptr<const void> target, std::function<void(DisplayLink&)> frame);
    ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    /// The time of the frame being delivered (seconds of the clock).
    double timestamp() const { return timestamp_; }
    /// The time between frames.
    double duration() const { return kFrameInterval; }
    bool isPaused() const { return paused_; }
    void setPaused(bool paused);
    /// No frame after this; the loop lets the link go.
    void invalidate();
    bool isValid() const { return valid_; }
    /// Whatever its owner keeps with the link.
    std::any userInfo;

private:
    DisplayLink() = default;
    void arm();
    std::weak_ptr<const void> target_;
    bool hasTarget_ = false;
    std::function<void(DisplayLink&)> frame_;
    double timestamp_ = 0;
    bool paused_ = false;
    bool valid_ = true;
    uint64_t entry_ = 0;
    std::shared_ptr<DisplayLink> self_;
};

namespace detail {
// The view layer's passes at the end of each turn (View.cpp).
void layoutPass();
void displayPass();
// True for a weak pointer that never pointed at anything.
bool neverOwned(const std::weak_ptr<const void>& w);
}  // namespace detail

}  // namespace platform::ui
