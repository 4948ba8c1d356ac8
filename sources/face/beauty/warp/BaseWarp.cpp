/*
 * Warps a triangle of a source image into a destination image with fixed-point arithmetic, 1024
 * units to a pixel. For one triangle, CalMapCoefficent must first succeed and store the
 * destination-to-source map; JudgeAndWarp then scans the destination triangle into row spans,
 * trims them to the part that maps inside the source, and samples pixel by pixel. The map and the
 * spans are members overwritten by the next triangle, so one object handles one triangle at a
 * time. The pixel helpers at the end do the bilinear sampling for the separate formats.
 */
#include "face/beauty/warp/BaseWarp.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace mivora::face::warp {

// Converting an out-of-range double to an integer is undefined in C++, so NaN becomes 0 and large
// values stop at the int32 limits. Other values are cut toward zero: -0.5 gives 0.
int32_t TruncToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

namespace {

struct Vtx {
    float x, y;
};

// x of edge a-b at row y, plus the 0.01 nudge, clamped to the column window, truncated.
inline int EdgeColumn(const Vtx& a, const Vtx& b, float y, int xLo, int xHi) {
    // The nudge keeps an edge that rounding puts just left of a column on that column: 6.995
    // becomes 7.005 and gives 7, not 6. The edge must not be horizontal; the callers below test
    // for that before dividing by its height.
    const float x = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y) + 0.01f;
    if (!(x >= static_cast<float>(xLo))) return xLo;  // also NaN
    if (x >= static_cast<float>(xHi)) return xHi;
    return static_cast<int>(x);
}

}  // namespace

// Sorts the corners by y, then walks down the rows pairing the long edge (top to bottom) with
// whichever short edge covers the row. Both column ends are inclusive. Returns the number of spans
// written, one per row in rising order; rows beyond the capacity are cut off at the bottom.
int ScanTriangle(float x1, float y1, float x2, float y2, float x3, float y3, int width, int height, WarpSpan* spans,
                 int capacity) {
    if (width <= 0 || height <= 0 || capacity <= 0 || spans == nullptr) return 0;
    const float all[6] = {x1, y1, x2, y2, x3, y3};
    for (float v : all)
        if (!std::isfinite(v)) return 0;
    Vtx v[3] = {{x1, y1}, {x2, y2}, {x3, y3}};
    std::stable_sort(v, v + 3, [](const Vtx& a, const Vtx& b) { return a.y < b.y; });
    const Vtx& top = v[0];
    const Vtx& mid = v[1];
    const Vtx& bot = v[2];
    // For non-negative y the top row is left out and the bottom row kept: corners from 3.0 to 8.0
    // give rows 4 to 8. Triangles stacked on a horizontal edge therefore do not both paint its
    // row.
    const int firstRow = std::max(0, TruncToInt(top.y + 1.0f));
    const int lastRow = std::min(height - 1, TruncToInt(bot.y));
    if (lastRow < firstRow) return 0;

    const float minX = std::min({x1, x2, x3});
    const float maxX = std::max({x1, x2, x3});
    const int xLo = std::min(std::max(0, TruncToInt(minX)), width - 1);
    const int xHi = std::max(xLo, std::max(0, std::min(width - 1, TruncToInt(maxX))));

    const int count = std::min(lastRow - firstRow + 1, capacity);
    const int endRow = firstRow + count - 1;
    // A span with first greater than last counts as empty.
    for (int k = 0; k < count; ++k) spans[k] = WarpSpan{firstRow + k, 1, 0};  // empty until filled

    auto fill = [&](int y, const Vtx& a, const Vtx& b) {
        const float fy = static_cast<float>(y);
        const int c0 = EdgeColumn(a, b, fy, xLo, xHi);
        const int c1 = EdgeColumn(top, bot, fy, xLo, xHi);
        WarpSpan& s = spans[y - firstRow];
        // The middle corner may lie on either side of the long edge, so the two columns are put in
        // order here.
        s.first = std::min(c0, c1);
        s.last = std::max(c0, c1);
    };
    // Rows up to midRow use the upper short edge, later ones the lower; a flat top or bottom skips
    // its half. With corners (0, 0), (10, 4) and (0, 8), row 2 spans columns 0 to 5 from the upper
    // edge, and row 6 gives the same from the lower one.
    const int midRow = TruncToInt(mid.y);
    int y = firstRow;
    if (top.y != mid.y) {
        const int upperEnd = std::min(endRow, midRow);
        for (; y <= upperEnd; ++y) fill(y, top, mid);
    }
    y = std::max(y, firstRow);
    if (mid.y != bot.y) {
        if (y <= midRow) y = std::max(firstRow, midRow + 1);
        for (; y <= endRow; ++y) fill(y, mid, bot);
    }
    return count;
}

}  // namespace mivora::face::warp

