// Helpers shared by the framework tests: a one-shot event, a gate that holds a service thread,
// and a thread service that records what reaches its handler.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korva/Dispatcher.h"
#include "korva/ThreadService.h"

namespace korva::test {

inline constexpr std::chrono::seconds kGenerous{20};

/// A latch that can be set once and waited on with a time-out.
class Latch {
public:
    void set() {
        std::lock_guard lock(m_);
        set_ = true;
        cv_.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = kGenerous) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return set_; });
    }
    bool isSet() {
        std::lock_guard lock(m_);
        return set_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

/// Waits until pred() holds (checked whenever notify() is called) or the limit passes.
class Counter {
public:
    void add(int n = 1) {
        std::lock_guard lock(m_);
        value_ += n;
        cv_.notify_all();
    }
    int value() {
        std::lock_guard lock(m_);
        return value_;
    }
    bool waitFor(int target, std::chrono::milliseconds limit = kGenerous) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return value_ >= target; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int value_ = 0;
};

/// Polls pred() (yielding between checks) until it holds or the limit passes. For states that
/// have no event of their own, such as a message having reached another service's queue.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = kGenerous) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

/// A thread service that records every message reaching OnServiceMsg (type, flushing flag, the
/// body's first bytes, the thread) and frees its block. `hold` makes the handler wait for
/// `release` on the first message it sees; `entered` is set when it does.
class RecordingThreadService : public ThreadService {
public:
    struct Seen {
        uint64_t type = 0;
        bool flushing = false;
        uint32_t syncId = 0;
        uint32_t flush = 0;
        std::string body;
        MdfAddr src;
        std::thread::id thread;
    };

    explicit RecordingThreadService(std::string name = "korva.RecordingService") : ThreadService(std::move(name)) {}
    ~RecordingThreadService() override { Dispatcher::Instance()->UnregService(this); }

    uint32_t OnServiceMsg(MdfMsg& msg, bool flushing) override {
        if (hold && !held_) {
            held_ = true;
            entered.set();
            release.wait();
        }
        Seen s;
        s.type = msg.type;
        s.flushing = flushing;
        s.syncId = msg.syncId;
        s.flush = msg.flush;
        s.src = msg.src;
        s.thread = std::this_thread::get_id();
        MdfBodyText(msg, s.body);
        uint32_t result = 0;
        if (handler) result = handler(msg);
        else result = IService::OnServiceMsg(msg, flushing);
        // Record and count before replying: the requester may read both as soon as it has its
        // reply.
        {
            std::lock_guard lock(m_);
            seen_.push_back(s);
        }
        handled.add();
        if (msg.needReply && autoReply) Reply(msg, result);
        std::free(msg.buffer);
        return result;
    }
    uint32_t OnExit() override {
        const uint32_t r = ThreadService::OnExit();
        exited.set();
        return r;
    }
    void OnDiscardMsg(MdfMsg& msg) override {
        discarded.add();
        ThreadService::OnDiscardMsg(msg);
    }

    std::vector<Seen> seen() {
        std::lock_guard lock(m_);
        return seen_;
    }

    bool hold = false;
    bool autoReply = true;  ///< answer requests that want a reply
    Latch entered;
    Latch release;
    Latch exited;
    Counter handled;
    Counter discarded;
    /// Optional: computes the handler's result (the reply's result when one is wanted).
    std::function<uint32_t(MdfMsg&)> handler;

private:
    std::mutex m_;
    std::vector<Seen> seen_;
    bool held_ = false;
};

/// A plain service (no thread) used as the sending side.
class ClientService : public IService {
public:
    ClientService() { SetAddrType(77); }
    ~ClientService() override { Dispatcher::Instance()->UnregService(this); }
    uint32_t Receive(MdfMsg& msg, bool urgent) override {
        const uint32_t r = IService::Receive(msg, urgent);
        if (r == kMdfReplyConsumed) return r;
        unmatched.add();
        std::free(msg.buffer);
        return 0;
    }
    Counter unmatched;
};

}  // namespace korva::test
