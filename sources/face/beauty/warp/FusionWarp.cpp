/*
 * Draws warped triangles into an image, either blended with what is there or copied over it. The
 * entry methods check their arguments, fit the destination-to-source map and hand over to a
 * matching method that scans the triangle and visits its pixels. The blending forms share one walk
 * over float positions and differ in the weight: a constant, a constant times an alpha plane, or a
 * falloff with distance from a line or point. The separate alpha and image copy uses the
 * fixed-point map instead. All forms reuse the object's coefficients and span table, so each
 * triangle must be finished before the next begins.
 */
#include "face/beauty/warp/FusionWarp.h"

#include "face/beauty/warp/BlendSamplers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using mivora::face::warp::Clamp01;
using mivora::face::warp::TruncByte;
using mivora::face::warp::TruncToInt;

namespace {

// Walks the float source positions of the spans of the last scan, trimmed to the window
// 0 .. size - 2 at both ends; calls pixel(x, y, sx, sy) for columns first .. last - 1.
template <typename Pixel>
void ForEachFloatPixel(const CFaceSlimWarp& warp, int srcWidth, int srcHeight, Pixel&& pixel) {
    // These belong to the last successful fit and the spans to the last scan, so callers must have
    // run both for the same triangle.
    const float* c = warp.floatCoefficients();
    // The limit is size - 2 because bilinear sampling also reads the next column and row.
    const float maxX = static_cast<float>(srcWidth - 2), maxY = static_cast<float>(srcHeight - 2);
    auto inside = [&](float sx, float sy) { return sx >= 0.0f && sy >= 0.0f && sx <= maxX && sy <= maxY; };
    const WarpSpan* spans = warp.spans();
    for (int k = 0; k < warp.spanCount(); ++k) {
        const int y = spans[k].y;
        int first = spans[k].first, last = spans[k].last;
        const float fy = static_cast<float>(y);
        // The ends are tested with positions computed directly from the column, not by stepping,
        // so trimming does not depend on accumulated rounding.
        auto sxAt = [&](int x) { return c[0] + c[1] * static_cast<float>(x) + c[2] * fy; };
        auto syAt = [&](int x) { return c[3] + c[4] * static_cast<float>(x) + c[5] * fy; };
        while (first <= last && !inside(sxAt(first), syAt(first))) ++first;
        while (last > first && !inside(sxAt(last), syAt(last))) --last;
        if (first >= last) continue;  // the last column is never written
        // Each row starts from a freshly computed position, which confines the drift of the
        // repeated additions to a single span.
        float sx = sxAt(first), sy = syAt(first);
        for (int x = first; x < last; ++x, sx += c[1], sy += c[4]) {
            // Accumulated steps may drift a hair past the window between two valid ends.
            const float px = std::clamp(sx, 0.0f, maxX), py = std::clamp(sy, 0.0f, maxY);
            pixel(x, y, px, py);
        }
    }
}

// i00 is the index of the upper left of the four neighbours; fx and fy are the fractions towards
// the right and lower ones. One set of taps serves any plane with the same stride.
struct FloatTaps {
    size_t i00;
    float fx, fy;
};

inline FloatTaps TapsAt(float sx, float sy, int srcWidth) {
    // The cast rounds down only because ForEachFloatPixel keeps positions at or above zero. With
    // width 10, (2.25, 1.5) gives index 12 and fractions 0.25 and 0.5.
    const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
    return FloatTaps{static_cast<size_t>(y0) * srcWidth + x0, sx - static_cast<float>(x0), sy - static_cast<float>(y0)};
}

// Bilinear with a truncation after each direction, as the luma of the strength blend.
inline int Bilinear(const unsigned char* p, int stride, const FloatTaps& t) {
    // Samples 10 and 13 halfway apart give 11.5, cut to 11 before the vertical step. Dropping one
    // of the truncations would shift some results by a level.
    const float l0 = std::trunc(p[t.i00 + 1] * t.fx + p[t.i00] * (1.0f - t.fx));
    const float l1 = std::trunc(p[t.i00 + stride + 1] * t.fx + p[t.i00 + stride] * (1.0f - t.fx));
    return static_cast<int>(l1 * t.fy + l0 * (1.0f - t.fy));
}

// At even columns of even rows: the destination pair becomes trunc(dst (1 - w) + src w), the
// source pair nearest to the position.
inline void BlendChromaNearest(unsigned char* dst, int dstWidth, int dstHeight, const unsigned char* src, int srcWidth,
                               int srcHeight, int x, int y, float sx, float sy, float w) {
    // One chroma pair covers two columns and two rows, so it is written from the even pixel only.
    // The remaining tests keep the pair inside a destination of odd width or height.
    if ((x & 1) || (y & 1) || (y >> 1) >= dstHeight / 2 || x + 1 >= dstWidth) return;
    // Rounds to the nearest luma pixel and clears the low bit to reach the first byte of a pair:
    // 5.4 gives 4 and 5.6 gives 6. The cap is the start of the last full pair.
    const int cx = std::min(static_cast<int>(sx + 0.5f) & ~1, ((srcWidth / 2) - 1) * 2);
    const int cy = std::min(static_cast<int>(sy + 0.5f) >> 1, srcHeight / 2 - 1);
    if (cx < 0 || cy < 0) return;
    // Chroma starts right after width * height luma bytes and uses the luma width as its row
    // stride, in both images.
    const unsigned char* s = src + static_cast<size_t>(srcWidth) * srcHeight + static_cast<size_t>(cy) * srcWidth + cx;
    unsigned char* d = dst + static_cast<size_t>(dstWidth) * dstHeight + static_cast<size_t>(y >> 1) * dstWidth + x;
    d[0] = TruncByte(d[0] * (1.0f - w) + s[0] * w);
    d[1] = TruncByte(d[1] * (1.0f - w) + s[1] * w);
}

// The source needs two columns and two rows for the four-sample read; the destination only has to
// be non-empty.
bool Usable(const void* a, const void* b, int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
    return a != nullptr && b != nullptr && srcWidth >= 2 && srcHeight >= 2 && dstWidth > 0 && dstHeight > 0;
}

}  // namespace

