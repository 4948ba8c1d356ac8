// A dedicated thread running a loop of queued blocks, as render threads need: everything done on
// it (GL contexts current there, per-frame work) stays on that one thread, in the order queued.
//
// - RunLoopThread(label): starts the thread and returns once it runs its loop. The creator holds
//   the start condition while the thread starts and waits for the thread's signal, which the
//   thread gives (taking the same lock) as its first act in the loop, so it cannot be missed.
//   label() keeps the whole label; the OS thread name is its first 15 characters.
// - perform(block, wait): queues `block` behind what is queued. With `wait` the call returns once
//   the block has run; called on the thread itself with `wait`, the block runs at once (nothing
//   waits for itself). After stop() blocks are dropped and perform() returns at once. A block
//   (Block.h) keeps a small capture inside itself and the queue reuses its slots, so a steady
//   stream of posted frames allocates nothing.
// - stop(): blocks queued before it still run, then the loop ends; returns once the thread has
//   left its loop and ended. Called on the thread itself, it ends the loop after the running
//   block and returns without waiting. Further calls do nothing. The destructor stops.
// - isCurrent(): true on the thread itself. currentQueueLabel() (Dispatch.h) gives the label there.
//
// Threading: every member may be called from any thread; blocks run only on the thread.
#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/Block.h"

namespace platform::dispatch {

class RunLoopThread {
public:
    explicit RunLoopThread(std::string label);
    ~RunLoopThread();
    RunLoopThread(const RunLoopThread&) = delete;
    RunLoopThread& operator=(const RunLoopThread&) = delete;

    const std::string& label() const { return label_; }
    void perform(Block block, bool wait);
    void stop();
    bool isCurrent() const;
    /// True until stop() has been called.
    bool isRunning() const;

private:
    struct State;
    const std::string label_;
    std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
