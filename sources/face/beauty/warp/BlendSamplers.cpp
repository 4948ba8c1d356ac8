/*
 * Blends one template sample, fixed colour or lookup value into one destination pixel per call. A
 * sampler first turns the source position into bounds-checked taps or a nearest index, then forms
 * a weight from the mask and the caller's strength, and finally mixes luma, a chroma pair or BGR
 * bytes. False means the position or pair was rejected before anything was written. The luma and
 * BGR writes do not check x and y, so callers must pass a pixel inside the frame. Integer variants
 * work in 10-bit positions with alphas on a 2^18 or 2^10 scale, float variants with weights held
 * to 0..1. The falloff tables at the top are constant, so calls share no changing state.
 */
#include "face/beauty/warp/BlendSamplers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zelko_face_library {

namespace {

// ---- The edge falloff curve ----
//
// edge_weight_table[i] is the weight taken away from a blend at a distance of i / 1024 of the
// falloff scale. The curve must pass exactly through the values the makeup templates were tuned
// against:
//   0 .. 11   -> 0 1 2 3 4 5 6 7 8 10 11 12
//   64 -> 78, 100 -> 125, 128 -> 163, 256 -> 337, 512 -> 699, 704 -> 977,
//   737 -> 1024, and 1024 from there to index 1024.
// Between those points it is the monotone piecewise-cubic Hermite curve (Fritsch-Butland slopes:
// a weighted harmonic mean of the neighbouring secants, 0 where they change sign), with the
// secant as the slope at index 0 and slope 0 at index 737 so that it joins the flat tail smoothly.
// Such a curve never overshoots its points, so it rises monotonically; the values are truncated,
// which keeps every entry before 737 below 1024 and leaves the given points exact.
struct Knot {
    // x is the table index and y the weight taken away there, in 1/1024.
    double x, y;
};
// The x values must rise strictly and be whole numbers: the builder divides by their differences,
// and the check below uses them as indices.
constexpr Knot kKnots[] = {{0, 0},     {1, 1},     {2, 2},     {3, 3},     {4, 4},       {5, 5},
                           {6, 6},     {7, 7},     {8, 8},     {9, 10},    {10, 11},     {11, 12},
                           {64, 78},   {100, 125}, {128, 163}, {256, 337}, {512, 699},   {704, 977},
                           {737, 1024}};
constexpr int kKnotCount = static_cast<int>(sizeof(kKnots) / sizeof(kKnots[0]));

// Evaluates the curve in three passes: secants between neighbouring points, a slope at each point,
// then one cubic per interval sampled at every whole index.
constexpr std::array<uint16_t, 1025> BuildEdgeWeightTable() {
    double slope[kKnotCount] = {};
    double secant[kKnotCount - 1] = {};
    for (int k = 0; k + 1 < kKnotCount; ++k)
        secant[k] = (kKnots[k + 1].y - kKnots[k].y) / (kKnots[k + 1].x - kKnots[k].x);
    // With points (0, 0) and (1, 1) this slope is 1.
    slope[0] = secant[0];
    slope[kKnotCount - 1] = 0.0;
    for (int k = 1; k + 1 < kKnotCount; ++k) {
        const double a = secant[k - 1], b = secant[k];
        // Equal to zero means a flat neighbour, which would also make the division below fail. A
        // negative product means a peak or dip, where any slope but 0 would overshoot.
        if (a * b <= 0.0) {
            slope[k] = 0.0;
            continue;
        }
        const double h0 = kKnots[k].x - kKnots[k - 1].x, h1 = kKnots[k + 1].x - kKnots[k].x;
        const double w1 = 2.0 * h1 + h0, w2 = h1 + 2.0 * h0;
        // The harmonic mean leans towards the smaller secant, which keeps the curve monotone. At
        // index 9 the secants are 2 and 1 with spacing 1 on both sides, so w1 = w2 = 3 and the
        // slope is 6 / (3 / 2 + 3 / 1) = 4/3.
        slope[k] = (w1 + w2) / (w1 / a + w2 / b);
    }
    std::array<uint16_t, 1025> t{};
    // The current interval, kept between iterations: i only grows, so it moves forward and never
    // has to be searched again.
    int k = 0;
    for (int i = 0; i <= 1024; ++i) {
        // Must come before the interval search, which would otherwise run past the last point.
        if (i >= static_cast<int>(kKnots[kKnotCount - 1].x)) {
            t[i] = 1024;
            continue;
        }
        while (static_cast<double>(i) > kKnots[k + 1].x) ++k;
        const double h = kKnots[k + 1].x - kKnots[k].x;
        // Position within the interval, 0 to 1. The search advances only when i is beyond the
        // right end, so a given point is met as s = 1, where the cubic reduces to its y exactly:
        // index 64 gives 78.
        const double s = (static_cast<double>(i) - kKnots[k].x) / h;
        const double s2 = s * s, s3 = s2 * s;
        // The slopes are per index, hence the factor h that converts them to the unit interval.
        // Halfway between 128 and 256, at index 192, the sum is about 249.6 and 249 is stored.
        const double v = (2 * s3 - 3 * s2 + 1) * kKnots[k].y + (s3 - 2 * s2 + s) * h * slope[k] +
                         (-2 * s3 + 3 * s2) * kKnots[k + 1].y + (s3 - s2) * h * slope[k + 1];
        // Held at 0 first, because converting a negative double to an unsigned type is undefined
        // and would stop the constant evaluation.
        t[i] = static_cast<uint16_t>(v < 0.0 ? 0.0 : v);  // truncation
    }
    return t;
}

// Evaluated at compile time, which lets the assertions below reject a changed point list during
// the build.
constexpr std::array<uint16_t, 1025> kEdgeWeight = BuildEdgeWeightTable();

constexpr bool PassesThroughKnots() {
    // Catches rounding as well as a wrong formula: a value falling a hair under its point would be
    // truncated to one less.
    for (const Knot& k : kKnots)
        if (kEdgeWeight[static_cast<size_t>(k.x)] != static_cast<uint16_t>(k.y)) return false;
    return true;
}
constexpr bool RisesToFullFrom737() {
    for (size_t i = 1; i < kEdgeWeight.size(); ++i)
        if (kEdgeWeight[i] < kEdgeWeight[i - 1]) return false;
    // Index 736 must still be below 1024 so that the blend fades out exactly at 737, not earlier.
    return kEdgeWeight[736] < 1024 && kEdgeWeight[737] == 1024 && kEdgeWeight[1024] == 1024;
}
static_assert(PassesThroughKnots(), "edge weight curve must pass through its points");
static_assert(RisesToFullFrom737(), "edge weight curve must rise monotonically to 1024 at index 737");

}  // namespace

