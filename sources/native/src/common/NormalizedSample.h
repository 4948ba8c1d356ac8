// NormalizedSample: cuts PCM buffers of any length into chunks of one fixed byte size, each
// stamped with its own presentation time.
//
// Push() takes sound elements (PktQue.h) of any sample count; Pop() returns the oldest completed
// chunk, laid out like a sound element so it can be handled like a queue element. A chunk's pts is
// the element's pts plus the time of the byte at which the chunk began within that element (it
// is earlier than the element's pts when the chunk began in an earlier element).
//
// End of stream: a push with eos set closes the chunk being filled (whatever part of it was
// filled stays in it; its pts and samples are left as they were) and marks it eos; it is popped
// after every chunk before it. The next push after an end of stream starts a new run: its sound
// goes into a fresh chunk stamped from its own pts, so nothing pushed before or after the end is
// overwritten or shifted. Reset() drops everything.
//
// Threading: none inside; one owner thread pushes and pops. A popped chunk stays owned by the
// re-chunker and is valid until the next Push(), Reset() or destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/PktQue.h"

namespace Wk::common {

class NormalizedSample {
public:
    /// Chunks of `format.plane0Bytes` (+ `plane1Bytes` for a second plane). The format code must
    /// be 0-7 and the rate and channel count non-zero; a descriptor with plane0Bytes 0 makes a
    /// re-chunker whose every push only logs "invlide output param".
    explicit NormalizedSample(const SoundBufferDescriptor& format);
    ~NormalizedSample();
    NormalizedSample(const NormalizedSample&) = delete;
    NormalizedSample& operator=(const NormalizedSample&) = delete;

    /// Takes one element: `data[0]`, `data[1]` (only when plane1Bytes is not 0), `samples` per
    /// channel, `pts` and `eos`.
    void Push(const SoundElement& element);
    /// The oldest completed chunk, or null when none is ready.
    SoundElement* Pop();
    /// Frees every chunk and empties the ring.
    void Reset();

    /// Duration of one chunk in microseconds.
    int64_t chunkDuration() const { return chunkDuration_; }
    /// Completed chunks not yet popped.
    int32_t ready() const { return ready_; }
    /// Current ring size (chunks allocated).
    size_t ringSize() const { return chunks_.size(); }

private:
    struct Chunk {
        SoundElement element;
        std::unique_ptr<uint8_t[]> block;
    };

    void Reserve(uint32_t n);
    void Grow(uint32_t k);

    uint32_t chunkBytes_;       ///< bytes of plane 0 per chunk
    uint32_t plane1Bytes_;      ///< bytes of plane 1 per chunk; 0 = one plane
    uint32_t bytesPerSample_;   ///< of one channel, from the format code
    uint32_t channels_;
    uint32_t sampleRate_;
    bool planar_;               ///< format codes 4-7
    int32_t ready_ = 0;         ///< completed chunks not yet popped
    SoundBufferDescriptor format_;
    std::vector<std::unique_ptr<Chunk>> chunks_;  ///< used as a ring
    uint32_t readIndex_ = 0;    ///< next chunk to pop
    uint32_t writeIndex_ = 0;   ///< chunk being filled
    uint32_t fillBytes_ = 0;    ///< bytes already in the chunk being filled
    int64_t chunkDuration_ = 0;
};

}  // namespace Wk::common