using mivora::face::warp::ScanTriangle;
using mivora::face::warp::TruncToInt;

CBaseWarp::~CBaseWarp() { Uninitilize(); }

bool CBaseWarp::Initilize(int width, int height, bool withMask) {
    Uninitilize();
    // Without a valid size no span buffer exists, so later scans get capacity 0 and produce no
    // rows, though the result here is true.
    if (width <= 0 || height <= 0) return true;
    width_ = width;
    height_ = height;
    if (withMask) mask_.resize(static_cast<size_t>(width) * height);
    // One span per row: a destination taller than this height can lose the lower rows of a
    // triangle.
    spans_.assign(static_cast<size_t>(height), WarpSpan{0, 1, 0});
    return true;
}

bool CBaseWarp::Uninitilize() {
    mask_.clear();
    mask_.shrink_to_fit();
    spans_.clear();
    spans_.shrink_to_fit();
    // Reset together with the buffer, because JudgeAndWarp uses the count to index spans_.
    spanCount_ = 0;
    width_ = 0;
    height_ = 0;
    return true;
}

bool CBaseWarp::ResetMask(int x0, int y0, int x1, int y1) {
    if (mask_.empty()) return false;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width_ - 1);
    y1 = std::min(y1, height_ - 1);
    // The bounds are inclusive. A rectangle that is empty in x stops here, before a width below 1
    // reaches the fill; one empty in y just skips the loop.
    if (x0 > x1) return true;
    for (int y = y0; y <= y1; ++y)
        std::fill_n(mask_.data() + static_cast<size_t>(y) * width_ + x0, x1 - x0 + 1, static_cast<unsigned char>(0));
    return true;
}

// Solves the affine map taking d1, d2, d3 to s1, s2, s3 by writing a point as d1 plus u and v
// times the two edges. coef_[0..2] hold the constant, x step and y step of the source x,
// coef_[3..5] those of the source y. Mapping (0,0), (10,0), (0,10) to (0,0), (20,0), (0,10) gives
// an x step of 2048 and a y step of 1024.
bool CBaseWarp::CalMapCoefficent(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3, const POINT_2D& s1,
                                 const POINT_2D& s2, const POINT_2D& s3) {
    const int64_t ax = int64_t{d2.x} - d1.x, ay = int64_t{d2.y} - d1.y;
    const int64_t bx = int64_t{d3.x} - d1.x, by = int64_t{d3.y} - d1.y;
    const int64_t det = by * ax - bx * ay;
    // Collinear corners have no map. coef_ then still holds the previous triangle's values, so the
    // caller must not go on to warp.
    if (det == 0) return false;
    const float inv = 1.0f / static_cast<float>(det);
    const float fax = static_cast<float>(ax), fay = static_cast<float>(ay);
    const float fbx = static_cast<float>(bx), fby = static_cast<float>(by);
    // u = (by*x - bx*y + cu) * inv, v = (-ay*x + ax*y + cv) * inv
    const float cu = static_cast<float>(bx * d1.y - by * d1.x);
    const float cv = static_cast<float>(ay * d1.x - ax * d1.y);
    const float ex = static_cast<float>(s2.x - s1.x), fx = static_cast<float>(s3.x - s1.x);
    const float ey = static_cast<float>(s2.y - s1.y), fy = static_cast<float>(s3.y - s1.y);
    const float terms[6] = {
        static_cast<float>(s1.x) + (cu * ex + cv * fx) * inv, (fby * ex - fay * fx) * inv, (-fbx * ex + fax * fx) * inv,
        static_cast<float>(s1.y) + (cu * ey + cv * fy) * inv, (fby * ey - fay * fy) * inv, (-fbx * ey + fax * fy) * inv,
    };
    for (int i = 0; i < 6; ++i) coef_[i] = TruncToInt(static_cast<double>(terms[i] * 1024.0f));
    return true;
}

