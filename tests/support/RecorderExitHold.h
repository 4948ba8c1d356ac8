// Holds a native recorder's run in the moment its encoder has ended and its end has not reached
// the recorder yet (the exit seam, on the encoder thread, before on_exit takes the recorder's
// lock): what a start made then meets. One hold per process at a time; every recorder's next end
// is held while it is installed.
//
// Threading: the seam runs on the encoder thread; reached(), release() and the destructor on the
// test's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <utility>

#include "panel/RecorderInterface.h"

namespace mivora::test {

class RecorderExitHold {
public:
    RecorderExitHold() {
        {
            std::lock_guard<std::mutex> l(mu());
            state() = State{};
        }
        RecorderInterface::setExitSeamForTesting(&Seam);
    }
    ~RecorderExitHold() { release(); }
    RecorderExitHold(const RecorderExitHold&) = delete;
    RecorderExitHold& operator=(const RecorderExitHold&) = delete;

    /// Waits until a run's end is held there; false after `patience`.
    bool reached(std::chrono::seconds patience = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> l(mu());
        return cv().wait_for(l, patience, [] { return state().held; });
    }
    /// Runs `call` on a thread of its own while the end is held and gives its result. A call still
    /// under way after `patience` waits for the held end: the end is let go, and nullopt comes
    /// once the call has returned.
    template <typename F>
    auto callWhileHeld(F&& call, std::chrono::seconds patience = std::chrono::seconds(30))
        -> std::optional<decltype(call())> {
        auto result = std::async(std::launch::async, std::forward<F>(call));
        if (result.wait_for(patience) == std::future_status::ready) return result.get();
        release();
        result.get();
        return std::nullopt;
    }
    /// Lets the held end go on (and holds no later run's).
    void release() {
        RecorderInterface::setExitSeamForTesting(nullptr);
        std::lock_guard<std::mutex> l(mu());
        state().released = true;
        cv().notify_all();
    }

private:
    struct State {
        bool held = false;
        bool released = false;
    };
    static State& state() {
        static State s;
        return s;
    }
    static std::mutex& mu() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& cv() {
        static std::condition_variable c;
        return c;
    }
    static void Seam() {
        std::unique_lock<std::mutex> l(mu());
        state().held = true;
        cv().notify_all();
        cv().wait(l, [] { return state().released; });
    }
};

}  // namespace mivora::test
