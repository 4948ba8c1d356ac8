/*
 * Enlarges the eyes of a face, either by warping a triangle mesh over a luma and chroma frame or
 * by remapping one eye's luma pixel by pixel. RefreshParameter comes first: it stores the level
 * that sizes the mesh and fills the power table that the pixel route reads. DoEnlargeEyesYuv
 * validates the landmarks, has CalSingleEyePoints build a growing inner ring and a fixed outer
 * ring per eye, clamps both and warps triangle by triangle. EnlageEye takes its own eye points and
 * needs only the table. AdjustEnlargeEyeFromSlimFace just patches points into meshes passed to it.
 */
#include "face/beauty/warp/EnlargeEyes.h"

#include "common/Log.h"
#include "face/beauty/matrix/FaceLibraryMath.h"
#include "face/beauty/warp/MeshWarp.h"

#include <algorithm>
#include <cmath>

using namespace mivora::face::warp;
using Pt = Zelko_FL51PT_KEY_POINT_2D;

// Index 0 is the eye centre, 1..16 the inner ring and 17..32 the outer ring. The first 16
// triangles fan out from the centre, the other 32 fill the band between the rings. The indices
// rely on the point order of Ring, so change the two together.
const unsigned char CEnlargeEyes::kTriangleTable[kTriangles][3] = {
    {0, 1, 2},    {0, 2, 3},    {0, 3, 4},    {0, 4, 5},    {0, 5, 6},    {0, 6, 7},    {0, 7, 8},
    {0, 8, 9},    {0, 9, 10},   {0, 10, 11},  {0, 11, 12},  {0, 12, 13},  {0, 13, 14},  {0, 14, 15},
    {0, 15, 16},  {0, 16, 1},   {1, 17, 18},  {1, 18, 2},   {18, 19, 2},  {19, 2, 3},   {19, 20, 3},
    {20, 3, 4},   {20, 4, 21},  {21, 4, 5},   {22, 21, 5},  {5, 6, 22},   {23, 22, 6},  {23, 6, 7},
    {24, 23, 7},  {24, 7, 8},   {24, 25, 8},  {25, 8, 9},   {26, 25, 9},  {9, 10, 26},  {27, 26, 10},
    {10, 11, 27}, {27, 28, 11}, {28, 11, 12}, {28, 29, 12}, {29, 12, 13}, {30, 29, 13}, {30, 13, 14},
    {31, 14, 30}, {31, 14, 15}, {32, 31, 15}, {32, 15, 16}, {32, 17, 16}, {17, 1, 16},
};

namespace {

// Per eye: the two corners, then the two lid points, in the order CalSingleEyePoints expects.
const int kEyeLandmarks[2][4] = {{6, 7, 8, 9}, {14, 15, 16, 17}};

// A ring of 16 points around (0, 0): half-width r, half-height hh; upper arc at x = -0.75r..0.75r.
void Ring(Pt* out, float r, float hh) {
    out[0] = Pt{-r, 0.f};
    for (int k = 0; k < 7; ++k) {
        const float x = (-0.75f + 0.25f * k) * r;
        out[1 + k] = Pt{x, std::sqrt(std::max(0.f, 1.f - x * x / (r * r))) * hh};
    }
    out[8] = Pt{r, 0.f};
    for (int k = 0; k < 7; ++k) {
        const float x = (0.75f - 0.25f * k) * r;
        out[9 + k] = Pt{x, -std::sqrt(std::max(0.f, 1.f - x * x / (r * r))) * hh};
    }
}

}  // namespace

// A level below 0.001, or NaN, switches the effect off and leaves the old table in place.
bool CEnlargeEyes::RefreshParameter(bool enabled, float level) {
    level_ = level;
    if (!(level >= 0.001f)) {
        enabled_ = false;
        return true;
    }
    // The exponent grows with the level, and a larger one pulls small radii further in. At level 1
    // it is 0.2, so entry 64 is (1/32)^0.2 * 2048, about 1024, while entry 2048 stays 2048.
    const double e = 0.15 * level + 0.05;
    for (int i = 0; i <= 2048; ++i)
        powerTable_[i] = static_cast<uint16_t>(std::min(2048.0, std::pow(i / 2048.0, e) * 2048.0));
    enabled_ = enabled;
    return true;
}