bool CFusionWarp::FusionWarpOneTriangleYuv(const unsigned char* src, int srcWidth, int srcHeight, float strength,
                                           unsigned char* dst, int dstWidth, int dstHeight,
                                           const Zelko_FL51PT_KEY_POINT_2D* srcTriangle,
                                           const Zelko_FL51PT_KEY_POINT_2D* dstTriangle) {
    if (!Usable(src, dst, srcWidth, srcHeight, dstWidth, dstHeight) || !srcTriangle || !dstTriangle) return false;
    // On failure the old coefficients remain, so the warp must be skipped or it would draw with
    // the previous triangle's map.
    if (!CalMapCoefficent(dstTriangle[0], dstTriangle[1], dstTriangle[2], srcTriangle[0], srcTriangle[1],
                          srcTriangle[2]))
        return false;
    return FusionJudgeAndWarpYuv(dstTriangle, dst, dstWidth, dstHeight, src, srcWidth, srcHeight, strength);
}

bool CFusionWarp::FusionJudgeAndWarpYuv(const Zelko_FL51PT_KEY_POINT_2D* d, unsigned char* dst, int dstWidth,
                                        int dstHeight, const unsigned char* src, int srcWidth, int srcHeight,
                                        float strength) {
    // Holding the strength to 0 .. 1 keeps the two blend weights non-negative and their sum at 1.
    const float s = Clamp01(strength);
    CalTriangleMask(d[0], d[1], d[2], dstWidth, dstHeight);
    ForEachFloatPixel(*this, srcWidth, srcHeight, [&](int x, int y, float sx, float sy) {
        const int value = Bilinear(src, srcWidth, TapsAt(sx, sy, srcWidth));
        unsigned char& o = dst[static_cast<size_t>(y) * dstWidth + x];
        // The destination is read back as the second operand, so repeated calls add up. At
        // strength 0.25 a source value of 200 over 100 gives 125, and a second pass gives 143.
        // This is why the walk leaves out the last column of each span.
        o = TruncByte(value * s + o * (1.0f - s));
        BlendChromaNearest(dst, dstWidth, dstHeight, src, srcWidth, srcHeight, x, y, sx, sy, s);
    });
    return true;
}

