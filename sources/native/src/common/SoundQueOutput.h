// Wk::common::SoundQueOutput: a SoundStreamOutput over a sound queue someone else owns (a
// recorder's input queue), for a producer that must be able to stop waiting for room.
//
// obtain() waits for a free slot like the queue's own obtain(), but gives up (null) once
// wakeProducer() is called while there is no room: whoever takes the producer's output away calls it first, so a
// producer blocked on a full queue whose reader has gone returns instead of hanging. The wake
// stays pending until an obtain() takes it or a new queue is held.
//
// Threading: the producer calls obtain/tryObtain/commit; wakeProducer may come from any thread.
// setQueue/adopt/create must not race with the producer. The held queue must outlive its use.
#pragma once

#include <atomic>
#include <memory>

#include "common/SharedQueOutput.h"

namespace Wk::common {

class SoundQueOutput final : public SoundStreamOutput {
public:
    /// Holds `queue` (not owned); clears a pending wake.
    void setQueue(SoundQue* queue) {
        queue_ = queue;
        owned_.reset();
        wake_.store(false);
    }
    SoundQue* queue() const { return queue_; }

    uint32_t freeCount() const override { return queue_ ? queue_->freeCount() : 0; }
    void adopt(std::shared_ptr<SoundQue> queue) override {
        setQueue(queue.get());
        owned_ = std::move(queue);
    }
    void create(uint32_t capacity, const SoundBufferDescriptor& descriptor) override {
        adopt(std::make_shared<SemQue<SoundBufferDescriptor>>(capacity, descriptor));
    }
    SoundElement* tryObtain() override { return queue_ ? queue_->tryObtain() : nullptr; }
    SoundElement* obtain() override;
    void commit() override {
        if (queue_) queue_->commit();
    }
    void wakeProducer() override { wake_.store(true); }
    bool isOpen() const override { return queue_ && queue_->open(); }

private:
    SoundQue* queue_ = nullptr;
    std::shared_ptr<SoundQue> owned_;  ///< set only by adopt/create
    std::atomic<bool> wake_{false};
};

}  // namespace Wk::common
