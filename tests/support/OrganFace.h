// A drawn face for the organ tracker's tests and benchmark: textured skin, white eyes with dark
// round irises, dark brows and mouth, laid out on the 51-point reference shape, with the
// landmarks that go with it. Header-only (it reads the engine's reference shape).
//
// The iris disc is drawn where the test asks (by default a little off the eye's middle), so that
// a fit that only echoes its starting circle shows.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "face/FaceReferenceShape.h"

namespace mivora::test::face {

struct OrganFaceOptions {
    float centreX = 160;     ///< frame pixels where the reference frame's (32, 32) lands
    float centreY = 120;
    float side = 160;        ///< pixels per 64 reference units
    float irisRadius = 2.2f; ///< reference units
    float irisShiftX = 0.5f; ///< iris centre from the eye's middle, reference units
    float irisShiftY = 0.0f;
    bool flat = false;       ///< one grey level, no features (no edges anywhere)
};

/// Reference units to frame pixels.
inline Zelko_FL51PT_KEY_POINT_2D OrganFacePoint(const OrganFaceOptions& o, float u, float v) {
    const float s = o.side / 64.0f;
    return {o.centreX + (u - 32.0f) * s, o.centreY + (v - 32.0f) * s};
}

/// The 51 landmarks of the drawn face.
inline void OrganFaceLandmarks(const OrganFaceOptions& o, Zelko_FL51PT_KEY_POINT_2D* out) {
    for (int i = 0; i < 51; ++i) out[i] = OrganFacePoint(o, zelko_face_library::kReferenceShape64[i].x, zelko_face_library::kReferenceShape64[i].y);
}

/// Iris centre of eye e (0, 1) in reference units.
inline Zelko_FL51PT_KEY_POINT_2D OrganFaceIrisCentre(const OrganFaceOptions& o, int e) {
    const auto* L = zelko_face_library::kReferenceShape64;
    const int top = e == 0 ? 8 : 16, bottom = e == 0 ? 9 : 17;
    return {(L[top].x + L[bottom].x) / 2.0f + o.irisShiftX, (L[top].y + L[bottom].y) / 2.0f + o.irisShiftY};
}

namespace detail {

inline float SegmentDistance(float px, float py, Zelko_FL51PT_KEY_POINT_2D a, Zelko_FL51PT_KEY_POINT_2D b) {
    const float vx = b.x - a.x, vy = b.y - a.y;
    const float t = std::clamp(((px - a.x) * vx + (py - a.y) * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
    return std::hypot(px - a.x - t * vx, py - a.y - t * vy);
}

// The face's grey level at reference coordinates (u, v).
inline float OrganFaceValue(const OrganFaceOptions& o, float u, float v) {
    if (o.flat) return 128.0f;
    const auto* L = zelko_face_library::kReferenceShape64;
    float value = 135.0f + 22.0f * std::sin(u * 0.9f) * std::cos(v * 0.7f) + 9.0f * std::sin((u + 2.0f * v) * 1.3f);
    for (int e = 0; e < 2; ++e) {
        const auto c0 = L[e == 0 ? 6 : 14], c1 = L[e == 0 ? 7 : 15];
        const float ex = (c0.x + c1.x) / 2.0f, ey = (c0.y + c1.y) / 2.0f, ax = std::fabs(c1.x - c0.x) / 2.0f, ay = 2.7f;
        const float du = (u - ex) / ax, dv = (v - ey) / ay;
        if (du * du + dv * dv < 1.0f) {
            value = 225.0f;
            const auto ic = OrganFaceIrisCentre(o, e);
            if (std::hypot(u - ic.x, v - ic.y) < o.irisRadius) value = 45.0f;
        }
    }
    for (int b = 0; b < 2; ++b) {
        const int i0 = b == 0 ? 0 : 3, i1 = i0 + 1, i2 = i0 + 2;
        if (SegmentDistance(u, v, L[i0], L[i2]) < 1.2f || SegmentDistance(u, v, L[i2], L[i1]) < 1.2f) value = 60.0f;
    }
    const float mu = (u - 32.0f) / 13.5f, mv = (v - 53.0f) / 4.5f;
    if (mu * mu + mv * mv < 1.0f) value = std::fabs(v - 53.0f) < 0.6f ? 40.0f : 95.0f;
    return value;
}

}  // namespace detail

/// Draws the face into a width x height gray image (2 x 2 samples a pixel).
inline std::vector<unsigned char> DrawOrganFace(int width, int height, const OrganFaceOptions& o) {
    std::vector<unsigned char> img(static_cast<size_t>(width) * height);
    const float s = o.side / 64.0f;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                const float px = static_cast<float>(x) + 0.25f + 0.5f * static_cast<float>(k & 1);
                const float py = static_cast<float>(y) + 0.25f + 0.5f * static_cast<float>(k >> 1);
                sum += detail::OrganFaceValue(o, (px - o.centreX) / s + 32.0f, (py - o.centreY) / s + 32.0f);
            }
            img[static_cast<size_t>(y) * width + x] = static_cast<unsigned char>(std::clamp(sum / 4.0f + 0.5f, 0.0f, 255.0f));
        }
    }
    return img;
}

}  // namespace mivora::test::face
