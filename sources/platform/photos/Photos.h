// Stands in for the platform's photo library, as far as the crop screen needs it: an image-file
// asset (its upright pixel size and its orientation) and the synchronous request of the full-size
// picture, redrawn upright when the file stores it turned or mirrored.
//
// Threading: plain functions and values; call from any thread.
#pragma once

#include <mivora/MivoraImage.h>

#include <memory>
#include <optional>
#include <string>

namespace platform::photos {

struct ImageAsset {
    std::string path;
    /// Size of the upright picture in pixels.
    int pixelWidth = 0;
    int pixelHeight = 0;
    MivoraImageOrientation orientation = MivoraImageOrientation::kUp;

    /// The asset of the picture file at `path`; null when it is missing or not a picture.
    static std::optional<ImageAsset> withPath(const std::string& path);
};

/// The asset's picture at full size, upright (orientation up); null when it cannot be read.
std::shared_ptr<const MivoraImage> requestFullSizeImage(const ImageAsset& asset);

/// `image` redrawn at its own size and scale with its orientation applied (itself when up).
std::shared_ptr<const MivoraImage> uprightImage(const std::shared_ptr<const MivoraImage>& image);

}  // namespace platform::photos
