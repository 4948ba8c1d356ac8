// Shared queue outputs: the holders through which a decoder (or any producer) owns its output
// queues and announces them to its user.
//
// The producer calls create() (or adopt()) once it knows the geometry, then fills the queue
// through the holder; the consumer takes the queue's shared pointer from queue() and reads it
// directly. The queue lives as long as any holder or consumer keeps its pointer.
//
// Threading: the same as the held queue (PktQue.h): the producer-side calls come from the one
// producer thread. create()/adopt() replace the held queue and must not race with the other
// calls. Before a queue is set, every call is a safe no-op (null element, 0 free slots, not open).
#pragma once

#include <memory>

#include "common/SemQue.h"

namespace Wk::common {

/// Producer side of a picture queue.
class ImageStreamOutput {
public:
    virtual ~ImageStreamOutput() = default;
    virtual uint32_t freeCount() const = 0;
    virtual void create(uint32_t capacity, const ImageBufferDescriptor& descriptor) = 0;
    virtual ImageElement* tryObtain() = 0;
    virtual ImageElement* obtain() = 0;
    virtual void commit() = 0;
    virtual void wakeProducer() = 0;
    virtual bool isOpen() const = 0;
};

/// Producer side of a sound queue.
class SoundStreamOutput {
public:
    virtual ~SoundStreamOutput() = default;
    virtual uint32_t freeCount() const = 0;
    virtual void adopt(std::shared_ptr<SoundQue> queue) = 0;
    virtual void create(uint32_t capacity, const SoundBufferDescriptor& descriptor) = 0;
    virtual SoundElement* tryObtain() = 0;
    virtual SoundElement* obtain() = 0;
    virtual void commit() = 0;
    virtual void wakeProducer() = 0;
    virtual bool isOpen() const = 0;
};

class SharedImageQueOutput final : public ImageStreamOutput {
public:
    uint32_t freeCount() const override { return queue_ ? queue_->freeCount() : 0; }
    /// Makes a new SemQue and replaces the held one.
    void create(uint32_t capacity, const ImageBufferDescriptor& descriptor) override {
        queue_ = std::make_shared<SemQue<ImageBufferDescriptor>>(capacity, descriptor);
    }
    ImageElement* tryObtain() override { return queue_ ? queue_->tryObtain() : nullptr; }
    ImageElement* obtain() override { return queue_ ? queue_->obtain() : nullptr; }
    void commit() override { if (queue_) queue_->commit(); }
    void wakeProducer() override { if (queue_) queue_->wakeProducer(); }
    bool isOpen() const override { return queue_ && queue_->open(); }

    /// The held queue (null before create()); the consumer keeps this pointer.
    std::shared_ptr<ImageQue> queue() const { return queue_; }

private:
    std::shared_ptr<ImageQue> queue_;
};

class SharedSoundQueOutput : public SoundStreamOutput {
public:
    uint32_t freeCount() const override { return queue_ ? queue_->freeCount() : 0; }
    /// Takes (shared) ownership of an existing queue.
    void adopt(std::shared_ptr<SoundQue> queue) override { queue_ = std::move(queue); }
    void create(uint32_t capacity, const SoundBufferDescriptor& descriptor) override {
        queue_ = std::make_shared<SemQue<SoundBufferDescriptor>>(capacity, descriptor);
    }
    SoundElement* tryObtain() override { return queue_ ? queue_->tryObtain() : nullptr; }
    SoundElement* obtain() override { return queue_ ? queue_->obtain() : nullptr; }
    void commit() override { if (queue_) queue_->commit(); }
    void wakeProducer() override { if (queue_) queue_->wakeProducer(); }
    bool isOpen() const override { return queue_ && queue_->open(); }

    std::shared_ptr<SoundQue> queue() const { return queue_; }

private:
    std::shared_ptr<SoundQue> queue_;
};

}  // namespace Wk::common
