/*
 * Waits on a POSIX semaphore in loops that restart when a signal interrupts them. An empty count
 * or a passed deadline becomes a result for the caller, while any other wait error aborts the
 * process.
 */
#include "platform/sync/Semaphore.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace platform::sync {

Semaphore::Semaphore(uint32_t initialCount) {
    if (sem_init(&sem_, 0, initialCount) != 0) std::abort();  // only EINVAL: count > SEM_VALUE_MAX
}

Semaphore::~Semaphore() { sem_destroy(&sem_); }

void Semaphore::wait() {
    while (sem_wait(&sem_) != 0) {
        if (errno != EINTR) std::abort();
    }
}

bool Semaphore::tryWait() {
    while (sem_trywait(&sem_) != 0) {
        if (errno == EAGAIN) return false;
        if (errno != EINTR) std::abort();
    }
    return true;
}

Semaphore::WaitResult Semaphore::waitFor(std::chrono::microseconds timeout) {
    if (timeout.count() <= 0) return tryWait() ? WaitResult::Success : WaitResult::TimedOut;
    // sem_clockwait on the monotonic clock: immune to wall-clock changes.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Example: 1500000 us from a clock at 700000000 ns gives ns = 1200000000, so tv_sec grows by 1
    // + 1 and tv_nsec becomes 200000000, below one second as timespec requires.
    const int64_t ns = deadline.tv_nsec + (timeout.count() % 1000000) * 1000;
    deadline.tv_sec += static_cast<time_t>(timeout.count() / 1000000 + ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    // The deadline is absolute, so a retry after EINTR doesn't lengthen the wait.
    while (sem_clockwait(&sem_, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == ETIMEDOUT) return WaitResult::TimedOut;
        if (errno != EINTR) std::abort();
    }
    return WaitResult::Success;
}

void Semaphore::post() { sem_post(&sem_); }

}  // namespace platform::sync
