// The blending members of CBaseWarp: the scan and span trimming of JudgeAndWarp, a visited mask
// that lets each destination pixel be blended once, and one blending sampler per member.
#include "face/beauty/warp/BaseWarp.h"
#include "face/beauty/warp/BlendSamplers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using mivora::face::warp::TruncToInt;

// Scans the destination triangle into spans_, trims each span to the source window and steps the
// source position along it with coef_. The coefficients are read here and not fitted, so
// CalMapCoefficent must have run for this same triangle first; otherwise the pixels are taken from
// wherever the previous map points.
template <typename Blend>
bool CBaseWarp::BlendTriangle(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3, int dstWidth,
                              int dstHeight, int srcWidth, int srcHeight, Blend&& blend) {
    // The visited mask is indexed with the destination size: it must be the initialised one.
    if (mask_.empty() || dstWidth != width_ || dstHeight != height_ || srcWidth < 2 || srcHeight < 2) {
        // Drops the spans of an earlier triangle, so that spanCount() does not report them after a
        // refused call.
        spanCount_ = 0;
        return false;
    }
    CalTriangleMask(d1, d2, d3, dstWidth, dstHeight);
    // The window ends one pixel before the last column and row so that the right and lower
    // neighbours exist. With srcWidth 256 maxX is 254 * 1024 = 260096: the left tap is at most
    // column 254 and the right one 255.
    const int64_t maxX = int64_t{srcWidth - 2} * 1024, maxY = int64_t{srcHeight - 2} * 1024;
    for (int k = 0; k < spanCount_; ++k) {
        // A copy, because TrimSpan moves the ends; the table keeps the spans as they were scanned.
        WarpSpan s = spans_[k];
        int32_t sx0, sy0;
        if (!TrimSpan(s, maxX, maxY, sx0, sy0)) continue;
        // Row stride of the mask is dstWidth, which the check at the top has proved equal to the
        // width the mask was allocated with.
        unsigned char* visited = mask_.data() + static_cast<size_t>(s.y) * dstWidth;
        // 64-bit steps: a steep map must not overflow one step past the span's end.
        int64_t sx = sx0, sy = sy0;
        // One column to the right moves the source by coef_[1] in x and coef_[4] in y. The step
        // also runs for pixels skipped as visited, so the position stays in line with x.
        for (int x = s.first; x <= s.last; ++x, sx += coef_[1], sy += coef_[4]) {
            if (visited[x]) continue;
            // Marked before blending, so a pixel the blend leaves unchanged still counts as done,
            // and a neighbouring triangle sharing this edge will not touch it.
            visited[x] = 1;
            blend(x, s.y, static_cast<int>(sx), static_cast<int>(sy));
        }
    }
    // True means the arguments were accepted, even if the triangle was clipped away or all of its
    // pixels had been visited before.
    return true;
}

