// SegmentSoundStart: places a segment's sound on its pictures, to the sample. The audio panel
// counts a segment's sound from the first sample it is given (the stamps of the camera's sound
// buffers are not carried through the mix), while the pictures are counted from the stamp of the
// segment's first recorded picture. The camera's buffers (1024 samples, about 23 ms) begin
// anywhere around that stamp, so the first sample handed on must be the one heard at it: the
// buffers that come before that stamp is known are held, then the samples heard before it are
// dropped, or, when the sound begins after it, silence fills the gap. Later buffers pass as they
// come. A segment whose pictures do not come (a custom render that gives none) keeps its sound:
// once kGiveUpNs of it waited, its first held sample starts the segment's time instead.
//
// Threading: take() and reset() are called on one thread (the camera's sound queue); the start
// is shared with the render thread, which sets it at the first recorded picture.
#pragma once

#include <mivora/MivoraMediaTypes.h>

#include <atomic>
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
    /// The buffers to hand to the audio panel now, in order, given `buffer` and `start`, the
    /// stamp in ns where the segment's time starts (-1 while no picture has been recorded: the
    /// buffer is then held, and after kGiveUpNs of held sound the first one's stamp is set there).
    /// Buffers that are not 16-bit PCM pass unchanged.
    std::vector<Sample> take(Sample buffer, std::atomic<int64_t>& start);

    /// The most sound held waiting for the first picture.
    static constexpr int64_t kGiveUpNs = 300'000'000;

private:
    /// `buffer` with its samples heard before `startNs` dropped, or `startNs`'s silence put
    /// before it; null when every sample of it comes before.
    static Sample placed(const Sample& buffer, int64_t startNs);

    std::deque<Sample> held_;
    bool placed_ = false;  ///< the segment's first samples were handed on
};

/// A stamp in ns (0 for an invalid one).
int64_t NanosecondsOf(MivoraTime t);

}  // namespace mivora::record
