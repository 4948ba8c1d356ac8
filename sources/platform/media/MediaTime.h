// Stands in for CMTime: a rational time value/timescale with a validity flag.
//
// Threading: a plain value.
#pragma once

#include <cstdint>

namespace platform::media {

struct MediaTime {
    int64_t value = 0;
    int32_t timescale = 0;
    bool valid = false;

    static constexpr MediaTime Make(int64_t value, int32_t timescale) { return {value, timescale, timescale > 0}; }
    static constexpr MediaTime Invalid() { return {}; }
    /// Microseconds (value x 1000000 / timescale); 0 for an invalid time.
    constexpr int64_t toMicroseconds() const {
        return valid && timescale > 0 ? static_cast<int64_t>((static_cast<__int128>(value) * 1000000) / timescale) : 0;
    }
    constexpr double seconds() const { return valid && timescale > 0 ? static_cast<double>(value) / timescale : 0.0; }
};

}  // namespace platform::media
