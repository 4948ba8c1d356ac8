#include "platform/photos/Photos.h"

#include <utility>
#include <vector>

namespace platform::photos {

namespace {
bool turnsQuarter(MivoraImageOrientation o) {
    using O = MivoraImageOrientation;
    return o == O::kLeft || o == O::kRight || o == O::kLeftMirrored || o == O::kRightMirrored;
}
}  // namespace

std::optional<ImageAsset> ImageAsset::withPath(const std::string& path) {
    const auto image = MivoraImage::load(path);
    if (!image) return std::nullopt;
    ImageAsset a;
    a.path = path;
    a.orientation = image->orientation();
    a.pixelWidth = turnsQuarter(a.orientation) ? image->pixelHeight() : image->pixelWidth();
    a.pixelHeight = turnsQuarter(a.orientation) ? image->pixelWidth() : image->pixelHeight();
    return a;
}

std::shared_ptr<const MivoraImage> requestFullSizeImage(const ImageAsset& asset) {
    return uprightImage(MivoraImage::load(asset.path));
}

std::shared_ptr<const MivoraImage> uprightImage(const std::shared_ptr<const MivoraImage>& image) {
    using O = MivoraImageOrientation;
    if (!image || image->orientation() == O::kUp) return image;
    const int W = image->pixelWidth(), H = image->pixelHeight();
    const O o = image->orientation();
    const bool quarter = turnsQuarter(o);
    const int w = quarter ? H : W, h = quarter ? W : H;
    const auto& in = image->pixels();
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int sx = x, sy = y;
            switch (o) {
                case O::kDown: sx = W - 1 - x; sy = H - 1 - y; break;
                case O::kRight: sx = y; sy = H - 1 - x; break;
                case O::kLeft: sx = W - 1 - y; sy = x; break;
                case O::kUpMirrored: sx = W - 1 - x; break;
                case O::kDownMirrored: sy = H - 1 - y; break;
                case O::kLeftMirrored: sx = y; sy = x; break;
                case O::kRightMirrored: sx = W - 1 - y; sy = H - 1 - x; break;
                case O::kUp: break;
            }
            out[size_t(y) * w + x] = in[size_t(sy) * W + sx];
        }
    }
    return MivoraImage::create(w, h, std::move(out), image->scale(), O::kUp);
}

}  // namespace platform::photos
