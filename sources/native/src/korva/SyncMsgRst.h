// Waitable results of synchronous requests (IService::SendMsg).
//
// An ISyncMsgRst lives on the requester's stack for one SendMsg. The requesting service keeps it in
// its pending list; when a message reaches that service, Result() decides whether it is the awaited
// reply, and the service then calls Notify(). Wait() blocks the requester until Notify() or until
// the wait limit has passed (30 s unless a test lowered it with SetDefaultWaitLimit or the
// constructor argument).
//
// Threading: Wait() on the requesting thread; Result() and Notify() on the thread that delivers the
// reply, while it holds the requesting service's mutex (Result must not post or lock the service).
// IsSucceed() from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "korva/MdfMsg.h"

namespace korva {

class ISyncMsgRst {
public:
    /// Default limit of Wait(): 30 seconds.
    static constexpr std::chrono::milliseconds kWaitLimit{30000};

    /// Limit used by results constructed without an explicit one (process-wide; for tests).
    static void SetDefaultWaitLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds DefaultWaitLimit();

    explicit ISyncMsgRst(uint32_t id);
    ISyncMsgRst(uint32_t id, std::chrono::milliseconds waitLimit);
    virtual ~ISyncMsgRst() = default;
    ISyncMsgRst(const ISyncMsgRst&) = delete;
    ISyncMsgRst& operator=(const ISyncMsgRst&) = delete;

    /// kMdfReplyConsumed when `msg` is the awaited reply, else kMdfBadArgument.
    virtual uint32_t Result(MdfMsg& msg) = 0;

    /// Waits (steady clock) until Notify() or the wait limit; returns whether it was notified.
    bool Wait();
    void Notify();
    bool IsSucceed();

    uint32_t Id() const { return id_; }

private:
    const uint32_t id_;
    const std::chrono::milliseconds waitLimit_;
    std::mutex mutex_;
    std::condition_variable cond_;
    bool done_ = false;
};

/// The common result: matches the reply (type 2) whose syncId is this request's id and keeps the
/// handler's result code. Ids come from a process-wide counter (the first request gets 1).
class CommSyncMsgRst : public ISyncMsgRst {
public:
    CommSyncMsgRst();
    explicit CommSyncMsgRst(std::chrono::milliseconds waitLimit);

    uint32_t Result(MdfMsg& msg) override;

    /// The handler's result from the reply (0 until a reply came).
    uint32_t result() const { return result_; }

private:
    static uint32_t NextId();
    uint32_t result_ = 0;  // written under the service mutex before Notify, read after Wait
};

}  // namespace korva
