// The door between an SDK object's threads and the application's code (its delegate, its
// handlers), and the application's handle on such an object.
//
// CallGate: every call into the application's code passes the gate; closing it lets no call
// start afterwards and returns once the calls under way on other threads have returned. A call
// on the closing thread itself (the application lets the object go from inside one of its
// delegate calls) goes on: close() never waits for its own thread.
//
// ApplicationHandle: the shared pointer an object's create() returns, with a control block of its
// own beside the object's working one (`core`), which the object's threads lock while they work.
// The application's last reference going is thus seen at once, on the thread that lets it go,
// whatever step another thread holds `core` for; the object's closing function runs there.
//
// Threading: pass(), close() and insideHere() from any thread; a call may pass the gate again
// from inside a call (nested calls on one thread).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace mivora::support {

class CallGate {
public:
    /// Runs `call` unless the gate is closed; whether it ran.
    template <typename F>
    bool pass(F&& call) {
        if (!enter()) return false;
        struct Leave {
            CallGate& gate;
            ~Leave() { gate.leave(); }
        } leave{*this};
        std::forward<F>(call)();
        return true;
    }

    /// No call starts from now on; returns once the calls under way on other threads returned.
    void close() {
        std::unique_lock<std::mutex> l(mu_);
        open_ = false;
        const std::thread::id me = std::this_thread::get_id();
        cv_.wait(l, [&] {
            return std::all_of(inside_.begin(), inside_.end(), [&](const Inside& i) { return i.thread == me; });
        });
    }

    bool isOpen() const {
        std::lock_guard<std::mutex> l(mu_);
        return open_;
    }

    /// This thread is inside a call through the gate.
    bool insideHere() const {
        std::lock_guard<std::mutex> l(mu_);
        const std::thread::id me = std::this_thread::get_id();
        return std::any_of(inside_.begin(), inside_.end(), [&](const Inside& i) { return i.thread == me; });
    }

private:
    struct Inside {
        std::thread::id thread;
        int depth;  ///< calls of this thread under way (nested)
    };

    bool enter() {
        std::lock_guard<std::mutex> l(mu_);
        if (!open_) return false;
        const std::thread::id me = std::this_thread::get_id();
        auto it = std::find_if(inside_.begin(), inside_.end(), [&](const Inside& i) { return i.thread == me; });
        if (it != inside_.end()) ++it->depth;
        else inside_.push_back({me, 1});
        return true;
    }

    void leave() {
        std::lock_guard<std::mutex> l(mu_);
        const std::thread::id me = std::this_thread::get_id();
        auto it = std::find_if(inside_.begin(), inside_.end(), [&](const Inside& i) { return i.thread == me; });
        if (it == inside_.end() || --it->depth > 0) return;
        inside_.erase(it);
        cv_.notify_all();
    }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = true;            ///< under mu_
    std::vector<Inside> inside_;  ///< under mu_: the threads inside a call
};

/// The application's handle on `object` (made with new), and through `core` the object's own
/// working reference, which its threads hold weakly and lock while they work. When the
/// application's last handle goes, `closing(core)` runs on that thread with the working
/// reference (which it may hand on, or let go). shared_from_this() answers the application's
/// handle, so the object's own code keeps to `core`.
template <typename T, typename Closing>
std::shared_ptr<T> ApplicationHandle(T* object, std::shared_ptr<T>& core, Closing closing) {
    struct Release {
        std::shared_ptr<T> core;
        Closing closing;
        void operator()(T*) {
            // The deleter lives on in the handle's control block while weak handles remain: the
            // working reference leaves it now.
            std::shared_ptr<T> c = std::move(core);
            if (c) closing(std::move(c));
        }
    };
    std::shared_ptr<T> handle(object, Release{nullptr, std::move(closing)});
    core = std::shared_ptr<T>(object);
    std::get_deleter<Release>(handle)->core = core;
    return handle;
}

}  // namespace mivora::support
