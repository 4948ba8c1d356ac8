/*
 * Builds format descriptions for pictures and sound; each factory fills only its own kind's
 * fields, leaves the others at zero, and returns the result as const.
 */
#include "platform/capture/CaptureSample.h"

namespace platform::capture {

std::shared_ptr<const FormatDescription> FormatDescription::Picture(uint32_t pixelFormat, int32_t width,
                                                                     int32_t height) {
    auto d = std::make_shared<FormatDescription>();
    d->mediaType = MediaType::kVideo;
    d->pixelFormat = pixelFormat;
    d->width = width;
    d->height = height;
    return d;
}

std::shared_ptr<const FormatDescription> FormatDescription::Pcm(int32_t sampleRate, int32_t channels) {
    auto d = std::make_shared<FormatDescription>();
    d->mediaType = MediaType::kAudio;
    d->sampleRate = sampleRate;
    d->channels = channels;
    // Matches the int16_t elements of SampleBuffer::pcm.
    d->bitsPerSample = 16;
    return d;
}

}  // namespace platform::capture
