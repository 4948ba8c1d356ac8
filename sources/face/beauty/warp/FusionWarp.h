// Fusion triangle warps: copy one triangle of a source semi-planar 4:2:0 image (luma plane, then
// srcHeight / 2 rows of srcWidth bytes of interleaved chroma) onto a destination triangle and blend
// it in, on the map and span scan of CFaceSlimWarp (float points; Initialize(width, height) with the
// largest destination size first, rows past its span table are dropped).
//
// CFusionWarp blends with a constant strength or a per-pixel alpha plane, or warps an alpha plane
// and an image separately (the caller blends). The float variants never write a span's last
// column and keep every bilinear neighbour inside the source; the separate (Q12) variant writes
// first .. last inclusive. CSmoothFusionWarp fades the blend with the distance from a line or a
// point through edge_weight_table (BlendSamplers.h).
//
// All warps return false, writing nothing, when the destination triangle is degenerate (|doubled
// area| < 1e-6) or a buffer is missing, else true.
// Threading: one object per caller thread (map and span table are scratch state); buffers are the
// caller's and must hold the sizes passed with them.
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/beauty/warp/BaseWarp.h"
#include "face/beauty/warp/FaceSlimWarp.h"

class CFusionWarp : public CFaceSlimWarp {
public:
    /// dst = trunc(src * strength + dst * (1 - strength)), luma bilinear, chroma nearest pair.
    bool FusionWarpOneTriangleYuv(const unsigned char* src, int srcWidth, int srcHeight, float strength,
                                  unsigned char* dst, int dstWidth, int dstHeight,
                                  const Zelko_FL51PT_KEY_POINT_2D* srcTriangle,
                                  const Zelko_FL51PT_KEY_POINT_2D* dstTriangle);
    /// As above with w = (bilinear alpha) * strength / 255 per pixel; a pixel whose four alpha
    /// neighbours are all 0 is left as it is. `alpha` is a srcWidth x srcHeight byte plane.
    bool FusionWarpOneTriangleYuvAlpha(const unsigned char* src, int srcWidth, int srcHeight,
                                       const unsigned char* alpha, float strength, unsigned char* dst, int dstWidth,
                                       int dstHeight, const Zelko_FL51PT_KEY_POINT_2D* srcTriangle,
                                       const Zelko_FL51PT_KEY_POINT_2D* dstTriangle);
    /// Q12 bilinear warp of the alpha plane (srcAlpha -> dstAlpha) and of the image's luma
    /// (srcImage -> dstImage), chroma pairs copied nearest; nothing is blended.
    bool FusionWarpOneTriangleAlpha_YUV_separately(const unsigned char* srcAlpha, int srcWidth, int srcHeight,
                                                   unsigned char* dstAlpha, int dstWidth, int dstHeight,
                                                   const unsigned char* srcImage, unsigned char* dstImage,
                                                   const Zelko_FL51PT_KEY_POINT_2D* srcTriangle,
                                                   const Zelko_FL51PT_KEY_POINT_2D* dstTriangle);

    /// Largest value of the plane over the triangle's spans; 0 for a triangle with no pixel.
    int CalTrianMeanValue(const unsigned char* plane, int width, int height, const Zelko_FL51PT_KEY_POINT_2D& p0,
                          const Zelko_FL51PT_KEY_POINT_2D& p1, const Zelko_FL51PT_KEY_POINT_2D& p2);
    /// Sets every pixel of the triangle's spans (first to last column inclusive) to 255; returns 1.
    int FillTrianWithLight(unsigned char* plane, int width, int height, const Zelko_FL51PT_KEY_POINT_2D& p0,
                           const Zelko_FL51PT_KEY_POINT_2D& p1, const Zelko_FL51PT_KEY_POINT_2D& p2);

protected:
    bool FusionJudgeAndWarpYuv(const Zelko_FL51PT_KEY_POINT_2D* dstTriangle, unsigned char* dst, int dstWidth,
                               int dstHeight, const unsigned char* src, int srcWidth, int srcHeight, float strength);
    bool FusionJudgeAndWarpYuvAlpha(const Zelko_FL51PT_KEY_POINT_2D* dstTriangle, unsigned char* dst, int dstWidth,
                                    int dstHeight, const unsigned char* src, int srcWidth, int srcHeight,
                                    const unsigned char* alpha, float strength);
    bool FusionJudgeAndWarpAlpha_YUV_separately(const Zelko_FL51PT_KEY_POINT_2D* dstTriangle,
                                                const unsigned char* srcAlpha, int srcWidth, int srcHeight,
                                                unsigned char* dstAlpha, int dstWidth, int dstHeight,
                                                const unsigned char* srcImage, unsigned char* dstImage);
};

class CSmoothFusionWarp : public CFaceSlimWarp {
public:
    CSmoothFusionWarp();

    /// Strength blend whose weight falls off from a line (kind 0) or a point (kind 1):
    /// w = strength * (1 - edgeWeight[min(trunc(distance * scale * 1024), 1024)]), the index kept
    /// at 0 or more. Luma is interpolated along x only. Another kind writes nothing (false).
    bool FusionWarpOneTriangleYuv(const unsigned char* src, int srcWidth, int srcHeight, const LineParam& line,
                                  unsigned char* dst, int dstWidth, int dstHeight,
                                  const Zelko_FL51PT_KEY_POINT_2D* srcTriangle,
                                  const Zelko_FL51PT_KEY_POINT_2D* dstTriangle);

    /// 1025 weights: edge_weight_table / 1024 (entry 1024 is 1.0).
    const float* edgeWeight() const { return edgeWeight_; }

protected:
    bool FusionJudgeAndWarpYuv(const Zelko_FL51PT_KEY_POINT_2D* dstTriangle, unsigned char* dst, int dstWidth,
                               int dstHeight, const unsigned char* src, int srcWidth, int srcHeight,
                               const LineParam& line);
    bool FusionJudgeAndWarpYuvRect(const Zelko_FL51PT_KEY_POINT_2D* dstTriangle, unsigned char* dst, int dstWidth,
                                   int dstHeight, const unsigned char* src, int srcWidth, int srcHeight,
                                   const LineParam& line);
    bool FusionJudgeAndWarpYuvTri(const Zelko_FL51PT_KEY_POINT_2D* dstTriangle, unsigned char* dst, int dstWidth,
                                  int dstHeight, const unsigned char* src, int srcWidth, int srcHeight,
                                  const LineParam& line);

private:
    float edgeWeight_[1025];
};
