/*
 * Warps one triangle at a time by walking the destination pixels and fetching each from the
 * source. CalMapCoefficent fits the affine map from destination to source, CalTriangleMask lists
 * the destination rows to fill, and JudgeAndWarpYuv combines the two into luma and chroma writes.
 * The coefficients and the span table are members overwritten per triangle, so the fit must
 * precede the warp. WarpOneTriangleYuv keeps that order, and Initialize must have sized the table
 * first.
 */
#include "face/beauty/warp/FaceSlimWarp.h"

#include <cmath>

using mivora::face::warp::ScanTriangle;
using mivora::face::warp::TruncToInt;

bool CFaceSlimWarp::Initialize(int width, int height) {
    Uninitialize();
    // A 640 x 480 frame gets 4480 entries. A non-positive size leaves the table empty, with
    // capacity 0 for the scan.
    if (width > 0 && height > 0) spans_.assign(static_cast<size_t>(4) * (width + height), WarpSpan{0, 0, 0});
    return true;
}

bool CFaceSlimWarp::Uninitialize() {
    spans_.clear();
    spans_.shrink_to_fit();
    spanCount_ = 0;
    return true;
}

bool CFaceSlimWarp::CalMapCoefficent(const Zelko_FL51PT_KEY_POINT_2D& d1, const Zelko_FL51PT_KEY_POINT_2D& d2,
                                     const Zelko_FL51PT_KEY_POINT_2D& d3, const Zelko_FL51PT_KEY_POINT_2D& s1,
                                     const Zelko_FL51PT_KEY_POINT_2D& s2, const Zelko_FL51PT_KEY_POINT_2D& s3) {
    // Solves sx = c0 + c1 x + c2 y and sy = c3 + c4 x + c5 y from the three corner pairs. Mapping
    // (0, 0), (10, 0), (0, 10) to (5, 5), (10, 5), (5, 10) gives det 100, c0 = c3 = 5, c1 = c5 =
    // 0.5 and c2 = c4 = 0.
    const float ax = d2.x - d1.x, ay = d2.y - d1.y, bx = d3.x - d1.x, by = d3.y - d1.y;
    const float det = ax * by - ay * bx;
    if (!std::isfinite(det) || std::fabs(static_cast<double>(det)) < 1e-6) return false;
    const float inv = 1.0f / det;
    const float cu = d1.y * bx - d1.x * by;
    const float cv = d1.x * ay - ax * d1.y;
    const float ex = s2.x - s1.x, fx = s3.x - s1.x, ey = s2.y - s1.y, fy = s3.y - s1.y;
    const float c[6] = {
        s1.x + (cu * ex + cv * fx) * inv, (by * ex - ay * fx) * inv, (-bx * ex + ax * fx) * inv,
        s1.y + (cu * ey + cv * fy) * inv, (by * ey - ay * fy) * inv, (-bx * ey + ax * fy) * inv,
    };
    for (float v : c)
        if (!std::isfinite(v)) return false;
    // Written only after all six values passed the test, so a failed fit leaves both forms intact
    // and in step. In the fixed-point form 0.5 becomes 2048 and 5 becomes 20480.
    for (int i = 0; i < 6; ++i) {
        coefF_[i] = c[i];
        coef_[i] = TruncToInt(static_cast<double>(c[i] * 4096.0f));
    }
    return true;
}

bool CFaceSlimWarp::CalTriangleMask(const Zelko_FL51PT_KEY_POINT_2D& p1, const Zelko_FL51PT_KEY_POINT_2D& p2,
                                    const Zelko_FL51PT_KEY_POINT_2D& p3, int width, int height) {
    spanCount_ = ScanTriangle(p1.x, p1.y, p2.x, p2.y, p3.x, p3.y, width, height, spans_.data(),
                              static_cast<int>(spans_.size()));
    return true;
}

