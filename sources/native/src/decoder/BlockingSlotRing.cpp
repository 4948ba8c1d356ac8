/*
 * A bounded first-in, first-out ring that copies packets into its own slots, with one mutex over
 * all state and a condition variable for each direction of waiting. A producer pushes; a consumer
 * looks at the front packet in place and then pops it to free the slot. Closing wakes both sides
 * and refuses new packets, but those already queued can still be read until drained() is true.
 */
#include "decoder/BlockingSlotRing.h"

#include <algorithm>

namespace Wk::decoder {

using Wk::common::PacketDescriptor;

// A capacity of 0 becomes 1, since the index arithmetic divides by the slot count.
BlockingSlotRing::BlockingSlotRing(size_t capacity, const Wk::common::MediaStreamInfo& info)
    : info_(info), slots_(std::max<size_t>(capacity, 1)) {}

// Needs the mutex held and a free slot: on a full ring the index wraps to the front packet and
// would overwrite it. With 4 slots, read_ 3 and count_ 2, the write goes to (3 + 2) % 4 = 1.
bool BlockingSlotRing::pushLocked(const PacketDescriptor& packet) {
    Slot& slot = slots_[(read_ + count_) % slots_.size()];
    const size_t n = packet.data ? packet.size : 0;
    slot.bytes.assign(packet.data, packet.data + n);
    slot.packet = packet;
    slot.packet.size = static_cast<uint32_t>(n);
    slot.packet.pending = static_cast<int32_t>(n);
    // The struct copy above brought in the caller's pointer; this redirects it to the slot's own
    // bytes, so the caller may reuse its buffer.
    slot.packet.data = slot.bytes.data();
    ++count_;
    notEmpty_.notify_one();
    return true;
}

bool BlockingSlotRing::push(const PacketDescriptor& packet) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return closed_ || count_ < slots_.size(); });
    if (closed_) return false;
    return pushLocked(packet);
}

bool BlockingSlotRing::tryPush(const PacketDescriptor& packet) {
    std::lock_guard lock(mutex_);
    if (closed_ || count_ == slots_.size()) return false;
    return pushLocked(packet);
}

// The pointer is used after the lock is gone. That works because a push writes behind the queued
// packets, so the front slot stays untouched until pop() or clear() gives it up.
const PacketDescriptor* BlockingSlotRing::front() const {
    std::lock_guard lock(mutex_);
    return count_ > 0 ? &slots_[read_].packet : nullptr;
}

// Null means the time ran out or the ring is closed and empty; drained() tells the two apart.
const PacketDescriptor* BlockingSlotRing::waitFront(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    notEmpty_.wait_for(lock, limit, [&] { return closed_ || count_ > 0; });
    return count_ > 0 ? &slots_[read_].packet : nullptr;
}

void BlockingSlotRing::pop() {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return;
    read_ = (read_ + 1) % slots_.size();
    --count_;
    notFull_.notify_one();
}

void BlockingSlotRing::clear() {
    std::lock_guard lock(mutex_);
    read_ = (read_ + count_) % slots_.size();
    count_ = 0;
    notFull_.notify_all();
}

void BlockingSlotRing::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
}

bool BlockingSlotRing::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool BlockingSlotRing::drained() const {
    std::lock_guard lock(mutex_);
    return closed_ && count_ == 0;
}

size_t BlockingSlotRing::size() const {
    std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace Wk::decoder
