// Stands in for the platform's sample buffers: one unit of media as it travels from capture to
// the recorder. The type is the public MivoraSampleBuffer (<mivora/MivoraMediaTypes.h>), named
// here for the library. A sample buffer holds either an image buffer (one picture, a PixelBuffer) or a
// data block (bytes: PCM samples or compressed data), a format description, the presentation
// time stamp and duration as MediaTime, and the number of samples it carries (1 for a picture,
// the frame count for PCM).
//
// - createForImageBuffer(image, format, pts, duration): a one-picture sample; null without an image
//   or a description (the description is normally VideoFormatDescription::CreateForImageBuffer's).
// - createWithDataBlock(bytes, format, pts, duration, sampleCount): a data sample; null without a
//   description or with a negative count.
// - createCopy(): a new sample sharing the payload (the same PixelBuffer or the same bytes) and
//   the description, with timing of its own; createCopy(pts, duration) gives it new timing. The
//   original is never changed.
//
// Threading: immutable once made; share it freely across threads. The shared picture's pixels
// follow PixelBuffer's rule (one writer at a time, by agreement of the holders).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/VideoFormatDescription.h"

namespace platform::media {

/// The public sample type (<mivora/MivoraMediaTypes.h>) is the layer's own.
using SampleBuffer = MivoraSampleBuffer;

}  // namespace platform::media
