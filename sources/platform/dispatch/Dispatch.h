// Stands in for the platform's dispatch queues: a global concurrent queue, the main queue and a
// repeating timer.
//
// - globalAsync(work): runs `work` on one of a few shared worker threads ("com.mivora.global");
//   several may run at once, in any order. The caller never waits.
// - mainAsync(work): queues `work` for the main queue. Nothing runs until the owner of the main
//   thread drains it (an application through <mivora/MivoraMainQueue.h>, or a test).
// - drainMain(): runs the main-queue work queued before the call, in order; what that work queues
//   waits for the next drain. The number of items run.
// - runMainUntil(predicate, deadline): runs main-queue work as it arrives until `predicate` holds
//   (checked before the first item and after every item) or `deadline` passes. A null predicate
//   never holds: the call runs work until the deadline.
// - runUntil(predicate, timeout): runMainUntil with a timeout; true when the predicate held.
// - mainQueueEventFd(): an eventfd that is readable exactly while main-queue work is queued (-1 if
//   the system refused one). Never read, written or closed by callers.
// - The main thread: the first thread that drains becomes the main queue's thread while it lives;
//   a drain on any other thread runs nothing and reports kNotMainThread (runUntil: false).
//   A work item may drain again (a nested loop).
// - RepeatingTimer: calls `tick` every `interval` on the main queue until stopped or destroyed;
//   a tick queued before stop() that has not run yet is dropped.
//
// Threading: every function may be called from any thread. Work is owned by the queue until it
// has run; work still queued at process exit is dropped unrun.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform::dispatch {

enum class DrainStatus { kPredicateHeld, kTimedOut, kNotMainThread };

void globalAsync(std::function<void()> work);
void mainAsync(std::function<void()> work);
/// Items run, or -1 on a thread other than the main queue's.
int drainMain();
DrainStatus runMainUntil(const std::function<bool()>& predicate, std::chrono::steady_clock::time_point deadline);
bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
int mainQueueEventFd();

class RepeatingTimer {
public:
    RepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;
    /// No tick runs after this returns (when called on the main queue's thread).
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