// Exposes the compile-time table outside this source. Its initializer is a constant, so it is
// ready before any dynamic initialization runs.
const std::array<uint16_t, 1025> edge_weight_table = kEdgeWeight;

// Falls from 1 to 0.5 and stops there, so the radial blend keeps half its weight however far away
// the pixel is.
const std::array<float, 11> falloff_table = {1.0f,    0.933f,  0.8706f, 0.8123f, 0.7579f, 0.7071f,
                                             0.6598f, 0.6156f, 0.5743f, 0.5359f, 0.5f};

namespace {

constexpr int kOpaque = 262144;  // 2^18

// Keeps mask * weight at or below 255 * 1024, the bound Blend18 depends on.
inline int ClampWeight(int w) { return w < 0 ? 0 : (w > 1024 ? 1024 : w); }

// (t * a + old * (2^18 - a)) >> 18 for 0 <= a <= 2^18.
inline unsigned char Blend18(uint32_t t, uint32_t old, uint32_t a) {
    // An alpha above 2^18 would wrap the unsigned difference. The sum is at most 255 * 2^18 and
    // fits 32 bits. With t = 200, old = 100 and a = 65536, a quarter, the result is 125.
    return static_cast<unsigned char>((t * a + old * (kOpaque - a)) >> 18);
}

using mivora::face::warp::Clamp01;
using mivora::face::warp::TruncByte;

// Taps of a 10-bit position over a plane of `width` x `height` elements, neighbours clamped.
struct Taps10 {
    // Element indices, not byte offsets: the reader multiplies by its stride, so one set of taps
    // serves a mask, a luma plane and packed BGR or BGRA of the same size.
    size_t i00, i10, i01, i11;
    uint32_t fx, fy;
};

// On false t is left unfilled and must not be read.
inline bool MakeTaps10(int sx, int sy, int width, int height, Taps10& t) {
    if (sx < 0 || sy < 0 || width <= 0 || height <= 0) return false;
    const int ix = sx >> 10, iy = sy >> 10;
    if (ix >= width || iy >= height) return false;
    // In the last column the right tap falls back on the same pixel, so the fraction has no effect
    // there: with width 640 and column 639 both taps are 639. The last row behaves alike.
    const int ix1 = std::min(ix + 1, width - 1), iy1 = std::min(iy + 1, height - 1);
    t.i00 = static_cast<size_t>(iy) * width + ix;
    t.i10 = static_cast<size_t>(iy) * width + ix1;
    t.i01 = static_cast<size_t>(iy1) * width + ix;
    t.i11 = static_cast<size_t>(iy1) * width + ix1;
    t.fx = static_cast<uint32_t>(sx) & 1023u;
    t.fy = static_cast<uint32_t>(sy) & 1023u;
    return true;
}

// 10-bit bilinear of four samples: ((p11 fx + p01 (1024 - fx)) fy + (p10 fx + p00 (1024 - fx)) (1024 - fy)) >> 20.
inline uint32_t Lerp10(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t fx, uint32_t fy) {
    // The weights add up to 2^20, so the shift restores the sample range: bytes in give a byte
    // out, and the largest sum, 255 * 2^20, fits 32 bits.
    return ((p11 * fx + p01 * (1024u - fx)) * fy + (p10 * fx + p00 * (1024u - fx)) * (1024u - fy)) >> 20;
}

inline uint32_t Lerp10(const Taps10& t, const unsigned char* p, int stride, int channel) {
    return Lerp10(p[t.i00 * stride + channel], p[t.i10 * stride + channel], p[t.i01 * stride + channel],
                  p[t.i11 * stride + channel], t.fx, t.fy);
}

// Where the chroma pair of destination pixel (x, y) lies in the frame (offset from the frame's
// start); false when (x, y) does not own a pair or the pair lies outside the chroma plane.
inline bool DstPair(int x, int y, int dstWidth, int dstHeight, size_t& at) {
    if ((x & 1) || (y & 1)) return false;
    if ((y >> 1) >= dstHeight / 2 || x + 1 >= dstWidth) return false;
    // Chroma rows follow the dstHeight luma rows with the same stride. In a 640 x 480 frame pixel
    // (10, 6) owns the pair at (3 + 480) * 640 + 10 = 309130.
    at = (static_cast<size_t>(y >> 1) + dstHeight) * dstWidth + x;
    return true;
}

// Luma towards the bilinear source, then at even x and y the chroma pair towards the bilinear of
// the four source pairs around (sx >> 11, sy >> 11), with the luma fractions. The right pair and
// the row below are clamped to the window's last pair and chroma row.
void BlendLumaChromaBilinear(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                             const unsigned char* src, int sx, int sy, int srcWidth, int srcHeight, const Taps10& t,
                             uint32_t a) {
    unsigned char& d = dst[static_cast<size_t>(y) * dstWidth + x];
    // The alpha comes in ready-made, mask included, and must not exceed 2^18.
    d = Blend18(Lerp10(t, src, 1, 0) & 255u, d, a);
    size_t at;
    if (!DstPair(x, y, dstWidth, dstHeight, at)) return;
    const int chromaRows = srcHeight / 2, pairs = srcWidth / 2;
    // A source one pixel wide or high has no chroma pair; without this the clamps below would
    // produce index -1.
    if (chromaRows <= 0 || pairs <= 0) return;
    // Dividing by 2048 goes from 10-bit luma positions to whole pairs. The clamp matters for odd
    // sizes: a width of 5 has 2 pairs, but column 4 would ask for pair 2 and gets pair 1.
    const int cx = std::min(sx >> 11, pairs - 1), cy = std::min(sy >> 11, chromaRows - 1);
    const int cx1 = std::min(cx + 1, pairs - 1), cy1 = std::min(cy + 1, chromaRows - 1);
    const unsigned char* uv = src + static_cast<size_t>(srcWidth) * srcHeight;
    const unsigned char* r0 = uv + static_cast<size_t>(cy) * srcWidth;
    const unsigned char* r1 = uv + static_cast<size_t>(cy1) * srcWidth;
    for (int c = 0; c < 2; ++c) {
        // Both bytes of a pair are interpolated separately, each with its own channel offset c, so
        // the two chroma components do not mix.
        const uint32_t v = Lerp10(r0[2 * cx + c], r0[2 * cx1 + c], r1[2 * cx + c], r1[2 * cx1 + c], t.fx, t.fy);
        dst[at + c] = Blend18(v & 255u, dst[at + c], a);
    }
}

// The pixel containing the position, without rounding: 2047 still gives column 1. Non-positive
// sizes need no test of their own, as a non-negative index already fails against them.
inline bool Nearest10(int sx, int sy, int width, int height, size_t& i) {
    if (sx < 0 || sy < 0) return false;
    const int ix = sx >> 10, iy = sy >> 10;
    if (ix >= width || iy >= height) return false;
    i = static_cast<size_t>(iy) * width + ix;
    return true;
}

// Float taps: integer part by truncation, fraction in float, neighbours clamped.
struct TapsF {
    // The float counterpart of Taps10, again in elements; here the fractions run from 0 up to but
    // not including 1.
    size_t i00, i10, i01, i11;
    float fx, fy;
};

inline bool MakeTapsF(float sx, float sy, int width, int height, TapsF& t) {
    if (!(sx >= 0.0f) || !(sy >= 0.0f) || width <= 0 || height <= 0) return false;  // also NaN
    // Must precede the casts, since converting a float too large for int is undefined; this also
    // turns infinity away.
    if (sx >= static_cast<float>(width) || sy >= static_cast<float>(height)) return false;
    const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
    const int ix1 = std::min(ix + 1, width - 1), iy1 = std::min(iy + 1, height - 1);
    t.i00 = static_cast<size_t>(iy) * width + ix;
    t.i10 = static_cast<size_t>(iy) * width + ix1;
    t.i01 = static_cast<size_t>(iy1) * width + ix;
    t.i11 = static_cast<size_t>(iy1) * width + ix1;
    t.fx = sx - static_cast<float>(ix);
    t.fy = sy - static_cast<float>(iy);
    return true;
}

// T is unsigned char for byte planes and masks and float for float masks. The result stays in the
// units of the samples, so a byte mask still has to be divided by 255.
template <typename T>
inline float LerpF(const TapsF& t, const T* p, int stride, int channel) {
    const float top = static_cast<float>(p[t.i00 * stride + channel]) * (1.0f - t.fx) +
                      static_cast<float>(p[t.i10 * stride + channel]) * t.fx;
    const float bottom = static_cast<float>(p[t.i01 * stride + channel]) * (1.0f - t.fx) +
                         static_cast<float>(p[t.i11 * stride + channel]) * t.fx;
    return top * (1.0f - t.fy) + bottom * t.fy;
}

// The float-weight luma and chroma blend shared by the two float-mask samplers.
bool BlendYuvFloat(unsigned char* dst, int x, int y, int dstWidth, int dstHeight, const unsigned char* src, float sx,
                   float sy, int srcWidth, int srcHeight, float w, const TapsF& t) {
    // The product of mask, strength and per-pixel weight can leave 0..1, which would push the mix
    // beyond its two end values.
    w = Clamp01(w);
    unsigned char& d = dst[static_cast<size_t>(y) * dstWidth + x];
    // The sample is cut to a whole byte before mixing; the mix is then truncated once more.
    const uint32_t v = static_cast<uint32_t>(TruncByte(LerpF(t, src, 1, 0))) & 255u;
    d = TruncByte(static_cast<float>(d) * (1.0f - w) + static_cast<float>(v) * w);
    size_t at;
    // Still true: the luma has been written, and a pixel without its own pair is an ordinary case.
    if (!DstPair(x, y, dstWidth, dstHeight, at)) return true;
    TapsF c;
    // Chroma gets its own taps at half the position: sx = 5.5 becomes 2.75, pairs 2 and 3 with
    // fraction 0.75. In an odd-sized source a position past the last pair fails here and leaves
    // the chroma unchanged.
    if (!MakeTapsF(sx / 2.0f, sy / 2.0f, srcWidth / 2, srcHeight / 2, c)) return true;
    const unsigned char* uv = src + static_cast<size_t>(srcWidth) * srcHeight;
    // Pair elements: element (i, j) is the byte pair at j * srcWidth + 2 i.
    const int pairs = srcWidth / 2;
    // The taps count pairs in rows of `pairs` elements, while stored rows are srcWidth bytes long.
    // Splitting e into row and column handles odd widths: for srcWidth 5 and e = 3, row 1 and pair
    // 1 give byte 7. The taps were accepted, so pairs is not 0.
    auto pair = [&](size_t e) { return uv + (e / pairs) * static_cast<size_t>(srcWidth) + (e % pairs) * 2; };
    for (int ch = 0; ch < 2; ++ch) {
        const float top = pair(c.i00)[ch] * (1.0f - c.fx) + pair(c.i10)[ch] * c.fx;
        const float bottom = pair(c.i01)[ch] * (1.0f - c.fx) + pair(c.i11)[ch] * c.fx;
        const float cv = top * (1.0f - c.fy) + bottom * c.fy;
        dst[at + ch] = TruncByte(static_cast<float>(dst[at + ch]) * (1.0f - w) + cv * w);
    }
    return true;
}

// Float mask sampled at a 10-bit position with clamped neighbours, in 2^20 units, scaled back.
inline float MaskLerp10(const Taps10& t, const float* mask) {
    const float fx = static_cast<float>(t.fx), fy = static_cast<float>(t.fy);
    const float v = (mask[t.i11] * fx + mask[t.i01] * (1024.0f - fx)) * fy +
                    (mask[t.i10] * fx + mask[t.i00] * (1024.0f - fx)) * (1024.0f - fy);
    // The four weights add up to 1024 * 1024 = 1048576, so the division returns the mask to its
    // own range.
    return v / 1048576.0f;
}

bool BlendBgrFloat(unsigned char* dst, int x, int y, int dstWidth, const unsigned char* src, const Taps10& t,
                   float w) {
    w = Clamp01(w);
    // The destination is packed at three bytes per pixel, without row padding.
    unsigned char* d = dst + (static_cast<size_t>(y) * dstWidth + x) * 3;
    for (int c = 0; c < 3; ++c)
        d[c] = TruncByte(static_cast<float>(d[c]) * (1.0f - w) + static_cast<float>(Lerp10(t, src, 3, c)) * w);
    return true;
}

}  // namespace

