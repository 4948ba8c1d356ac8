// Internal to the dispatch layer: which queue or run-loop thread is running the calling code, and
// the work loop that serial queues and run-loop threads share.
//
// Threading: the scope marks its own thread only; the loop's items are guarded by the caller's
// mutex, as each function says.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Block.h"

namespace platform::dispatch::detail {

/// Marks the calling thread as running work of `owner` (any address naming a queue) with the
/// given label until the scope ends; the previous marks come back then (nested drains).
class CurrentQueueScope {
public:
    CurrentQueueScope(const void* owner, const std::string* label);
    ~CurrentQueueScope();
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

private:
    const void* previousOwner_;
    const std::string* previousLabel_;
};

/// The owner marked on the calling thread, or null.
const void* currentOwner();

/// A thread's queue of work: items run one at a time, in order, until `closed` is set and nothing
/// is left. Every member is used under `mutex`. The items sit in a ring that grows and never
/// shrinks, so a steady stream of small blocks allocates nothing.
struct WorkLoop {
    std::mutex mutex;
    std::condition_variable wake;
    bool closed = false;

    /// Queues `work` unless the loop is closed; false when it was dropped.
    bool post(Block work);
    /// Closes the loop: what is queued still runs, later posts are dropped.
    void close();
    /// Runs the loop on the calling thread until it is closed and empty.
    void run();

private:
    std::vector<Block> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
};

/// Hands `work` to `post` wrapped so that this call returns once it has run; returns at once,
/// false, when `post` dropped it.
bool postAndWait(const std::function<bool(std::function<void()>)>& post, const std::function<void()>& work);

/// Writes "<what> (\"<label>\")" to standard error and aborts.
[[noreturn]] void abortNaming(const char* what, const std::string& label);

}  // namespace platform::dispatch::detail
