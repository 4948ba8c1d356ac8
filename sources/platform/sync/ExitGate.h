// A gate that holds off the process's exit handlers from work still under way on other threads.
//
// Some libraries tear down what the kit's threads use in exit handlers of their own (the EGL
// driver its displays, Boost its serialiser singletons), while those threads keep running until
// the process ends. Work that uses such a library runs inside a Scope of its gate; an exit handler
// of the kit's, registered so that it runs before the library's, calls close(): later scopes are
// refused (their work is skipped) and the scopes under way on other threads are waited for, for a
// while, rather than hanging the exit. Scopes nest on a thread; an inner one is entered whenever
// the outer one was.
//
// One gate per Tag type. Its state is made on first use and never destroyed.
//
// Threading: any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform::sync {

template <class Tag>
class ExitGate {
public:
    class Scope {
    public:
        Scope() : entered_(enter()) {}
        ~Scope() {
            if (entered_) leave();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        /// False when the gate had closed: the work must be skipped.
        explicit operator bool() const { return entered_; }

    private:
        bool entered_;
    };

    /// Refuses every later scope and waits, at most `patience`, until no other thread is inside
    /// one (the calling thread's own scope, when exit is called from inside one, is not waited for).
    static void close(std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        State& s = state();
        std::unique_lock lock(s.mutex);
        s.closed = true;
        const int own = depth > 0 ? 1 : 0;
        s.idle.wait_for(lock, patience, [&] { return s.inside == own; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        int inside = 0;  // threads inside a scope
        bool closed = false;
    };
    static State& state() {
        static auto& s = *new State();
        return s;
    }
    // The calling thread's nesting; plain storage, valid while the exiting thread's own per-thread
    // objects are already gone.
    static inline thread_local int depth = 0;

    static bool enter() {
        if (depth > 0) {
            ++depth;
            return true;
        }
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (s.closed) return false;
        ++s.inside;
        depth = 1;
        return true;
    }
    static void leave() {
        if (--depth > 0) return;
        State& s = state();
        std::lock_guard lock(s.mutex);
        --s.inside;
        s.idle.notify_all();
    }
};

}  // namespace platform::sync