bool CFaceSlimWarp::JudgeAndWarpYuv(const Zelko_FL51PT_KEY_POINT_2D& d1, const Zelko_FL51PT_KEY_POINT_2D& d2,
                                    const Zelko_FL51PT_KEY_POINT_2D& d3, unsigned char* dstY, unsigned char* dstUV,
                                    int dstWidth, int dstHeight, const unsigned char* srcY, const unsigned char* srcUV,
                                    int srcWidth, int srcHeight) {
    CalTriangleMask(d1, d2, d3, dstWidth, dstHeight);
    if (dstY == nullptr || srcY == nullptr || srcWidth < 2 || srcHeight < 2) return true;
    // A position is valid when 0 <= s <= (size - 2) pixels; negative positions fail the test too.
    const int64_t bx = (int64_t{srcWidth} << 12) - 8192, by = (int64_t{srcHeight} << 12) - 8192;
    auto valid = [&](int64_t sx, int64_t sy) { return sx >= 0 && sy >= 0 && sx <= bx && sy <= by; };
    const int srcChromaRows = srcHeight / 2, dstChromaRows = dstHeight / 2;
    for (int k = 0; k < spanCount_; ++k) {
        const int y = spans_[k].y;
        int first = spans_[k].first, last = spans_[k].last;
        // The row's share of the map is computed once. It stays 64-bit because positions outside
        // the source may exceed 32 bits; after trimming, both ends lie in the window and the
        // narrowing below is exact.
        const int64_t rowX = int64_t{coef_[0]} + int64_t{coef_[2]} * y;
        const int64_t rowY = int64_t{coef_[3]} + int64_t{coef_[5]} * y;
        while (first <= last && !valid(rowX + int64_t{coef_[1]} * first, rowY + int64_t{coef_[4]} * first)) ++first;
        while (last > first && !valid(rowX + int64_t{coef_[1]} * last, rowY + int64_t{coef_[4]} * last)) --last;
        // The last column is left out of the walk, so a span trimmed to a single column draws
        // nothing.
        if (first >= last) continue;
        // Both ends are in the window, so every position between them is too (the map is affine).
        int32_t sx = static_cast<int32_t>(rowX + int64_t{coef_[1]} * first);
        int32_t sy = static_cast<int32_t>(rowY + int64_t{coef_[4]} * first);
        const int32_t stepX = coef_[1], stepY = coef_[4];
        unsigned char* __restrict dRow = dstY + static_cast<size_t>(y) * dstWidth;
        // Chroma has half the rows, so only even luma rows write it. With an odd height of 5 there
        // are two chroma rows, and y = 4 is excluded.
        const bool chromaRow = dstUV != nullptr && srcUV != nullptr && (y & 1) == 0 && (y >> 1) < dstChromaRows;
        unsigned char* __restrict dUV = chromaRow ? dstUV + static_cast<size_t>(y >> 1) * dstWidth : nullptr;
        for (int x = first; x < last; ++x, sx += stepX, sy += stepY) {
            const uint32_t fx = static_cast<uint32_t>(sx) & 4095u, fy = static_cast<uint32_t>(sy) & 4095u;
            const unsigned char* __restrict p = srcY + static_cast<size_t>(sy >> 12) * srcWidth + (sx >> 12);
            // Blends along x in both rows, then along y, dropping the fraction each time.
            // Neighbours 100 and 200 with fx = 1024, a quarter step, give (200 * 1024 + 100 *
            // 3072) >> 12 = 125. The window limit of size - 2 keeps the right and lower neighbours
            // inside the plane.
            const uint32_t top = (p[1] * fx + p[0] * (4096u - fx)) >> 12;
            const uint32_t bottom = (p[srcWidth + 1] * fx + p[srcWidth] * (4096u - fx)) >> 12;
            dRow[x] = static_cast<unsigned char>((bottom * fy + top * (4096u - fy)) >> 12);
            if (chromaRow && (x & 1) == 0 && x + 1 < dstWidth) {
                // Rounds to the nearest luma pixel, then halves to find the chroma pair: position
                // 5.0 gives pair 2 at byte 4, and 5.6 gives pair 3 at byte 6. The pair is copied
                // whole, so the order of its two bytes does not matter.
                const int cy = (sy + 2048) >> 13, cx = ((sx + 2048) >> 13) * 2;
                if (cy < srcChromaRows && cx + 1 < srcWidth) {
                    const unsigned char* c = srcUV + static_cast<size_t>(cy) * srcWidth + cx;
                    dUV[x] = c[0];
                    dUV[x + 1] = c[1];
                }
            }
        }
    }
    return true;
}

bool CFaceSlimWarp::WarpOneTriangleYuv(const unsigned char* srcY, const unsigned char* srcUV, int srcWidth,
                                       int srcHeight, unsigned char* dstY, unsigned char* dstUV, int dstWidth,
                                       int dstHeight, const Zelko_FL51PT_KEY_POINT_2D& s1,
                                       const Zelko_FL51PT_KEY_POINT_2D& s2, const Zelko_FL51PT_KEY_POINT_2D& s3,
                                       const Zelko_FL51PT_KEY_POINT_2D& d1, const Zelko_FL51PT_KEY_POINT_2D& d2,
                                       const Zelko_FL51PT_KEY_POINT_2D& d3) {
    // Note the argument order: the fit takes the destination corners first. True means the
    // triangle could be fitted, not that a pixel was written.
    if (!CalMapCoefficent(d1, d2, d3, s1, s2, s3)) return false;
    JudgeAndWarpYuv(d1, d2, d3, dstY, dstUV, dstWidth, dstHeight, srcY, srcUV, srcWidth, srcHeight);
    return true;
}
