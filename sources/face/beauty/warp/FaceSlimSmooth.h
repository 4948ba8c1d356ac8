// CFaceSlimSmooth: the band of triangles just outside a moved face contour. Its inner edge is the
// contour (source positions in the source image, moved positions in the destination); its outer
// edge is a ring of points at a fixed distance outside the moved contour, the same in source and
// destination, so warping the band stretches it to meet the unchanged background at the ring.
//
// Threading: one object per caller thread. The point arrays are owned; planes are the caller's.
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/beauty/warp/FaceSlimWarp.h"

#include <vector>

class CFaceSlimSmooth {
public:
    /// Builds the band from the n contour points srcPoints[indices[k]] / dstPoints[indices[k]] and
    /// warps it with `warp`. Returns false and does nothing for n < 1 or null points / indices.
    /// Every index must name a point of both arrays.
    bool SlimFaceEdgeSmooth(const Zelko_FL51PT_KEY_POINT_2D* srcPoints, const Zelko_FL51PT_KEY_POINT_2D* dstPoints,
                            const unsigned char* indices, int n, float dstExtend, float srcExtend, CFaceSlimWarp* warp,
                            const unsigned char* srcY, const unsigned char* srcUV, int srcWidth, int srcHeight,
                            int srcClampWidth, int srcClampHeight, unsigned char* dstY, unsigned char* dstUV,
                            int dstWidth, int dstHeight, int dstClampWidth, int dstClampHeight);

    /// Fills the source and destination arrays (contour, outer points, clamping). False for n < 1
    /// or null inputs (nothing changed).
    bool Initialize(const Zelko_FL51PT_KEY_POINT_2D* srcPoints, const Zelko_FL51PT_KEY_POINT_2D* dstPoints,
                    const unsigned char* indices, int n, float dstExtend, float srcExtend, int srcClampWidth,
                    int srcClampHeight, int dstClampWidth, int dstClampHeight);

    /// Outer points of edge a-b at `distance` on the side away from `centre`; false (outA = a,
    /// outB = b) when a equals b.
    static bool CalculateOutPoints(const Zelko_FL51PT_KEY_POINT_2D& a, const Zelko_FL51PT_KEY_POINT_2D& b,
                                   Zelko_FL51PT_KEY_POINT_2D& outA, Zelko_FL51PT_KEY_POINT_2D& outB, int distance,
                                   const Zelko_FL51PT_KEY_POINT_2D& centre);

    /// attribute[i] = sign of the turn at vertex i of the closed polygon; at a positive turn
    /// extended[i] is pushed `distance` along the bisector direction, else it stays zero.
    static void JudgePointsAttributeAndGetExtend(const Zelko_FL51PT_KEY_POINT_2D* points, int n,
                                                 Zelko_FL51PT_KEY_POINT_2D* extended, float distance,
                                                 signed char* attribute);

    /// Warps the band triangles (two per contour edge, one per inner corner). Returns true.
    bool DoExternEdgeSmoothForTransfer(const unsigned char* srcY, const unsigned char* srcUV, int srcWidth,
                                       int srcHeight, unsigned char* dstY, unsigned char* dstUV, int dstWidth,
                                       int dstHeight, CFaceSlimWarp* warp);

    const std::vector<Zelko_FL51PT_KEY_POINT_2D>& sourcePoints() const { return src_; }
    const std::vector<Zelko_FL51PT_KEY_POINT_2D>& destinationPoints() const { return dst_; }
    int count() const { return n_; }
    /// Triangles handed to the warp by the last DoExternEdgeSmoothForTransfer (degenerate included).
    int trianglesTried() const { return tried_; }

private:
    std::vector<Zelko_FL51PT_KEY_POINT_2D> src_;
    std::vector<Zelko_FL51PT_KEY_POINT_2D> dst_;
    int n_ = 0;
    float dstExtend_ = 0.f;
    float srcExtend_ = 0.f;
    int tried_ = 0;
};
