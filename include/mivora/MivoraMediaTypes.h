// The media values the recording classes take: a rational time, and the pixel and sample
// buffers of the kit's media layer.
//
// MivoraTime is a plain value (value / timescale seconds, with a validity flag); the media
// layer's MediaTime is this type. The buffers are reference-counted objects made by the capture
// and render stages; they are declared here and passed by shared_ptr.
//
// Threading: MivoraTime is a plain value; see the buffers' own headers for theirs.
#pragma once

#include <cstdint>
#include <memory>

struct MivoraTime {
    int64_t value = 0;
    int32_t timescale = 0;
    bool valid = false;

    static constexpr MivoraTime Make(int64_t value, int32_t timescale) { return {value, timescale, timescale > 0}; }
    static constexpr MivoraTime Invalid() { return {}; }
    /// Microseconds (value x 1000000 / timescale); 0 for an invalid time.
    constexpr int64_t toMicroseconds() const {
        return valid && timescale > 0 ? static_cast<int64_t>((static_cast<__int128>(value) * 1000000) / timescale) : 0;
    }
    constexpr double seconds() const { return valid && timescale > 0 ? static_cast<double>(value) / timescale : 0.0; }
};

namespace platform::media {
class PixelBuffer;
class SampleBuffer;
}  // namespace platform::media

/// A picture: planes of pixels with their row strides and a four-character format.
using MivoraPixelBuffer = platform::media::PixelBuffer;
/// A picture or a data block (PCM samples) with its timing.
using MivoraSampleBuffer = platform::media::SampleBuffer;
