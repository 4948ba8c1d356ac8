// DecoderCallback: what a Wk::decoder::Decoder reports to its user, and DecoderOutputCallback:
// what the decoder's output manager reports to the Decoder.
//
// Threading: every DecoderCallback slot is called on the decode thread, except onImageQueue,
// onFirstOutput and onError, which may also come from a hardware codec's output thread (pictures
// are queued there). A slot must not call Decoder::release(), join() or start() of the Decoder
// that called it; seek(), resume() and stop() are fine.
#pragma once

#include <memory>

#include "common/PktQue.h"

namespace Wk::decoder {

/// Implemented by the users of a Decoder. Slots in this order.
class DecoderCallback {
public:
    /// 0. The picture queue exists (once per start, before its first picture is read).
    virtual void onImageQueue(std::shared_ptr<Wk::common::ImageQue> queue) = 0;
    /// 1. The sound queue exists (once per start, before its first buffer is read).
    virtual void onSoundQueue(std::shared_ptr<Wk::common::SoundQue> queue) = 0;
    /// 2. A failure: a native error code or a codec's negative result.
    virtual void onError(int code) = 0;
    /// 3. The first output after construction or after a seek has been queued (the first picture,
    /// or the first sound buffer when no picture stream is output).
    virtual void onFirstOutput() = 0;
    /// 4. The end-of-stream elements have been queued in every output queue.
    virtual void onFinished() = 0;
    /// 5. The decode thread is about to end.
    virtual void onThreadExit() = 0;
    /// 6. A seek asked for with Decoder::seek() has been applied (whatever its result): every
    /// output queued from now on is of the new position, everything queued before is not. Called
    /// on the decode thread before any later output is queued; the loop's own seeks are not
    /// reported.
    virtual void onSeekApplied() {}

protected:
    // Users are never deleted through this interface.
    ~DecoderCallback() = default;
};

/// Implemented by the Decoder; called by its DecoderOutputManager.
class DecoderOutputCallback {
public:
    virtual ~DecoderOutputCallback() = default;
    virtual void onImageQueue(std::shared_ptr<Wk::common::ImageQue> queue) = 0;
    virtual void onSoundQueue(std::shared_ptr<Wk::common::SoundQue> queue) = 0;
    virtual void onFirstOutput() = 0;
    /// Every output stream has passed the end of the play window.
    virtual void onRangeEnd() = 0;
    virtual void onError(int code) = 0;
    /// True while decoded frames are of a position the output has left (a seek is asked and its
    /// flush has not finished): push() then takes no frame. Asked with the manager's mutex held,
    /// from any thread that pushes; it must not call back into the manager.
    virtual bool frameStale() const { return false; }
};

}  // namespace Wk::decoder