// The alpha plane is indexed with the source's taps and stride, so it must have the source's width
// and height.
bool CFusionWarp::FusionWarpOneTriangleYuvAlpha(const unsigned char* src, int srcWidth, int srcHeight,
                                                const unsigned char* alpha, float strength, unsigned char* dst,
                                                int dstWidth, int dstHeight,
                                                const Zelko_FL51PT_KEY_POINT_2D* srcTriangle,
                                                const Zelko_FL51PT_KEY_POINT_2D* dstTriangle) {
    if (!Usable(src, dst, srcWidth, srcHeight, dstWidth, dstHeight) || !alpha || !srcTriangle || !dstTriangle)
        return false;
    if (!CalMapCoefficent(dstTriangle[0], dstTriangle[1], dstTriangle[2], srcTriangle[0], srcTriangle[1],
                          srcTriangle[2]))
        return false;
    return FusionJudgeAndWarpYuvAlpha(dstTriangle, dst, dstWidth, dstHeight, src, srcWidth, srcHeight, alpha,
                                      strength);
}

bool CFusionWarp::FusionJudgeAndWarpYuvAlpha(const Zelko_FL51PT_KEY_POINT_2D* d, unsigned char* dst, int dstWidth,
                                             int dstHeight, const unsigned char* src, int srcWidth, int srcHeight,
                                             const unsigned char* alpha, float strength) {
    const float s = Clamp01(strength);
    CalTriangleMask(d[0], d[1], d[2], dstWidth, dstHeight);
    ForEachFloatPixel(*this, srcWidth, srcHeight, [&](int x, int y, float sx, float sy) {
        const FloatTaps t = TapsAt(sx, sy, srcWidth);
        // With all four neighbours zero the weight would be zero, so the pixel is left as it is
        // before any further sampling. One non-zero neighbour is enough to go on.
        if ((alpha[t.i00] | alpha[t.i00 + 1] | alpha[t.i00 + srcWidth] | alpha[t.i00 + srcWidth + 1]) == 0) return;
        // Brings the sampled alpha from 0 .. 255 to 0 .. 1 and scales it by the strength: alpha
        // 128 at strength 0.5 weighs about 0.25. Luma and chroma share this weight, and chroma
        // takes it from the even pixel that writes the pair.
        const float w = Clamp01(static_cast<float>(Bilinear(alpha, srcWidth, t)) * s * 0.003921569f);
        const int value = Bilinear(src, srcWidth, t);
        unsigned char& o = dst[static_cast<size_t>(y) * dstWidth + x];
        o = TruncByte(value * w + o * (1.0f - w));
        BlendChromaNearest(dst, dstWidth, dstHeight, src, srcWidth, srcHeight, x, y, sx, sy, w);
    });
    return true;
}

// Moves an alpha plane and its image through the same map in one pass. Both sources must share one
// size and both destinations another, because a single index addresses each pair. Pixels are
// replaced, not mixed.
bool CFusionWarp::FusionWarpOneTriangleAlpha_YUV_separately(const unsigned char* srcAlpha, int srcWidth,
                                                            int srcHeight, unsigned char* dstAlpha, int dstWidth,
                                                            int dstHeight, const unsigned char* srcImage,
                                                            unsigned char* dstImage,
                                                            const Zelko_FL51PT_KEY_POINT_2D* srcTriangle,
                                                            const Zelko_FL51PT_KEY_POINT_2D* dstTriangle) {
    if (!Usable(srcAlpha, dstAlpha, srcWidth, srcHeight, dstWidth, dstHeight) || !srcImage || !dstImage ||
        !srcTriangle || !dstTriangle)
        return false;
    if (!CalMapCoefficent(dstTriangle[0], dstTriangle[1], dstTriangle[2], srcTriangle[0], srcTriangle[1],
                          srcTriangle[2]))
        return false;
    return FusionJudgeAndWarpAlpha_YUV_separately(dstTriangle, srcAlpha, srcWidth, srcHeight, dstAlpha, dstWidth,
                                                  dstHeight, srcImage, dstImage);
}

