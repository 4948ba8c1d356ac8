/*
 * Builds images from a picture file or from pixels the caller already has. load() goes through
 * loadCovering(), which leaves the decoding to the media library and takes over its pixels, while
 * fromPixels() checks the dimensions itself. Both routes replace an unusable scale and report
 * failure as a null pointer.
 */
#include "platform/ui/Image.h"

#include "platform/file/UserFile.h"

#include <cmath>
#include <cstdio>

namespace platform::ui {

namespace {

// Image::size() divides by the scale, so zero, negative, infinite and NaN values become 1 here.
double usableScale(double scale) { return (std::isfinite(scale) && scale > 0) ? scale : 1.0; }

}  // namespace

bool Image::recognises(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::file::OpenRegularFile(path.c_str(), "rb"), std::fclose);
    if (!file) return false;
    uint8_t head[16];
    const size_t n = std::fread(head, 1, sizeof head, file.get());
    // A file shorter than the buffer is no error: the sniffer gets the count of bytes really read.
    return media::sniffPictureFormat(head, n) != media::PictureFormat::kNone;
}

std::shared_ptr<const Image> Image::load(const std::string& path, double scale) { return loadCovering(path, 0, 0, scale); }

std::shared_ptr<const Image> Image::loadCovering(const std::string& path, int minWidth, int minHeight, double scale,
                                                 std::string* why) {
    media::DecodedPicture decoded;
    if (media::decodePicture(path, minWidth, minHeight, &decoded, why, false) != media::PictureError::kNone)
        return nullptr;
    std::shared_ptr<Image> image(new Image());
    image->width_ = decoded.width;
    image->height_ = decoded.height;
    image->scale_ = usableScale(scale);
    image->orientation_ = decoded.orientation;
    image->pixels_ = std::move(decoded.pixels);
    return image;
}

std::shared_ptr<const Image> Image::fromPixels(int width, int height, std::vector<uint32_t> pixels, double scale) {
    if (width < 1 || height < 1 || uint32_t(width) > kMaxSide || uint32_t(height) > kMaxSide) return nullptr;
    // Widening before the multiplication keeps the product out of int arithmetic; a 2 x 3 image
    // needs exactly 6 words.
    if (pixels.size() != size_t(width) * size_t(height)) return nullptr;
    std::shared_ptr<Image> image(new Image());
    image->width_ = width;
    image->height_ = height;
    image->scale_ = usableScale(scale);
    image->pixels_ = std::move(pixels);
    return image;
}

}  // namespace platform::ui