bool GetBilinearImagePixelFusionYUVMaskWeightFixed(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                                   const unsigned char* src, int sx, int sy, int srcWidth,
                                                   int srcHeight, const unsigned char* mask, int weight) {
    Taps10 t;
    if (!MakeTaps10(sx, sy, srcWidth, srcHeight, t)) return false;
    // Mask and template are read through the same taps, so the mask must have the template's size
    // and line up with it.
    const uint32_t a = Lerp10(t, mask, 1, 0) * static_cast<uint32_t>(ClampWeight(weight));
    BlendLumaChromaBilinear(dst, x, y, dstWidth, dstHeight, src, sx, sy, srcWidth, srcHeight, t, a);
    return true;
}

bool GetBilinearImagePixelFusionYUVMaskCurWeightINT(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                                    const unsigned char* src, int sx, int sy, int srcWidth,
                                                    int srcHeight, const unsigned char* mask, float r0, float k,
                                                    float cx, float cy, int spread, int weight) {
    Taps10 t;
    if (!MakeTaps10(sx, sy, srcWidth, srcHeight, t)) return false;
    const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
    // r0 is compared with the squared distance, so it is in squared pixels, and each 0.1 of the
    // scaled excess moves one table entry. For squared distance 2500, r0 = 452, k = 1/4096 and
    // spread 1 the excess is 0.5, giving index 5. With positive k and spread, pixels inside r0 go
    // negative and clamp to index 0, full weight.
    const double scaled = static_cast<double>(static_cast<float>(spread) * (((dx * dx + dy * dy) - r0) * k)) * 10.0;
    // The radius and slope come from the caller: keep the index inside the table.
    const int index = std::clamp(mivora::face::warp::TruncToInt(scaled), 0, 10);
    const uint32_t f8 = static_cast<uint32_t>(static_cast<int>(falloff_table[index] * 255.0)) & 255u;
    // Three factors need the extra shift by 8 to return to the 2^18 scale. The product peaks at
    // 255 * 1024 * 255 = 66585600, which fits 32 bits, and becomes 260100 after the shift.
    const uint32_t a = (f8 * static_cast<uint32_t>(ClampWeight(weight)) * Lerp10(t, mask, 1, 0)) >> 8;
    BlendLumaChromaBilinear(dst, x, y, dstWidth, dstHeight, src, sx, sy, srcWidth, srcHeight, t, a);
    return true;
}

