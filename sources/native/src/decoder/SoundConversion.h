// SoundConversion: one libswresample context that converts decoded sound into the output format.
//
// Threading: not thread-safe; used under the output manager's mutex.
#pragma once

#include <cstdint>

#include "platform/av/AvHandles.h"

namespace Wk::decoder {

class SoundConversion {
public:
    SoundConversion() = default;
    ~SoundConversion() { release(); }
    SoundConversion(const SoundConversion&) = delete;
    SoundConversion& operator=(const SoundConversion&) = delete;

    /// Builds the context from the default channel layouts of the two channel counts and the
    /// sample-format codes 0-7. 0 on success; -1 for an unknown format, a channel count outside
    /// 1-64, a rate below 1, or a libswresample failure. Replaces an earlier context.
    int init(int inChannels, int inRate, int inFormat, int outChannels, int outRate, int outFormat);

    /// True when a context exists for exactly this input.
    bool accepts(int inChannels, int inRate, int inFormat) const {
        return swr_ && inChannels == inChannels_ && inRate == inRate_ && inFormat == inFormat_;
    }

    /// Converts `inCount` samples per channel from `in` (one pointer per plane: one for interleaved
    /// input, `inChannels` for planar) and writes at most `outCount` into `out`. Samples that do not
    /// fit stay buffered for the next call. Returns the samples written, or negative on failure.
    int convert(uint8_t* const* out, int outCount, const uint8_t* const* in, int inCount);

    /// Writes at most `outCount` of the samples still buffered (no new input, no end-of-stream
    /// flush of the filter). Returns the samples written, or negative on failure.
    int takeBuffered(uint8_t* const* out, int outCount);

    void release();
    bool valid() const { return swr_ != nullptr; }

private:
    platform::av::SwrContextPtr swr_;
    int inChannels_ = 0, inRate_ = 0, inFormat_ = -1;
};

}  // namespace Wk::decoder
