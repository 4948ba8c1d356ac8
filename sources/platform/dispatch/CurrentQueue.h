// Which queue or run-loop thread is running the calling code (internal to the dispatch layer).
//
// Threading: thread-local state; each scope marks its own thread only.
#pragma once

#include <string>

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

/// Writes "<what> (\"<label>\")" to standard error and aborts.
[[noreturn]] void abortNaming(const char* what, const std::string& label);

}  // namespace platform::dispatch::detail
