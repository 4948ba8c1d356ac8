// Still-image crop: fits a whole image onto a background colour (fill, cropMode 0) or cuts a
// rectangle out of it and stretches that over the output (crop, any other mode). Synchronous.
//
// Sizes are in points of the source image; pixels = points x the source's scale. The result keeps
// the source's scale and orientation, so it displays upright like the source; for a sideways
// stored source (orientation left/right and mirrors) the canvas is laid out in stored orientation.
//
// Threading: one thread at a time per object; separate objects may run in parallel.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraGeometry.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraSDKColor.h>

#include <cstdint>
#include <memory>
#include <optional>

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
