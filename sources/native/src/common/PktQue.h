// Fixed-capacity queues of preallocated picture or sound buffers between two threads.
//
// A queue is made for one buffer geometry (BufferDescriptor.h); every slot's memory is allocated
// once at construction. The producer takes a free slot with obtain()/tryObtain(), fills the element
// and commit()s it; the consumer takes the oldest committed element with get()/tryGet(), uses it
// and release()s it. Nothing is allocated after construction.
//
// Threading: exactly one producer thread (obtain, tryObtain, commit, wakeProducer is called by
// the consumer side to unblock it) and exactly one consumer thread (get, tryGet, release;
// wakeConsumer is called by the producer side to unblock it). isEmpty, isFull and freeCount may be
// read from either side; their answer may be stale by the time it is used. A thread woken by
// wakeProducer/wakeConsumer gets an element that may not be free/filled: it must check isEmpty,
// the element's eos or its own stop flag before using it.
#pragma once

#include <cstdint>

#include "common/BufferDescriptor.h"

namespace Wk::common {

/// One picture of an image queue.
struct ImageElement {
    bool eos = false;                ///< true marks the end of the stream (no picture)
    uint8_t* data[4] = {};           ///< plane pointers into the slot's block
    int64_t pts = 0;                 ///< microseconds
    int64_t duration = 0;            ///< microseconds the picture is shown, set by the producer
};

/// One buffer of a sound queue.
struct SoundElement {
    uint8_t* data[2] = {};           ///< plane pointers into the slot's block
    int64_t pts = 0;                 ///< microseconds
    uint32_t samples = 1024;         ///< samples per channel
    bool eos = false;                ///< true marks the end of the stream
};

template <typename T> struct QueElementOf;
template <> struct QueElementOf<ImageBufferDescriptor> { using type = ImageElement; };
template <> struct QueElementOf<SoundBufferDescriptor> { using type = SoundElement; };

/// The queue interface. T is ImageBufferDescriptor or SoundBufferDescriptor.
template <typename T>
class PktQue {
public:
    using Element = typename QueElementOf<T>::type;

    explicit PktQue(const T& descriptor) : descriptor_(descriptor) {}
    virtual ~PktQue() = default;
    PktQue(const PktQue&) = delete;
    PktQue& operator=(const PktQue&) = delete;

    /// Waits for a free slot and returns its element (the slot at the write index).
    virtual Element* obtain() = 0;
    /// As obtain() without waiting; null when no slot is free.
    virtual Element* tryObtain() = 0;
    /// Marks the slot at the write index filled, advances the write index, wakes the consumer.
    virtual void commit() = 0;
    /// Signals the free semaphore once without freeing a slot (unblocks a waiting producer).
    virtual void wakeProducer() = 0;
    /// Waits for a filled slot and returns the element at the read index.
    virtual Element* get() = 0;
    /// As get() without waiting; null when nothing is filled.
    virtual Element* tryGet() = 0;
    /// Clears the slot at the read index, advances the read index, wakes the producer.
    virtual void release() = 0;
    /// Signals the filled semaphore once without filling a slot (unblocks a waiting consumer).
    virtual void wakeConsumer() = 0;
    /// True when the slot at the read index is not filled.
    virtual bool isEmpty() const = 0;
    /// True when the slot at the write index is filled.
    virtual bool isFull() const = 0;
    /// Free slots: capacity when empty, 0 when full, else (read - write) mod capacity.
    virtual uint32_t freeCount() const = 0;
    virtual uint32_t capacity() const = 0;

    const T& descriptor() const { return descriptor_; }
    bool open() const { return open_; }

protected:
    T descriptor_;
    bool open_ = true;  ///< set at construction; nothing in the kit clears it
};

using ImageQue = PktQue<ImageBufferDescriptor>;
using SoundQue = PktQue<SoundBufferDescriptor>;

}  // namespace Wk::common
