// The one limit of every picture the kit decodes (PNG, JPEG, HEIF, GIF, WebP, BMP, TIFF, a video's
// frames): at most kMaxPictureSide pixels a side and kMaxPictureBytes as 32-bit pixels. Decoders
// check it against the picture's header before they allocate anything, so a forged or hostile
// header cannot ask for gigabytes.
//
// Threading: constants and a pure function.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::media {

inline constexpr uint32_t kMaxPictureSide = 16384;
inline constexpr size_t kMaxPictureBytes = size_t(256) << 20;
/// kMaxPictureBytes in pixels of 4 bytes.
inline constexpr int64_t kMaxPicturePixels = int64_t(kMaxPictureBytes / 4);

/// True for a picture of `width` x `height` within the limit (both sides at least 1).
constexpr bool pictureSizeAccepted(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= int64_t(kMaxPictureSide) && height <= int64_t(kMaxPictureSide) &&
           width * height <= kMaxPicturePixels;
}

}  // namespace platform::media