// Each output depends only on the input of the same index, so out and in may be the same array, as
// the callers here use it.
void CEnlargeEyes::PointsProcess(Pt* out, const Pt* in, int count, int width, int height) {
    for (int i = 0; i < count; ++i) out[i] = ClampPoint(in[i], width, height);
}

// Works in a template space where the corners sit at (-80, 0) and (80, 0), so the rings follow the
// eye's size and tilt once mapped back. The inner source ring is written on both calls; outer
// selects whether target points 0..16 or 17..32 are filled, and scale matters only for the former.
void CEnlargeEyes::CalSingleEyePoints(const Pt eyePoints[4], Pt* sourceRing, Pt* targetRing, bool outer, float scale) {
    float X[2] = {-80.f, 80.f}, Y[2] = {0.f, 0.f};
    float x[2] = {eyePoints[0].x, eyePoints[1].x}, y[2] = {eyePoints[0].y, eyePoints[1].y};
    float a, b, tx, ty, ia, ib, itx, ity;
    zelko_face_library::Zelko_FL51PT_CalAffineTransformData_float(X, Y, x, y, 2, a, b, tx, ty);
    zelko_face_library::Zelko_FL51PT_CalAffineTransInv(a, b, tx, ty, ia, ib, itx, ity);
    auto toTemplate = [&](const Pt& p) { return Pt{a * p.x - b * p.y + tx, b * p.x + a * p.y + ty}; };
    auto toImage = [&](const Pt& p) { return Pt{ia * p.x - ib * p.y + itx, ib * p.x + ia * p.y + ity}; };
    const Pt l0 = toTemplate(eyePoints[2]), l1 = toTemplate(eyePoints[3]);
    // Half the lid distance in template units: corners 40 pixels apart give a factor of 4, so lids
    // 12 pixels apart give h = 24.
    const float h = 0.5f * std::hypot(l0.x - l1.x, l0.y - l1.y);

    Pt ring[17];
    ring[0] = Pt{0.f, 0.f};
    Ring(ring + 1, 80.f, h);
    for (int i = 0; i < 17; ++i) sourceRing[i] = toImage(ring[i]);
    if (outer) {
        Ring(ring + 1, 160.f, 3.f * h);
        for (int i = 1; i < 17; ++i) targetRing[16 + i] = toImage(ring[i]);
    } else {
        const float L = scale;  // 2 x level
        // At level 1, L is 2 and the half-axes grow from 80 and h to 94 and 1.325h. They must stay
        // below the outer ring's 160 and 3h or the band triangles fold over, which holds for
        // levels under about 5.7.
        Ring(ring + 1, (0.0875f * L + 1.f) * 80.f, (0.1625f * L + 1.f) * h);
        for (int i = 0; i < 17; ++i) targetRing[i] = toImage(ring[i]);
    }
}

bool CEnlargeEyes::DoEnlargeEyes(const unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst,
                                 int dstWidth, int dstHeight, const Pt* landmarks, int count, float /*eyeDistance*/) {
    if (src == nullptr || dst == nullptr) return true;
    // Chroma is taken to follow the luma plane directly. The max calls keep a negative size from
    // wrapping in size_t; the callee then rejects such sizes.
    return DoEnlargeEyesYuv(src, src + static_cast<size_t>(std::max(srcWidth, 0)) * std::max(srcHeight, 0), srcWidth,
                            srcHeight, dst, dst + static_cast<size_t>(std::max(dstWidth, 0)) * std::max(dstHeight, 0),
                            dstWidth, dstHeight, landmarks, count);
}

