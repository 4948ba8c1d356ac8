// The interfaces around a native recorder (RecorderInterface.h): the sources that feed its input
// queues and the receiver of its events.
//
// RecorderImageInput / RecorderSoundInput: a source of pictures or sound for one recorder. The
// recorder attaches it to the encoder's input queue at start; from then on the source is that
// queue's one producer. finish() ends the stream: the source stops writing and puts one end item
// into the queue (the encoder ends normally only after an end item on each stream it encodes).
// detach() forgets the queue without an end item. After finish() or detach() the source must not
// touch the queue again.
//
// RecorderCallback: the recorder's events. Every operation is called on the recorder's encoder
// worker thread; on_exit and on_error are called while the recorder holds its lock, so they must
// not call back into the same recorder on that thread. on_exit or on_error is the last event of a
// run (apart from the durations already under way).
//
// Threading: attach/finish/detach are called by the recorder from its controlling thread (or,
// for detach, from the encoder worker when a run fails); implementations guard their queue
// pointer with their own lock.
#pragma once

#include <cstdint>

#include "common/PktQue.h"
#include "encoder/EncoderCallback.h"

class RecorderImageInput {
public:
    virtual ~RecorderImageInput() = default;
    /// From now on write pictures into `queue`.
    virtual void attach(Wk::common::ImageQue* queue) = 0;
    /// Stop writing and put one end item into the queue (waiting for a free slot).
    virtual void finish() = 0;
    /// Forget the queue without an end item.
    virtual void detach() = 0;
};

class RecorderSoundInput {
public:
    virtual ~RecorderSoundInput() = default;
    virtual void attach(Wk::common::SoundQue* queue) = 0;
    virtual void finish() = 0;
    virtual void detach() = 0;
};

class RecorderCallback {
public:
    virtual ~RecorderCallback() = default;
    /// Recorded duration so far, microseconds.
    virtual void on_duration(int64_t us) = 0;
    /// The recording is complete and the file closed: rv 0 after a normal end, 1 after a cancel
    /// (the file then holds what was written).
    virtual void on_exit(int32_t rv) = 0;
    /// The recording failed; the file is closed with what was written.
    virtual void on_error(int32_t code) = 0;
    /// The encoder's figures of the run, before its end.
    virtual void on_encoder_info(Wk::encoder::EncoderInfo info) = 0;
};
