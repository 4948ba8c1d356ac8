// Stands in for the platform's photo library, as far as the crop screen and the picker need it: an
// image-file asset (its upright pixel size and its orientation, from the file's header) and the
// synchronous request of its picture at the size it is shown at: a preview, which stands for the
// file (its size in points is the file's in pixels), so that what is cut from it later is read
// from the file at the size the output needs.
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

    /// The asset of the picture file at `path`, from its header; null when it is missing, not a
    /// picture or beyond the kit's limit (then `*why`, when given, says which).
    static std::optional<ImageAsset> withPath(const std::string& path, std::string* why = nullptr);
};

/// The asset's picture upright (orientation up), decoded at the smallest size the kit's decoder
/// offers that covers `minWidth` x `minHeight` pixels (both below 1: the whole picture) and
/// stretched to the aspect of the asset's pixel size, with a scale that makes its size in points
/// the asset's pixel size. Where the picture's data decodes at another size than the asset's
/// header gave, the decoded size is the asset's (previewSourceOf tells it). Null when it cannot be
/// read (logged with the reason). `thumbnailReach`: a preview shown on screen passes
/// media::kPreviewThumbnailReach (a HEIF's stored thumbnail serves it when it covers the size
/// within that factor); a picture drawn into an output passes 1.
std::shared_ptr<const MivoraImage> requestPreviewImage(const ImageAsset& asset, int minWidth, int minHeight,
                                                       double thumbnailReach = 1.0);

/// The asset a preview made by requestPreviewImage stands for; null for any other image.
std::optional<ImageAsset> previewSourceOf(const std::shared_ptr<const MivoraImage>& image);

/// `image` redrawn at its own size and scale with its orientation applied (itself when up).
std::shared_ptr<const MivoraImage> uprightImage(const std::shared_ptr<const MivoraImage>& image);

}  // namespace platform::photos