bool CFusionWarp::FusionJudgeAndWarpAlpha_YUV_separately(const Zelko_FL51PT_KEY_POINT_2D* d,
                                                         const unsigned char* srcAlpha, int srcWidth, int srcHeight,
                                                         unsigned char* dstAlpha, int dstWidth, int dstHeight,
                                                         const unsigned char* srcImage, unsigned char* dstImage) {
    CalTriangleMask(d[0], d[1], d[2], dstWidth, dstHeight);
    const int32_t* c = coefficients();  // Q12
    // Equals (size - 2) * 4096, the last position in 12-bit fixed point whose right and lower
    // neighbours still exist.
    const int64_t bx = (int64_t{srcWidth} << 12) - 8192, by = (int64_t{srcHeight} << 12) - 8192;
    auto valid = [&](int64_t sx, int64_t sy) { return sx >= 0 && sy >= 0 && sx <= bx && sy <= by; };
    const unsigned char* srcUV = srcImage + static_cast<size_t>(srcWidth) * srcHeight;
    unsigned char* dstUV = dstImage + static_cast<size_t>(dstWidth) * dstHeight;
    const int srcChromaRows = srcHeight / 2, dstChromaRows = dstHeight / 2;
    const WarpSpan* sp = spans();
    for (int k = 0; k < spanCount(); ++k) {
        const int y = sp[k].y;
        int first = sp[k].first, last = sp[k].last;
        const int64_t rowX = int64_t{c[0]} + int64_t{c[2]} * y, rowY = int64_t{c[3]} + int64_t{c[5]} * y;
        while (first <= last && !valid(rowX + int64_t{c[1]} * first, rowY + int64_t{c[4]} * first)) ++first;
        while (last > first && !valid(rowX + int64_t{c[1]} * last, rowY + int64_t{c[4]} * last)) --last;
        // Unlike the blending walk, a single remaining column is drawn, and the loop below
        // includes `last`. A column shared by two triangles is therefore written twice, the later
        // one replacing the earlier.
        if (first > last) continue;
        int64_t sx = rowX + int64_t{c[1]} * first, sy = rowY + int64_t{c[4]} * first;
        for (int x = first; x <= last; ++x, sx += c[1], sy += c[4]) {
            const int64_t qx = std::clamp<int64_t>(sx, 0, bx), qy = std::clamp<int64_t>(sy, 0, by);
            const uint32_t fx = static_cast<uint32_t>(qx & 4095), fy = static_cast<uint32_t>(qy & 4095);
            const size_t i = static_cast<size_t>(qy >> 12) * srcWidth + static_cast<size_t>(qx >> 12);
            // Works on either plane because the index and fractions are already fixed. Truncating
            // after each direction matches the luma sampling of CFaceSlimWarp.
            auto sample = [&](const unsigned char* p) {
                const uint32_t bottom = (p[i + srcWidth + 1] * fx + p[i + srcWidth] * (4096u - fx)) >> 12;
                const uint32_t top = (p[i + 1] * fx + p[i] * (4096u - fx)) >> 12;
                return static_cast<unsigned char>((bottom * fy + top * (4096u - fy)) >> 12);
            };
            const size_t o = static_cast<size_t>(y) * dstWidth + x;
            dstAlpha[o] = sample(srcAlpha);
            dstImage[o] = sample(srcImage);
            // Alpha and luma are already stored at this point, so `continue` skips the chroma pair
            // alone.
            if ((x & 1) || (y & 1) || (y >> 1) >= dstChromaRows || x + 1 >= dstWidth) continue;
            // Adds half a luma pixel, then divides by 8192 to get from fixed-point luma to a
            // chroma index: position 7.0 gives row 3, and column 3 starts at byte 6.
            const int cy = static_cast<int>((qy + 2048) >> 13), cx = static_cast<int>((qx + 2048) >> 13) * 2;
            if (cy >= srcChromaRows || cx + 1 >= srcWidth) continue;
            const unsigned char* s = srcUV + static_cast<size_t>(cy) * srcWidth + cx;
            unsigned char* dd = dstUV + static_cast<size_t>(y >> 1) * dstWidth + x;
            dd[0] = s[0];
            dd[1] = s[1];
        }
    }
    return true;
}

