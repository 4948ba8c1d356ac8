// Stands in for Mach semaphores: a counting semaphore with wait, timed wait, try-wait and post.
//
// Threading: every operation may be called from any thread at any time; the object itself must
// outlive all callers. Built on POSIX sem_t (process-private).
#pragma once

#include <semaphore.h>

#include <chrono>
#include <cstdint>

namespace platform::sync {

class Semaphore {
public:
    /// Result of a wait, in the shape of the platform's kernel return codes.
    enum class WaitResult { Success, TimedOut };

    explicit Semaphore(uint32_t initialCount = 0);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    /// Blocks until the count is positive, then decrements it. Retries on EINTR.
    void wait();
    /// Waits at most `timeout`; a zero or negative timeout polls once.
    WaitResult waitFor(std::chrono::microseconds timeout);
    /// Decrements when the count is positive; never blocks. True when it decremented.
    bool tryWait();
    /// Increments the count, waking one waiter.
    void post();

private:
    sem_t sem_;
};

}  // namespace platform::sync
