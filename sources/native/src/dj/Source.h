// Wk::dj::Source: the unit that reads one input stream (a sound queue of the default format)
// into the pipe, one 1024-sample chunk per pass, between its start and death times.
//
// StreamChunks is the reading both Source and Mix use: elements of any length are re-chunked
// into 1024-sample chunks (NormalizedSample); a chunk stays valid until the next read or flush.
//
// Threading: the mixing thread only (the stream's one consumer).
#pragma once

#include <memory>

#include "common/NormalizedSample.h"
#include "dj/APU.h"

namespace Wk::dj {

class StreamChunks {
public:
    explicit StreamChunks(std::shared_ptr<Wk::common::SoundQue> stream);
    /// The next chunk, or null when the stream has nothing yet.
    Wk::common::SoundElement* next();
    /// Forgets partial input and empties the stream; true when an end-of-stream element was in it.
    bool flush();
    const std::shared_ptr<Wk::common::SoundQue>& stream() const { return stream_; }

private:
    std::shared_ptr<Wk::common::SoundQue> stream_;
    Wk::common::NormalizedSample normalizer_;
};

class Source final : public APU {
public:
    Source(std::shared_ptr<Wk::common::SoundQue> stream, int64_t start, int64_t death);

    int process(MixedList& mixed, int64_t clock) override;
    void flush() override;
    bool headExclusive() const override { return true; }

    int64_t start() const { return start_; }
    bool ended() const { return ended_; }

private:
    int64_t start_;
    StreamChunks chunks_;
    bool ended_ = false;
};

}  // namespace Wk::dj