// Returns the largest sample inside the triangle, not an average: 10, 40 and 25 give 40. It
// replaces the span table but leaves the coefficients alone, so a fit made earlier survives while
// its scan does not.
int CFusionWarp::CalTrianMeanValue(const unsigned char* plane, int width, int height,
                                   const Zelko_FL51PT_KEY_POINT_2D& p0, const Zelko_FL51PT_KEY_POINT_2D& p1,
                                   const Zelko_FL51PT_KEY_POINT_2D& p2) {
    if (plane == nullptr || width <= 0 || height <= 0) return 0;
    CalTriangleMask(p0, p1, p2, width, height);
    int best = 0;  // a triangle that covers no pixel has no value but 0
    const WarpSpan* sp = spans();
    for (int k = 0; k < spanCount(); ++k) {
        const unsigned char* row = plane + static_cast<size_t>(sp[k].y) * width;
        // The last column counts here, unlike in the blending walk, so a span of one column still
        // contributes its sample.
        for (int x = sp[k].first; x <= sp[k].last; ++x) best = std::max(best, static_cast<int>(row[x]));
    }
    return best;
}

// Sets every scanned pixel to 255, both span ends included, and leaves the rest of the plane
// alone. In a plane later used as alpha, such pixels carry the full strength. The result is 1
// whether or not anything was drawn.
int CFusionWarp::FillTrianWithLight(unsigned char* plane, int width, int height, const Zelko_FL51PT_KEY_POINT_2D& p0,
                                    const Zelko_FL51PT_KEY_POINT_2D& p1, const Zelko_FL51PT_KEY_POINT_2D& p2) {
    if (plane == nullptr || width <= 0 || height <= 0) return 1;
    CalTriangleMask(p0, p1, p2, width, height);
    const WarpSpan* sp = spans();
    for (int k = 0; k < spanCount(); ++k) {
        unsigned char* row = plane + static_cast<size_t>(sp[k].y) * width;
        for (int x = sp[k].first; x <= sp[k].last; ++x) row[x] = 255;
    }
    return 1;
}

// ---- CSmoothFusionWarp ----

CSmoothFusionWarp::CSmoothFusionWarp() {
    // Turns the integer table into fractions once per object, so the pixel loop only has to look
    // them up.
    for (int i = 0; i < 1024; ++i)
        edgeWeight_[i] = static_cast<float>(zelko_face_library::edge_weight_table[i]) / 1024.0f;
    // The extra entry makes index 1024 valid. Its value of 1 turns the blend weight into 0, so
    // pixels at or beyond the full distance keep their destination value.
    edgeWeight_[1024] = 1.0f;
}

bool CSmoothFusionWarp::FusionWarpOneTriangleYuv(const unsigned char* src, int srcWidth, int srcHeight,
                                                 const LineParam& line, unsigned char* dst, int dstWidth,
                                                 int dstHeight, const Zelko_FL51PT_KEY_POINT_2D* srcTriangle,
                                                 const Zelko_FL51PT_KEY_POINT_2D* dstTriangle) {
    if (!Usable(src, dst, srcWidth, srcHeight, dstWidth, dstHeight) || !srcTriangle || !dstTriangle) return false;
    if (!CalMapCoefficent(dstTriangle[0], dstTriangle[1], dstTriangle[2], srcTriangle[0], srcTriangle[1],
                          srcTriangle[2]))
        return false;
    return FusionJudgeAndWarpYuv(dstTriangle, dst, dstWidth, dstHeight, src, srcWidth, srcHeight, line);
}

