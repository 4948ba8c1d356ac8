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
// A thread's last use of the library as it ends (the release of its per-thread state there) is a
// FinalScope: it is admitted until close() has finished waiting, so that a thread whose end
// another thread awaits inside a scope (an owner joining it) still releases what it holds, and
// close() waits for that too.
//
// One gate per Tag type. Its state is made on first use and never destroyed.
//
// Threading: any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::sync {

template <class Tag>
class ExitGate {
public:
    class Scope {
    public:
        Scope() : entered_(enter(false)) {}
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

    class FinalScope {
    public:
        FinalScope() : entered_(enter(true)) {}
        ~FinalScope() {
            if (entered_) leave();
        }
        FinalScope(const FinalScope&) = delete;
        FinalScope& operator=(const FinalScope&) = delete;
        /// False once close() has finished waiting: the library may be torn down by now.
        explicit operator bool() const { return entered_; }

    private:
        bool entered_;
    };

    /// Refuses every later scope and waits, at most `patience`, until no other thread is inside
    /// one (the calling thread's own scope, when exit is called from inside one, is not waited for).
    /// Returns how many other threads were still inside when the patience ran out (0 when all had
    /// left). A gate that gave up once does not wait again, and answers 0.
    static int close(std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        State& s = state();
        std::unique_lock lock(s.mutex);
        s.closed = true;
        s.closer = std::this_thread::get_id();
        if (s.gaveUp) return 0;
        const int own = depth > 0 ? 1 : 0;
        const bool idle = s.idle.wait_for(lock, patience, [&] { return s.inside == own; });
        s.finished = true;
        if (idle) return 0;
        s.gaveUp = true;
        return s.inside - own;
    }

    /// True on the thread that closed the gate (the thread that runs the exit handlers).
    static bool closedByThisThread() {
        State& s = state();
        std::lock_guard lock(s.mutex);
        return s.closed && s.closer == std::this_thread::get_id();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        int inside = 0;         // threads inside a scope
        bool closed = false;    // scopes are refused
        bool finished = false;  // close() has finished waiting: final scopes are refused too
        bool gaveUp = false;    // close() gave up waiting once
        std::thread::id closer;
    };
    static State& state() {
        static auto& s = *new State();
        return s;
    }
    // The calling thread's nesting; plain storage, valid while the exiting thread's own per-thread
    // objects are already gone.
    static inline thread_local int depth = 0;

    static bool enter(bool final) {
        if (depth > 0) {
            ++depth;
            return true;
        }
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (final ? s.finished : s.closed) return false;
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