bool GetBilinearImagePixelFusionUVMaskFoundationFixed(unsigned char* dst, int x, int y, int dstWidth,
                                                      int dstHeight, const unsigned char* mask, int sx, int sy,
                                                      int srcWidth, int srcHeight, unsigned char, unsigned char c2,
                                                      unsigned char c3, int weight, const unsigned char* lut) {
    size_t i;
    if (!Nearest10(sx, sy, srcWidth, srcHeight, i)) return false;
    const uint32_t a = static_cast<uint32_t>(mask[i]) * static_cast<uint32_t>(ClampWeight(weight));
    unsigned char& d = dst[static_cast<size_t>(y) * dstWidth + x];
    // The target is a function of the pixel's own old luma, so detail is kept and only the tone
    // shifts.
    d = Blend18(lut[d], d, a);
    size_t at;
    // A pixel without its own pair has its luma changed only and still counts as a success.
    if (DstPair(x, y, dstWidth, dstHeight, at)) {
        dst[at] = Blend18(c3, dst[at], a);
        dst[at + 1] = Blend18(c2, dst[at + 1], a);
    }
    return true;
}

bool GetBilinearImagePixelFusionYUVMaskWeightBlushFixed(unsigned char* dst, int x, int y, int rowOffset,
                                                        int dstWidth, int dstHeight, int dstChromaOffset,
                                                        const unsigned char* src, int sx, int sy, int srcWidth,
                                                        int srcHeight, int srcChromaOffset, const unsigned char* mask,
                                                        int weight) {
    size_t i;
    if (!Nearest10(sx, sy, srcWidth, srcHeight, i)) return false;
    const uint32_t a = static_cast<uint32_t>(mask[i]) * static_cast<uint32_t>(ClampWeight(weight));
    // The row start comes from the caller and is not checked against y, so the two must describe
    // the same row.
    unsigned char& d = dst[static_cast<ptrdiff_t>(rowOffset) + x];
    // The same index reads template and mask, which therefore must have equal dimensions.
    d = Blend18(src[i], d, a);
    if ((x & 1) || (y & 1) || (y >> 1) >= dstHeight / 2 || x + 1 >= dstWidth) return true;
    // Truncates to the pair that covers the luma pixel, without rounding up: sx = 3584 gives pair
    // 1, byte column 2.
    const int cx = (sx >> 11) * 2, cy = sy >> 11;
    if (cy >= srcHeight / 2 || cx + 1 >= srcWidth) return true;
    // Both chroma planes are found through explicit offsets, so they need not follow their luma
    // directly; their row strides are still dstWidth and srcWidth.
    unsigned char* dp = dst + static_cast<ptrdiff_t>(dstChromaOffset) + static_cast<ptrdiff_t>(y >> 1) * dstWidth + x;
    const unsigned char* sp =
        src + static_cast<ptrdiff_t>(srcChromaOffset) + static_cast<ptrdiff_t>(cy) * srcWidth + cx;
    dp[0] = Blend18(sp[0], dp[0], a);
    dp[1] = Blend18(sp[1], dp[1], a);
    return true;
}

