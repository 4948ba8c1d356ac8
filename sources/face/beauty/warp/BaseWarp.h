// CBaseWarp: maps one triangle of a source image onto a destination triangle with an affine map
// in 10-bit fixed point (1024 = one pixel). For each triangle call CalMapCoefficent(dst, src) and
// then JudgeAndWarp with the same destination triangle. The destination triangle is clipped to the
// frame by the scan; source positions outside 0 .. size - 2 are dropped at the span ends, never
// sampled.
//
// The blending members (JudgeAndWarpFusion*, in BaseWarpBlend.cpp) blend a template into the frame
// with a per-pixel alpha on the 2^18 scale and need the visited mask (Initilize withMask true):
// each destination pixel is blended once until the caller clears it again with ResetMask, so the
// shared edges of a triangle mesh are not blended twice. Their destination size must be the size
// given to Initilize; otherwise they write nothing and return false.
//
// Threading: one object per caller thread; the coefficients, span table and visited mask are
// per-object scratch state. Buffers are the caller's and must hold the sizes passed with them.
#pragma once

#include <cstdint>
#include <vector>

struct POINT_2D {
    int32_t x;
    int32_t y;
};

/// Pixel layouts of the warps.
enum PixelType : int32_t {
    kPixelLuma = 0,        ///< one byte per pixel
    kPixelChroma = 1,      ///< interleaved chroma pairs, two bytes per element
    kPixelNv12 = 2,        ///< luma plane followed by an interleaved chroma plane (rows of width bytes, height / 2 rows)
    kPixelBgr = 3,         ///< three bytes per pixel
    kPixelBgraOverBgr = 4  ///< BGRA source blended by its alpha over a BGR destination
};

/// Falloff of the line-weighted blend: in mode 1 (radial) a, b are the centre and c is ignored;
/// in mode 0 (line) the distance is |a*x + b*y + c|. The weight falls along edge_weight_table over
/// distance * scale (1.0 = the whole table) and is multiplied by strength.
struct LineParam {
    int32_t a;
    int32_t b;
    int32_t c;
    float scale;
    uint8_t mode;    ///< 1 radial, 0 line; anything else draws nothing
    float strength;
};

/// One row span of a scan-converted triangle; both columns inclusive.
struct WarpSpan {
    int32_t y;
    int32_t first;
    int32_t last;
};

class CBaseWarp {
public:
    CBaseWarp() = default;
    virtual ~CBaseWarp();
    CBaseWarp(const CBaseWarp&) = delete;
    CBaseWarp& operator=(const CBaseWarp&) = delete;

    /// Sizes the span table for `height` rows and, when withMask, the visited mask (uncleared).
    /// Non-positive sizes leave the object empty. Returns true.
    bool Initilize(int width, int height, bool withMask);
    bool Uninitilize();

    /// Clears the visited mask over columns x0..x1 of rows y0..y1, clamped to the frame. False when
    /// there is no mask.
    bool ResetMask(int x0, int y0, int x1, int y1);

    /// Fits source = c(destination) from destination triangle d to source triangle s. False (the
    /// old coefficients kept) when the destination triangle is degenerate.
    bool CalMapCoefficent(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3, const POINT_2D& s1,
                          const POINT_2D& s2, const POINT_2D& s3);

    /// Scan-converts a destination triangle clipped to width x height into the span table. Rows
    /// past the table (sized by Initilize) are dropped.
    bool CalTriangleMask(const POINT_2D& p1, const POINT_2D& p2, const POINT_2D& p3, int width, int height);

    /// Fills the destination triangle from the source through the last fitted map. Types above 4
    /// write nothing. Returns true.
    bool JudgeAndWarp(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3, unsigned char* dst, int dstWidth,
                      int dstHeight, const unsigned char* src, int srcWidth, int srcHeight, PixelType type);

    /// Bilinear samplers, one destination pixel each; (sx, sy) in 10-bit fixed point inside
    /// 0 .. (size - 1) << 10, the neighbour index clamped to the last column / row.
    static bool GetBilinearImagePixelY(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                       const unsigned char* src, int sx, int sy, int srcWidth, int srcHeight);
    static bool GetBilinearImagePixelUV(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                        const unsigned char* src, int sx, int sy, int srcWidth, int srcHeight);

    // ---- Blending members. Each scans the destination triangle, trims the spans to the source
    // window 0 .. (srcWidth - 2, srcHeight - 2) and treats every pixel from the first to the last
    // column inclusive that is not yet marked visited: it marks it, then blends. `weight` is in
    // 1/1024 (clamped to 0 .. 1024); mask bytes 0 .. 255; frames are semi-planar 4:2:0 with the
    // chroma plane right after the luma plane unless an offset is given. ----

