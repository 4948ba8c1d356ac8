// SegmentSoundStart: places a segment's sound on its pictures, to the sample. The audio panel
// counts a segment's sound from the first sample it is given (the stamps of the camera's sound
// buffers are not carried through the mix), while the pictures are counted from the stamp of the
// segment's first recorded picture. The camera's buffers (1024 samples, about 23 ms) begin
// anywhere around that stamp, so the first sample handed on must be the one heard at it: the
// buffers that come before that stamp is known are held, then the samples heard before it are
// dropped, or, when the sound begins after it, silence fills the gap. Later buffers pass as they
// come. The segment's time always starts at its first picture, however late that comes (a
// custom render that drops the first frames, a render thread still warming up on a busy machine):
// while none has come, the newest kMaxHeldNs of sound is held and older buffers are dropped, and
// waitedNs() says how much sound came meanwhile (a segment whose pictures never come is no clip).
//
// Threading: take(), reset() and waitedNs() are called on one thread (the camera's sound queue).
// The first picture's stamp is read by the caller from wherever the render thread published it.
#pragma once

#include <mivora/MivoraMediaTypes.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace mivora::record {

class SegmentSoundStart {
public:
    using Sample = std::shared_ptr<const MivoraSampleBuffer>;

    /// A new segment: what was held is dropped and the next buffers are placed anew.
    void reset();
    /// The buffers to hand to the audio panel now, in order, given `buffer` and the stamp of the
    /// segment's first recorded picture in ns (negative while no picture has been recorded yet;
    /// the buffer is then held). Buffers that are not 16-bit PCM pass unchanged.
    std::vector<Sample> take(Sample buffer, int64_t pictureStartNs);
    /// The sound (ns) that came before the segment's first picture was known, held or dropped.
    int64_t waitedNs() const { return waitedNs_; }

    /// The most sound held while no picture has been recorded; older buffers are dropped past it.
    static constexpr int64_t kMaxHeldNs = 2'000'000'000;

private:
    /// `buffer` with its samples heard before `startNs` dropped, or `startNs`'s silence put
    /// before it; null when every sample of it comes before.
    static Sample placed(const Sample& buffer, int64_t startNs);

    std::deque<Sample> held_;
    int64_t heldNs_ = 0;    ///< the sound in held_
    int64_t waitedNs_ = 0;  ///< see waitedNs()
    bool placed_ = false;   ///< the segment's first samples were handed on
};

/// A stamp in ns (0 for an invalid one).
int64_t NanosecondsOf(MivoraTime t);

}  // namespace mivora::record