bool CBaseWarp::JudgeAndWarpFusionMaskWeightYUV(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3,
                                                unsigned char* dst, int dstWidth, int dstHeight,
                                                const unsigned char* src, int srcWidth, int srcHeight,
                                                const unsigned char* mask, int weight) {
    if (dst == nullptr || src == nullptr || mask == nullptr) return false;
    // Together with a mask byte this bounds the alpha at 255 * 1024 = 261120, below 2^18, so
    // 262144 - a in the blends cannot wrap around.
    const uint32_t w = static_cast<uint32_t>(std::clamp(weight, 0, 1024));
    const unsigned char* srcUV = src + static_cast<size_t>(srcWidth) * srcHeight;
    unsigned char* dstUV = dst + static_cast<size_t>(dstWidth) * dstHeight;
    const int srcChromaRows = srcHeight / 2, dstChromaRows = dstHeight / 2;
    return BlendTriangle(d1, d2, d3, dstWidth, dstHeight, srcWidth, srcHeight, [&](int x, int y, int sx, int sy) {
        // Inside the window the right and lower neighbours exist: no clamping needed.
        const size_t i = static_cast<size_t>(sy >> 10) * srcWidth + (sx >> 10);
        const uint32_t m00 = mask[i], m10 = mask[i + 1], m01 = mask[i + srcWidth], m11 = mask[i + srcWidth + 1];
        // Leaves only this pixel, not the scan. A zero alpha would reproduce the old bytes anyway,
        // so the test just saves the sampling work.
        if ((m00 | m10 | m01 | m11) == 0) return;
        const uint32_t fx = static_cast<uint32_t>(sx) & 1023u, fy = static_cast<uint32_t>(sy) & 1023u;
        auto lerp = [&](uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11) {
            return ((p11 * fx + p01 * (1024u - fx)) * fy + (p10 * fx + p00 * (1024u - fx)) * (1024u - fy)) >> 20;
        };
        // The alpha on the 2^18 scale. With mask 255 and weight 1024 it is 261120, so a source
        // byte 200 over 100 gives (200 * 261120 + 100 * 1024) >> 18 = 199: the frame keeps 1/256
        // of its old value.
        const uint32_t a = lerp(m00, m10, m01, m11) * w;
        const uint32_t v = lerp(src[i], src[i + 1], src[i + srcWidth], src[i + srcWidth + 1]) & 255u;
        unsigned char& d = dst[static_cast<size_t>(y) * dstWidth + x];
        d = static_cast<unsigned char>((v * a + d * (262144u - a)) >> 18);
        // Each 2 x 2 block of luma shares one chroma pair, owned by its even corner. With an odd
        // height the last luma row has no chroma row: for height 5, y = 4 gives row 2 while only
        // rows 0 and 1 exist.
        if ((x & 1) || (y & 1) || (y >> 1) >= dstChromaRows || x + 1 >= dstWidth) return;
        // Adding 512 rounds to the nearest luma pixel before halving to pairs. For sx = 3584 (3.5
        // pixels) the sum is 4096, so pair 2, which starts at byte 4 of the row.
        const int cy = (sy + 512) >> 11, cx = ((sx + 512) >> 11) * 2;
        if (cy >= srcChromaRows || cx + 1 >= srcWidth) return;
        const unsigned char* sp = srcUV + static_cast<size_t>(cy) * srcWidth + cx;
        // A chroma row is dstWidth bytes long and x is even here, so the pair of column x starts
        // at byte x.
        unsigned char* dp = dstUV + static_cast<size_t>(y >> 1) * dstWidth + x;
        dp[0] = static_cast<unsigned char>((sp[0] * a + dp[0] * (262144u - a)) >> 18);
        dp[1] = static_cast<unsigned char>((sp[1] * a + dp[1] * (262144u - a)) >> 18);
    });
}

bool CBaseWarp::JudgeAndWarpFusionMaskWeightYUV(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3,
                                                unsigned char* dst, int dstWidth, int dstHeight,
                                                const unsigned char* src, int srcWidth, int srcHeight,
                                                const unsigned char* mask, const LineParam& line, PixelType, int) {
    if (dst == nullptr || src == nullptr || mask == nullptr) return false;
    // Returns before the scan, so an unknown mode also leaves the visited mask unmarked and the
    // pixels free for a later blend.
    if (line.mode != 0 && line.mode != 1) return true;
    // Turns a distance into a table index. With scale 1/128 a pixel 64 away lands on index 512,
    // where the table holds 699, leaving a weight of 1024 - 699 = 325 at strength 1.
    const double scale = static_cast<double>(line.scale) * 1024.0;
    return BlendTriangle(d1, d2, d3, dstWidth, dstHeight, srcWidth, srcHeight, [&](int x, int y, int sx, int sy) {
        double distance;
        if (line.mode == 1) {
            // The distance is taken in destination pixels, so the falloff keeps its shape in the
            // frame however the template is warped.
            const double dx = static_cast<double>(line.a) - x, dy = static_cast<double>(line.b) - y;
            distance = std::sqrt(dx * dx + dy * dy);
        } else {
            // The value is not divided by the length of (a, b), so scale has to account for it.
            // The 64-bit products keep large coefficients from overflowing.
            distance = static_cast<double>(
                std::llabs(int64_t{line.a} * x + int64_t{line.b} * y + int64_t{line.c}));
        }
        // A negative or non-finite scale must not index before the table.
        const int index = std::clamp(TruncToInt(distance * scale), 0, 1024);
        // May fall outside 0 .. 1024 when strength is negative or above 1; the sampler clamps it.
        // From index 737 on the weight is 0: the pixel is unchanged but still marked.
        const int w = TruncToInt((1024 - zelko_face_library::edge_weight_table[index]) *
                                 static_cast<double>(line.strength));
        zelko_face_library::GetBilinearImagePixelFusionYUVMaskWeightFixed(dst, x, y, dstWidth, dstHeight, src, sx,
                                                                          sy, srcWidth, srcHeight, mask, w);
    });
}