// Returns true on every path, including those that leave dst untouched, so the result does not
// tell whether anything was warped.
bool CEnlargeEyes::DoEnlargeEyesYuv(const unsigned char* src, const unsigned char* srcUV, int srcWidth, int srcHeight,
                                    unsigned char* dst, unsigned char* dstUV, int dstWidth, int dstHeight,
                                    const Pt* landmarks, int count) {
    if (src == nullptr || dst == nullptr || landmarks == nullptr || count < 51 || srcWidth < 2 || srcHeight < 2 ||
        dstWidth < 2 || dstHeight < 2)
        return true;
    if (!AllFinite(landmarks, 51)) return true;
    // A face that fills the frame is not changed.
    float l = 1e30f, t = 1e30f, r = -1e30f, btm = -1e30f;
    for (int i = 0; i < 51; ++i) {
        l = std::min(l, std::trunc(landmarks[i].x + 0.5f));
        r = std::max(r, std::trunc(landmarks[i].x + 0.5f));
        t = std::min(t, std::trunc(landmarks[i].y + 0.5f));
        btm = std::max(btm, std::trunc(landmarks[i].y + 0.5f));
    }
    // Clamping first means only the visible part of the face box counts. In a 1000 x 1000 frame a
    // box of 810 x 810 gives 0.656 and stops here, while 800 x 800 gives 0.64 and goes on.
    l = std::clamp(l, 0.f, float(srcWidth - 1));
    t = std::clamp(t, 0.f, float(srcHeight - 1));
    r = std::clamp(r, 1.f, float(srcWidth));
    btm = std::clamp(btm, 1.f, float(srcHeight));
    if (double(btm - t) * double(r - l) / (double(srcWidth) * srcHeight) >= 0.65) return true;
    // Both eyes are checked before either is warped, so a face near the border never ends up with
    // just one enlarged eye. At width 100, x must lie in 5..94.
    for (const auto& eye : kEyeLandmarks)
        for (int i : eye) {
            const Pt& p = landmarks[i];
            if (p.x < 5 || p.x > srcWidth - 6 || p.y < 5 || p.y > srcHeight - 6) {
                WK_LOG("reach eye edge!");
                return true;
            }
        }
    if (!enabled_) return true;
    for (const auto& eye : kEyeLandmarks) {
        const Pt eyePoints[4] = {landmarks[eye[0]], landmarks[eye[1]], landmarks[eye[2]], landmarks[eye[3]]};
        Pt srcMesh[kMeshPoints], dstMesh[kMeshPoints];
        CalSingleEyePoints(eyePoints, srcMesh, dstMesh, false, 2.f * level_);
        CalSingleEyePoints(eyePoints, srcMesh, dstMesh, true, 1.f);
        // The outer ring gets the same position in source and target, so the mesh border does not
        // move and the patch joins its surroundings without a step.
        for (int i = 17; i < kMeshPoints; ++i) srcMesh[i] = dstMesh[i];
        PointsProcess(srcMesh, srcMesh, kMeshPoints, srcWidth, srcHeight);
        PointsProcess(dstMesh, dstMesh, kMeshPoints, dstWidth, dstHeight);
        for (const auto& tri : kTriangleTable)
            warp_.WarpOneTriangleYuv(src, srcUV, srcWidth, srcHeight, dst, dstUV, dstWidth, dstHeight,
                                     srcMesh[tri[0]], srcMesh[tri[1]], srcMesh[tri[2]], dstMesh[tri[0]],
                                     dstMesh[tri[1]], dstMesh[tri[2]]);
    }
    return true;
}

