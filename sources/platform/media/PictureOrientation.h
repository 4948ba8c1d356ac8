// How a picture's stored pixels are turned for display, as its file says it: the EXIF
// Orientation tag (a JPEG's APP1 block, a WebP's EXIF chunk) read from its TIFF structure, and
// the quarter turns a HEIF applies to its pixels.
//
// Internal to platform/media's picture decoder.
//
// Threading: pure functions; call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/PictureDecoder.h"

namespace platform::media::picture {

/// The orientation of an EXIF Orientation value (1 to 8); up for any other.
PictureOrientation fromExifOrientation(unsigned value);

/// The Orientation tag (0x0112) of IFD0 in a TIFF structure of `size` bytes; 1 when absent or
/// unreadable. Every read is checked against the block.
unsigned tiffOrientation(const uint8_t* tiff, size_t size);

/// `pixels` (w x h) turned `quarterTurns` quarter turns anticlockwise.
std::vector<uint32_t> turnedAnticlockwise(const std::vector<uint32_t>& pixels, int w, int h, int quarterTurns);

}  // namespace platform::media::picture
