/*
 * Builds a strip of triangles along a chain of contour points and warps it. Initialize gathers the
 * points into one source and one destination array, adds two outer points per edge, merges them at
 * positive turns and clamps everything to the image. DoExternEdgeSmoothForTransfer then addresses
 * those arrays by index alone, so it works on whatever the last successful Initialize left.
 * SlimFaceEdgeSmooth runs both steps and, in between, gives the source the destination's outer
 * ring.
 */
#include "face/beauty/warp/FaceSlimSmooth.h"

#include <cmath>

using mivora::face::warp::TruncToInt;
using Pt = Zelko_FL51PT_KEY_POINT_2D;

bool CFaceSlimSmooth::CalculateOutPoints(const Pt& a, const Pt& b, Pt& outA, Pt& outB, int distance,
                                         const Pt& centre) {
    // (nx, ny) is the edge turned by 90 degrees; it is scaled to `distance` below, once the
    // zero-length edge, which would divide by zero, has been ruled out.
    float nx = b.y - a.y, ny = a.x - b.x;
    if (a.x == b.x && a.y == b.y) {
        outA = a;
        outB = b;
        return false;
    }
    const float len = std::sqrt(nx * nx + ny * ny);
    nx = nx / len * static_cast<float>(distance);
    ny = ny / len * static_cast<float>(distance);
    auto push = [&](const Pt& p, Pt& out) {
        // The sign tells whether the normal points towards the centre. For a = (0, 0), b = (10,
        // 0), distance 5 and centre (5, 20) the normal is (0, -5) and dot is -100, so it is added
        // and a moves to (0, -5), away from the centre.
        const float dot = nx * (centre.x - p.x) + ny * (centre.y - p.y);
        out = dot < 0 ? Pt{p.x + nx, p.y + ny} : Pt{p.x - nx, p.y - ny};
    };
    push(a, outA);
    push(b, outB);
    return true;
}

void CFaceSlimSmooth::JudgePointsAttributeAndGetExtend(const Pt* points, int n, Pt* extended, float distance,
                                                       signed char* attribute) {
    if (points == nullptr || extended == nullptr || attribute == nullptr || n < 1) return;
    for (int i = 0; i < n; ++i) extended[i] = Pt{0.f, 0.f};
    for (int i = 0; i < n; ++i) {
        const Pt& prev = points[i == 0 ? n - 1 : i - 1];
        const Pt& cur = points[i];
        const Pt& next = points[i == n - 1 ? 0 : i + 1];
        const float px = cur.x - prev.x, py = cur.y - prev.y, qx = next.x - cur.x, qy = next.y - cur.y;
        // With y pointing down, a positive cross product is a clockwise turn on screen. In a
        // contour listed counter-clockwise on screen that is a notch, and the bisector computed
        // below points out of the shape.
        const float cross = px * qy - py * qx;
        if (cross > 0) {
            attribute[i] = 1;
            const float lp = std::sqrt(px * px + py * py), lq = std::sqrt(qx * qx + qy * qy);
            // The difference of the two unit directions points between the neighbours. For (0, 0),
            // (10, 0), (10, 10) it is (-1, 1), so distance 10 gives about (3.43, 7.57) with the
            // half pixel added. Neither length is zero here, because the cross product is
            // positive.
            const float dx = qx / lq - px / lp, dy = qy / lq - py / lp;
            const float ld = std::sqrt(dx * dx + dy * dy);
            extended[i] = ld > 0 ? Pt{cur.x + distance * dx / ld + 0.5f, cur.y + distance * dy / ld + 0.5f}
                                 : Pt{cur.x + 0.5f, cur.y + 0.5f};
        } else {
            attribute[i] = cross < 0 ? -1 : 0;
        }
    }
}

