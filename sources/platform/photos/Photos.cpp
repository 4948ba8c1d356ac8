/*
 * Turns picture files into upright previews and remembers which file each preview came from. A
 * request decodes the file, redraws the pixels upright, corrects the height to the file's aspect
 * and records the result with its asset in a process-wide map. previewSourceOf later looks an
 * image up in that map by address, which leads from a preview back to its file. A mutex guards the
 * map; decoding and redrawing run before it is taken, so slow pictures don't hold up lookups.
 */
#include "platform/photos/Photos.h"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "platform/media/PictureDecoder.h"
#include "platform/photos/PhotoLibrary.h"

namespace platform::photos {

namespace {
bool turnsQuarter(MivoraImageOrientation o) {
    using O = MivoraImageOrientation;
    return o == O::kLeft || o == O::kRight || o == O::kLeftMirrored || o == O::kRightMirrored;
}

// The previews made and the assets they stand for, held only as long as each preview lives.
struct Previews {
    std::mutex mutex;
    // The key is only compared, never dereferenced, so it may outlive its image. The weak pointer
    // tells whether the address still belongs to the preview recorded there.
    std::map<const MivoraImage*, std::pair<std::weak_ptr<const MivoraImage>, ImageAsset>> sources;
};
Previews& previews() {
    static Previews* p = new Previews();  // never freed: any thread, any time
    return *p;
}
}  // namespace

std::optional<ImageAsset> ImageAsset::withPath(const std::string& path, std::string* why) {
    media::PictureInfo info;
    if (media::readPictureInfo(path, &info, why) != media::PictureError::kNone) return std::nullopt;
    ImageAsset a;
    a.path = path;
    a.orientation = static_cast<MivoraImageOrientation>(info.orientation);
    a.pixelWidth = info.uprightWidth();
    a.pixelHeight = info.uprightHeight();
    return a;
}

std::shared_ptr<const MivoraImage> requestPreviewImage(const ImageAsset& given, int minWidth, int minHeight,
                                                       double thumbnailReach) {
    // A default asset has zero sizes and stops here, unlogged; the division by pixelWidth below
    // relies on this check.
    if (given.pixelWidth < 1 || given.pixelHeight < 1) return nullptr;
    ImageAsset asset = given;
    media::DecodedPicture decoded;
    std::string why;
    if (media::decodePicture(asset.path, minWidth, minHeight, &decoded, &why, true, thumbnailReach) !=
        media::PictureError::kNone) {
        WK_LOGW("photos: the picture %s cannot be read: %s", asset.path.c_str(), why.c_str());
        return nullptr;
    }
    // The size the picture's data decodes at wins over its header's (a forged HEIF header).
    if (decoded.info.uprightWidth() >= 1 && decoded.info.uprightHeight() >= 1) {
        asset.pixelWidth = decoded.info.uprightWidth();
        asset.pixelHeight = decoded.info.uprightHeight();
    }
    auto upright = uprightImage(MivoraImage::create(decoded.width, decoded.height, std::move(decoded.pixels), 1.0,
                                                    static_cast<MivoraImageOrientation>(decoded.orientation)));
    if (!upright) return nullptr;
    // Decoded sizes are rounded up from the file's: the preview keeps the file's aspect exactly,
    // so that a point of it is a point of the file.
    const double k = double(upright->pixelWidth()) / asset.pixelWidth;
    // Example: a 1001x8000 file decoded at 126x1000 gives k = 126/1001, about 0.1259, and h =
    // 1007, so the height is stretched by 7 rows. The width stays, which keeps k valid. A very
    // flat picture could round to 0, hence the minimum of 1.
    const int h = std::max(1, int(std::lround(asset.pixelHeight * k)));
    if (h != upright->pixelHeight()) upright = stretchedImage(upright, upright->pixelWidth(), h);
    if (!upright) return nullptr;
    auto preview = MivoraImage::create(upright->pixelWidth(), upright->pixelHeight(), upright->pixels(), k);
    if (!preview) return nullptr;
    auto& p = previews();
    std::lock_guard lock(p.mutex);
    // Forget the previews that have gone, so the map stays as small as the live ones.
    for (auto it = p.sources.begin(); it != p.sources.end();) it = it->second.first.expired() ? p.sources.erase(it) : std::next(it);
    p.sources[preview.get()] = {preview, asset};
    return preview;
}

std::optional<ImageAsset> previewSourceOf(const std::shared_ptr<const MivoraImage>& image) {
    if (!image) return std::nullopt;
    auto& p = previews();
    std::lock_guard lock(p.mutex);
    const auto it = p.sources.find(image.get());
    // An address can be reused after a preview dies, and its entry stays until a later request
    // clears it. lock() then yields null, which differs from `image`, so a newcomer at that
    // address is not taken for the preview.
    if (it == p.sources.end() || it->second.first.lock() != image) return std::nullopt;
    return it->second.second;
}

std::shared_ptr<const MivoraImage> uprightImage(const std::shared_ptr<const MivoraImage>& image) {
    using O = MivoraImageOrientation;
    // Null passes through, so requestPreviewImage can hand over a failed create() and check once.
    if (!image || image->orientation() == O::kUp) return image;
    const int W = image->pixelWidth(), H = image->pixelHeight();
    const O o = image->orientation();
    const bool quarter = turnsQuarter(o);
    const int w = quarter ? H : W, h = quarter ? W : H;
    const auto& in = image->pixels();
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    // Walks the output and looks up the source pixel for each position, so no output pixel is left
    // unset. With W = 3, H = 2 and kRight, output (0,0) reads (0,1), the bottom left, and (1,0)
    // reads (0,0): a clockwise quarter turn.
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