bool CBaseWarp::JudgeAndWarpFusionMaskCurWeightINT(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3,
                                                   unsigned char* dst, int dstWidth, int dstHeight,
                                                   const unsigned char* src, int srcWidth, int srcHeight,
                                                   const unsigned char* mask, float r0, float k, float cx, float cy,
                                                   int spread, PixelType type, int weight) {
    if (dst == nullptr || src == nullptr || mask == nullptr) return false;
    // Other layouts are accepted as a no-op: nothing is scanned, drawn or marked.
    if (type != kPixelNv12) return true;
    return BlendTriangle(d1, d2, d3, dstWidth, dstHeight, srcWidth, srcHeight, [&](int x, int y, int sx, int sy) {
        // The sampler gets the destination position for its radial falloff and the source position
        // for the mask and template.
        zelko_face_library::GetBilinearImagePixelFusionYUVMaskCurWeightINT(
            dst, x, y, dstWidth, dstHeight, src, sx, sy, srcWidth, srcHeight, mask, r0, k, cx, cy, spread, weight);
    });
}

bool CBaseWarp::JudgeAndWarpFusionFoundationYuv(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3,
                                                unsigned char* dst, int dstWidth, int dstHeight,
                                                const unsigned char* mask, int srcWidth, int srcHeight, PixelType,
                                                unsigned char c1, unsigned char c2, unsigned char c3, int weight,
                                                const unsigned char* lut) {
    if (dst == nullptr || mask == nullptr || lut == nullptr) return false;
    // There is no template image here: the map addresses the mask, so srcWidth and srcHeight are
    // the mask's size. The sampler reads the frame byte it then overwrites, so a second visit
    // would apply lut twice; the visited mask prevents that.
    return BlendTriangle(d1, d2, d3, dstWidth, dstHeight, srcWidth, srcHeight, [&](int x, int y, int sx, int sy) {
        zelko_face_library::GetBilinearImagePixelFusionUVMaskFoundationFixed(
            dst, x, y, dstWidth, dstHeight, mask, sx, sy, srcWidth, srcHeight, c1, c2, c3, weight, lut);
    });
}

bool CBaseWarp::JudgeAndWarpFusionBlushYuv(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3,
                                           unsigned char* dst, int dstWidth, int dstHeight, int dstChromaOffset,
                                           const unsigned char* src, const unsigned char* mask, int srcWidth,
                                           int srcHeight, int srcChromaOffset, PixelType, int weight) {
    // The offsets are added to the plane pointers as they come, so a negative one would address
    // memory before the buffer.
    if (dst == nullptr || src == nullptr || mask == nullptr || dstChromaOffset < 0 || srcChromaOffset < 0)
        return false;
    return BlendTriangle(d1, d2, d3, dstWidth, dstHeight, srcWidth, srcHeight, [&](int x, int y, int sx, int sy) {
        // Passes the start of the luma row ready-made; the chroma row is worked out in the sampler
        // from y and dstChromaOffset.
        zelko_face_library::GetBilinearImagePixelFusionYUVMaskWeightBlushFixed(
            dst, x, y, y * dstWidth, dstWidth, dstHeight, dstChromaOffset, src, sx, sy, srcWidth, srcHeight,
            srcChromaOffset, mask, weight);
    });
}

bool CBaseWarp::JudgeAndWarpFusionGammaY(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3,
                                         unsigned char* dst, int dstWidth, int dstHeight, const unsigned char* mask,
                                         int srcWidth, int srcHeight, PixelType, const unsigned char* lut) {
    if (dst == nullptr || mask == nullptr || lut == nullptr) return false;
    return BlendTriangle(d1, d2, d3, dstWidth, dstHeight, srcWidth, srcHeight, [&](int x, int y, int sx, int sy) {
        // Reads and rewrites the same luma byte through lut, so it also relies on each pixel being
        // visited once.
        zelko_face_library::GetBilinearImagePixelFusionGammaMaskFixed(dst, x, y, dstWidth, dstHeight, mask, sx, sy,
                                                                      srcWidth, srcHeight, lut);
    });
}
