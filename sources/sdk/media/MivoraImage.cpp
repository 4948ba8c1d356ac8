#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraSDKImage.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/ui/Image.h"
#include "platform/ui/Render.h"

std::shared_ptr<const MivoraImage> MivoraImage::create(int width, int height, std::vector<uint32_t> pixels, double scale,
                                                       MivoraImageOrientation orientation) {
    if (width < 1 || height < 1 || width > 16384 || height > 16384) return nullptr;
    if (pixels.size() != size_t(width) * size_t(height)) return nullptr;
    std::shared_ptr<MivoraImage> image(new MivoraImage());
    image->width_ = width;
    image->height_ = height;
    image->scale_ = std::isfinite(scale) && scale > 0 ? scale : 1.0;
    image->orientation_ = orientation;
    for (uint32_t p : pixels) {
        if ((p >> 24) != 0xFF) {
            image->hasAlpha_ = true;
            break;
        }
    }
    image->pixels_ = std::move(pixels);
    return image;
}

std::shared_ptr<const MivoraImage> MivoraImage::load(const std::string& path, double scale,
                                                     std::optional<MivoraImageOrientation> orientation) {
    auto decoded = platform::ui::Image::load(path, scale);
    if (!decoded) return nullptr;
    // The platform image's orientations are listed in the same order.
    const auto own = static_cast<MivoraImageOrientation>(static_cast<int>(decoded->orientation()));
    return create(decoded->pixelWidth(), decoded->pixelHeight(), decoded->pixels(), decoded->scale(),
                  orientation.value_or(own));
}

std::shared_ptr<const MivoraImage> MivoraImage::imageNamed(const std::string& name) {
    auto config = MivoraIConfig::config();
    // No bundle named (nothing installed) or no name: no image, and no file of the root is taken
    // for it (the ".png" fallback would otherwise try "<root>/.png").
    const std::string relative = config->imageName(name);
    if (relative.empty() || name.empty()) return nullptr;
    std::filesystem::path path = relative;
    if (!config->resourceRoot().empty()) path = std::filesystem::path(config->resourceRoot()) / path;
    auto image = load(path.string());
    // A name without an extension means a PNG, as on the platform.
    if (!image && std::filesystem::path(name).extension().empty()) image = load(path.string() + ".png");
    // The view tree's dumps say which image a view shows.
    if (image) platform::ui::recordImageName(image, name);
    return image;
}

bool MivoraImage::quarterTurn() const {
    switch (orientation_) {
        case MivoraImageOrientation::kLeft:
        case MivoraImageOrientation::kRight:
        case MivoraImageOrientation::kLeftMirrored:
        case MivoraImageOrientation::kRightMirrored: return true;
        default: return false;
    }
}

MivoraSize MivoraImage::size() const {
    MivoraSize s{width_ / scale_, height_ / scale_};
    if (quarterTurn()) std::swap(s.width, s.height);
    return s;
}

const uint32_t* dataFromImage(const MivoraImage& image) { return image.pixels().data(); }

uint8_t* dataRGBAFromImage(const MivoraImage& image) {
    const size_t bytes = image.pixels().size() * 4;
    auto* out = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
    if (!out) return nullptr;
    // ARGB32 words on a little-endian host are B, G, R, A in memory.
    std::memcpy(out, image.pixels().data(), bytes);
    return out;
}
