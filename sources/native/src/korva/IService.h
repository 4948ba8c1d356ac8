// Base of every framework service: address, lifecycle, posting, synchronous requests and the
// matching of replies to the requests waiting for them.
//
// Lifecycle: constructed (state 4) -> Dispatcher::RegService (assigns the id, calls Init: state 5)
// -> used -> Dispatcher::UnregService (calls Exit) -> destroyed. Prepare / Start / Pause / Stop
// only record their state value.
//
// Messages: PostMsg fills the header of a block whose body is written and delivers it through the
// dispatcher; SendMsg does the same for a synchronous request and waits (ISyncMsgRst::Wait, at
// most 30 s) for its reply. On a delivery failure both free the block, clear the caller's pointer
// and return the dispatcher's code. PostObj / SendObj / Reply are conveniences that build the
// block from a message object.
//
// Threading: PostMsg, SendMsg and their conveniences may be called from any thread; concurrent
// synchronous requests each wait for their own reply. Receive runs on the delivering thread and
// holds the service mutex while it offers the message to the pending requests. The OnXxx hooks run
// where the subclass says (a ThreadService runs them on its own thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

#include "korva/MdfMsg.h"
#include "korva/SourceSink.h"
#include "korva/SyncMsgRst.h"

namespace korva {

class IService : public SourceSink {
public:
    /// Values of state().
    enum State : int32_t { kPrepared = 0, kStarted = 1, kPaused = 2, kConstructed = 4, kInitialised = 5 };

    IService() = default;
    /// Drops the service from the dispatcher if its owner did not unregister it.
    ~IService() override;

    virtual uint32_t Init();
    /// Back to state 4 with `initialised` cleared; returns 1.
    virtual uint32_t Exit();
    virtual uint32_t Prepare();
    virtual uint32_t Start();
    virtual uint32_t Pause();
    virtual uint32_t Stop();
    virtual uint32_t Flush();
    /// Consumes `msg` when it is the reply of a pending request (frees the block, returns
    /// kMdfReplyConsumed); otherwise returns 0 and leaves the block alone.
    virtual uint32_t Receive(MdfMsg& msg, bool urgent);
    virtual uint32_t OnInit();
    /// Drops every pending request (their senders run into their time-out) and clears
    /// `initialised`.
    virtual uint32_t OnExit();
    virtual uint32_t OnPrepare();
    virtual uint32_t OnStart();
    virtual uint32_t OnPause();
    virtual uint32_t OnStop();
    /// Default: the five link requests (0), anything else kMdfBadArgument. Never frees the block.
    virtual uint32_t OnServiceMsg(MdfMsg& msg, bool flushing);

    uint32_t PostMsg(char*& buf, uint32_t length, bool flush, uint64_t type, const MdfAddr& dst, bool urgent);
    uint32_t SendMsg(char*& buf, uint32_t length, uint64_t type, const MdfAddr& dst, bool urgent, ISyncMsgRst* rst,
                     bool needReply);

    /// Posts `obj` to `dst`; kMdfNotDelivered when its body cannot be made.
    template <class T>
    uint32_t PostObj(const T& obj, const MdfAddr& dst, bool flush = false, bool urgent = false) {
        uint32_t length = 0;
        char* buf = MdfMakeBlock(obj, length);
        if (!buf) return kMdfNotDelivered;
        return PostMsg(buf, length, flush, MdfTypeIdOf<T>(), dst, urgent);
    }

    /// Sends `obj` to `dst` and waits for the reply (see SendMsg).
    template <class T>
    uint32_t SendObj(const T& obj, const MdfAddr& dst, ISyncMsgRst* rst, bool urgent = false, bool needReply = true) {
        uint32_t length = 0;
        char* buf = MdfMakeBlock(obj, length);
        if (!buf) return kMdfNotDelivered;
        return SendMsg(buf, length, MdfTypeIdOf<T>(), dst, urgent, rst, needReply);
    }

    /// Posts the header-only reply to `request` with `result`; frees it when it cannot be
    /// delivered. Returns the delivery code.
    uint32_t Reply(const MdfMsg& request, uint32_t result);

    const MdfAddr& Addr() const { return addr_; }
    void SetAddrType(uint32_t type) { addr_.type = type; }
    /// Set by the dispatcher when the service registers with id 0, or by the owner before that.
    void SetAddrId(uint32_t id) { addr_.id = id; }

    int32_t state() const { return state_.load(); }
    bool initialised() const { return initialised_.load() != 0; }
    /// Number of synchronous requests of this service waiting for their replies.
    size_t PendingCount();

protected:
    void setState(int32_t s) { state_.store(s); }
    void setInitialised(bool on) { initialised_.store(on ? 1 : 0); }

private:
    void fillHeader(MdfMsg& h, char* buf, uint32_t length, uint64_t type, const MdfAddr& dst);
    void removePending(ISyncMsgRst* rst);

    MdfAddr addr_;
    std::mutex mutex_;
    std::list<ISyncMsgRst*> pending_;
    std::atomic<int32_t> initialised_{0};
    std::atomic<int32_t> state_{kConstructed};
};

}  // namespace korva
