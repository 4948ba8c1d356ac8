/*
 * Reshapes the lower jaw of one face. It copies 51 landmarks, adds four midpoints to refine the
 * jaw chain, shifts the chain along the line through points 25 and 44, then warps the triangles
 * and smooths the edge. Bad input, a chain too near the border or a folding mesh leaves the frame
 * unwritten, and the result is still true.
 */
#include "face/beauty/warp/AdjustJaw.h"

#include "face/beauty/warp/MeshWarp.h"

#include <cmath>

using namespace mivora::face::warp;
using Pt = Zelko_FL51PT_KEY_POINT_2D;

// Runs along the jaw from 45 to 46 with 44 in the middle; m_pullRate and factors_ share this
// order. The zero rates at both ends pin the chain where it meets the unmoved part of the mesh.
const unsigned char CAdjustJaw_5Pts::EDGE_INDEX_ARR[9] = {45, 53, 49, 51, 44, 52, 50, 54, 46};
const float CAdjustJaw_5Pts::m_pullRate[9] = {0.0f, 0.5f, 0.8f, 1.0f, 1.0f, 1.0f, 0.8f, 0.5f, 0.0f};
const unsigned char CAdjustJaw_5Pts::INDEX_TRIANGLE_ARR[kTriangles][3] = {
    {45, 28, 53}, {53, 28, 34}, {53, 34, 49}, {49, 34, 51}, {34, 51, 31}, {51, 31, 44},
    {44, 31, 52}, {52, 31, 35}, {35, 52, 50}, {50, 35, 54}, {54, 35, 29}, {54, 29, 46},
};

int CAdjustJaw_5Pts::SetAdjustFactor(const float* factors, int count) {
    if (factors == nullptr || count != 9) return 0;
    for (int i = 0; i < 9; ++i) {
        // The negated form refuses NaN as well.
        if (!(factors[i] >= 0.f && factors[i] <= 1.f)) return 0;
        factors_[i] = factors[i];
    }
    return 1;
}

bool CAdjustJaw_5Pts::AdjustPointsForPullJaw(Pt* src, Pt* dst, int width, int height, float jawLevel,
                                             float eyeDistance) const {
    if (!(eyeDistance > 0.f) || !enabled_) return false;
    for (unsigned char i : EDGE_INDEX_ARR) {
        const Pt& p = src[i];
        if (p.x < 5 || p.x > width - 6 || p.y < 5 || p.y > height - 6) return false;
    }
    const float dx = src[44].x - src[25].x, dy = src[44].y - src[25].y;
    if (std::fabs(dx) < 1e-6f && std::fabs(dy) < 1e-6f) return false;
    for (int k = 0; k < 9; ++k) {
        const int i = EDGE_INDEX_ARR[k];
        const Pt p = src[i];
        const float f = m_pullRate[k] * (factors_[k] * jawLevel * 0.1f);
        const float tx = f * dx, ty = f * dy;
        // The sign of prod tells whether the shift points toward point 25. A positive level then
        // moves the point away from it, a negative one toward it. With 25 at (100, 100), 44 at
        // (100, 200), level 1 and factor 1, the shift is (0, 10) and 44 goes to (100, 210).
        const float prod = tx * (src[25].x - p.x) + ty * (src[25].y - p.y);
        dst[i] = (jawLevel > 0 ? prod < 0 : prod > 0) ? Pt{p.x + tx, p.y + ty} : Pt{p.x - tx, p.y - ty};
    }
    // Folding is judged on the targets before they are clamped to the frame.
    const bool ok = !AnyTriangleFolds(src, dst, INDEX_TRIANGLE_ARR, kTriangles);
    for (unsigned char i : EDGE_INDEX_ARR) {
        src[i] = ClampPoint(src[i], width, height);
        dst[i] = ClampPoint(dst[i], width, height);
    }
    return ok;
}

bool CAdjustJaw_5Pts::AdjustJaw(unsigned char* y, unsigned char* uv, int width, int height,
                                const unsigned char* workY, const unsigned char* workUV, const Pt* landmarks,
                                float eyeDistance) {
    if (y == nullptr || workY == nullptr || landmarks == nullptr || width < 2 || height < 2) return true;
    if (!AllFinite(landmarks, 51) || !std::isfinite(jawLevel_) || !std::isfinite(eyeDistance)) return true;
    Pt src[kMeshPoints], dst[kMeshPoints];
    for (int i = 0; i < 51; ++i) src[i] = landmarks[i];
    src[51] = Mid(src[44], src[49]);
    src[52] = Mid(src[44], src[50]);
    src[53] = Mid(src[45], src[49]);
    src[54] = Mid(src[46], src[50]);
    for (int i = 0; i < kMeshPoints; ++i) dst[i] = src[i];
    if (!AdjustPointsForPullJaw(src, dst, width, height, jawLevel_, eyeDistance)) return true;
    if (!MeshMoved(src, dst, kMeshPoints) || !AllFinite(dst, kMeshPoints)) return true;  // level 0: untouched
    WarpTriangles(warp_, INDEX_TRIANGLE_ARR, kTriangles, src, dst, workY, workUV, y, uv, width, height);
    smooth_.SlimFaceEdgeSmooth(src, dst, EDGE_INDEX_ARR, 9, 0.4f * eyeDistance, 0.4f * eyeDistance, &warp_, workY,
                               workUV, width, height, width, height, y, uv, width, height, width, height);
    return true;
}