    /// a = bilinear mask * weight; luma from the bilinear source; at even x and y the chroma pair
    /// from the nearest source pair (rounded). Pixels whose four mask neighbours are all 0 are
    /// marked but left unchanged.
    bool JudgeAndWarpFusionMaskWeightYUV(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3,
                                         unsigned char* dst, int dstWidth, int dstHeight, const unsigned char* src,
                                         int srcWidth, int srcHeight, const unsigned char* mask, int weight);
    /// The weight falls off with the distance from a line or a point (LineParam) through
    /// edge_weight_table; blends through GetBilinearImagePixelFusionYUVMaskWeightFixed. The pixel
    /// type and the last integer are not used.
    bool JudgeAndWarpFusionMaskWeightYUV(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3,
                                         unsigned char* dst, int dstWidth, int dstHeight, const unsigned char* src,
                                         int srcWidth, int srcHeight, const unsigned char* mask, const LineParam& line,
                                         PixelType type, int unused);
    /// Radial falloff table weight (GetBilinearImagePixelFusionYUVMaskCurWeightINT); only type 2.
    bool JudgeAndWarpFusionMaskCurWeightINT(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3,
                                            unsigned char* dst, int dstWidth, int dstHeight,
                                            const unsigned char* src, int srcWidth, int srcHeight,
                                            const unsigned char* mask, float r0, float k, float cx, float cy,
                                            int spread, PixelType type, int weight);
    /// Luma through `lut` and chroma towards the colour (c3 first byte, c2 second; c1 unused),
    /// weighted by the nearest mask byte (GetBilinearImagePixelFusionUVMaskFoundationFixed).
    bool JudgeAndWarpFusionFoundationYuv(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3,
                                         unsigned char* dst, int dstWidth, int dstHeight, const unsigned char* mask,
                                         int srcWidth, int srcHeight, PixelType type, unsigned char c1,
                                         unsigned char c2, unsigned char c3, int weight, const unsigned char* lut);
    /// Nearest-sample blend of a template (luma, chroma at srcChromaOffset) weighted by its mask;
    /// the frame's chroma starts at dstChromaOffset (GetBilinearImagePixelFusionYUVMaskWeightBlushFixed).
    bool JudgeAndWarpFusionBlushYuv(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3, unsigned char* dst,
                                    int dstWidth, int dstHeight, int dstChromaOffset, const unsigned char* src,
                                    const unsigned char* mask, int srcWidth, int srcHeight, int srcChromaOffset,
                                    PixelType type, int weight);
    /// Luma towards lut[luma] weighted by the nearest mask byte * 1024; chroma untouched.
    bool JudgeAndWarpFusionGammaY(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3, unsigned char* dst,
                                  int dstWidth, int dstHeight, const unsigned char* mask, int srcWidth, int srcHeight,
                                  PixelType type, const unsigned char* lut);

    const int32_t* coefficients() const { return coef_; }
    int spanCount() const { return spanCount_; }
    const WarpSpan* spans() const { return spans_.data(); }
    int spanCapacity() const { return static_cast<int>(spans_.size()); }
    unsigned char* mask() { return mask_.empty() ? nullptr : mask_.data(); }
    int width() const { return width_; }
    int height() const { return height_; }

protected:
    /// Trims span `s` to the pixels whose source lies in the window 0..maxX, 0..maxY (fixed point)
    /// and returns the source position of its first pixel; false when nothing is left.
    bool TrimSpan(WarpSpan& s, int64_t maxX, int64_t maxY, int32_t& sx, int32_t& sy) const;
    /// Shared loop of the blending members: scan, trim, skip visited pixels, mark, call
    /// `blend(x, y, sx, sy)`. False (nothing written) without a visited mask, for a destination
    /// size other than the initialised one, or a source smaller than 2 x 2.
    template <typename Blend>
    bool BlendTriangle(const POINT_2D& d1, const POINT_2D& d2, const POINT_2D& d3, int dstWidth, int dstHeight,
                       int srcWidth, int srcHeight, Blend&& blend);

    int32_t coef_[6] = {0, 0, 0, 0, 0, 0};
    int width_ = 0;
    int height_ = 0;
    std::vector<WarpSpan> spans_;
    int spanCount_ = 0;
    std::vector<unsigned char> mask_;
};

namespace zelko_face_library {
bool GetBilinearImagePixelBGR(unsigned char* dst, int x, int y, int dstWidth, int dstHeight, const unsigned char* src,
                              int sx, int sy, int srcWidth, int srcHeight);
bool GetBilinearImagePixelBGRA(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                               const unsigned char* src, int sx, int sy, int srcWidth, int srcHeight);
}  // namespace zelko_face_library

namespace mivora::face::warp {
/// Float to int32 truncating toward zero; NaN gives 0 and out-of-range values saturate.
int32_t TruncToInt(double v);
/// A blend weight held to 0..1 (NaN gives 0).
inline float Clamp01(float w) {
    if (!(w > 0.0f)) return 0.0f;
    return w > 1.0f ? 1.0f : w;
}
/// A float truncated into a byte, saturating at 0 and 255 (NaN gives 0).
inline unsigned char TruncByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<unsigned char>(v);
}
/// Shared scan conversion (integer and float vertices): writes at most `capacity` spans.
int ScanTriangle(float x1, float y1, float x2, float y2, float x3, float y3, int width, int height,
                 WarpSpan* spans, int capacity);
}  // namespace mivora::face::warp
