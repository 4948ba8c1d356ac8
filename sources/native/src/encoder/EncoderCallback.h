// EncoderCallback: what an Encoder (Encoder.h) tells its user about a run. The information record
// it reports at the end, EncoderInfo, is public (<mivora/native/recorder.h>).
//
// Threading: every operation is called on the Encoder's worker thread (the final on_duration
// comes from the input manager's destruction there). An implementation must not call back into
// the Encoder's setters or init from inside these operations.
#pragma once

#include <cstdint>

#include <mivora/native/recorder.h>  // EncoderInfo

namespace Wk::encoder {

class EncoderCallback {
public:
    /// The worker found no input and is about to sleep.
    virtual void on_idle() = 0;
    /// Never sent by the encoder.
    virtual void on_notify() {}
    /// Recorded duration so far, microseconds.
    virtual void on_duration(int64_t us) = 0;
    /// The run failed with `code` (the encoder's result); no on_exit follows.
    virtual void on_error(int32_t code) = 0;
    /// The run ended: 0 after a normal end, 1 after stop().
    virtual void on_exit(int32_t rv) = 0;
    /// The run's figures, before the final on_duration and on_exit.
    virtual void on_encoder_info(EncoderInfo info) = 0;
    /// The run has ended (both streams, or a stop) and its input queues are freed once this
    /// returns: every producer must have stopped writing into them by then. Not after on_error,
    /// where the user detaches its producers itself.
    virtual void on_inputs_ending() {}

protected:
    ~EncoderCallback() = default;  // not owned by the encoder; never deleted through this type
};

}  // namespace Wk::encoder
