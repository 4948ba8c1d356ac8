/*
 * Checks a moved mesh against its original and warps it triangle by triangle. Both meshes share
 * one index table, so point k of one must correspond to point k of the other.
 */
#include "face/beauty/warp/MeshWarp.h"

#include <cmath>

namespace mivora::face::warp {

bool AllFinite(const MeshPoint* p, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y)) return false;
    return true;
}

int32_t DoubledAreaSign(const MeshPoint& a, const MeshPoint& b, const MeshPoint& c) {
    // Truncation turns an area strictly between -1 and 1 into 0, so slivers carry no orientation:
    // (0,0), (4,0), (0,3) gives 12, swapping the last two gives -12, and an area of 0.6 gives 0.
    return TruncToInt(static_cast<double>((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)));
}

bool AnyTriangleFolds(const MeshPoint* src, const MeshPoint* dst, const unsigned char (*tri)[3], int count) {
    for (int i = 0; i < count; ++i) {
        const int32_t s = DoubledAreaSign(src[tri[i][0]], src[tri[i][1]], src[tri[i][2]]);
        const int32_t d = DoubledAreaSign(dst[tri[i][0]], dst[tri[i][1]], dst[tri[i][2]]);
        // A triangle that collapses to 0 in either mesh does not count as a fold.
        if ((s < 0 && d > 0) || (s > 0 && d < 0)) return true;
    }
    return false;
}

bool MeshMoved(const MeshPoint* src, const MeshPoint* dst, int n) {
    for (int i = 0; i < n; ++i)
        if (src[i].x != dst[i].x || src[i].y != dst[i].y) return true;
    return false;
}

MeshPoint ClampPoint(const MeshPoint& p, int width, int height) {
    auto c = [](float v, int size) {
        // Negated because comparisons with NaN are false, which sends NaN here along with the
        // negatives.
        if (!(v >= 0.f)) return 0.f;
        const float hi = static_cast<float>(size - 1);
        return v > hi ? hi : v;
    };
    return {c(p.x, width), c(p.y, height)};
}

void WarpTriangles(CFaceSlimWarp& warp, const unsigned char (*tri)[3], int count, const MeshPoint* src,
                   const MeshPoint* dst, const unsigned char* srcY, const unsigned char* srcUV, unsigned char* dstY,
                   unsigned char* dstUV, int width, int height) {
    // The source must be a separate copy: a later triangle may read pixels that an earlier one has
    // already written.
    for (int i = 0; i < count; ++i) {
        const unsigned char* t = tri[i];
        warp.WarpOneTriangleYuv(srcY, srcUV, width, height, dstY, dstUV, width, height, src[t[0]], src[t[1]],
                                src[t[2]], dst[t[0]], dst[t[1]], dst[t[2]]);
    }
}

}  // namespace mivora::face::warp
