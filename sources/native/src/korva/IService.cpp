/*
 * Gives services their default state changes and the request and reply exchange over the
 * dispatcher. SendMsg() lists the caller's ISyncMsgRst in pending_, posts the block and waits; the
 * answer made by Reply() comes back through Receive(), which finds the matching entry and wakes
 * the waiter. mutex_ guards pending_ and is not held while posting or waiting.
 */
#include "korva/IService.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "korva/Dispatcher.h"

namespace korva {

// Keeps the dispatcher from holding a pointer to a destroyed service. Derived members are already
// gone by now, so a service that can still get messages should be unregistered earlier.
IService::~IService() {
    if (Dispatcher* d = Dispatcher::Instance()) d->Forget(this);
}

uint32_t IService::Init() {
    setState(kInitialised);
    setInitialised(true);
    return 0;
}

uint32_t IService::Exit() {
    setState(kConstructed);
    setInitialised(false);
    return 1;
}
uint32_t IService::Prepare() { setState(kPrepared); return 2; }
uint32_t IService::Start() { setState(kStarted); return 2; }
uint32_t IService::Pause() { setState(kPaused); return 2; }
uint32_t IService::Stop() { setState(kPaused); return 2; }
uint32_t IService::Flush() { return 0; }
uint32_t IService::OnInit() { return 0; }
uint32_t IService::OnPrepare() { return 0; }
uint32_t IService::OnStart() { return 0; }
uint32_t IService::OnPause() { return 0; }
uint32_t IService::OnStop() { return 0; }

uint32_t IService::OnExit() {
    std::lock_guard lock(mutex_);
    pending_.clear();
    setInitialised(false);
    return 0;
}

uint32_t IService::OnServiceMsg(MdfMsg& msg, bool) { return OnSourceSinkMsg(msg); }

uint32_t IService::Receive(MdfMsg& msg, bool) {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        ISyncMsgRst* rst = *it;
        if (rst->Result(msg) == kMdfReplyConsumed) {
            // Once notified, the waiter may return and drop rst, so the erase goes through the
            // iterator and does not touch the object.
            rst->Notify();
            pending_.erase(it);
            std::free(msg.buffer);  // msg lives in the block: not touched after this
            return kMdfReplyConsumed;
        }
    }
    return 0;
}

// h lies at the start of buf, so h.buffer points to the block that contains h itself; the receiver
// frees the message through it. flush is left to the callers.
void IService::fillHeader(MdfMsg& h, char* buf, uint32_t length, uint64_t type, const MdfAddr& dst) {
    h.src = addr_;
    h.dst = dst;
    h.type = type;
    h.length = length;
    h.buffer = buf;
    h.syncId = 0;
    h.needReply = 0;
    h.result = 0;
}

// On 0 the receiver owns the block and may already have freed it, so the caller must not touch buf
// again. When delivery fails, the block is freed here and buf set to null.
uint32_t IService::PostMsg(char*& buf, uint32_t length, bool flush, uint64_t type, const MdfAddr& dst, bool urgent) {
    if (!buf || length < kMdfHeaderSize) return kMdfNotDelivered;
    MdfMsg& h = MdfHeader(buf);
    fillHeader(h, buf, length, type, dst);
    h.flush = flush ? 1 : 0;
    const uint32_t code = Dispatcher::Instance()->PostMsg(h, urgent);
    if (code != 0) {
        std::free(buf);
        buf = nullptr;
    }
    return code;
}

// The entry may be gone already, because Receive() removes it when a reply matches.
void IService::removePending(ISyncMsgRst* rst) {
    std::lock_guard lock(mutex_);
    auto it = std::find(pending_.begin(), pending_.end(), rst);
    if (it != pending_.end()) pending_.erase(it);
}

uint32_t IService::SendMsg(char*& buf, uint32_t length, uint64_t type, const MdfAddr& dst, bool urgent,
                           ISyncMsgRst* rst, bool needReply) {
    if (!rst || !buf || length < kMdfHeaderSize) {
        std::free(buf);
        buf = nullptr;
        return kMdfNotDelivered;
    }
    {
        std::lock_guard lock(mutex_);
        // Listed before posting, since the receiver runs on this thread and may reply before
        // PostMsg() returns. The lock ends first because that reply takes mutex_ in Receive().
        pending_.push_back(rst);
    }
    MdfMsg& h = MdfHeader(buf);
    fillHeader(h, buf, length, type, dst);
    h.syncId = rst->Id();
    h.needReply = needReply ? 1 : 0;
    h.flush = 0;
    const uint32_t code = Dispatcher::Instance()->PostMsg(h, urgent);
    if (code != 0) {
        removePending(rst);
        std::free(buf);
        buf = nullptr;
        return code;
    }
    // Without a reply the entry must go, or a late one would reach an rst the caller may have
    // destroyed. The 0 below means delivered, not answered.
    if (!rst->Wait()) removePending(rst);
    return 0;
}

uint32_t IService::Reply(const MdfMsg& request, uint32_t result) {
    char* block = MdfAllocHeaderOnly();
    if (!block) return kMdfNotDelivered;
    MdfMsg& h = MdfHeader(block);
    h.src = addr_;
    h.dst = request.src;
    h.type = kMdfTypeReply;
    // The copied id lets the requester's Receive() match this reply to its waiting entry.
    h.syncId = request.syncId;
    h.result = result;
    const uint32_t code = Dispatcher::Instance()->PostMsg(h, false);
    if (code != 0) std::free(block);
    return code;
}

size_t IService::PendingCount() {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

}  // namespace korva
