// PreviewAnimationClock: the media time (microseconds) that stamps every render operation of the
// preview, the MV stream control and the face map, and that each render step runs at.
//
// The media time advances with a time source (the system clock, or an external time the owner
// sets) at a playback rate; a ramp moves the rate linearly, in source time, to a target rate.
// Arithmetic is single precision on the integer microsecond counts, each partial increment
// truncated toward zero on its own. Every now() reads the source and advances; while paused the
// source time passes unrecorded, and once stopped every reading yields 0. A source that goes
// backwards makes the media time go back by elapsed x rate.
//
// Threading: every operation may be called from any thread; a small internal lock keeps the
// readings consistent when the owner's caller thread and its render thread read at once. The
// clock starts no thread.
#pragma once

#include <cstdint>
#include <mutex>

class PreviewAnimationClock {
public:
    /// Time sources.
    static constexpr int32_t kSystemClock = 0;
    static constexpr int32_t kExternalTime = 1;

    /// Media time 0, rate 1, no ramp, running, source = system clock (last reading = now).
    PreviewAnimationClock();
    PreviewAnimationClock(const PreviewAnimationClock&) = delete;
    PreviewAnimationClock& operator=(const PreviewAnimationClock&) = delete;

    /// Back to the constructor's state.
    void reset();

    /// Advances with the source time since the previous reading and returns the media time.
    int64_t now();

    void pause();
    void resume();
    /// Final: every later reading yields 0.
    void stop();

    /// Starts a ramp from the current rate to `target` over `durationUs` of source time; a
    /// negative duration cancels a running ramp (the rate stays where it is).
    void rampTo(float target, int64_t durationUs);
    /// The rate at once (a running ramp is cancelled).
    void setRate(float rate);

    /// 0 = system clock, 1 = external time, anything else reads as 0. The last reading is
    /// taken from the new source, so switching does not make the media time jump.
    void setSource(int32_t source);
    /// The source value while the source is the external time.
    void setExternalTime(int64_t us);

    bool paused() const;
    bool stopped() const;
    float rate() const;
    /// Source time left in the running ramp (negative: none).
    int64_t rampRemaining() const;
    /// The media time handed out last (no reading).
    int64_t mediaTime() const;

private:
    int64_t readSource() const;

    mutable std::mutex mutex_;
    int64_t last_ = 0;
    bool paused_ = false;
    bool stopped_ = false;
    float rate_ = 1.0f;
    float target_ = 1.0f;
    int64_t rampRemaining_ = -1;
    int64_t media_ = 0;
    int32_t source_ = kSystemClock;
    int64_t external_ = 0;
};
