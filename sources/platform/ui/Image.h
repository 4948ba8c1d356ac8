// Stands in for the platform image: a decoded picture with its size in points, scale,
// orientation and pixels premultiplied in Cairo's ARGB32 order (one native-endian 32-bit word
// per pixel, alpha in the high byte), so Cairo can draw it as it is.
//
// Threading: an Image is immutable after loading; share it across threads freely. load() may be
// called from any thread.
#pragma once

#include <mivora/MivoraGeometry.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/PictureDecoder.h"
#include "platform/media/PictureLimit.h"

namespace platform::ui {

using ImageOrientation = media::PictureOrientation;

class Image {
public:
    /// Largest side and decoded size accepted: the kit's one picture limit.
    static constexpr uint32_t kMaxSide = media::kMaxPictureSide;
    static constexpr size_t kMaxBytes = media::kMaxPictureBytes;

    /// Decodes the PNG, JPEG, HEIF (HEIC) or WebP file at `path`, told apart by their contents
    /// (the name needs no extension), whole, with the kit's picture decoder
    /// (platform/media/PictureDecoder.h). Null when the file is missing, of none of these kinds,
    /// truncated, corrupt or too large (`*why`, when given, says which). The pixels are the file's
    /// as stored, with orientation() from a JPEG's or a WebP's EXIF Orientation tag; a HEIF
    /// picture comes with its rotation and mirror applied (they are part of the picture in that
    /// format) and so is up. PNG is always up.
    static std::shared_ptr<const Image> load(const std::string& path, double scale = 1.0);
    /// load(), but at the smallest size the decoder offers that still covers `minWidth` x
    /// `minHeight` pixels of the displayed picture (its orientation applied): a JPEG in eighths,
    /// the others scaled as they are read or at once; within the kit's decoded limit. Both sides
    /// below 1: the whole picture.
    static std::shared_ptr<const Image> loadCovering(const std::string& path, int minWidth, int minHeight,
                                                     double scale = 1.0, std::string* why = nullptr);
    /// True when the file at `path` begins as one of the kinds load() decodes (only its first
    /// bytes are read; whether the rest decodes is load()'s to say).
    static bool recognises(const std::string& path);
    /// An image that takes over `pixels` (premultiplied ARGB32, row-major, width x height words).
    /// Null when a side is not in [1, kMaxSide] or the pixel count does not match.
    static std::shared_ptr<const Image> fromPixels(int width, int height, std::vector<uint32_t> pixels,
                                                   double scale = 1.0);

    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    /// Size in points: pixels / scale.
    MivoraSize size() const { return {width_ / scale_, height_ / scale_}; }
    double scale() const { return scale_; }
    ImageOrientation orientation() const { return orientation_; }
    /// Bytes from one row to the next (width x 4).
    int stride() const { return width_ * 4; }
    /// Row-major premultiplied ARGB32 words.
    const std::vector<uint32_t>& pixels() const { return pixels_; }
    uint32_t pixel(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }

private:
    Image() = default;
    int width_ = 0;
    int height_ = 0;
    double scale_ = 1.0;
    ImageOrientation orientation_ = ImageOrientation::kUp;
    std::vector<uint32_t> pixels_;
};

}  // namespace platform::ui