namespace {

inline float ClampCoord(float v, int size) {
    if (!(v >= 0.f)) return 0.f;  // negative or NaN
    const float hi = static_cast<float>(size - 1);
    return v > hi ? hi : v;
}

void BuildSide(std::vector<Pt>& arr, const Pt* points, const unsigned char* indices, int n, float distance) {
    // Layout of the 3n entries: 0 .. n-1 hold the contour, and n+2k and n+2k+1 hold the outer
    // points of edge k at its start and end. The triangle indices in DoExternEdgeSmoothForTransfer
    // rely on this order.
    arr.assign(static_cast<size_t>(3) * n, Pt{0.f, 0.f});
    Pt centre{0.f, 0.f};
    for (int k = 0; k < n; ++k) {
        arr[k] = points[indices[k]];
        centre.x += arr[k].x;
        centre.y += arr[k].y;
    }
    centre.x /= static_cast<float>(n);
    centre.y /= static_cast<float>(n);
    const int d = TruncToInt(distance);
    for (int k = 0; k + 1 < n; ++k)
        CFaceSlimSmooth::CalculateOutPoints(arr[k], arr[k + 1], arr[n + 2 * k], arr[n + 2 * k + 1], d, centre);
    // The closing edge from the last point to the first fills the final two slots, 3n-2 and 3n-1.
    CFaceSlimSmooth::CalculateOutPoints(arr[n - 1], arr[0], arr[3 * n - 2], arr[3 * n - 1], d, centre);
    std::vector<Pt> extended(n);
    std::vector<signed char> attribute(n);
    CFaceSlimSmooth::JudgePointsAttributeAndGetExtend(arr.data(), n, extended.data(), distance, attribute.data());
    // The end point of edge k-1 and the start point of edge k collapse into one bisector point, so
    // the two strips share a corner there. The two end points of the chain are left out, as no
    // strip follows the closing edge.
    for (int k = 1; k + 1 < n; ++k)
        if (attribute[k] > 0) arr[n + 2 * k - 1] = arr[n + 2 * k] = extended[k];
}

}  // namespace

bool CFaceSlimSmooth::Initialize(const Pt* srcPoints, const Pt* dstPoints, const unsigned char* indices, int n,
                                 float dstExtend, float srcExtend, int srcClampWidth, int srcClampHeight,
                                 int dstClampWidth, int dstClampHeight) {
    if (srcPoints == nullptr || dstPoints == nullptr || indices == nullptr || n < 1) return false;
    n_ = n;
    dstExtend_ = dstExtend;
    srcExtend_ = srcExtend;
    BuildSide(dst_, dstPoints, indices, n, dstExtend);
    BuildSide(src_, srcPoints, indices, n, srcExtend);
    // Clamping comes last because the offsets can push points outside: at width 640, x = 645
    // becomes 639 and -3 becomes 0.
    for (Pt& p : src_) p = Pt{ClampCoord(p.x, srcClampWidth), ClampCoord(p.y, srcClampHeight)};
    for (Pt& p : dst_) p = Pt{ClampCoord(p.x, dstClampWidth), ClampCoord(p.y, dstClampHeight)};
    return true;
}

bool CFaceSlimSmooth::DoExternEdgeSmoothForTransfer(const unsigned char* srcY, const unsigned char* srcUV,
                                                    int srcWidth, int srcHeight, unsigned char* dstY,
                                                    unsigned char* dstUV, int dstWidth, int dstHeight,
                                                    CFaceSlimWarp* warp) {
    tried_ = 0;
    if (warp == nullptr) return true;
    const int n = n_;
    auto tri = [&](int a, int b, int c) {
        ++tried_;
        warp->WarpOneTriangleYuv(srcY, srcUV, srcWidth, srcHeight, dstY, dstUV, dstWidth, dstHeight, src_[a], src_[b],
                                 src_[c], dst_[a], dst_[b], dst_[c]);
    };
    // Each edge's quad is split along the diagonal from k+1 to n+2k. The loop stops before the
    // closing edge, so the band stays open between the last and first point.
    for (int k = 0; k + 1 < n; ++k) {
        tri(k, k + 1, n + 2 * k);
        tri(n + 2 * k + 1, k + 1, n + 2 * k);
    }
    // Fills the wedge between neighbouring quads. At a merged corner both outer points coincide,
    // and the warp rejects the flat triangle, though it still counts in tried_.
    for (int k = 1; k + 1 < n; ++k) tri(k, n + 2 * k - 1, n + 2 * k);
    return true;
}

bool CFaceSlimSmooth::SlimFaceEdgeSmooth(const Pt* srcPoints, const Pt* dstPoints, const unsigned char* indices,
                                         int n, float dstExtend, float srcExtend, CFaceSlimWarp* warp,
                                         const unsigned char* srcY, const unsigned char* srcUV, int srcWidth,
                                         int srcHeight, int srcClampWidth, int srcClampHeight, unsigned char* dstY,
                                         unsigned char* dstUV, int dstWidth, int dstHeight, int dstClampWidth,
                                         int dstClampHeight) {
    if (!Initialize(srcPoints, dstPoints, indices, n, dstExtend, srcExtend, srcClampWidth, srcClampHeight,
                    dstClampWidth, dstClampHeight))
        return false;
    // The outer ring is shared: only the inner edge of the band moves.
    for (int i = n; i < 3 * n; ++i) src_[i] = dst_[i];
    DoExternEdgeSmoothForTransfer(srcY, srcUV, srcWidth, srcHeight, dstY, dstUV, dstWidth, dstHeight, warp);
    return true;
}
