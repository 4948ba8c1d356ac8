// EncoderCallback: what an Encoder (Encoder.h) tells its user about a run, and the encoder
// information record it reports at the end.
//
// Threading: every operation is called on the Encoder's worker thread (the final on_duration
// comes from the input manager's destruction there). An implementation must not call back into
// the Encoder's setters or init from inside these operations.
#pragma once

#include <cstdint>

namespace Wk::encoder {

/// Nine figures of a run, reported by the video encoder.
struct EncoderInfo {
    int64_t encoderType = 0;    ///< 1: the platform's H.264 compression session
    int64_t width = 0;
    int64_t height = 0;
    int64_t duration = 0;       ///< microseconds of pictures encoded
    int64_t fps = 0;            ///< configured frame rate
    int64_t bitrateDiff = 0;    ///< measured average bit rate minus the configured one (bits/s)
    int64_t keyframeDelay = 0;  ///< configured maximum key-frame interval (frames)
    int64_t avgUseTime = 0;     ///< microseconds spent inside the codec per frame, on average
    int64_t maxCacheFrame = 0;  ///< most frames inside the encoder at once
};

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

protected:
    ~EncoderCallback() = default;  // not owned by the encoder; never deleted through this type
};

}  // namespace Wk::encoder
