// Two rows of packed B, G, R pixels split into unit-stride planes (libyuv's plain byte shuffle),
// so that the per-pixel colour arithmetic of the converters runs over contiguous bytes and the
// compiler can vectorise it. Internal to the image helpers.
#pragma once

#include <libyuv/planar_functions.h>

#include <vector>

namespace face_image_detail {

class BgrRowPair {
public:
    explicit BgrRowPair(int width) : width_(width), planes_(static_cast<size_t>(width) * 6) {}

    /// Splits `rows` (1 or 2) rows starting at `bgr` (stride `bgrStride`).
    void load(const unsigned char* bgr, int bgrStride, int rows) {
        // SplitRGBPlane names its outputs r, g, b after the byte order it assumes; with B, G, R
        // data they receive B, G and R in that order.
        libyuv::SplitRGBPlane(bgr, bgrStride, b(0), width_ * 3, g(0), width_ * 3, r(0), width_ * 3, width_, rows);
    }
    unsigned char* b(int row) { return planes_.data() + static_cast<size_t>(row) * width_ * 3; }
    unsigned char* g(int row) { return b(row) + width_; }
    unsigned char* r(int row) { return b(row) + 2 * static_cast<size_t>(width_); }

private:
    int width_;
    std::vector<unsigned char> planes_;
};

}  // namespace face_image_detail
