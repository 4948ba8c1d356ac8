// A service with its own thread and a bounded message ring.
//
// Messages delivered by the dispatcher on any thread are queued in a ring of 1024 header copies
// (urgent ones in front); the service thread takes them off in order and hands each to
// OnServiceMsg(msg, false). A stop message (type 1, queued by Exit) ends the loop, after which the
// thread runs OnExit: pending synchronous requests are dropped, flush-marked messages still queued
// reach OnServiceMsg(msg, true) and the others are discarded (OnDiscardMsg: by default the block is
// freed). A full ring refuses a message (Receive returns -1, the poster gets kMdfNotDelivered and
// frees the block). Flush() hands every queued flush-marked message to OnServiceMsg(msg, true) on
// the calling thread and keeps the others queued in order.
//
// OnServiceMsg owns the block of the message it is given and must free it (or pass it on).
//
// The thread carries the label given to the constructor (ThreadName()); the OS gets its first 15
// characters.
//
// Threading: Receive and Flush from any thread; Init and Exit from the registering / unregistering
// thread (Exit joins the service thread and must not be called from it); OnInit, OnRun, OnIdle,
// OnTimer, OnServiceMsg (except during Flush) and OnExit on the service thread. The ring mutex is
// never held while OnServiceMsg runs, so a handler may post to its own service.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "korva/IService.h"

namespace korva {

/// Fixed ring of message headers. The caller holds the ring mutex.
class MsgRing {
public:
    static constexpr uint32_t kSlots = 1024;

    MsgRing();

    /// -1 when full, else the new count.
    int32_t PushBack(const MdfMsg& msg);
    int32_t PushFront(const MdfMsg& msg);
    /// -1 when empty, else the count left.
    int32_t Pop(MdfMsg& out);
    uint32_t Count() const { return count_; }

private:
    std::unique_ptr<MdfMsg[]> slots_;
    uint32_t head_ = 0;
    uint32_t tail_ = 0;
    uint32_t count_ = 0;
};

class ThreadService : public IService {
public:
    explicit ThreadService(std::string threadName = "korva.ThreadService");
    /// Stops and joins a thread still running (owners normally unregister first) and frees what is
    /// still queued.
    ~ThreadService() override;

    /// Starts the service thread (OnInit, then OnRun). kMdfBadArgument when it already runs.
    uint32_t Init() override;
    /// Queues the stop message (retrying every 5 ms while the ring is full) and joins the thread.
    uint32_t Exit() override;
    uint32_t Flush() override;
    /// Replies to this service's own pending requests are consumed (0); everything else is queued:
    /// returns the new queue count, or -1 (0xFFFFFFFF) when the ring is full.
    uint32_t Receive(MdfMsg& msg, bool urgent) override;
    uint32_t OnInit() override;
    uint32_t OnExit() override;
    virtual uint32_t OnRun();
    virtual uint32_t OnIdle();
    virtual uint32_t OnTimer(int64_t nowMs);

    const std::string& ThreadName() const { return threadName_; }
    /// Messages still queued when the latest one was taken off the ring.
    int32_t LastCount() const { return lastCount_.load(); }
    /// Messages queued now.
    uint32_t QueuedCount();

protected:
    /// A message left behind the stop message without a flush mark. Default: free the block.
    virtual void OnDiscardMsg(MdfMsg& msg);

    std::atomic<int32_t> timerEnabled_{0};
    int64_t timerPeriod_ = 10;  // ms
    int64_t lastTimer_ = 0;     // ms

private:
    void threadMain();
    void stopThread();

    const std::string threadName_;
    std::thread thread_;
    std::mutex ringMutex_;
    std::condition_variable cond_;
    MsgRing ring_;
    std::atomic<int32_t> lastCount_{0};
};

}  // namespace korva