bool CBaseWarp::CalTriangleMask(const POINT_2D& p1, const POINT_2D& p2, const POINT_2D& p3, int width, int height) {
    // Despite the name, this fills spans_ and spanCount_ and leaves mask_ alone.
    spanCount_ = ScanTriangle(static_cast<float>(p1.x), static_cast<float>(p1.y), static_cast<float>(p2.x),
                              static_cast<float>(p2.y), static_cast<float>(p3.x), static_cast<float>(p3.y), width,
                              height, spans_.data(), static_cast<int>(spans_.size()));
    return true;
}

// Moves both ends of the span inward until they map inside the source window. The map is affine
// and the window a rectangle, so once both ends are inside, so are the pixels between them, and
// the sampling loops need no test per pixel. False means no pixel of the row is usable.
bool CBaseWarp::TrimSpan(WarpSpan& s, int64_t maxX, int64_t maxY, int32_t& sx, int32_t& sy) const {
    auto pos = [&](int x, int64_t& px, int64_t& py) {
        px = int64_t{coef_[0]} + int64_t{coef_[1]} * x + int64_t{coef_[2]} * s.y;
        py = int64_t{coef_[3]} + int64_t{coef_[4]} * x + int64_t{coef_[5]} * s.y;
    };
    auto out = [&](int64_t px, int64_t py) { return py > maxY || px > maxX || px < 0 || py < 0; };
    int64_t px, py;
    pos(s.first, px, py);
    while (s.first <= s.last && out(px, py)) {
        ++s.first;
        px += coef_[1];
        py += coef_[4];
    }
    if (s.first > s.last) return false;
    // Narrowed only after the window test, since a position extrapolated outside it can exceed 32
    // bits.
    sx = static_cast<int32_t>(px);
    sy = static_cast<int32_t>(py);
    int64_t qx, qy;
    pos(s.last, qx, qy);
    while (s.last > s.first && out(qx, qy)) {
        --s.last;
        qx -= coef_[1];
        qy -= coef_[4];
    }
    return true;
}

