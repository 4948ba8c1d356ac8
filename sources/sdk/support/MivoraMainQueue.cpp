/*
 * Runs the work queued for the main thread, either once or until a deadline, and turns the
 * dispatcher's outcomes into integer codes.
 */
#include <mivora/MivoraMainQueue.h>

#include "platform/dispatch/Dispatch.h"

namespace dispatch = platform::dispatch;

int32_t MivoraMainQueue::drain() {
    const int ran = dispatch::drainMain();
    return ran < 0 ? kNotMainThread : ran;
}

int32_t MivoraMainQueue::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    switch (dispatch::runMainUntil(predicate, std::chrono::steady_clock::now() + timeout)) {
    case dispatch::DrainStatus::kPredicateHeld: return kOk;
    case dispatch::DrainStatus::kTimedOut: return kTimedOut;
    case dispatch::DrainStatus::kNotMainThread: break;
    }
    return kNotMainThread;
}

// With no predicate that could hold, reaching the deadline is the normal end, so a timeout counts
// as kOk here.
int32_t MivoraMainQueue::runFor(std::chrono::milliseconds duration) {
    const auto status = dispatch::runMainUntil(nullptr, std::chrono::steady_clock::now() + duration);
    return status == dispatch::DrainStatus::kNotMainThread ? kNotMainThread : kOk;
}

int MivoraMainQueue::fileDescriptor() { return dispatch::mainQueueEventFd(); }
