// Wk::dj::Source: the unit that reads one input stream (a sound queue of the default format)
// into the pipe, one 1024-sample chunk per pass, between its start and death times.
//
// StreamChunks is the reading both Source and Mix use: elements of any length are re-chunked
// into 1024-sample chunks (NormalizedSample); a chunk stays valid until the next read or flush.
// When no chunk is ready it takes up to kReadAhead elements the stream already holds (never past
// an end-of-stream element) and gives their slots back together: a producer waiting for room is
// then woken once for the lot rather than once per element. What comes out is the same chunks in
// the same order; only when the stream's elements are taken changes.
//
// Threading: the mixing thread only (the stream's one consumer).
#pragma once

#include <memory>

#include "common/NormalizedSample.h"
#include "dj/APU.h"

namespace Wk::dj {

class StreamChunks {
public:
    /// Elements taken from the stream at most per refill.
    static constexpr int kReadAhead = 8;

    explicit StreamChunks(std::shared_ptr<Wk::common::SoundQue> stream);
    /// The next chunk, or null when the stream has nothing yet.
    Wk::common::SoundElement* next();
    /// Forgets partial input and empties the stream; true when an end-of-stream element was in it.
    bool flush();
    /// Forgets partial input (an end taken ahead included); the stream is left as it is.
    void discard();
    const std::shared_ptr<Wk::common::SoundQue>& stream() const { return stream_; }

private:
    std::shared_ptr<Wk::common::SoundQue> stream_;
    Wk::common::NormalizedSample normalizer_;
    bool eosTaken_ = false;  ///< an end-of-stream element is in the re-chunker, not yet popped
};

class Source final : public APU {
public:
    Source(std::shared_ptr<Wk::common::SoundQue> stream, int64_t start, int64_t death);

    int process(MixedList& mixed, int64_t clock) override;
    void flush() override;
    /// For its own stream: the re-chunked input it holds goes (the stream's elements stay).
    void discard(const Wk::common::SoundQue* stream) override;
    bool headExclusive() const override { return true; }

    int64_t start() const { return start_; }
    bool ended() const { return ended_; }
    const Wk::common::SoundQue* stream() const { return chunks_.stream().get(); }

private:
    int64_t start_;
    StreamChunks chunks_;
    bool ended_ = false;
};

}  // namespace Wk::dj
