// Helpers shared by the reshaping stages (slimming, jaw, eyes): mesh checks and warping a list of
// triangles from a saved copy of the frame into the frame.
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/beauty/warp/FaceSlimWarp.h"

#include <cstdint>

namespace mivora::face::warp {

using MeshPoint = Zelko_FL51PT_KEY_POINT_2D;

/// True when every coordinate of the n points is finite.
bool AllFinite(const MeshPoint* p, int n);
/// Twice the signed area of (a, b, c), truncated toward zero.
int32_t DoubledAreaSign(const MeshPoint& a, const MeshPoint& b, const MeshPoint& c);
/// True when some triangle has opposite orientation in the two meshes (positive in one, negative
/// in the other).
bool AnyTriangleFolds(const MeshPoint* src, const MeshPoint* dst, const unsigned char (*tri)[3], int count);
/// True when a point of the two meshes differs.
bool MeshMoved(const MeshPoint* src, const MeshPoint* dst, int n);
inline MeshPoint Mid(const MeshPoint& a, const MeshPoint& b) { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }
/// Clamps into [0, width - 1] x [0, height - 1]; NaN becomes 0.
MeshPoint ClampPoint(const MeshPoint& p, int width, int height);
/// Warps `count` triangles from (srcY, srcUV) into (dstY, dstUV), all planes width x height.
void WarpTriangles(CFaceSlimWarp& warp, const unsigned char (*tri)[3], int count, const MeshPoint* src,
                   const MeshPoint* dst, const unsigned char* srcY, const unsigned char* srcUV, unsigned char* dstY,
                   unsigned char* dstUV, int width, int height);

}  // namespace mivora::face::warp
