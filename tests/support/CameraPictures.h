// Synthetic camera pictures for render tests: four quadrants (red top left, green top right,
// blue bottom left, white bottom right) written as BT.709 in '420f' (full range), '420v' (video
// range) or 'BGRA', a camera source with a framed centre, and a reader of rendered BGRA buffers
// that keep GL's row order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/capture/CaptureSources.h"
#include "platform/media/PixelBuffer.h"

namespace mivora::test {

/// A camera picture source that tells its centre from its edges, every picture the same: a red
/// frame around the middle half of the width and height, which holds four quadrants (green top
/// left, blue top right, white bottom left, yellow bottom right). A zoom of 2 fills the picture
/// with the four quadrants.
std::shared_ptr<platform::capture::PictureSource> makeFramedQuadrantsSource();

/// A `width` x `height` picture (even sizes) of the four quadrants in `pixelFormat`.
std::shared_ptr<platform::media::PixelBuffer> makeQuadrantPicture(uint32_t width, uint32_t height,
                                                                  uint32_t pixelFormat);
/// A picture of one colour (R, G, B) in `pixelFormat`.
std::shared_ptr<platform::media::PixelBuffer> makeSolidPicture(uint32_t width, uint32_t height, uint32_t pixelFormat,
                                                               std::array<uint8_t, 3> rgb);

/// R, G, B at (x, y) counted from the top left of the picture, in a BGRA buffer whose first row
/// is the picture's bottom row (GL's order).
std::array<int, 3> rgbAtFromTop(const platform::media::PixelBuffer& buffer, uint32_t x, uint32_t y);

/// True when every channel of `got` is within `tolerance` of `want`.
bool nearRgb(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance);

}  // namespace mivora::test
