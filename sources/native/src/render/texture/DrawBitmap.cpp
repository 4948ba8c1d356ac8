#include "render/texture/DrawBitmap.h"

#include <atomic>
#include <limits>
#include <new>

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

uint8_t* DrawBitmap::reshape(uint32_t width, uint32_t height) {
    width_ = 0;
    height_ = 0;
    pixels_ = nullptr;
    if (!sizeOk(width, height)) return nullptr;
    try {
        owned_.resize(size_t(width) * size_t(height) * 4);
    } catch (const std::bad_alloc&) {
        owned_ = {};
        return nullptr;
    }
    width_ = width;
    height_ = height;
    pixels_ = owned_.data();
    return owned_.data();
}

std::shared_ptr<DrawBitmap> DrawBitmapPool::fresh(uint32_t width, uint32_t height, uint8_t*& pixels) {
    pixels = nullptr;
    if (!sizeOk(width, height)) return nullptr;
    std::shared_ptr<DrawBitmap> bmp;
    try {
        bmp.reset(new DrawBitmap(0, 0));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    pixels = bmp->reshape(width, height);
    if (!pixels) return nullptr;
    return bmp;
}

std::shared_ptr<DrawBitmap> DrawBitmapPool::acquire(uint32_t width, uint32_t height, uint8_t*& pixels) {
    pixels = nullptr;
    if (!sizeOk(width, height)) return nullptr;
    for (const std::shared_ptr<DrawBitmap>& bmp : bitmaps_) {
        if (bmp.use_count() != 1) continue;
        // The last other holder let it go: its reads must finish before the pixels change. The
        // fence orders them after the count's release; taking the new reference before touching
        // the pixels is an acquire-release step on that count too, which ThreadSanitizer (it does
        // not model fences) sees.
#if !defined(__SANITIZE_THREAD__)
        std::atomic_thread_fence(std::memory_order_acquire);
#endif
        std::shared_ptr<DrawBitmap> out = bmp;
        pixels = out->reshape(width, height);
        return pixels ? out : nullptr;
    }
    std::shared_ptr<DrawBitmap> bmp = fresh(width, height, pixels);
    if (!bmp) return nullptr;
    try {
        bitmaps_.push_back(bmp);
    } catch (const std::bad_alloc&) {
        // Handed out unpooled: it is freed when its holders let it go.
    }
    return bmp;
}

}  // namespace korva::render
