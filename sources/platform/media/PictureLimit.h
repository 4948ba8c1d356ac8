// The one limit of every picture the kit decodes (PNG, JPEG, HEIF, GIF, WebP, BMP, TIFF, a video's
// frames). A source is handled up to kMaxPictureSide pixels a side and kMaxSourcePixels in all (the
// largest phone photos, 200 MP, and a 4:3 picture of the longest side); what is decoded of it, in
// 32-bit pixels, keeps to kMaxPictureBytes. Decoders check the source against its header before
// they allocate anything, so a forged or hostile header cannot ask for gigabytes; a picture larger
// than kMaxPictureBytes whole is decoded scaled down (platform/media/PictureDecoder.h).
//
// Threading: constants and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::media {

inline constexpr uint32_t kMaxPictureSide = 16384;
inline constexpr size_t kMaxPictureBytes = size_t(256) << 20;
/// kMaxPictureBytes in pixels of 4 bytes.
inline constexpr int64_t kMaxPicturePixels = int64_t(kMaxPictureBytes / 4);
/// The most pixels a source picture may have: 16384 x 12288.
inline constexpr int64_t kMaxSourcePixels = int64_t(kMaxPictureSide) * 12288;

/// True for a decoded picture of `width` x `height` within the limit (both sides at least 1).
constexpr bool pictureSizeAccepted(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= int64_t(kMaxPictureSide) && height <= int64_t(kMaxPictureSide) &&
           width * height <= kMaxPicturePixels;
}

/// True for a source picture of `width` x `height` that the kit handles (decoded scaled down when
/// it is larger than pictureSizeAccepted allows).
constexpr bool sourceSizeAccepted(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= int64_t(kMaxPictureSide) && height <= int64_t(kMaxPictureSide) &&
           width * height <= kMaxSourcePixels;
}

}  // namespace platform::media