bool CSmoothFusionWarp::FusionJudgeAndWarpYuv(const Zelko_FL51PT_KEY_POINT_2D* d, unsigned char* dst, int dstWidth,
                                              int dstHeight, const unsigned char* src, int srcWidth, int srcHeight,
                                              const LineParam& line) {
    // The mode decides how a, b and c are read: mode 0 as the coefficients of a line, mode 1 as a
    // point in a and b. Any other mode returns false before scanning, with the image unchanged.
    switch (line.mode) {
        case 0:
            return FusionJudgeAndWarpYuvRect(d, dst, dstWidth, dstHeight, src, srcWidth, srcHeight, line);
        case 1:
            return FusionJudgeAndWarpYuvTri(d, dst, dstWidth, dstHeight, src, srcWidth, srcHeight, line);
        default:
            return false;
    }
}

namespace {

// The smooth blend shared by the line and point forms: luma interpolated along x only, weight
// strength * (1 - edgeWeight[k]) with k = distance * scale * 1024 held to 0 .. 1024.
template <typename Distance>
void SmoothBlend(const CFaceSlimWarp& warp, const float* edgeWeight, unsigned char* dst, int dstWidth, int dstHeight,
                 const unsigned char* src, int srcWidth, int srcHeight, const LineParam& line, Distance&& distance) {
    // Folding the table size into the scale leaves one multiplication per pixel. With scale 0.0625
    // a distance of 4 gives index 256, and distances from 16 upwards reach 1024.
    const double scale = static_cast<double>(line.scale) * 1024.0;
    ForEachFloatPixel(warp, srcWidth, srcHeight, [&](int x, int y, float sx, float sy) {
        // The distance is taken at the destination pixel, not at the source position, so the
        // falloff keeps its place in the output however the triangle is warped. The clamp keeps
        // far pixels inside the table.
        const int k = std::clamp(TruncToInt(distance(x, y) * scale), 0, 1024);
        const float w = Clamp01(line.strength * (1.0f - edgeWeight[k]));
        const FloatTaps t = TapsAt(sx, sy, srcWidth);
        // Only the upper row is read, so the vertical fraction has no effect on luma here.
        const int value = static_cast<int>(src[t.i00 + 1] * t.fx + src[t.i00] * (1.0f - t.fx));
        unsigned char& o = dst[static_cast<size_t>(y) * dstWidth + x];
        o = TruncByte(value * w + o * (1.0f - w));
        BlendChromaNearest(dst, dstWidth, dstHeight, src, srcWidth, srcHeight, x, y, sx, sy, w);
    });
}

}  // namespace

bool CSmoothFusionWarp::FusionJudgeAndWarpYuvRect(const Zelko_FL51PT_KEY_POINT_2D* d, unsigned char* dst,
                                                  int dstWidth, int dstHeight, const unsigned char* src, int srcWidth,
                                                  int srcHeight, const LineParam& line) {
    CalTriangleMask(d[0], d[1], d[2], dstWidth, dstHeight);
    SmoothBlend(*this, edgeWeight_, dst, dstWidth, dstHeight, src, srcWidth, srcHeight, line, [&](int x, int y) {
        // The value is not divided by the length of (a, b). With a = 3, b = 4, c = 0 the pixel (2,
        // 1) gives 10 although it lies 2 pixels from the line, so `scale` applies to this larger
        // figure. The 64-bit products keep large coefficients from overflowing.
        return static_cast<double>(std::llabs(int64_t{line.a} * x + int64_t{line.b} * y + int64_t{line.c}));
    });
    return true;
}

bool CSmoothFusionWarp::FusionJudgeAndWarpYuvTri(const Zelko_FL51PT_KEY_POINT_2D* d, unsigned char* dst,
                                                 int dstWidth, int dstHeight, const unsigned char* src, int srcWidth,
                                                 int srcHeight, const LineParam& line) {
    CalTriangleMask(d[0], d[1], d[2], dstWidth, dstHeight);
    SmoothBlend(*this, edgeWeight_, dst, dstWidth, dstHeight, src, srcWidth, srcHeight, line, [&](int x, int y) {
        // Here a and b are the centre of a round falloff and c is not used. A centre at (10, 10)
        // and a pixel at (13, 14) give a distance of 5, already in pixels, so `scale` is per pixel
        // in this form.
        const double dx = static_cast<double>(line.a) - x, dy = static_cast<double>(line.b) - y;
        return std::sqrt(dx * dx + dy * dy);
    });
    return true;
}
