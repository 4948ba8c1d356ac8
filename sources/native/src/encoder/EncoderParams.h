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

namespace Wk::encoder {

enum EncoderParamKey : int32_t {
    kParamNone0 = 0,
    kParamWidth = 1,           ///< pixels, even
    kParamHeight = 2,          ///< pixels, even
    kParamImageFormat = 3,     ///< image-format code of the input image queue (5 = I420)
    kParamRateControl = 4,     ///< 0-2: Main 4.1 with a bit rate; other values: Baseline 4.1, no bit rate
    kParamQuality = 5,         ///< quality for the automatic bit rate
    kParamKeyFrameInterval = 6,///< frames, 0 or more
    kParamBitRate = 7,         ///< bits per second; 0 = automatic (modes 0, 1)
    kParamFrameRate = 8,       ///< frames per second, 1 or more
    kParamNone9 = 9,
    kParamRotation = 10,       ///< degrees, written as the video stream's "rotate"
    kParamNone11 = 11,
    kParamAudioEncoder = 12,   ///< 0 or 2: libavcodec encoder; 1: the platform AAC converter
    kParamSampleRate = 13,     ///< Hz
    kParamChannels = 14,       ///< 1 or 2
    kParamSampleFormat = 15,   ///< sample-format code
    kParamAudioBitRate = 16,   ///< bits per second
};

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