bool GetBilinearImagePixelFusionGammaMaskFixed(unsigned char* dst, int x, int y, int dstWidth, int,
                                               const unsigned char* mask, int sx, int sy, int srcWidth, int srcHeight,
                                               const unsigned char* lut) {
    size_t i;
    if (!Nearest10(sx, sy, srcWidth, srcHeight, i)) return false;
    // Weight fixed at full strength, so the mask alone decides. A mask byte of 128 gives 131072,
    // exactly half: luma 100 with a lut value of 140 becomes 120.
    const uint32_t a = static_cast<uint32_t>(mask[i]) * 1024u;
    unsigned char& d = dst[static_cast<size_t>(y) * dstWidth + x];
    d = Blend18(lut[d], d, a);
    return true;
}

bool GetBilinearImagePixelFusionUVMaskBlushFixed(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                                 const unsigned char* mask, int sx, int sy, int srcWidth,
                                                 int srcHeight, unsigned char, unsigned char c2, unsigned char c3,
                                                 int weight) {
    size_t i;
    if (!Nearest10(sx, sy, srcWidth, srcHeight, i)) return false;
    size_t at;
    // Odd coordinates are moved to the pair's owner, (7, 5) to (6, 4). All four pixels of a block
    // therefore blend into the same pair, and calling this for each of them accumulates the tint.
    if (!DstPair(x & ~1, y & ~1, dstWidth, dstHeight, at)) return false;
    const uint32_t a = static_cast<uint32_t>(mask[i]) * static_cast<uint32_t>(ClampWeight(weight));
    dst[at] = Blend18(c3, dst[at], a);
    dst[at + 1] = Blend18(c2, dst[at + 1], a);
    return true;
}

