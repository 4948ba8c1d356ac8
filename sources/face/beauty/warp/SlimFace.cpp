/*
 * Reshapes the jaw by moving paired mesh points and warping the band of triangles attached to
 * them. DoSlim drives it: BuildMesh derives the full mesh from 51 landmarks, AdjustPointsForSlim
 * shifts the pairs in a copy, and WarpTriangles redraws the band from the work planes into the
 * frame, after which the seam chain is smoothed. The work planes must hold the unwarped picture,
 * because both drawing steps read from them. Whenever a check fails, the frame is left as it was.
 */
#include "face/beauty/warp/SlimFace.h"

#include "face/beauty/warp/MeshWarp.h"

#include <algorithm>
#include <cmath>

using namespace mivora::face::warp;
using Pt = Zelko_FL51PT_KEY_POINT_2D;

// The band lies between the seam chain and the inner points 91, 92, 59, 28, 34, 31, 35, 29, 60,
// 94, 93. Those inner points are in no pair and stay put, so the warped band still joins the
// untouched picture inside it.
const unsigned char CSlimFace::kTriangleTable[kTriangles][3] = {
    {42, 91, 0},  {42, 91, 92}, {42, 51, 92}, {51, 92, 59}, {51, 59, 47}, {47, 59, 52}, {52, 59, 28},
    {45, 28, 52}, {28, 45, 53}, {34, 28, 53}, {49, 34, 53}, {34, 49, 54}, {31, 34, 54}, {44, 31, 54},
    {31, 44, 55}, {35, 31, 55}, {50, 35, 55}, {35, 50, 56}, {29, 35, 56}, {46, 29, 56}, {29, 46, 57},
    {57, 60, 29}, {48, 60, 57}, {58, 60, 48}, {58, 94, 60}, {43, 58, 94}, {43, 94, 93}, {4, 93, 43},
};
// Row k pairs positions k + 1 and 17 - k of kSeamChain: row 0 is 42 and 43, row 7 is 54 and 55.
// The middle point 44 and the ends 0 and 4 never move. Strengths and factors use the same row
// index.
const unsigned char CSlimFace::kPairTable[kPairs][2] = {{42, 43}, {51, 58}, {47, 48}, {52, 57},
                                                        {45, 46}, {53, 56}, {49, 50}, {54, 55}};
const float CSlimFace::kPairStrength[kPairs] = {0.f,      0.024149f, 0.029527f, 0.036188f,
                                                0.058872f, 0.086876f, 0.086338f, 0.075405f};
const unsigned char CSlimFace::kSeamChain[19] = {0, 42, 51, 47, 52, 45, 53, 49, 54, 44,
                                                 55, 50, 56, 46, 57, 48, 58, 43, 4};

namespace {

const unsigned char kJawChain[9] = {42, 47, 45, 49, 44, 50, 46, 48, 43};
// Row k produces mesh point 61 + k. Rows may refer to points 59 and 60, so those have to be
// computed first.
const unsigned char kMidPairs[24][2] = {{0, 6},   {0, 10},  {2, 10},  {2, 8},   {2, 11},  {1, 11},
                                        {1, 7},   {22, 7},  {24, 7},  {6, 59},  {12, 59}, {9, 59},
                                        {4, 15},  {4, 19},  {5, 19},  {5, 16},  {5, 18},  {3, 18},
                                        {3, 14},  {22, 14}, {24, 14}, {60, 15}, {60, 21}, {60, 17}};
const unsigned char kQuarterPairs[6][2] = {{9, 26}, {13, 26}, {7, 26}, {14, 27}, {20, 27}, {17, 27}};

float Dot(float ax, float ay, float bx, float by) { return ax * bx + ay * by; }

}  // namespace

int CSlimFace::SetSlimFaceFactor(const float* factors, int count) {
    if (factors == nullptr || count != kPairs) return 0;
    for (int i = 0; i < kPairs; ++i) {
        // Written as a negated range test so that NaN is rejected too.
        if (!(factors[i] >= 0.f && factors[i] <= 1.f)) return 0;
        factors_[i] = factors[i];
    }
    return 1;
}

