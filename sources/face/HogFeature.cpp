/*
 * Turns a gray image into per-pixel orientation bins and, from those, a descriptor of the 16 x 16
 * patch around a key point. SetSourceImage must run first: it filters the image into gx_ and gy_
 * and fills bins_, which holds until the next accepted image. GetHogFeature then clamps the points
 * and calls ExtractKeypointDescriptors at the rounded position, or four times through
 * GetHogFeature_Interpolation. The constructor fixes the sizes and leaves the buffers empty when
 * they do not fit together.
 */
#include "face/HogFeature.h"

#include <cmath>
#include <cstdlib>

namespace zelko_face_library {
namespace {

// The derivative taps sum to 0, so a flat area away from the border gives no gradient. The largest
// result after both passes is 3 * 9 * 255 = 6885, so the casts to short lose nothing.
constexpr int kDerivative[5] = {-2, -1, 0, 1, 2};
constexpr int kSmooth[5] = {1, 2, 3, 2, 1};

// First pass along x with `horizontal` taps (rows and columns 2 .. size - 3), second along y
// with `vertical` taps over a temporary whose rows 0, 1, height - 2, height - 1 stay zero.
void Separable(const unsigned char* gray, short* out, int width, int height, const int* horizontal, const int* vertical) {
    const size_t n = static_cast<size_t>(width) * height;
    // Cleared before the size test, so an image under 5 pixels in either direction still yields
    // defined, all-zero gradients.
    for (size_t i = 0; i < n; ++i) out[i] = 0;
    if (width < 5 || height < 5) return;
    std::vector<short> tmp(n, 0);
    for (int y = 2; y < height - 2; ++y) {
        const unsigned char* row = gray + static_cast<size_t>(y) * width;
        short* t = tmp.data() + static_cast<size_t>(y) * width;
        for (int x = 2; x < width - 2; ++x) {
            int s = 0;
            for (int k = 0; k < 5; ++k) s += horizontal[k] * row[x - 2 + k];
            t[x] = static_cast<short>(s);
        }
    }
    for (int y = 2; y < height - 2; ++y) {
        short* o = out + static_cast<size_t>(y) * width;
        for (int x = 2; x < width - 2; ++x) {
            int s = 0;
            for (int k = 0; k < 5; ++k) s += vertical[k] * tmp[static_cast<size_t>(y - 2 + k) * width + x];
            o[x] = static_cast<short>(s);
        }
    }
}

}  // namespace

void Zelko_FL51PT_CalSobelImage_X_fast(const unsigned char* gray, short* out, int width, int height) {
    if (gray && out && width > 0 && height > 0) Separable(gray, out, width, height, kDerivative, kSmooth);
}

void Zelko_FL51PT_CalSobelImage_Y_fast(const unsigned char* gray, short* out, int width, int height) {
    if (gray && out && width > 0 && height > 0) Separable(gray, out, width, height, kSmooth, kDerivative);
}

}  // namespace zelko_face_library

CZelko_FL51PT_HogFeatureCls::CZelko_FL51PT_HogFeatureCls(int width, int height, int descriptorLength, int cellsAcross,
                                                         int cellsDown)
    : width_(width), height_(height), descLen_(descriptorLength), cellsAcross_(cellsAcross), cellsDown_(cellsDown) {
    // The patch side is 16, so the cell counts must divide it. That caps the descriptor at 16 * 16
    // * 8 = 2048 values, which the stack arrays of the extraction methods are sized for.
    usable_ = width >= 16 && height >= 16 && width <= 4096 && height <= 4096 && cellsAcross > 0 && cellsDown > 0 &&
              16 % cellsAcross == 0 && 16 % cellsDown == 0 && descriptorLength == 8 * cellsAcross * cellsDown;
    const size_t n = usable_ ? static_cast<size_t>(width) * height : 0;
    gx_.assign(n, 0);
    gy_.assign(n, 0);
    bins_.assign(n * 8, 0);
}

void CZelko_FL51PT_HogFeatureCls::SetSourceImage(const unsigned char* gray, int width, int height) {
    if (!usable_ || gray == nullptr || width != width_ || height != height_) return;
    zelko_face_library::Zelko_FL51PT_CalSobelImage_X_fast(gray, gx_.data(), width, height);
    zelko_face_library::Zelko_FL51PT_CalSobelImage_Y_fast(gray, gy_.data(), width, height);
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i) {
        const int gx = gx_[i], gy = gy_[i];
        const int ax = std::abs(gx), ay = std::abs(gy);
        const uint16_t magnitude = static_cast<uint16_t>((ax + ay) >> 3);
        int bin;
        // Bins number the 45-degree sectors from the +gx axis towards +gy. For gx = -30 and gy =
        // 50, ax < ay picks bin 2, and the magnitude is (30 + 50) >> 3 = 10.
        if (gy >= 0) bin = gx >= 0 ? (ax >= ay ? 0 : 1) : (ax < ay ? 2 : 3);
        else bin = gx < 0 ? (ax >= ay ? 4 : 5) : (ax < ay ? 6 : 7);
        uint16_t* b = &bins_[i * 8];
        for (int k = 0; k < 8; ++k) b[k] = 0;
        b[bin] = magnitude;
    }
}