bool GetBilinearImagePixelFusionUVMaskBlushFixed(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                                 const unsigned char* src, int sx, int sy, int srcWidth,
                                                 int srcHeight, const unsigned char* mask, int weight) {
    size_t i;
    if (!Nearest10(sx, sy, srcWidth, srcHeight, i)) return false;
    size_t at;
    if (!DstPair(x & ~1, y & ~1, dstWidth, dstHeight, at)) return false;
    const int cx = (sx >> 11) * 2, cy = sy >> 11;
    // Tested before any write, so here a missing source pair makes the whole call fail instead of
    // skipping a part of it.
    if (cy >= srcHeight / 2 || cx + 1 >= srcWidth) return false;
    // The template's chroma rows start after its srcHeight luma rows and share their stride.
    const unsigned char* sp = src + (static_cast<size_t>(cy) + srcHeight) * srcWidth + cx;
    const uint32_t a = static_cast<uint32_t>(mask[i]) * static_cast<uint32_t>(ClampWeight(weight));
    dst[at] = Blend18(sp[0], dst[at], a);
    dst[at + 1] = Blend18(sp[1], dst[at + 1], a);
    return true;
}

bool GetBilinearImagePixelFusionUVMaskBlush(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                            const unsigned char* mask, float sx, float sy, int srcWidth,
                                            int srcHeight, unsigned char, unsigned char c2, unsigned char c3,
                                            float weight) {
    size_t at;
    // Unlike the fixed-point tint, odd pixels are refused, so running over a whole area blends
    // each pair once.
    if (!DstPair(x, y, dstWidth, dstHeight, at)) return false;
    TapsF t;
    if (!MakeTapsF(sx, sy, srcWidth, srcHeight, t)) return false;
    // Dividing by 255 brings the byte mask to 0..1 before the strength applies; mask 255 with
    // weight 1 replaces the chroma entirely.
    const float w = Clamp01(weight * LerpF(t, mask, 1, 0) / 255.0f);
    dst[at] = TruncByte(static_cast<float>(c3) * w + static_cast<float>(dst[at]) * (1.0f - w));
    dst[at + 1] = TruncByte(static_cast<float>(c2) * w + static_cast<float>(dst[at + 1]) * (1.0f - w));
    return true;
}