void CSlimFace::BuildMesh(const Pt* landmarks, int validWidth, int validHeight, float eyeDistance, Pt* mesh) {
    for (int i = 0; i < 51; ++i) mesh[i] = landmarks[i];
    // The order matters: the jaw is extended first, then clamped, and only then are further points
    // derived. Being averages of clamped points, the derived ones stay inside the valid area as
    // well.
    ExtendEdgePoints(mesh, eyeDistance);
    for (int i = 0; i < 51; ++i) mesh[i] = ClampPoint(mesh[i], validWidth, validHeight);
    for (int k = 0; k < 8; ++k) mesh[51 + k] = Mid(mesh[kJawChain[k]], mesh[kJawChain[k + 1]]);
    // A third of the way from point 6 to point 28: with x of 60 and 30 this gives about 50.
    mesh[59] = Pt{(mesh[28].x + 2 * mesh[6].x) * 0.333333f, (mesh[28].y + 2 * mesh[6].y) * 0.333333f};
    mesh[60] = Pt{(mesh[29].x + 2 * mesh[15].x) * 0.333333f, (mesh[29].y + 2 * mesh[15].y) * 0.333333f};
    for (int k = 0; k < 24; ++k) mesh[61 + k] = Mid(mesh[kMidPairs[k][0]], mesh[kMidPairs[k][1]]);
    for (int k = 0; k < 6; ++k) {
        const Pt& a = mesh[kQuarterPairs[k][0]];
        const Pt& b = mesh[kQuarterPairs[k][1]];
        // A quarter of the way from a to b: 10 and 30 give 15.
        mesh[85 + k] = Pt{(3 * a.x + b.x) * 0.25f, (3 * a.y + b.y) * 0.25f};
    }
    mesh[91] = Mid(mesh[6], mesh[42]);
    mesh[92] = Mid(mesh[6], mesh[51]);
    mesh[93] = Mid(mesh[43], mesh[15]);
    mesh[94] = Mid(mesh[58], mesh[15]);
}

void CSlimFace::ExtendEdgePoints(Pt* mesh, float eyeDistance) {
    // Push the jaw chain outward by a tenth of the eye distance, whole pixels.
    const int r = TruncToInt(0.1 * eyeDistance);
    Pt c{0.f, 0.f};
    // The centre is fixed before any point moves, so the result does not depend on the order of
    // the chain.
    for (unsigned char i : kJawChain) c.x += mesh[i].x, c.y += mesh[i].y;
    c.x /= 9.f;
    c.y /= 9.f;
    for (unsigned char i : kJawChain) {
        const Pt p = mesh[i];
        const float len = std::hypot(c.x - p.x, c.y - p.y);
        // A point sitting on the centre has no outward direction and is left alone.
        if (!(len > 0.f)) continue;
        const float ux = (c.x - p.x) / len, uy = (c.y - p.y) / len;
        const Pt a{std::trunc(p.x + r * ux), std::trunc(p.y + r * uy)};
        const Pt b{std::trunc(p.x - r * ux), std::trunc(p.y - r * uy)};
        // A negative dot product means the step leads away from the centre. With p = (100,50), c =
        // (40,50) and r = 6, a = (94,50) gives 360 and is refused, while b = (106,50) gives -360
        // and is taken. If neither leads outward, the point stays.
        if (Dot(a.x - p.x, a.y - p.y, c.x - p.x, c.y - p.y) < 0)
            mesh[i] = a;
        else if (Dot(b.x - p.x, b.y - p.y, c.x - p.x, c.y - p.y) < 0)
            mesh[i] = b;
    }
}

