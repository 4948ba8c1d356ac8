// BlockingSlotRing: a bounded ring of compressed-packet slots between one producer thread and one
// consumer thread, for one stream of packets that some code other than a file parser produces
// (a live source). PktQueInput reads a video and an audio ring as one PktStreamInput.
//
// The producer pushes a copy of each packet (its bytes are copied into the slot, so the caller's
// buffer may be reused at once); push waits while every slot is filled. The consumer looks at the
// oldest filled slot (front) and frees it (pop) once done with it; the slot's bytes stay valid
// until then. close() ends the stream: pushes are refused from then on, waiting pushes return
// false, and the consumer still reads what is queued, after which the ring is "drained".
//
// Ownership: the ring owns its slots and their bytes; a pointer from front() is valid until the
// next pop() or clear(). Share the ring (std::shared_ptr) between producer and consumer.
//
// Threading: one producer and one consumer thread; every operation takes the ring's mutex, and
// the two condition variables wake a producer waiting for room and a consumer waiting for a
// packet. close() may be called from either side or from a third thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/PacketDescriptor.h"

namespace Wk::decoder {

class BlockingSlotRing {
public:
    /// A ring of `capacity` slots (at least 1) for packets of the stream described by `info`.
    BlockingSlotRing(size_t capacity, const Wk::common::MediaStreamInfo& info);

    /// Copies `packet` (kind, times and its `size` bytes at `data`) into the next free slot,
    /// waiting while the ring is full. false when the ring is or gets closed before there is room.
    bool push(const Wk::common::PacketDescriptor& packet);
    /// push() without waiting: false when the ring is full or closed.
    bool tryPush(const Wk::common::PacketDescriptor& packet);
    /// The oldest filled slot, its `data` pointing at the slot's own copy of the bytes and
    /// `pending` equal to `size`; null when nothing is queued.
    const Wk::common::PacketDescriptor* front() const;
    /// front(), waiting up to `limit` for a packet; null when none came or the ring is drained.
    const Wk::common::PacketDescriptor* waitFront(std::chrono::milliseconds limit);
    /// Frees the oldest filled slot (nothing when empty) and wakes a waiting producer.
    void pop();
    /// Frees every filled slot.
    void clear();
    /// Refuses further pushes and wakes both sides.
    void close();

    bool closed() const;
    /// Closed and nothing left to read.
    bool drained() const;
    size_t size() const;
    size_t capacity() const { return slots_.size(); }
    const Wk::common::MediaStreamInfo& info() const { return info_; }

private:
    struct Slot {
        Wk::common::PacketDescriptor packet;
        std::vector<uint8_t> bytes;  ///< kept between uses: no allocation once warm
    };
    bool pushLocked(const Wk::common::PacketDescriptor& packet);

    const Wk::common::MediaStreamInfo info_;
    std::vector<Slot> slots_;
    size_t read_ = 0;   ///< index of the oldest filled slot
    size_t count_ = 0;  ///< filled slots
    bool closed_ = false;
    mutable std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
};

}  // namespace Wk::decoder
