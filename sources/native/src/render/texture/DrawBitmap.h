// korva::render::DrawBitmap: a picture in memory, RGBA (4 bytes per pixel), top row first, rows
// packed. It either owns its pixels or borrows them from an owner that outlives it.
//
// Threading: immutable after creation; may be shared between threads.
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
    DrawBitmap(uint32_t w, uint32_t h) : width_(w), height_(h) {}

    uint32_t width_;
    uint32_t height_;
    std::vector<uint8_t> owned_;
    const uint8_t* pixels_ = nullptr;
};

}  // namespace korva::render
