/*
 * Lets a requesting thread block until its reply arrives or a time limit passes. A request takes a
 * process-wide id, Result matches a reply against that id and stores its code, and Notify sets
 * done_ and wakes Wait. Result has to come before Notify, as the waiter may read the code once it
 * wakes.
 */
#include "korva/SyncMsgRst.h"

#include <atomic>

namespace korva {

namespace {
std::atomic<int64_t> gDefaultWaitLimitMs{ISyncMsgRst::kWaitLimit.count()};
std::atomic<uint32_t> gNextSyncId{0};
}  // namespace

void ISyncMsgRst::SetDefaultWaitLimit(std::chrono::milliseconds limit) { gDefaultWaitLimitMs.store(limit.count()); }

std::chrono::milliseconds ISyncMsgRst::DefaultWaitLimit() {
    return std::chrono::milliseconds(gDefaultWaitLimitMs.load());
}

ISyncMsgRst::ISyncMsgRst(uint32_t id) : ISyncMsgRst(id, DefaultWaitLimit()) {}

ISyncMsgRst::ISyncMsgRst(uint32_t id, std::chrono::milliseconds waitLimit) : id_(id), waitLimit_(waitLimit) {}

bool ISyncMsgRst::Wait() {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    // The predicate makes Wait return at once if Notify came first, and ignores spurious wake-ups.
    cond_.wait_until(lock, deadline, [this] { return done_; });
    return done_;
}

void ISyncMsgRst::Notify() {
    std::lock_guard lock(mutex_);
    done_ = true;
    // Notifying with the mutex held keeps the waiter from returning and destroying cond_ during
    // this call.
    cond_.notify_all();
}

bool ISyncMsgRst::IsSucceed() {
    std::lock_guard lock(mutex_);
    return done_;
}

uint32_t CommSyncMsgRst::NextId() {
    uint32_t id = gNextSyncId.fetch_add(1, std::memory_order_relaxed) + 1;
    while (id == 0) id = gNextSyncId.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 marks a posted message
    return id;
}

CommSyncMsgRst::CommSyncMsgRst() : ISyncMsgRst(NextId()) {}

CommSyncMsgRst::CommSyncMsgRst(std::chrono::milliseconds waitLimit) : ISyncMsgRst(NextId(), waitLimit) {}

uint32_t CommSyncMsgRst::Result(MdfMsg& msg) {
    if (msg.type != kMdfTypeReply || msg.syncId != Id()) return kMdfBadArgument;
    result_ = msg.result;
    return kMdfReplyConsumed;
}

}  // namespace korva
