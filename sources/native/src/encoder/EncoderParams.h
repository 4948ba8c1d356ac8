// The encoder's parameter tables: integer keys 0-16 that every recording or transcoding sets
// before Encoder::init (Encoder.h), with their defaults.
//
// Keys 0-11 index the video table, keys 12-16 the audio table at key - 12. Values are unsigned
// 32-bit; the checks in Encoder::init read the signed ones (key 6, key 8, key 15) as int32.
//
// Threading: plain values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <mivora/native/recorder.h>  // EncoderParamKey

namespace Wk::encoder {

// The keys (EncoderParamKey, kParamWidth ...) are public: <mivora/native/recorder.h>.

inline constexpr int32_t kVideoParamCount = 12;
inline constexpr int32_t kAudioParamCount = 5;
inline constexpr int32_t kFirstAudioKey = 12;

using VideoParams = std::array<uint32_t, kVideoParamCount>;
using AudioParams = std::array<uint32_t, kAudioParamCount>;

inline constexpr VideoParams kDefaultVideoParams = {0, 0, 0, 5, 0, 1, 100, 1000, 25, 1, 0, 25};
inline constexpr AudioParams kDefaultAudioParams = {0, 44100, 1, 1, 64000};

/// Audio table entry of `key` (12-16).
inline uint32_t AudioParam(const AudioParams& t, int32_t key) { return t[static_cast<std::size_t>(key - kFirstAudioKey)]; }

}  // namespace Wk::encoder