bool GetBilinearImagePixelFusionYUVMaskWeight(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                              const unsigned char* src, float sx, float sy, int srcWidth,
                                              int srcHeight, const float* mask, float weight) {
    TapsF t;
    if (!MakeTapsF(sx, sy, srcWidth, srcHeight, t)) return false;
    // The float mask is used as it is, without the division by 255, so 1.0 stands for full cover.
    // The taps are handed on to read the luma at the same place.
    return BlendYuvFloat(dst, x, y, dstWidth, dstHeight, src, sx, sy, srcWidth, srcHeight,
                         LerpF(t, mask, 1, 0) * weight, t);
}

bool GetBilinearImagePixelFusionUVMaskCurWeight(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                                const unsigned char* src, float sx, float sy, int srcWidth,
                                                int srcHeight, const float* curWeight, const float* mask,
                                                float weight) {
    TapsF t;
    if (!MakeTapsF(sx, sy, srcWidth, srcHeight, t)) return false;
    // Two coordinate systems meet here: the mask is interpolated at the source position, while
    // curWeight is read at the destination pixel and so must hold dstWidth entries for every row
    // drawn.
    const float w = LerpF(t, mask, 1, 0) * weight * curWeight[static_cast<size_t>(y) * dstWidth + x];
    return BlendYuvFloat(dst, x, y, dstWidth, dstHeight, src, sx, sy, srcWidth, srcHeight, w, t);
}

