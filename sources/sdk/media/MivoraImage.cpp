#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraSDKImage.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "common/Log.h"
#include "platform/media/PictureDecoder.h"
#include "platform/ui/Render.h"
#include "platform/ui/Screen.h"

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

std::shared_ptr<const MivoraImage> MivoraImage::decodeWhole(const std::string& path, double scale,
                                                           std::optional<MivoraImageOrientation> orientation,
                                                           std::string* why) {
    // The decoder's buffer becomes the image's: a whole picture is decoded once and never copied.
    platform::media::DecodedPicture decoded;
    if (platform::media::decodePicture(path, 0, 0, &decoded, why, false) != platform::media::PictureError::kNone)
        return nullptr;
    if (decoded.width < 1 || decoded.height < 1 || decoded.width > 16384 || decoded.height > 16384 ||
        decoded.pixels.size() != size_t(decoded.width) * size_t(decoded.height))
        return nullptr;
    std::shared_ptr<MivoraImage> image(new MivoraImage());
    image->width_ = decoded.width;
    image->height_ = decoded.height;
    image->scale_ = std::isfinite(scale) && scale > 0 ? scale : 1.0;
    // The decoder's orientations are listed in the same order.
    image->orientation_ = orientation.value_or(static_cast<MivoraImageOrientation>(static_cast<int>(decoded.orientation)));
    // A JPEG is opaque by its kind: no look at each pixel.
    if (!decoded.opaque)
        image->hasAlpha_ = std::any_of(decoded.pixels.begin(), decoded.pixels.end(), [](uint32_t p) { return (p >> 24) != 0xFF; });
    image->pixels_ = std::move(decoded.pixels);
    return image;
}

std::shared_ptr<const MivoraImage> MivoraImage::load(const std::string& path, double scale,
                                                     std::optional<MivoraImageOrientation> orientation) {
    std::string why;
    auto image = decodeWhole(path, scale, orientation, &why);
    if (!image) WK_LOGE("cannot load the picture %s: %s\n", path.c_str(), why.empty() ? "it does not decode" : why.c_str());
    return image;
}

namespace {

/// Logs a packaged image that is not there, once per file for the life of the process.
void warnMissingOnce(const std::string& name, const std::filesystem::path& where) {
    static std::mutex* mutex = new std::mutex();
    static std::set<std::string>* warned = new std::set<std::string>();  // never freed: any thread, any time
    {
        std::lock_guard lock(*mutex);
        if (!warned->insert(where.string()).second) return;
    }
    WK_LOGW("packaged image \"%s\" not found: %s\n", name.c_str(), where.c_str());
}

}  // namespace

std::shared_ptr<const MivoraImage> MivoraImage::imageNamed(const std::string& name) {
    auto config = MivoraIConfig::config();
    // No bundle named (nothing installed) or no name: no image, and no file of the root is taken
    // for it (the ".png" fallback would otherwise try "<root>/.png").
    const std::string relative = config->imageName(name);
    if (relative.empty() || name.empty()) return nullptr;
    const std::filesystem::path path = std::filesystem::path(MivoraIConfig::resourceRoot()) / relative;
    // A name without an extension means a PNG, as on the platform.
    const bool bare = std::filesystem::path(name).extension().empty();
    std::shared_ptr<const MivoraImage> image;
    if (platform::ui::mainScreenScale() >= 2) {
        std::filesystem::path dense = path;
        dense.replace_filename(path.stem().string() + "@2x" + (bare ? std::string(".png") : path.extension().string()));
        image = decodeWhole(dense.string(), 2.0, std::nullopt, nullptr);
    }
    if (!image) image = decodeWhole(path.string(), 1.0, std::nullopt, nullptr);
    if (!image && bare) image = decodeWhole(path.string() + ".png", 1.0, std::nullopt, nullptr);
    if (!image) {
        warnMissingOnce(name, path);
        return nullptr;
    }
    // The view tree's dumps say which image a view shows.
    platform::ui::recordImageName(image, name);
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
