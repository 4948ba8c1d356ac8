// CFaceSlimWarp: the triangle warp of the reshaping effects. Moves one triangle of an NV12 frame
// (separate luma and interleaved chroma planes, chroma rows `width` bytes apart) onto another given
// by float landmark positions, in 12-bit fixed point. The last column of every span is left
// untouched, so neighbouring triangles of a mesh never write the same pixel twice.
//
// Threading: one object per effect, used on the caller's thread (coefficients and span table are
// scratch state). Planes are the caller's; source and destination must not overlap.
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/beauty/warp/BaseWarp.h"

#include <cstdint>
#include <vector>

class CFaceSlimWarp {
public:
    CFaceSlimWarp() = default;
    ~CFaceSlimWarp() { Uninitialize(); }
    CFaceSlimWarp(const CFaceSlimWarp&) = delete;
    CFaceSlimWarp& operator=(const CFaceSlimWarp&) = delete;

    /// Allocates a zeroed span table of 4 * (width + height) entries. Returns true.
    bool Initialize(int width, int height);
    bool Uninitialize();

    /// Fits destination triangle d to source triangle s; false (coefficients kept) when
    /// |determinant| < 1e-6 or a point is not finite.
    bool CalMapCoefficent(const Zelko_FL51PT_KEY_POINT_2D& d1, const Zelko_FL51PT_KEY_POINT_2D& d2,
                          const Zelko_FL51PT_KEY_POINT_2D& d3, const Zelko_FL51PT_KEY_POINT_2D& s1,
                          const Zelko_FL51PT_KEY_POINT_2D& s2, const Zelko_FL51PT_KEY_POINT_2D& s3);
    /// Scan-converts into the span table; rows beyond the table are dropped.
    bool CalTriangleMask(const Zelko_FL51PT_KEY_POINT_2D& p1, const Zelko_FL51PT_KEY_POINT_2D& p2,
                         const Zelko_FL51PT_KEY_POINT_2D& p3, int width, int height);
    bool JudgeAndWarpYuv(const Zelko_FL51PT_KEY_POINT_2D& d1, const Zelko_FL51PT_KEY_POINT_2D& d2,
                         const Zelko_FL51PT_KEY_POINT_2D& d3, unsigned char* dstY, unsigned char* dstUV, int dstWidth,
                         int dstHeight, const unsigned char* srcY, const unsigned char* srcUV, int srcWidth,
                         int srcHeight);
    /// CalMapCoefficent(d, s) then JudgeAndWarpYuv; false and nothing written when degenerate.
    bool WarpOneTriangleYuv(const unsigned char* srcY, const unsigned char* srcUV, int srcWidth, int srcHeight,
                            unsigned char* dstY, unsigned char* dstUV, int dstWidth, int dstHeight,
                            const Zelko_FL51PT_KEY_POINT_2D& s1, const Zelko_FL51PT_KEY_POINT_2D& s2,
                            const Zelko_FL51PT_KEY_POINT_2D& s3, const Zelko_FL51PT_KEY_POINT_2D& d1,
                            const Zelko_FL51PT_KEY_POINT_2D& d2, const Zelko_FL51PT_KEY_POINT_2D& d3);

    const float* floatCoefficients() const { return coefF_; }
    const int32_t* coefficients() const { return coef_; }
    int spanCount() const { return spanCount_; }
    const WarpSpan* spans() const { return spans_.data(); }
    int spanCapacity() const { return static_cast<int>(spans_.size()); }

private:
    float coefF_[6] = {0, 0, 0, 0, 0, 0};
    int32_t coef_[6] = {0, 0, 0, 0, 0, 0};
    std::vector<WarpSpan> spans_;
    int spanCount_ = 0;
};
