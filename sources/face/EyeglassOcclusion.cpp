#include <algorithm>
#include <cmath>
#include <vector>

#include "face/EyeglassTryOn.h"
#include "face/LittleEndian.h"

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

int EyeGlassModelRecord::Load(const unsigned char* data, size_t size) {
    libZelkoRenderGLES::GlassModelLayout l;
    const int check = libZelkoRenderGLES::CheckGlassModel(data, size, &l);
    if (check != libZelkoRenderGLES::kGlassModelAccepted) return check;
    base = data;
    layout = l;
    return check;
}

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

int EyeGlassModelRecord::texcoordIndex(int t, int k) const {
    return le::I32(base + layout.texcoordIndicesOffset + 12 * static_cast<size_t>(t) + 4 * k);
}

void CEyeglassTryOnCls::Get3DEyeGlassMaskData(const unsigned char* flags, unsigned char* mask, P2* texelCoords,
                                              int w, int h, const P2* glass2D, const P3* glass3D) const {
    if (!model.loaded() || w <= 0 || h <= 0) return;
    std::vector<float> depth(static_cast<size_t>(w) * h, kEmptyDepth);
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
        TriangleFill_BC_z_Value_TriIndex(p[0], p[1], p[2], z, w, h, coef, depth.data(), tex, mask, texelCoords);
    }
}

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
        z[i] = toShort(static_cast<int>(std::max(Z, -16.0f) * 128.0f));
        pos[i] = {X * focal / Z + pose[4], pose[5] - Y * focal / Z};
        if (!std::isfinite(pos[i].x) || !std::isfinite(pos[i].y)) return false;
    }
    float coef[3];
    GetPlaneEquationCoef(coef, pos, z, 4);
    std::vector<int> column(static_cast<size_t>(std::max(w, 0)));
    for (int x = 0; x < w; ++x) column[x] = static_cast<int>(std::clamp(x * coef[0] + 0.5f, -1e6f, 1e6f));
    for (int y = 0; y < h; ++y) {
        const int row = static_cast<int>(std::clamp(y * coef[1] + coef[2] + 0.5f, -1e6f, 1e6f));
        for (int x = 0; x < w; ++x) depth[static_cast<long>(y) * w + x] = toShort(column[x] + row);
    }
    return true;
}

}  // namespace zelko_face_library
