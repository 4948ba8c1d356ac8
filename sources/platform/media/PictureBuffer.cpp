/*
 * Gives decoders the pixel storage they fill and keeps the largest byte count they have reported.
 * A decoder reserves its room first, then lengthens the vector as it writes, or does both at once
 * through allocatePixels. Row pointers taken after the reservation stay valid while the vector is
 * extended. The peak is the only shared state; the pixel functions work on their arguments alone.
 */
#include "platform/media/PictureBuffer.h"

extern "C" {
#include <libswscale/swscale.h>
}
#include <sys/mman.h>

#include <atomic>
#include <bit>

#include "platform/av/AvHandles.h"
#include "platform/av/Scale.h"

namespace platform::media {

namespace {
namespace picture_meter {

std::atomic<size_t> largestBytes{0};

}  // namespace picture_meter
}  // namespace

size_t largestDecodeBytes() { return picture_meter::largestBytes.load(std::memory_order_relaxed); }
void resetLargestDecodeBytes() { picture_meter::largestBytes.store(0, std::memory_order_relaxed); }

namespace picture {

void noteBytes(size_t bytes) {
    auto& largest = picture_meter::largestBytes;
    size_t seen = largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once another thread has stored a figure
    // as large; the peak is never lowered here.
    while (bytes > seen && !largest.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
    }
}

void reservePixels(std::vector<uint32_t>& pixels, size_t count) {
    constexpr size_t kHugePage = size_t(2) << 20;
    pixels.clear();
    pixels.reserve(count);
    const auto begin = reinterpret_cast<uintptr_t>(pixels.data());
    // Start rounded up and end down, so only huge pages wholly inside the room are advised: room
    // from 3 to 9 MiB gives 4 to 8. Room holding no whole one is left alone.
    const uintptr_t first = (begin + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const uintptr_t last = (begin + count * sizeof(uint32_t)) & ~uintptr_t(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void extendPixels(std::vector<uint32_t>& pixels, size_t count) {
    // Capped at the capacity because a reallocation would leave the caller's row pointers
    // dangling.
    if (count > pixels.size()) pixels.resize(std::min(count, pixels.capacity()));
}

void allocatePixels(std::vector<uint32_t>& pixels, size_t count) {
    reservePixels(pixels, count);
    pixels.resize(count);
}

void premultiplyWords(uint32_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = words[i], a = p >> 24;
        if (a != 0xFF) words[i] = premultiplied(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF, a);
    }
}

bool scaleWords(const uint32_t* from, int W, int H, int strideBytes, Size to, std::vector<uint32_t>& out) {
    const AVPixelFormat format = std::endian::native == std::endian::little ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
    av::SwsContextPtr sws(sws_getContext(W, H, format, to.w, to.h, format, SWS_AREA, nullptr, nullptr, nullptr));
    if (!sws) return false;
    out.assign(size_t(to.w) * size_t(to.h), 0);
    const uint8_t* src[4] = {reinterpret_cast<const uint8_t*>(from), nullptr, nullptr, nullptr};
    const int srcStride[4] = {strideBytes, 0, 0, 0};
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(out.data()), nullptr, nullptr, nullptr};
    const int dstStride[4] = {to.w * 4, 0, 0, 0};
    return av::ScalePicture(sws.get(), src, srcStride, H, format, to.w, to.h, dst, dstStride);
}

}  // namespace picture

}  // namespace platform::media