// Writes points 17..20 and 38..41, so each mesh needs at least 42 points; slim supplies eight.
bool CEnlargeEyes::AdjustEnlargeEyeFromSlimFace(Pt* mesh1, Pt* mesh2, const SlimForEnlargeEye* slim) {
    if (mesh1 == nullptr || mesh2 == nullptr || slim == nullptr) return false;
    const Pt* q = slim->points;
    const auto mid = [](const Pt& a, const Pt& b) { return Pt{(a.x + b.x) / 2.f, (a.y + b.y) / 2.f}; };
    const Pt upper = mid(q[2], q[3]), lower = mid(q[0], q[1]);
    // Per mesh: the points standing for q2, q0, q3 and q1.
    const struct {
        Pt* mesh;
        int a, b, c, d;
    } meshes[2] = {{mesh1, 2, 0, 3, 1}, {mesh2, 6, 4, 7, 5}};
    for (const auto& m : meshes) {
        m.mesh[17] = q[m.a];
        m.mesh[18] = upper;
        m.mesh[19] = lower;
        m.mesh[20] = q[m.b];
        m.mesh[38] = upper;
        m.mesh[39] = q[m.c];
        m.mesh[40] = q[m.d];
        m.mesh[41] = lower;
    }
    return true;
}

// Returns false, before writing a pixel, for unusable input. The level argument only shifts the
// eye points; the strength of the magnification comes from the table built by RefreshParameter.
// Source and destination share one coordinate system, as the same centre is used in both.
bool CEnlargeEyes::EnlageEye(const Pt* eyePoints, int count, float level, const unsigned char* srcLuma, int srcWidth,
                             int srcHeight, unsigned char* dstLuma, int dstWidth, int dstHeight) const {
    if (eyePoints == nullptr || count < 4 || count > 64 || srcLuma == nullptr || dstLuma == nullptr || srcWidth < 2 ||
        srcHeight < 2 || dstWidth < 2 || dstHeight < 2 || !AllFinite(eyePoints, count) || !std::isfinite(level))
        return false;
    Pt p[64];
    std::copy(eyePoints, eyePoints + count, p);
    // Widen: the second corner moves away from the corners' midpoint, each lid away from theirs.
    if (p[0].x != p[1].x || p[0].y != p[1].y) {
        const float len = std::hypot(p[1].x - p[0].x, p[1].y - p[0].y);
        // A unit vector times 0.0476 * level, so the shift is in pixels whatever the eye's size.
        // The sign test below makes it point outwards even for a negative level.
        const float tx = 0.0476f * level * (p[1].x - p[0].x) / len, ty = 0.0476f * level * (p[1].y - p[0].y) / len;
        const float mx = (p[0].x + p[1].x) / 2, my = (p[0].y + p[1].y) / 2;
        const bool away = tx * (mx - p[1].x) + ty * (my - p[1].y) < 0;
        p[1] = away ? Pt{p[1].x + tx, p[1].y + ty} : Pt{p[1].x - tx, p[1].y - ty};
    }
    if (p[2].x != p[3].x || p[2].y != p[3].y) {
        const float len = std::hypot(p[2].x - p[3].x, p[2].y - p[3].y);
        const float tx = 0.0953f * level * (p[2].x - p[3].x) / len, ty = 0.0953f * level * (p[2].y - p[3].y) / len;
        const float mx = (p[2].x + p[3].x) / 2, my = (p[2].y + p[3].y) / 2;
        for (int i = 2; i < 4; ++i) {
            const bool away = tx * (mx - p[i].x) + ty * (my - p[i].y) < 0;
            p[i] = away ? Pt{p[i].x + tx, p[i].y + ty} : Pt{p[i].x - tx, p[i].y - ty};
        }
    }
    PointsProcess(p, p, count, dstWidth, dstHeight);
    for (int i = 0; i < count; ++i)
        if (p[i].x == 0.f || p[i].y == 0.f || p[i].x == float(dstWidth - 1) || p[i].y == float(dstHeight - 1))
            return false;
    const float ex = p[1].x - p[0].x, ey = p[1].y - p[0].y;
    const float L2 = ex * ex + ey * ey;
    // Truncated to whole pixels: lids less than one pixel apart on both axes give H2 = 0 and are
    // rejected, which also protects the division in kb.
    const int hdx = TruncToInt(p[3].x - p[2].x), hdy = TruncToInt(p[3].y - p[2].y);
    const int H2 = hdy * hdy + hdx * hdx;
    if (!(L2 > 0.f) || H2 == 0) return false;
    const float L = std::sqrt(L2);
    const int ux = TruncToInt(ex / L * 65536.0), uy = TruncToInt(ey / L * 65536.0);
    const float hh = std::sqrt(static_cast<float>(H2)) / 2, nx = -ey / L, ny = ex / L;
    // Corners of a rectangle along the eye axis that encloses the ellipse; its upright bounds
    // limit the pixel loop.
    const Pt box[4] = {{p[0].x + hh * nx, p[0].y + hh * ny}, {p[0].x - hh * nx, p[0].y - hh * ny},
                       {p[1].x + hh * nx, p[1].y + hh * ny}, {p[1].x - hh * nx, p[1].y - hh * ny}};
    int x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
    for (const Pt& b : box) {
        x0 = std::min(x0, TruncToInt(b.x)), x1 = std::max(x1, TruncToInt(b.x));
        y0 = std::min(y0, TruncToInt(b.y)), y1 = std::max(y1, TruncToInt(b.y));
    }
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, dstWidth - 1), y1 = std::min(y1, dstHeight - 1);
    const float cx = (p[0].x + p[1].x) / 2, cy = (p[0].y + p[1].y) / 2;
    const double ka = 4.0 / L2, kb = 4.0 / H2;
    // Positions have 11 fractional bits. Stopping at the second last column and row keeps the
    // right and lower bilinear neighbours inside the source.
    const int64_t maxX = int64_t{srcWidth - 2} << 11, maxY = int64_t{srcHeight - 2} << 11;
    const int64_t baseX = TruncToInt(cx * 2048.0 + 1), baseY = TruncToInt(cy * 2048.0 + 1);
    for (int y = y0; y <= y1; ++y) {
        // Because row is __restrict, srcLuma must not overlap the destination pixels written here.
        unsigned char* __restrict row = dstLuma + static_cast<size_t>(y) * dstWidth;
        const float dy = y - cy;
        const int64_t tdy = TruncToInt(dy);
        for (int x = x0; x <= x1; ++x) {
            const float dx = x - cx;
            const int64_t tdx = TruncToInt(dx);
            // Offset along and across the eye axis in 1/256 pixel, which makes rr equal 65536 on
            // the ellipse's edge.
            const int64_t a = (tdx * ux + tdy * uy) >> 8, b = (tdy * ux - tdx * uy) >> 8;
            const double rr = kb * double(b) * double(b) + ka * double(a) * double(a);
            // The upper bound keeps the table index at 2047 or less; pixels outside the ellipse or
            // at its very centre keep their value.
            if (!(rr >= 1.0 && rr < 65536.0)) continue;
            const int r = static_cast<int>(rr);
            // With L = 40 and level 1, a pixel 10 to the right of the centre of a level eye has rr
            // = 16384, index 512 and s = 1552, so it samples about 7.6 pixels from the centre.
            // Near the edge s approaches 2048 and the shift fades out.
            const int s = powerTable_[r >> 5];
            const int64_t sx = TruncToInt(double(dx) * s) + baseX, sy = TruncToInt(double(dy) * s) + baseY;
            if (sx < 0 || sy < 0 || sx > maxX || sy > maxY) continue;
            const uint32_t fx = static_cast<uint32_t>(sx & 2047), fy = static_cast<uint32_t>(sy & 2047);
            const unsigned char* q = srcLuma + static_cast<size_t>(sy >> 11) * srcWidth + (sx >> 11);
            const uint32_t bottom = (q[srcWidth + 1] * fx + q[srcWidth] * (2048u - fx)) >> 11;
            const uint32_t top = (q[1] * fx + q[0] * (2048u - fx)) >> 11;
            row[x] = static_cast<unsigned char>((bottom * fy + top * (2048u - fy)) >> 11);
        }
    }
    return true;
}