bool CBaseWarp::JudgeAndWarp(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3, unsigned char* dst,
                             int dstWidth, int dstHeight, const unsigned char* src, int srcWidth, int srcHeight,
                             PixelType type) {
    CalTriangleMask(d1, d2, d3, dstWidth, dstHeight);
    if (static_cast<uint32_t>(type) > 4u || dst == nullptr || src == nullptr || srcWidth < 2 || srcHeight < 2)
        return true;
    // Leaves room for the right and lower neighbours: at width 640 the limit is 638 * 1024, so the
    // last column read is 639. Destination pixels that map beyond it keep their old value.
    const int64_t maxX = int64_t{srcWidth - 2} * 1024, maxY = int64_t{srcHeight - 2} * 1024;
    const size_t srcLuma = static_cast<size_t>(srcWidth) * srcHeight;
    const size_t dstLuma = static_cast<size_t>(dstWidth) * dstHeight;
    const int srcChromaRows = srcHeight / 2, dstChromaRows = dstHeight / 2;
    for (int k = 0; k < spanCount_; ++k) {
        // Trimmed on a copy, so spans_ keeps the full triangle.
        WarpSpan s = spans_[k];
        int32_t sx0, sy0;
        if (!TrimSpan(s, maxX, maxY, sx0, sy0)) continue;
        // 64-bit steps: a steep map must not overflow one step past the span's end.
        int64_t sx = sx0, sy = sy0;
        const int y = s.y;
        switch (type) {
            case kPixelLuma:
                for (int x = s.first; x <= s.last; ++x, sx += coef_[1], sy += coef_[4])
                    GetBilinearImagePixelY(dst, x, y, dstWidth, dstHeight, src, static_cast<int>(sx),
                                           static_cast<int>(sy), srcWidth, srcHeight);
                break;
            // Here coordinates, widths and heights count UV pairs, not luma pixels.
            case kPixelChroma:
                for (int x = s.first; x <= s.last; ++x, sx += coef_[1], sy += coef_[4])
                    GetBilinearImagePixelUV(dst, x, y, dstWidth, dstHeight, src, static_cast<int>(sx),
                                            static_cast<int>(sy), srcWidth, srcHeight);
                break;
            case kPixelNv12: {
                // The restrict qualifier promises that this row is not also read through the
                // source pointers, so the two images must not overlap.
                unsigned char* __restrict dRow = dst + static_cast<size_t>(y) * dstWidth;
                const unsigned char* srcUV = src + srcLuma;
                unsigned char* dstUV = dst + dstLuma;
                const bool chromaRow = (y & 1) == 0 && (y >> 1) < dstChromaRows;
                for (int x = s.first; x <= s.last; ++x, sx += coef_[1], sy += coef_[4]) {
                    // Inside the window ix + 1 and iy + 1 stay in the frame: no clamping needed.
                    const uint32_t fx = static_cast<uint32_t>(sx) & 1023u, fy = static_cast<uint32_t>(sy) & 1023u;
                    const unsigned char* p = src + static_cast<size_t>(sy >> 10) * srcWidth + (sx >> 10);
                    // The four weights add up to 1024 * 1024, which the shift by 20 removes; 255
                    // times that still fits in 32 bits. With fx = 512, fy = 0 and neighbours 10
                    // and 20 the result is 15.
                    const uint32_t v = ((p[srcWidth + 1] * fx + p[srcWidth] * (1024u - fx)) * fy +
                                        (p[1] * fx + p[0] * (1024u - fx)) * (1024u - fy)) >> 20;
                    dRow[x] = static_cast<unsigned char>(v);
                    if (chromaRow && (x & 1) == 0 && x + 1 < dstWidth) {
                        // Chroma takes the nearest pair without blending, once per 2 x 2 block of
                        // the destination. Shifting by 11 halves the source pixel: sx = 10752 is
                        // pixel 10.5, so pair 5 at byte offset 10.
                        const int cy = static_cast<int>(sy >> 11), cx = static_cast<int>(sx >> 11) * 2;
                        if (cy < srcChromaRows && cx + 1 < srcWidth) {
                            const unsigned char* c = srcUV + static_cast<size_t>(cy) * srcWidth + cx;
                            unsigned char* d = dstUV + static_cast<size_t>(y >> 1) * dstWidth + x;
                            d[0] = c[0];
                            d[1] = c[1];
                        }
                    }
                }
                break;
            }
            case kPixelBgr:
                for (int x = s.first; x <= s.last; ++x, sx += coef_[1], sy += coef_[4])
                    zelko_face_library::GetBilinearImagePixelBGR(dst, x, y, dstWidth, dstHeight, src,
                                                                 static_cast<int>(sx), static_cast<int>(sy), srcWidth,
                                                                 srcHeight);
                break;
            case kPixelBgraOverBgr:
                for (int x = s.first; x <= s.last; ++x, sx += coef_[1], sy += coef_[4])
                    zelko_face_library::GetBilinearImagePixelBGRA(dst, x, y, dstWidth, dstHeight, src,
                                                                  static_cast<int>(sx), static_cast<int>(sy), srcWidth,
                                                                  srcHeight);
                break;
        }
    }
    return true;
}