bool GetBilinearImagePixelFusionRGBMaskWeight(unsigned char* dst, int x, int y, int dstWidth, int,
                                              const unsigned char* src, int sx, int sy, int srcWidth, int srcHeight,
                                              const float* mask, float weight) {
    Taps10 t;
    if (!MakeTaps10(sx, sy, srcWidth, srcHeight, t)) return false;
    // Integer taps with a float mask: the colours are interpolated in fixed point, and only the
    // final mix is done in float.
    return BlendBgrFloat(dst, x, y, dstWidth, src, t, MaskLerp10(t, mask) * weight);
}

bool GetBilinearImagePixelFusionRGBMaskCurWeight(unsigned char* dst, int x, int y, int dstWidth, int,
                                                 const unsigned char* src, int sx, int sy, int srcWidth,
                                                 int srcHeight, const float* curWeight, const float* mask,
                                                 float weight) {
    Taps10 t;
    if (!MakeTaps10(sx, sy, srcWidth, srcHeight, t)) return false;
    // curWeight follows the destination pixel, not the warped source, so it stays fixed in the
    // frame while the template moves.
    const float w = MaskLerp10(t, mask) * weight * curWeight[static_cast<size_t>(y) * dstWidth + x];
    return BlendBgrFloat(dst, x, y, dstWidth, src, t, w);
}

bool GetBilinearImagePixelBGR(unsigned char* dst, int x, int y, int dstWidth, int, const unsigned char* src, int sx,
                              int sy, int srcWidth, int srcHeight, int alpha) {
    Taps10 t;
    if (!MakeTaps10(sx, sy, srcWidth, srcHeight, t)) return false;
    // A single strength on the 1024 scale, with no mask. At 1024 the old value drops out and the
    // sample is copied exactly; at 0 the pixel is unchanged.
    const uint32_t al = static_cast<uint32_t>(ClampWeight(alpha));
    unsigned char* d = dst + (static_cast<size_t>(y) * dstWidth + x) * 3;
    for (int c = 0; c < 3; ++c)
        d[c] = static_cast<unsigned char>((d[c] * (1024u - al) + (Lerp10(t, src, 3, c) & 255u) * al) >> 10);
    return true;
}

bool GetBilinearImagePixelBGRA(unsigned char* dst, int x, int y, int dstWidth, int, const unsigned char* src, int sx,
                               int sy, int srcWidth, int srcHeight, int alpha) {
    Taps10 t;
    if (!MakeTaps10(sx, sy, srcWidth, srcHeight, t)) return false;
    // Channel 3 acts as the mask, giving an alpha on the 2^18 scale. An opaque sample at full
    // strength reaches 261120, so 1/256 of the old colour remains.
    const uint32_t a = (Lerp10(t, src, 4, 3) & 255u) * static_cast<uint32_t>(ClampWeight(alpha));
    unsigned char* d = dst + (static_cast<size_t>(y) * dstWidth + x) * 3;
    // Source pixels are four bytes and destination pixels three, hence the different strides. The
    // colours are multiplied by the alpha here, so they must not already contain it.
    for (int c = 2; c >= 0; --c) d[c] = Blend18(Lerp10(t, src, 4, c) & 255u, d[c], a);
    return true;
}

}  // namespace zelko_face_library
