// The capture layer's time and queues: one clock for frame and sound stamps and delayed work,
// real (steady clock) by default and manual in tests, and labelled serial queues on which the
// outputs call their delegates.
//
// - Clock: now() in ns (never 0: the manual clock starts at kManualStart). useManual() switches
//   every user to a manual clock that moves only by advance(d); useReal() switches back.
//   waitUntil(t, cancelled) blocks until the clock reaches t or `cancelled()` holds (checked
//   whenever the clock moves or wake() is called).
// - SerialQueue: one worker thread running blocks in FIFO order; currentLabel() is the label of
//   the queue running the calling thread ("" elsewhere). sync() onto the running queue aborts,
//   naming the label.
// - runAfter(d, block): runs `block` on a timer thread once the clock has moved by d (at once when
//   the clock is switched between real and manual meanwhile, so that no block is lost).
//
// Threading: every function may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform::capture {

class Clock {
public:
    static constexpr int64_t kManualStart = 1'000'000'000;
    static int64_t now();
    static void useManual();
    static void useReal();
    static bool isManual();
    static void advance(int64_t ns);
    /// True when the clock reached `t`, false when cancelled.
    static bool waitUntil(int64_t t, const std::function<bool()>& cancelled);
    /// Re-checks every waiter's cancel predicate.
    static void wake();
};

void runAfter(int64_t delayNs, std::function<void()> block);

class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    /// Runs what is queued, then joins the worker; from a block of this queue, the worker runs
    /// out the queue and ends on its own.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    void async(std::function<void()> block);
    void sync(const std::function<void()>& block);
    static std::string currentLabel();

private:
    struct State;
    std::string label_;
    std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace platform::capture