// The patch covers px - 7 to px + 8, likewise in y, and is read without a bounds check, so callers
// must keep it inside the image. Cells are stored column by column: with 4 x 4 cells, cx = 1, cy =
// 2 starts at value (1 * 4 + 2) * 8 = 48.
void CZelko_FL51PT_HogFeatureCls::ExtractKeypointDescriptors(int px, int py, short* out) const {
    const int cellW = 16 / cellsAcross_, cellH = 16 / cellsDown_;
    const int x0 = px - 7, y0 = py - 7;
    int total = 0;
    uint16_t sums[8 * 16 * 16] = {};  // the largest descriptor: 16 x 16 cells of 8 bins
    for (int cx = 0; cx < cellsAcross_; ++cx) {
        for (int cy = 0; cy < cellsDown_; ++cy) {
            uint16_t* s = &sums[static_cast<size_t>(cx * cellsDown_ + cy) * 8];
            for (int r = 0; r < cellH; ++r) {
                const int y = y0 + cy * cellH + r;
                for (int c = 0; c < cellW; ++c) {
                    const int x = x0 + cx * cellW + c;
                    const uint16_t* b = &bins_[(static_cast<size_t>(y) * width_ + x) * 8];
                    for (int k = 0; k < 8; ++k) s[k] = static_cast<uint16_t>(s[k] + b[k]);  // 16-bit cell sums
                }
            }
        }
    }
    for (int i = 0; i < descLen_; ++i) total += sums[i];
    // A flat patch sums to 0; the floor of 1 avoids dividing by it. Otherwise, with total 1000,
    // scale is 33554 and a bin of 250 becomes 8191, about a quarter of 32768.
    if (total < 1) total = 1;
    const int64_t scale = 33554432 / total;
    for (int i = 0; i < descLen_; ++i) out[i] = static_cast<short>((static_cast<int64_t>(sums[i]) * scale) >> 10);
}

void CZelko_FL51PT_HogFeatureCls::GetHogFeature_Interpolation(float x, float y, short* out) const {
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = (x - static_cast<float>(x0) < 1e-8f) ? x0 : x0 + 1;
    const int y1 = (y - static_cast<float>(y0) < 1e-8f) ? y0 : y0 + 1;
    short d[4 * 8 * 16 * 16];
    short* d00 = d;
    short* d10 = d00 + descLen_;
    short* d01 = d10 + descLen_;
    short* d11 = d01 + descLen_;
    // Each descriptor's patch is taken at the point rounded: an integer point is its own origin.
    ExtractKeypointDescriptors(x0, y0, d00);
    ExtractKeypointDescriptors(x1, y0, d10);
    ExtractKeypointDescriptors(x0, y1, d01);
    ExtractKeypointDescriptors(x1, y1, d11);
    const int64_t fx = static_cast<int64_t>((x - static_cast<float>(x0)) * 1024.0f);
    const int64_t fy = static_cast<int64_t>((y - static_cast<float>(y0)) * 1024.0f);
    for (int i = 0; i < descLen_; ++i) {
        const int64_t dy = static_cast<short>(d01[i] - d00[i]);  // differences in 16 bits
        const int64_t dx = static_cast<short>(d10[i] - d00[i]);
        const int64_t cross = static_cast<short>(static_cast<short>(d11[i] - d10[i]) - dy);
        // Bilinear blend with 10-bit weights: at x = 20.25 and a whole y, fx is 256 and fy 0, so
        // d00 = 100 and d10 = 140 give 100 + ((40 * 256) >> 10) = 110.
        out[i] = static_cast<short>(d00[i] + ((((cross * fx * fy) >> 10) + dy * fy + dx * fx) >> 10));
    }
}

void CZelko_FL51PT_HogFeatureCls::GetHogFeature(float* points, int count, short* out, bool interpolate) {
    if (!usable_ || points == nullptr || out == nullptr || count < 1) return;
    // For a width of 108 the range is 7 to 98, which places patches within columns 0 to 106.
    const float lowX = 7.0f, highX = static_cast<float>(width_ - 10), lowY = 7.0f, highY = static_cast<float>(height_ - 10);
    for (int i = 0; i < count; ++i) {
        float& x = points[2 * i];
        float& y = points[2 * i + 1];
        x = !(x >= lowX) ? lowX : x > highX ? highX : x;
        y = !(y >= lowY) ? lowY : y > highY ? highY : y;
        short* d = out + static_cast<size_t>(i) * descLen_;
        if (interpolate) GetHogFeature_Interpolation(x, y, d);
        else ExtractKeypointDescriptors(static_cast<int>(x + 0.5f), static_cast<int>(y + 0.5f), d);
    }
}
