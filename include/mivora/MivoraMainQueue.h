// The kit's main queue, and how an application drains it.
//
// Every delegate call of the public classes (MivoraCropDelegate's, for one) is posted to the kit's
// main queue and runs only when the application drains that queue: an application that never
// drains it never hears from a task it started. Drain it from the application's main thread in
// one of these ways:
//   - drain(): runs the work queued when the call began, in order, and returns. Work queued while
//     it runs (by that work or by other threads) waits for the next call, so a loop that calls
//     drain() once per turn is never held in it.
//   - runUntil(predicate, timeout): runs work as it arrives until predicate() holds (checked
//     before the first item and after every item) or the timeout passes. It sleeps while nothing
//     is queued.
//   - runFor(duration): runs work as it arrives until the duration has passed.
//   Both return once their time has passed and the item under way has returned, however much work
//   is still queued (work that keeps posting more cannot hold them); what is left waits for the
//   next call. A zero time runs nothing.
// An application with an event loop of its own (GLib, Qt, libuv, a game loop) watches
// fileDescriptor() for input (poll, epoll, g_unix_fd_add, QSocketNotifier, uv_poll) and calls
// drain() when it becomes readable: the descriptor is readable exactly while work is queued, and
// becomes unreadable again when a drain has emptied the queue. Do not read, write or close it.
//
// Threading: the first thread that drains becomes the main thread for as long as it lives.
// drain(), runUntil() and runFor() on any other thread run nothing and return kNotMainThread.
// Work runs one item at a time on the draining thread, in the order it was posted; an item may
// itself drain (a nested loop). fileDescriptor() may be called from any thread.
#pragma once

#include <mivora/MivoraExport.h>

#include <chrono>
#include <cstdint>
#include <functional>

class MIVORA_EXPORT MivoraMainQueue {
public:
    /// runUntil(): the predicate held. runFor(): the duration passed.
    static constexpr int32_t kOk = 0;
    /// runUntil(): the timeout passed before the predicate held.
    static constexpr int32_t kTimedOut = 1;
    /// The calling thread is not the main thread (another thread drains the main queue); nothing ran.
    static constexpr int32_t kNotMainThread = -900001;

    /// Runs the work queued when the call began. The number of items run (0 when none was
    /// queued), or kNotMainThread.
    static int32_t drain();
    /// Runs work until `predicate` holds or `timeout` passes: kOk, kTimedOut or kNotMainThread.
    /// A null predicate never holds.
    static int32_t runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
    /// Runs work as it arrives for `duration`: kOk or kNotMainThread.
    static int32_t runFor(std::chrono::milliseconds duration);
    /// A descriptor (an eventfd) that is readable while work is queued; -1 when the system gave
    /// none (then drain on a timer instead). The same descriptor for the life of the process.
    static int fileDescriptor();

    MivoraMainQueue() = delete;
};