namespace {

struct Taps {
    size_t i00, i10, i01, i11;  // element indices (x, y), (x1, y), (x, y1), (x1, y1)
    uint32_t fx, fy;
};

// Needs a position that has passed Inside, as negative values would break the indices. In the last
// column or row the neighbour is clamped to the pixel itself, so blending repeats it.
inline Taps MakeTaps(int sx, int sy, int srcWidth, int srcHeight) {
    const int ix = sx >> 10, iy = sy >> 10;
    const int ix1 = std::min(ix + 1, srcWidth - 1), iy1 = std::min(iy + 1, srcHeight - 1);
    return Taps{static_cast<size_t>(iy) * srcWidth + ix, static_cast<size_t>(iy) * srcWidth + ix1,
                static_cast<size_t>(iy1) * srcWidth + ix, static_cast<size_t>(iy1) * srcWidth + ix1,
                static_cast<uint32_t>(sx) & 1023u, static_cast<uint32_t>(sy) & 1023u};
}

// The indices count pixels, so stride is the number of bytes per pixel, not per row.
inline uint32_t Lerp(const Taps& t, const unsigned char* src, int stride, int channel) {
    const uint32_t p00 = src[t.i00 * stride + channel], p10 = src[t.i10 * stride + channel];
    const uint32_t p01 = src[t.i01 * stride + channel], p11 = src[t.i11 * stride + channel];
    return ((p11 * t.fx + p01 * (1024u - t.fx)) * t.fy + (p10 * t.fx + p00 * (1024u - t.fx)) * (1024u - t.fy)) >> 20;
}

inline bool Inside(int sx, int sy, int srcWidth, int srcHeight) {
    return sx >= 0 && sy >= 0 && (sx >> 10) < srcWidth && (sy >> 10) < srcHeight;
}

}  // namespace

// Returns false and writes nothing when the source position is outside. The destination position
// is not tested, so x and y must already lie in the image.
bool CBaseWarp::GetBilinearImagePixelY(unsigned char* dst, int x, int y, int dstWidth, int, const unsigned char* src,
                                       int sx, int sy, int srcWidth, int srcHeight) {
    if (!Inside(sx, sy, srcWidth, srcHeight)) return false;
    const Taps t = MakeTaps(sx, sy, srcWidth, srcHeight);
    dst[static_cast<size_t>(y) * dstWidth + x] = static_cast<unsigned char>(Lerp(t, src, 1, 0));
    return true;
}

bool CBaseWarp::GetBilinearImagePixelUV(unsigned char* dst, int x, int y, int dstWidth, int, const unsigned char* src,
                                        int sx, int sy, int srcWidth, int srcHeight) {
    if (!Inside(sx, sy, srcWidth, srcHeight)) return false;
    const Taps t = MakeTaps(sx, sy, srcWidth, srcHeight);
    unsigned char* d = dst + (static_cast<size_t>(y) * dstWidth + x) * 2;
    d[0] = static_cast<unsigned char>(Lerp(t, src, 2, 0));
    d[1] = static_cast<unsigned char>(Lerp(t, src, 2, 1));
    return true;
}

namespace zelko_face_library {

bool GetBilinearImagePixelBGR(unsigned char* dst, int x, int y, int dstWidth, int, const unsigned char* src, int sx,
                              int sy, int srcWidth, int srcHeight) {
    if (!Inside(sx, sy, srcWidth, srcHeight)) return false;
    const Taps t = MakeTaps(sx, sy, srcWidth, srcHeight);
    unsigned char* d = dst + (static_cast<size_t>(y) * dstWidth + x) * 3;
    for (int c = 0; c < 3; ++c) d[c] = static_cast<unsigned char>(Lerp(t, src, 3, c));
    return true;
}

// Blends a four-channel source over a three-channel destination with interpolated alpha. Alpha 0
// keeps the destination exactly; alpha 255 still leaves it a weight of 1/256, so source 200 over
// 100 gives 51100 >> 8 = 199. The colours are multiplied by alpha here, so the source is treated
// as not premultiplied.
bool GetBilinearImagePixelBGRA(unsigned char* dst, int x, int y, int dstWidth, int, const unsigned char* src, int sx,
                               int sy, int srcWidth, int srcHeight) {
    if (!Inside(sx, sy, srcWidth, srcHeight)) return false;
    const Taps t = MakeTaps(sx, sy, srcWidth, srcHeight);
    unsigned char* d = dst + (static_cast<size_t>(y) * dstWidth + x) * 3;
    const uint32_t a = Lerp(t, src, 4, 3);
    for (int c = 2; c >= 0; --c)  // R, G, B
        d[c] = static_cast<unsigned char>(((Lerp(t, src, 4, c) & 255u) * a + d[c] * (256u - a)) >> 8);
    return true;
}

}  // namespace zelko_face_library
