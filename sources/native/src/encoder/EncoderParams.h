// The encoder's parameter tables: integer keys 0-16 that every recording or transcoding sets
// before Encoder::init (Encoder.h), with their defaults.
//
// Keys 0-11 fill the video settings, keys 12-16 the audio settings (set(key, value)); code reads
// the named fields. Values arrive as unsigned 32-bit; the signed ones (key 6, key 8, key 15) are
// kept as int32 for the checks in Encoder::init.
//
// Threading: plain values.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mivora/native/recorder.h>  // EncoderParamKey

namespace Wk::encoder {

// The keys (EncoderParamKey, kParamWidth ...) are public: <mivora/native/recorder.h>.

inline constexpr int32_t kVideoParamCount = 12;
inline constexpr int32_t kAudioParamCount = 5;
inline constexpr int32_t kFirstAudioKey = 12;

/// The video settings (keys 0-11), each with its default; set() fills them by key.
struct VideoParams {
    uint32_t unused0 = 0;             ///< key 0
    uint32_t width = 0;               ///< kParamWidth
    uint32_t height = 0;              ///< kParamHeight
    uint32_t imageFormat = 5;         ///< kParamImageFormat (I420)
    uint32_t rateControl = 0;         ///< kParamRateControl
    uint32_t quality = 1;             ///< kParamQuality
    int32_t keyFrameInterval = 100;   ///< kParamKeyFrameInterval (read as signed)
    uint32_t bitRate = 1000;          ///< kParamBitRate
    int32_t frameRate = 25;           ///< kParamFrameRate (read as signed)
    uint32_t unused9 = 1;             ///< key 9
    uint32_t rotation = 0;            ///< kParamRotation
    uint32_t unused11 = 25;           ///< key 11
    /// The pictures' colour description (ITU-T H.273 codes; 2 unspecified), written into the
    /// stream: no key, a transcode job sets it from what its inputs decode to.
    int32_t colourPrimaries = 2;
    int32_t colourTransfer = 2;
    int32_t colourMatrix = 2;

    /// Stores `value` under `key`; false (nothing changed) for a key outside 0-11.
    bool set(int32_t key, uint32_t value) {
        switch (key) {
        case kParamNone0: unused0 = value; return true;
        case kParamWidth: width = value; return true;
        case kParamHeight: height = value; return true;
        case kParamImageFormat: imageFormat = value; return true;
        case kParamRateControl: rateControl = value; return true;
        case kParamQuality: quality = value; return true;
        case kParamKeyFrameInterval: keyFrameInterval = static_cast<int32_t>(value); return true;
        case kParamBitRate: bitRate = value; return true;
        case kParamFrameRate: frameRate = static_cast<int32_t>(value); return true;
        case kParamNone9: unused9 = value; return true;
        case kParamRotation: rotation = value; return true;
        case kParamNone11: unused11 = value; return true;
        default: return false;
        }
    }
    /// The value under `key` as set (signed settings as their bits); 0 for another key.
    uint32_t get(int32_t key) const {
        switch (key) {
        case kParamNone0: return unused0;
        case kParamWidth: return width;
        case kParamHeight: return height;
        case kParamImageFormat: return imageFormat;
        case kParamRateControl: return rateControl;
        case kParamQuality: return quality;
        case kParamKeyFrameInterval: return static_cast<uint32_t>(keyFrameInterval);
        case kParamBitRate: return bitRate;
        case kParamFrameRate: return static_cast<uint32_t>(frameRate);
        case kParamNone9: return unused9;
        case kParamRotation: return rotation;
        case kParamNone11: return unused11;
        default: return 0;
        }
    }
};

/// The audio settings (keys 12-16), each with its default; set() fills them by key.
struct AudioParams {
    uint32_t encoder = 0;        ///< kParamAudioEncoder
    uint32_t sampleRate = 44100; ///< kParamSampleRate
    uint32_t channels = 1;       ///< kParamChannels
    int32_t sampleFormat = 1;    ///< kParamSampleFormat (read as signed; S16)
    uint32_t bitRate = 64000;    ///< kParamAudioBitRate

    /// Stores `value` under `key`; false (nothing changed) for a key outside 12-16.
    bool set(int32_t key, uint32_t value) {
        switch (key) {
        case kParamAudioEncoder: encoder = value; return true;
        case kParamSampleRate: sampleRate = value; return true;
        case kParamChannels: channels = value; return true;
        case kParamSampleFormat: sampleFormat = static_cast<int32_t>(value); return true;
        case kParamAudioBitRate: bitRate = value; return true;
        default: return false;
        }
    }
    /// The value under `key` as set; 0 for another key.
    uint32_t get(int32_t key) const {
        switch (key) {
        case kParamAudioEncoder: return encoder;
        case kParamSampleRate: return sampleRate;
        case kParamChannels: return channels;
        case kParamSampleFormat: return static_cast<uint32_t>(sampleFormat);
        case kParamAudioBitRate: return bitRate;
        default: return 0;
        }
    }
};

}  // namespace Wk::encoder
