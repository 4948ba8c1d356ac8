/*
 * Works out which parts of a glasses model a head hides and draws the rest into a mask.
 * Get3DEyeGlassFaceVisibleFlag renders the posed head as a depth buffer at a quarter of the image
 * size and flags the vertices of glasses triangles lying in front of it. Get3DEyeGlassMaskData
 * rasterises the flagged triangles at full size, so the flags must be filled first.
 * GetFaceRegionZValue stands apart and fills a depth map from one tilted plane. In the float depth
 * buffers the larger z is the nearer one and wins.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "face/EyeglassTryOn.h"
#include "face/LittleEndian.h"
#include "face/MeanHead.h"

namespace zelko_face_library {

namespace {

using P2 = Zelko_FL51PT_KEY_POINT_2D;
using P3 = Zelko_FL51PT_KEY_POINT_3D;

// The first four points are the corners that shape the plane; the rest lie in it.
constexpr P3 kFacePlanePoints[CEyeglassTryOnCls::kFacePlanePointCount] = {
    {-1, 1, 0.45f}, {1, 1, 0.45f},  {1, -1, 0.45f}, {-1, -1, 0.45f}, {0, 0, 0.45f},
    {0, 1, 0.45f},  {1, 0, 0.45f},  {0, -1, 0.45f}, {-1, 0, 0.45f},
};

short toShort(int v) { return static_cast<short>(std::clamp(v, -32768, 32767)); }

}  // namespace

// Keeps a pointer into data, not a copy, so the buffer must outlive the record's use. A refused
// model returns the check's code and leaves an earlier loaded one in place.
int EyeGlassModelRecord::Load(const unsigned char* data, size_t size) {
    libZelkoRenderGLES::GlassModelLayout l;
    const int check = libZelkoRenderGLES::CheckGlassModel(data, size, &l);
    if (check != libZelkoRenderGLES::kGlassModelAccepted) return check;
    base = data;
    layout = l;
    return check;
}

// Vertices are packed as three 4-byte floats, so vertex 2 starts 24 bytes into its block. The
// range is not checked here: i must be below layout.vertexCount.
P3 EyeGlassModelRecord::vertex(int i) const {
    const unsigned char* p = base + layout.verticesOffset + 12 * static_cast<size_t>(i);
    return {le::F32(p), le::F32(p + 4), le::F32(p + 8)};
}

P2 EyeGlassModelRecord::texcoord(int i) const {
    const unsigned char* p = base + layout.texcoordsOffset + 8 * static_cast<size_t>(i);
    return {le::F32(p), le::F32(p + 4)};
}

int EyeGlassModelRecord::positionIndex(int t, int k) const {
    return le::I32(base + layout.positionIndicesOffset + 12 * static_cast<size_t>(t) + 4 * k);
}

// A table of its own lets one vertex carry different texture coordinates in different triangles;
// pair it with positionIndex at the same t and k.
int EyeGlassModelRecord::texcoordIndex(int t, int k) const {
    return le::I32(base + layout.texcoordIndicesOffset + 12 * static_cast<size_t>(t) + 4 * k);
}

void CEyeglassTryOnCls::Get3DEyeGlassFaceVisibleFlag(unsigned char* flags, int w, int h, const P2* glass2D,
                                                     const P3* glass3D, float focal, const float* pose,
                                                     const P3* head) const {
    if (!model.loaded()) return;
    const int nv = model.layout.vertexCount;
    std::fill(flags, flags + nv, static_cast<unsigned char>(0));
    const int qw = static_cast<int>(w * 0.25f), qh = static_cast<int>(h * 0.25f);
    // The blend of four samples further down needs two columns and two rows, so an image under 8
    // pixels wide or high ends here with the flags at 0.
    if (qw < 2 || qh < 2) return;
    float m[9];
    GetRotateMatrix_ZYX(m, pose);
    std::vector<P3> posed(kMeanHeadVertexCount);
    std::vector<P2> quarter(kMeanHeadVertexCount);
    std::vector<unsigned char> usable(kMeanHeadVertexCount, 1);
    for (int i = 0; i < kMeanHeadVertexCount; ++i) {
        const P3& v = head[i];
        P3 p{m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
             m[6] * v.x + m[7] * v.y + m[8] * v.z + pose[3]};
        posed[i] = p;
        // pose[4] and pose[5] shift the projected point within the image, and y is subtracted
        // because rows grow downwards. The 0.5 rounds the quarter-size position: x = 102 gives
        // 25.5 + 0.5, pixel 26.
        const float qx = (p.x * focal / p.z + pose[4]) * 0.25f + 0.5f;
        const float qy = (pose[5] - p.y * focal / p.z) * 0.25f + 0.5f;
        if (p.z == 0.0f || !std::isfinite(qx) || !std::isfinite(qy)) {
            usable[i] = 0;
            continue;
        }
        // Clamped while still a float, because converting an out-of-range float to int is
        // undefined. Vertices outside the image end up on its border, so triangles crossing the
        // border still cover it.
        const int ix = static_cast<int>(std::clamp(qx, -1.0f, static_cast<float>(qw)));
        const int iy = static_cast<int>(std::clamp(qy, -1.0f, static_cast<float>(qh)));
        quarter[i] = {static_cast<float>(std::clamp(ix, 0, qw - 1)), static_cast<float>(std::clamp(iy, 0, qh - 1))};
    }
    std::vector<float> headDepth(static_cast<size_t>(qw) * qh, kEmptyDepth);
    const int* tri = MeanHeadTriangles();
    for (int t = 0; t < kMeanHeadTriangleCount; ++t) {
        const int a = tri[3 * t], b = tri[3 * t + 1], c = tri[3 * t + 2];
        if (!usable[a] || !usable[b] || !usable[c]) continue;
        const P3 &A = posed[a], &B = posed[b], &C = posed[c];
        if ((C.y - A.y) * (B.x - A.x) - (C.x - A.x) * (B.y - A.y) <= 0) continue;
        float z[3] = {A.z, B.z, C.z};
        float coef[6];
        const float d = CalBarycentricCoef(quarter[a], quarter[b], quarter[c], coef);
        // d is twice the signed area. Below 4 the coefficients use a fixed scale and no longer
        // match the corners; with three equal depths the weights cancel out and the mean is drawn.
        if (std::fabs(d) < 4.0f) z[0] = z[1] = z[2] = (A.z + B.z + C.z) / 3.0f;
        TriangleFill_BC_z_Value_Compare(quarter[a], quarter[b], quarter[c], z, qw, qh, coef, headDepth.data());
    }
    // Holds glasses points below the last column and row, so that reading sample ix + 1 or iy + 1
    // stays inside headDepth.
    auto quarterOf = [&](int i) {
        P2 q{glass2D[i].x * 0.25f, glass2D[i].y * 0.25f};
        if (q.x >= qw - 1) q.x = static_cast<float>(qw - 2);
        if (q.y >= qh - 1) q.y = static_cast<float>(qh - 2);
        return P2{std::max(q.x, 0.0f), std::max(q.y, 0.0f)};
    };
    auto H = [&](int x, int y) { return headDepth[static_cast<size_t>(y) * qw + x]; };
    for (int t = 0; t < model.layout.faceCount; ++t) {
        const int i0 = model.positionIndex(t, 0), i1 = model.positionIndex(t, 1), i2 = model.positionIndex(t, 2);
        const P3 &A = glass3D[i0], &B = glass3D[i1], &C = glass3D[i2];
        if ((C.y - A.y) * (B.x - A.x) - (C.x - A.x) * (B.y - A.y) <= 0) continue;
        const P2 q0 = quarterOf(i0), q1 = quarterOf(i1), q2 = quarterOf(i2);
        const float cx = (q0.x + q1.x + q2.x) / 3.0f, cy = (q0.y + q1.y + q2.y) / 3.0f;
        const float zMean = (A.z + B.z + C.z) / 3.0f;
        const int ix = std::min(static_cast<int>(cx), qw - 2), iy = std::min(static_cast<int>(cy), qh - 2);
        const float fx = cx - ix, fy = cy - iy;
        // Head depth at the triangle's centre: for cx = 10.25, columns 10 and 11 count 0.75 and
        // 0.25.
        const float d = (1 - fy) * ((1 - fx) * H(ix, iy) + fx * H(ix + 1, iy)) +
                        fy * ((1 - fx) * H(ix, iy + 1) + fx * H(ix + 1, iy + 1));
        if (d < zMean) flags[i0] = flags[i1] = flags[i2] = 1;
    }
}

// Draws a triangle only when all three corners are flagged. mask and texelCoords keep their old
// content wherever no triangle lands, so the caller decides what an empty pixel holds.
void CEyeglassTryOnCls::Get3DEyeGlassMaskData(const unsigned char* flags, unsigned char* mask, P2* texelCoords,
                                              int w, int h, const P2* glass2D, const P3* glass3D) const {
    if (!model.loaded() || w <= 0 || h <= 0) return;
    std::vector<float> glassDepth(static_cast<size_t>(w) * h, kEmptyDepth);
    for (int t = 0; t < model.layout.faceCount; ++t) {
        const int i[3] = {model.positionIndex(t, 0), model.positionIndex(t, 1), model.positionIndex(t, 2)};
        if (!flags[i[0]] || !flags[i[1]] || !flags[i[2]]) continue;
        P2 p[3];
        float z[3];
        P2 tex[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = {static_cast<float>(static_cast<int>(glass2D[i[k]].x + 0.5f)),
                    static_cast<float>(static_cast<int>(glass2D[i[k]].y + 0.5f))};
            z[k] = glass3D[i[k]].z;
            tex[k] = model.texcoord(model.texcoordIndex(t, k));
        }
        float coef[6];
        CalBarycentricCoef(p[0], p[1], p[2], coef);
        TriangleFill_BC_z_Value_TriIndex(p[0], p[1], p[2], z, w, h, coef, glassDepth.data(), tex, mask, texelCoords);
    }
}

// Poses and projects the plane's points, then fits depth as a linear function of pixel position
// through the four corners. On false, depth has not been touched.
bool CEyeglassTryOnCls::GetFaceRegionZValue(short* depth, float focal, const float* pose, int w, int h, int n) {
    n = std::clamp(n, 4, kFacePlanePointCount);
    float m[9];
    GetRotateMatrix_ZYX(m, pose);
    P2 pos[kFacePlanePointCount];
    short z[kFacePlanePointCount];
    for (int i = 0; i < n; ++i) {
        const P3& p = kFacePlanePoints[i];
        const float X = m[0] * p.x + m[1] * p.y + m[2] * p.z;
        const float Y = m[3] * p.x + m[4] * p.y + m[5] * p.z;
        const float Z = m[6] * p.x + m[7] * p.y + m[8] * p.z + pose[3];
        if (Z == 0.0f || !std::isfinite(Z)) return false;
        // Depth is stored in steps of 1/128 and held at -16 or above: -5.5 becomes -704, -20
        // becomes -2048.
        z[i] = toShort(static_cast<int>(std::max(Z, -16.0f) * 128.0f));
        pos[i] = {X * focal / Z + pose[4], pose[5] - Y * focal / Z};
        if (!std::isfinite(pos[i].x) || !std::isfinite(pos[i].y)) return false;
    }
    float coef[3];
    GetPlaneEquationCoef(coef, pos, z, 4);
    std::vector<int> column(static_cast<size_t>(std::max(w, 0)));
    // The plane is split into a part per column and a part per row, leaving one integer addition
    // per pixel. The clamps keep that sum within int, and toShort then saturates it.
    for (int x = 0; x < w; ++x) column[x] = static_cast<int>(std::clamp(x * coef[0] + 0.5f, -1e6f, 1e6f));
    for (int y = 0; y < h; ++y) {
        const int row = static_cast<int>(std::clamp(y * coef[1] + coef[2] + 0.5f, -1e6f, 1e6f));
        for (int x = 0; x < w; ++x) depth[static_cast<long>(y) * w + x] = toShort(column[x] + row);
    }
    return true;
}

}  // namespace zelko_face_library
