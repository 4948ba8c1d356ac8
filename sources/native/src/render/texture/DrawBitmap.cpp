#include "render/texture/DrawBitmap.h"

#include <limits>

namespace korva::render {

namespace {
bool sizeOk(uint32_t w, uint32_t h) {
    if (w == 0 || h == 0) return false;
    return uint64_t(w) * uint64_t(h) <= std::numeric_limits<size_t>::max() / 4;
}
}  // namespace

std::shared_ptr<DrawBitmap> DrawBitmap::create(uint32_t width, uint32_t height, std::vector<uint8_t> pixels) {
    if (!sizeOk(width, height) || pixels.size() != size_t(width) * size_t(height) * 4) return nullptr;
    std::shared_ptr<DrawBitmap> bmp(new DrawBitmap(width, height));
    bmp->owned_ = std::move(pixels);
    bmp->pixels_ = bmp->owned_.data();
    return bmp;
}

std::shared_ptr<DrawBitmap> DrawBitmap::wrap(uint32_t width, uint32_t height, const uint8_t* pixels) {
    if (!sizeOk(width, height)) return nullptr;
    std::shared_ptr<DrawBitmap> bmp(new DrawBitmap(width, height));
    bmp->pixels_ = pixels;
    return bmp;
}

}  // namespace korva::render