int CSlimFace::AdjustPointsForSlim(const Pt* src, Pt* dst, int validWidth, int validHeight, float slimLevel,
                                   float eyeDistance) const {
    float s[kPairs];
    for (int k = 0; k < kPairs; ++k) s[k] = kPairStrength[k] * factors_[k];
    const Pt a0 = src[22], a1 = src[44];
    const float axX = a1.x - a0.x, axY = a1.y - a0.y;
    const float axLen = std::hypot(axX, axY);
    if (!(axLen > 0.f)) return 0;
    auto axisDistance = [&](const Pt& p) { return std::fabs(axX * (p.y - a0.y) - axY * (p.x - a0.x)) / axLen; };
    for (int k = 0; k < kPairs; ++k) {
        const float da = axisDistance(src[kPairTable[k][0]]), db = axisDistance(src[kPairTable[k][1]]);
        // Scales the pair by its first point's share of the distance to the axis: 30 and 10 give a
        // factor of 1.5, equal distances give 1. A pair lying on the axis gets no strength, which
        // also avoids 0 / 0.
        s[k] = da + db > 0.f ? s[k] * 2.f * da / (da + db) : 0.f;
    }
    if (!(eyeDistance > 0.f)) return 0;
    Pt c{0.f, 0.f};
    for (const auto& pr : kPairTable)
        for (unsigned char i : pr) {
            const Pt& p = src[i];
            // One paired point within five pixels of the border cancels the whole adjustment; for
            // a width of 100, x must be in 5..94. This runs before dst is written, so the mesh is
            // still unmoved and DoSlim stops at MeshMoved.
            if (p.x < 5 || p.x > validWidth - 6 || p.y < 5 || p.y > validHeight - 6) return 1;  // unchanged
            c.x += p.x, c.y += p.y;
        }
    c.x /= 16.f;
    c.y /= 16.f;
    for (int k = 0; k < kPairs; ++k) {
        const Pt pa = src[kPairTable[k][0]], pb = src[kPairTable[k][1]];
        const float len = std::hypot(pa.x - pb.x, pa.y - pb.y);
        if (!(len > 0.f)) continue;
        const float m = std::hypot(c.x - pb.x, c.y - pb.y);
        // Dividing by len cancels the pair's own length in tx and ty, so the shift is m *
        // slimLevel * s * 1.6 pixels: 100 * 0.5 * 0.05 * 1.6 = 4.
        const float f = m * slimLevel * s[k] * 1.6f / len;
        const float tx = (pa.x - pb.x) * f, ty = (pa.y - pb.y) * f;
        // Without this skip the truncation below would still move the second point, for example
        // from 20.7 to 20.
        if (tx == 0.f && ty == 0.f) continue;  // a pair with no strength stays exactly where it is
        // Chooses between the two opposite steps by direction: towards the centre for a positive
        // level, away from it for a negative one.
        auto pick = [&](const Pt& p, const Pt& q, const Pt& alt) {
            const float prod = Dot(q.x - p.x, q.y - p.y, c.x - p.x, c.y - p.y);
            return (slimLevel > 0 ? prod > 0 : prod < 0) ? q : alt;
        };
        dst[kPairTable[k][0]] = pick(pa, Pt{pa.x + tx, pa.y + ty}, Pt{pa.x - tx, pa.y - ty});
        dst[kPairTable[k][1]] =
            pick(pb, Pt{std::trunc(pb.x + tx), std::trunc(pb.y + ty)}, Pt{std::trunc(pb.x - tx), std::trunc(pb.y - ty)});
    }
    // On a fold dst already holds the moved points, so a caller must discard it when 0 is
    // returned.
    return AnyTriangleFolds(src, dst, kTriangleTable, kTriangles) ? 0 : 1;
}

bool CSlimFace::DoSlim(unsigned char* y, unsigned char* uv, int width, int height, int validWidth, int validHeight,
                       const unsigned char* workY, const unsigned char* workUV, const Pt* landmarks,
                       float eyeDistance) {
    // The negated comparison also stops a NaN level.
    if (!enabled_ || !(std::fabs(slimLevel_) >= 1e-5f) || !std::isfinite(slimLevel_)) return true;
    if (y == nullptr || workY == nullptr || landmarks == nullptr || width < 2 || height < 2) return true;
    if (!AllFinite(landmarks, 51) || !std::isfinite(eyeDistance)) return true;
    validWidth = std::min(validWidth, width);
    validHeight = std::min(validHeight, height);
    if (validWidth < 1 || validHeight < 1) return true;
    Pt src[kMeshPoints], dst[kMeshPoints];
    BuildMesh(landmarks, validWidth, validHeight, eyeDistance, src);
    // Starting from an exact copy lets MeshMoved compare without a tolerance: points that were not
    // adjusted are equal.
    for (int i = 0; i < kMeshPoints; ++i) dst[i] = src[i];
    if (AdjustPointsForSlim(src, dst, validWidth, validHeight, slimLevel_, eyeDistance) == 0) return true;
    if (!MeshMoved(src, dst, kMeshPoints) || !AllFinite(dst, kMeshPoints)) return true;  // nothing to warp
    // The warp has to come first, as the smoothing works on the seam it leaves in the frame.
    WarpTriangles(warp_, kTriangleTable, kTriangles, src, dst, workY, workUV, y, uv, width, height);
    smooth_.SlimFaceEdgeSmooth(src, dst, kSeamChain, 19, 0.4f * eyeDistance, 0.4f * eyeDistance, &warp_, workY,
                               workUV, width, height, validWidth, validHeight, y, uv, width, height, validWidth,
                               validHeight);
    return true;
}
