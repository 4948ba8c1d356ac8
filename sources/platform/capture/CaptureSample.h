// What the capture outputs hand their delegates: a sample buffer holding either a picture (a
// pixel buffer) or a block of PCM samples, its format description, its presentation time and
// duration (timescale 10^9 for pictures, the sample rate for sound) and its sample count.
//
// Threading: immutable once made; share them freely. The picture's pixels belong to the
// holders by agreement (see PixelBuffer).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

namespace platform::capture {

enum class MediaType { kVideo, kAudio };

/// A raw picture (pixel format and size) or a PCM stream (S16 interleaved).
struct FormatDescription {
    MediaType mediaType = MediaType::kVideo;
    uint32_t pixelFormat = 0;  ///< media::kPixelFormat*
    int32_t width = 0, height = 0;
    int32_t sampleRate = 0, channels = 0, bitsPerSample = 0;

    static std::shared_ptr<const FormatDescription> Picture(uint32_t pixelFormat, int32_t width, int32_t height);
    static std::shared_ptr<const FormatDescription> Pcm(int32_t sampleRate, int32_t channels);
};
using FormatDescriptionRef = std::shared_ptr<const FormatDescription>;

struct SampleBuffer {
    FormatDescriptionRef format;
    std::shared_ptr<media::PixelBuffer> imageBuffer;  ///< pictures
    std::vector<int16_t> pcm;                         ///< sound: sampleCount x channels samples
    media::MediaTime pts;
    media::MediaTime duration;
    int64_t sampleCount = 0;
};
using SampleBufferRef = std::shared_ptr<const SampleBuffer>;

}  // namespace platform::capture
