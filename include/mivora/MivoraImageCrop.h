// Still-image crop: fits a whole image onto a background colour (fill, cropMode 0) or cuts a
// rectangle out of it and stretches that over the output (crop, any other mode). Synchronous.
//
// Sizes and the crop rectangle are in points of the source image as it is displayed (its
// orientation applied, as size() gives it); pixels = points x the source's scale. The result keeps
// the source's scale and orientation, so it displays upright like the source: its pixels are laid
// out as the source's are stored (for a sideways source, left/right and their mirrors, the
// output's sides are swapped in the stored pixels).
//
// The picture the packaged crop screen shows of a library photo is a preview of the file, smaller
// than it (its size in points is the file's in pixels): a crop of it reads the file at the size
// its output needs, so the output is as sharp as the file allows, in pixels of the file (a
// point is a pixel, and the result has scale 1).
//
// Both draw into a bitmap made by createARGBBitmapContext (below), which is public too.
//
// Threading: one thread at a time per object (a crop or a bitmap context); separate objects may
// run in parallel.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraGeometry.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraSDKColor.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class MIVORA_EXPORT MivoraImageCrop {
public:
    static std::shared_ptr<MivoraImageCrop> create() { return std::shared_ptr<MivoraImageCrop>(new MivoraImageCrop()); }

    /// crop() when cropMode != 0, else fill().
    std::shared_ptr<const MivoraImage> generateImage() const;
    /// Null without a source, or for an output size that is not finite, below one pixel or above
    /// 16384 pixels on a side.
    std::shared_ptr<const MivoraImage> fill() const;
    /// Null as for fill(), and for a rectangle that is not finite or does not meet the image.
    std::shared_ptr<const MivoraImage> crop() const;

    std::shared_ptr<const MivoraImage> originImage() const { return originImage_; }
    void setOriginImage(std::shared_ptr<const MivoraImage> v) { originImage_ = std::move(v); }
    MivoraSize outputSize() const { return outputSize_; }
    void setOutputSize(MivoraSize v) { outputSize_ = v; }
    int64_t cropMode() const { return cropMode_; }
    void setCropMode(int64_t v) { cropMode_ = v; }
    MivoraRect cropRect() const { return cropRect_; }
    void setCropRect(MivoraRect v) { cropRect_ = v; }
    /// Empty: black.
    const std::optional<MivoraColor>& fillBackgroundColor() const { return fillBackgroundColor_; }
    void setFillBackgroundColor(std::optional<MivoraColor> v) { fillBackgroundColor_ = v; }

private:
    MivoraImageCrop() = default;
    std::shared_ptr<const MivoraImage> originImage_;
    MivoraSize outputSize_{};
    int64_t cropMode_ = 0;
    MivoraRect cropRect_{};
    std::optional<MivoraColor> fillBackgroundColor_;
};

/// Whether `image` has an alpha channel (some pixel not fully opaque).
MIVORA_EXPORT bool imageHasAlpha(const MivoraImage& image);

class MivoraBitmapContext;

/// A bitmap context of width x height pixels (MivoraBitmapContext), premultiplied alpha first
/// when `hasAlpha`, otherwise alpha skipped. `bytesPerRow` 0 means width x 4. Null for a side of
/// 0 or above 16384 pixels, a bytesPerRow below width x 4 or not a multiple of 4, more than 1 GiB
/// in all, or when the memory cannot be had.
MIVORA_EXPORT std::shared_ptr<MivoraBitmapContext> createARGBBitmapContext(size_t width, size_t height, size_t bytesPerRow,
                                                                           bool hasAlpha);

/// A bitmap to draw into, with memory of its own (zero-filled when made): 8 bits per component in
/// device RGB, 4 bytes per pixel, bytesPerRow() bytes per row (padding after width() x 4 is never
/// read). A pixel is one native-endian 32-bit word with alpha first, in the high byte, then red,
/// green and blue: the layout of MivoraImage's pixels. With alpha the colour is premultiplied by
/// it; without, the alpha byte is skipped (ignored, and read as opaque).
class MIVORA_EXPORT MivoraBitmapContext {
public:
    size_t width() const { return width_; }
    size_t height() const { return height_; }
    size_t bytesPerRow() const { return bytesPerRow_; }
    bool hasAlpha() const { return hasAlpha_; }
    /// bytesPerRow() x height() bytes, row by row from the top.
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    /// A copy of the pixels as an image with `scale` and `orientation`; without alpha every pixel
    /// is opaque. Null when the image cannot be made.
    std::shared_ptr<const MivoraImage> makeImage(double scale = 1.0,
                                                 MivoraImageOrientation orientation = MivoraImageOrientation::kUp) const;

private:
    friend std::shared_ptr<MivoraBitmapContext> createARGBBitmapContext(size_t, size_t, size_t, bool);
    MivoraBitmapContext() = default;
    size_t width_ = 0, height_ = 0, bytesPerRow_ = 0;
    bool hasAlpha_ = false;
    std::vector<uint8_t> bytes_;
};
