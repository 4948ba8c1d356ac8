// Stands in for the platform's dispatch queues: a global concurrent queue, the main queue, named
// serial queues, groups, after-delay work and a repeating timer.
//
// - globalAsync(work): runs `work` on one of a few shared worker threads ("com.mivora.global");
//   several may run at once, in any order. The caller never waits.
// - waitGlobalQueueIdle(timeout): waits until no global-queue work is queued or running, or until
//   `timeout` of real time has passed; true when the queue went idle. For a process about to end,
//   so that no worker is still inside a library whose exit handlers free what it uses.
// - mainAsync(work): queues `work` for the main queue. Nothing runs until the owner of the main
//   thread drains it (an application through <mivora/MivoraMainQueue.h>, or a test).
// - drainMain(): runs the main-queue work queued before the call, in order; what that work queues
//   waits for the next drain. The number of items run.
// - runMainUntil(predicate, deadline): runs main-queue work as it arrives until `predicate` holds
//   (checked before the first item and after every item) or `deadline` passes. A null predicate
//   never holds: the call runs work until the deadline. It returns once the deadline has passed
//   and the item under way has returned, however much work is still queued (an item that posts
//   itself again cannot hold it); what is left waits for the next drain.
// - runUntil(predicate, timeout): runMainUntil with a timeout; true when the predicate held.
// - mainQueueEventFd(): an eventfd that is readable exactly while main-queue work is queued (-1 if
//   the system refused one). Never read, written or closed by callers.
// - The main thread: the first thread that drains becomes the main queue's thread while it lives;
//   a drain on any other thread runs nothing and reports kNotMainThread (runUntil: false).
//   A work item may drain again (a nested loop). claimMainQueueThread() claims and tells the same
//   way without running anything.
// - RepeatingTimer: calls `tick` every `interval` of the installed clock (Clock.h) on the main
//   queue until stopped or destroyed; a tick queued before stop() that has not run yet is dropped.
//
// Queues (class Queue, held by std::shared_ptr):
// - Queue::createSerial(label): a serial queue with a thread of its own named by the label's first
//   15 characters. Work runs one item at a time in the order it was queued. Dropping the last
//   reference lets the queue run what is queued and then end its thread.
// - mainQueue(): the main queue above as a Queue (label "com.mivora.main-thread"); its work runs
//   only while the main thread's owner drains. globalQueue(): the global queue ("com.mivora.global").
// - async(work): queues `work`; never waits.
// - sync(work): runs `work` on the queue and returns when it has run. sync onto the queue that is
//   running the caller (including the main queue from main-queue work) would never return: the
//   process aborts with a message naming the queue's label.
// - asyncAfter(delay, work): queues `work` once `delay` of the installed clock has passed. The
//   queue is kept alive until then.
// - currentQueueLabel(): the label of the queue (or RunLoopThread) running the caller, "" on any
//   other thread. Main-queue work sees "com.mivora.main-thread".
//
// Groups (class Group, a value sharing one count): enter()/leave() count work in flight;
// Queue::async(group, work) enters before queueing and leaves after `work` has run. wait() blocks
// until the count is 0 (waitFor: or until the timeout, false then). notify(queue, work) queues
// `work` on `queue` once the count is 0 (at once when it already is). More leave() than enter()
// aborts.
//
// Threading: every function may be called from any thread. Work is owned by the queue until it
// has run; work still queued at process exit is dropped unrun.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

class Group;

class Queue : public std::enable_shared_from_this<Queue> {
public:
    /// A new serial queue with its own thread.
    static std::shared_ptr<Queue> createSerial(std::string label);
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    const std::string& label() const { return label_; }
    void async(std::function<void()> work);
    /// `work` runs inside the group's count.
    void async(const Group& group, std::function<void()> work);
    /// Returns once `work` has run on the queue; aborts when called from this queue's own work.
    void sync(const std::function<void()>& work);
    /// `work` is queued once `delay` of the installed clock has passed.
    void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work);
    /// True when the caller is running as this queue's work.
    bool isCurrent() const;

private:
    enum class Kind { kSerial, kMain, kGlobal };
    struct Serial;
    Queue(Kind kind, std::string label);
    friend std::shared_ptr<Queue> mainQueue();
    friend std::shared_ptr<Queue> globalQueue();

    const Kind kind_;
    const std::string label_;
    std::shared_ptr<Serial> serial_;
};

/// The main queue (drained by the main thread's owner).
std::shared_ptr<Queue> mainQueue();
/// The global concurrent queue.
std::shared_ptr<Queue> globalQueue();
/// Label of the queue or run-loop thread running the caller; "" elsewhere.
std::string currentQueueLabel();

class Group {
public:
    Group();
    void enter() const;
    void leave() const;
    /// Blocks until every enter() has been left.
    void wait() const;
    /// As wait(), giving up after `timeout` of real time; true when the count reached 0.
    bool waitFor(std::chrono::nanoseconds timeout) const;
    /// Queues `work` on `queue` once the count is 0.
    void notify(const std::shared_ptr<Queue>& queue, std::function<void()> work) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

enum class DrainStatus { kPredicateHeld, kTimedOut, kNotMainThread };

void globalAsync(std::function<void()> work);
bool waitGlobalQueueIdle(std::chrono::milliseconds timeout);
void mainAsync(std::function<void()> work);
/// Items run, or -1 on a thread other than the main queue's.
int drainMain();
DrainStatus runMainUntil(const std::function<bool()>& predicate, std::chrono::steady_clock::time_point deadline);
bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
int mainQueueEventFd();
/// True on the main queue's thread; when no thread owns the main queue yet, the caller becomes its
/// owner, exactly as by a drain (layers that are main-thread only ask this).
bool claimMainQueueThread();
/// True on the main queue's thread only; never claims it.
bool isMainQueueThread();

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
    static void scheduleTick(const std::shared_ptr<State>& state, uint64_t n);
    std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
