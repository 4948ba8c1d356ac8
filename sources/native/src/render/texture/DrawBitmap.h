// korva::render::DrawBitmap: a picture in memory, RGBA (4 bytes per pixel), top row first, rows
// packed. It either owns its pixels or borrows them from an owner that outlives it.
//
// korva::render::DrawBitmapPool: owning bitmaps recycled for a stream of pictures (an animated
// sticker's frames). A pooled bitmap that nobody but the pool holds any more is handed out again
// with its pixel storage kept, so once the pool holds as many bitmaps as are in use at one time,
// decoding the next picture allocates nothing.
//
// Threading: a bitmap is immutable to its holders and may be shared between threads. A pool
// belongs to one thread; it refills a bitmap only after every other holder has let it go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace korva::render {

class DrawBitmap {
public:
    /// A bitmap owning `pixels`; nullptr unless pixels holds exactly width x height x 4 bytes and
    /// both sides are at least 1.
    static std::shared_ptr<DrawBitmap> create(uint32_t width, uint32_t height, std::vector<uint8_t> pixels);
    /// A bitmap over pixels it does not own (they must outlive it; may be null, which views
    /// report). nullptr when a side is 0 or width x height x 4 overflows.
    static std::shared_ptr<DrawBitmap> wrap(uint32_t width, uint32_t height, const uint8_t* pixels);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    const uint8_t* pixels() const { return pixels_; }
    size_t byteSize() const { return size_t(width_) * size_t(height_) * 4; }

private:
    friend class DrawBitmapPool;
    DrawBitmap(uint32_t w, uint32_t h) : width_(w), height_(h) {}
    /// Makes this an owning bitmap of width x height over its own storage, grown only when too
    /// small; its pixels to write, or null when the storage cannot be had (then it is empty).
    uint8_t* reshape(uint32_t width, uint32_t height);

    uint32_t width_;
    uint32_t height_;
    std::vector<uint8_t> owned_;
    const uint8_t* pixels_ = nullptr;
};

class DrawBitmapPool {
public:
    /// A bitmap of width x height, its pixels left for the caller to write through `pixels`
    /// before it hands the bitmap on: a pooled one that no one else holds, else a new one that
    /// joins the pool. nullptr (and `pixels` null) when a side is 0, the size overflows or the
    /// storage cannot be allocated.
    std::shared_ptr<DrawBitmap> acquire(uint32_t width, uint32_t height, uint8_t*& pixels);
    /// A new bitmap of width x height owned by the caller alone, as acquire() makes it.
    static std::shared_ptr<DrawBitmap> fresh(uint32_t width, uint32_t height, uint8_t*& pixels);

    /// Bitmaps the pool holds, in use or free.
    size_t size() const { return bitmaps_.size(); }

private:
    std::vector<std::shared_ptr<DrawBitmap>> bitmaps_;
};

}  // namespace korva::render
