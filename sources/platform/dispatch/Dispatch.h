// Stands in for the platform's dispatch queues: a global concurrent queue, the main queue and a
// repeating timer.
//
// - globalAsync(work): runs `work` on one of a few shared worker threads ("com.mivora.global");
//   several may run at once, in any order. The caller never waits.
// - mainAsync(work): queues `work` for the main queue. Nothing runs until the owner of the main
//   thread drains it with runUntil() (an application's loop, or a test).
// - runUntil(predicate, timeout): runs queued main-queue work on the calling thread until
//   `predicate` holds (checked before and after every item) or `timeout` passes; true when the
//   predicate held. Only one thread at a time may drain the main queue.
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

void globalAsync(std::function<void()> work);
void mainAsync(std::function<void()> work);
bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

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
