// SemQue: the PktQue implementation, blocking on two counting semaphores.
//
// Threading: one producer thread and one consumer thread (see PktQue.h). There is no mutex: the
// read index belongs to the consumer, the write index to the producer, and the semaphores order the
// slots' filled marks between them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

#include "common/PktQue.h"
#include "platform/sync/Semaphore.h"

namespace Wk::common {

template <typename T>
class SemQue final : public PktQue<T> {
public:
    using Element = typename PktQue<T>::Element;

    /// A queue of `capacity` slots (at least 1) of `descriptor`'s geometry.
    SemQue(uint32_t capacity, const T& descriptor);

    /// Image queue of `capacity` slots for (width, height, image-format code, align).
    SemQue(uint32_t capacity, uint32_t width, uint32_t height, uint32_t format, uint32_t align)
        requires std::is_same_v<T, ImageBufferDescriptor>
        : SemQue(capacity, ImageBufferDescriptor(width, height, format, align)) {}

    /// Sound queue of `capacity` slots of `samples` samples per channel.
    SemQue(uint32_t capacity, uint32_t samples, uint32_t sampleRate, uint32_t sampleFormat, uint32_t channels)
        requires std::is_same_v<T, SoundBufferDescriptor>
        : SemQue(capacity, SoundBufferDescriptor::ForSamples(samples, sampleRate, sampleFormat, channels)) {}

    Element* obtain() override {
        free_.wait();
        return &slots_[w()].element;
    }
    Element* tryObtain() override { return obtainFor(std::chrono::microseconds(0)); }
    /// As obtain(), giving up (null) once `timeout` has passed without a free slot.
    Element* obtainFor(std::chrono::microseconds timeout) {
        if (timeout.count() > 0) {
            // The timed wait (sem_clockwait) is not one that ThreadSanitizer sees: the slot it
            // found is handed back and taken again by a try (the one producer gets it back), so
            // that the consumer's release of the slot is seen to come first.
            if (free_.waitFor(timeout) == platform::sync::Semaphore::WaitResult::TimedOut) return nullptr;
            free_.post();
        }
        if (!free_.tryWait()) return nullptr;
        return &slots_[w()].element;
    }
    void commit() override {
        slots_[w()].filled.store(true, std::memory_order_release);
        write_.store((w() + 1) % capacity_, std::memory_order_relaxed);
        filledSem_.post();
    }
    void wakeProducer() override { free_.post(); }
    Element* get() override {
        filledSem_.wait();
        return &slots_[r()].element;
    }
    Element* tryGet() override {
        if (filledSem_.waitFor(std::chrono::microseconds(0)) == platform::sync::Semaphore::WaitResult::TimedOut)
            return nullptr;
        return &slots_[r()].element;
    }
    void release() override {
        slots_[r()].filled.store(false, std::memory_order_release);
        read_.store((r() + 1) % capacity_, std::memory_order_relaxed);
        free_.post();
    }
    void wakeConsumer() override { filledSem_.post(); }
    bool isEmpty() const override { return !slots_[r()].filled.load(std::memory_order_acquire); }
    bool isFull() const override { return slots_[w()].filled.load(std::memory_order_acquire); }
    uint32_t freeCount() const override {
        if (isEmpty()) return capacity_;
        if (isFull()) return 0;
        const uint32_t rd = r(), wr = w();
        return rd - wr + (rd <= wr ? capacity_ : 0);
    }
    uint32_t capacity() const override { return capacity_; }

private:
    struct Slot {
        std::atomic<bool> filled{false};
        Element element;
        std::unique_ptr<uint8_t[]> block;
    };

    uint32_t r() const { return read_.load(std::memory_order_relaxed); }
    uint32_t w() const { return write_.load(std::memory_order_relaxed); }

    // Indexes are read by the other side only through freeCount(); relaxed atomics keep that
    // read well defined without ordering cost.
    std::atomic<uint32_t> read_{0};
    std::atomic<uint32_t> write_{0};
    std::unique_ptr<Slot[]> slots_;
    uint32_t capacity_;
    platform::sync::Semaphore filledSem_{0};
    platform::sync::Semaphore free_;
};

namespace detail {
inline void PlaneSizes(const ImageBufferDescriptor& d, uint64_t (&sizes)[4], int& n) {
    n = 4;
    for (int i = 0; i < 4; ++i) sizes[i] = d.planeSize[i];
}
inline void PlaneSizes(const SoundBufferDescriptor& d, uint64_t (&sizes)[4], int& n) {
    n = 2;
    sizes[0] = d.plane0Bytes;
    sizes[1] = d.plane1Bytes;
    sizes[2] = sizes[3] = 0;
}
}  // namespace detail

template <typename T>
SemQue<T>::SemQue(uint32_t capacity, const T& descriptor)
    : PktQue<T>(descriptor),
      slots_(new Slot[capacity == 0 ? 1 : capacity]),
      capacity_(capacity == 0 ? 1 : capacity),
      free_(capacity_) {
    uint64_t sizes[4];
    int planes = 0;
    detail::PlaneSizes(descriptor, sizes, planes);
    const uint64_t total = sizes[0] + sizes[1] + sizes[2] + sizes[3];
    for (uint32_t i = 0; i < capacity_; ++i) {
        Slot& s = slots_[i];
        // One block per slot; planes back to back at the running sums of the plane sizes.
        s.block.reset(new uint8_t[total == 0 ? 1 : total]);
        uint64_t offset = 0;
        for (int p = 0; p < planes; ++p) {
            s.element.data[p] = s.block.get() + offset;
            offset += sizes[p];
        }
    }
}

}  // namespace Wk::common
