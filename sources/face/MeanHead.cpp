#include "face/MeanHead.h"

#include <array>
#include <cmath>
#include <utility>

namespace zelko_face_library {

namespace {

// How the head is made: an ellipsoid shell centred behind the eyes (centre (0, 0.1, -0.3),
// half-axes 0.85 across, 1.25 high, 0.9 deep, so the face front lies at z = 0.6, just behind a
// frame worn at the eyes' depth of about 0.73). A pole at the crown, then 13 rings of latitude
// from 15 to 150 degrees below the crown with 6, 10, 14, 7 x 16, 14, 9 and 8 vertices; the last
// ring is the open neck (8 boundary edges). The crown fan gives 6 triangles and each band between
// rings of n and m vertices n + m, 338 in all. Ring vertices start at the right (+x) and run
// towards the face (+z); every triangle is turned so that its normal points away from the centre.
constexpr int kRings[] = {6, 10, 14, 16, 16, 16, 16, 16, 16, 16, 14, 9, 8};
constexpr float kCx = 0.0f, kCy = 0.1f, kCz = -0.3f;
constexpr float kRx = 0.85f, kRy = 1.25f, kRz = 0.9f;

struct Tables {
    std::array<Zelko_FL51PT_KEY_POINT_3D, kMeanHeadVertexCount> v{};
    std::array<int, 3 * kMeanHeadTriangleCount> t{};
};

Tables build() {
    Tables out;
    constexpr float kPi = 3.14159265358979f;
    constexpr int ringCount = sizeof kRings / sizeof kRings[0];
    int nv = 0, nt = 0;
    out.v[nv++] = {kCx, kCy + kRy, kCz};
    int start[ringCount];
    for (int r = 0; r < ringCount; ++r) {
        const float theta = (15.0f + 135.0f * static_cast<float>(r) / (ringCount - 1)) * kPi / 180.0f;
        start[r] = nv;
        for (int k = 0; k < kRings[r]; ++k) {
            const float phi = 2.0f * kPi * static_cast<float>(k) / static_cast<float>(kRings[r]);
            out.v[nv++] = {kCx + kRx * std::sin(theta) * std::cos(phi), kCy + kRy * std::cos(theta),
                           kCz + kRz * std::sin(theta) * std::sin(phi)};
        }
    }
    auto add = [&](int a, int b, int c) {
        const auto &pa = out.v[a], &pb = out.v[b], &pc = out.v[c];
        const float u[3] = {pb.x - pa.x, pb.y - pa.y, pb.z - pa.z};
        const float w[3] = {pc.x - pa.x, pc.y - pa.y, pc.z - pa.z};
        const float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const float out3[3] = {(pa.x + pb.x + pc.x) / 3 - kCx, (pa.y + pb.y + pc.y) / 3 - kCy,
                               (pa.z + pb.z + pc.z) / 3 - kCz};
        if (n[0] * out3[0] + n[1] * out3[1] + n[2] * out3[2] < 0) std::swap(b, c);
        out.t[3 * nt] = a;
        out.t[3 * nt + 1] = b;
        out.t[3 * nt + 2] = c;
        ++nt;
    };
    for (int k = 0; k < kRings[0]; ++k) add(0, start[0] + k, start[0] + (k + 1) % kRings[0]);
    for (int r = 0; r + 1 < ringCount; ++r) {
        const int na = kRings[r], nb = kRings[r + 1];
        int i = 0, j = 0;
        while (i < na || j < nb) {
            const bool stepA = i < na && (j >= nb || static_cast<float>(i + 1) / na <= static_cast<float>(j + 1) / nb);
            if (stepA) {
                add(start[r] + i, start[r] + (i + 1) % na, start[r + 1] + j % nb);
                ++i;
            } else {
                add(start[r] + i % na, start[r + 1] + (j + 1) % nb, start[r + 1] + j);
                ++j;
            }
        }
    }
    return out;
}

const Tables& tables() {
    static const Tables t = build();
    return t;
}

}  // namespace

const Zelko_FL51PT_KEY_POINT_3D* MeanHeadVertices() { return tables().v.data(); }
const int* MeanHeadTriangles() { return tables().t.data(); }

}  // namespace zelko_face_library
