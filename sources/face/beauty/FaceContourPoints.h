// Face outline shared by the skin stages (whitening mask, reddening, buffing): the 14 outline
// points in polygon order, the 21-point face template that extends the outline below the chin,
// the 8 x 8 mask smoothing kernel, and safe float-to-grid conversions.
//
// Outline indices 0..50 are the tracked landmarks; 51..55 are five forehead points, read from
// the record's projected model points 88..92 (point 51 + i is projected point 88 + i).
//
// Threading: constants and pure functions; any thread.
#pragma once

#include "face/ZelkoFaceTypes.h"

#include <cmath>

namespace face_skin {

inline constexpr int kOutlineCount = 14;
/// Outline in polygon order: left temple, the forehead, right temple, down the right cheek, the
/// chin, up the left cheek.
inline constexpr int kOutline[kOutlineCount] = {42, 51, 52, 53, 54, 55, 43, 48, 46, 50, 44, 49, 45, 47};
/// Template points matching kOutline, and the 9-point body/lower polygon drawn from them.
inline constexpr int kTemplateForOutline[kOutlineCount] = {0, 10, 12, 9, 13, 11, 1, 6, 4, 8, 2, 7, 3, 5};
inline constexpr int kBodyTemplate[9] = {8, 14, 16, 19, 20, 18, 17, 15, 7};
inline constexpr float kFaceTemplate[21][2] = {
    {419.8704f, 120.7222f}, {539.8334f, 117.6852f}, {483.6482f, 222.463f},  {423.6667f, 173.1111f},
    {536.7963f, 172.3519f}, {418.3519f, 146.537f},  {539.0741f, 145.0185f}, {444.1667f, 205.7593f},
    {520.8519f, 200.4445f}, {471.5f, 72.8889f},     {425.1852f, 89.5926f},  {526.926f, 82.7593f},
    {445.6852f, 75.1667f},  {507.9445f, 71.3704f},  {532.2408f, 241.4445f}, {422.1482f, 240.6852f},
    {570.2037f, 280.9259f}, {398.6111f, 277.8889f}, {421.3889f, 317.3704f}, {546.6667f, 320.4074f},
    {482.1296f, 350.7778f}};

/// 8 x 8 smoothing kernel of the face masks (sum 256), applied at offsets -4..3.
inline constexpr int kMaskKernel[8][8] = {
    {0, 0, 1, 1, 2, 1, 1, 0}, {0, 1, 2, 3, 4, 3, 2, 1}, {1, 2, 4, 6, 7, 6, 4, 2},     {1, 3, 6, 9, 10, 9, 6, 3},
    {2, 4, 7, 10, 16, 10, 7, 4}, {1, 3, 6, 9, 10, 9, 6, 3}, {1, 2, 4, 6, 7, 6, 4, 2}, {0, 1, 2, 3, 4, 3, 2, 1}};

/// Point `index` of a face: a landmark (0..50) or a forehead point (51..55 = projected 88..92).
inline Zelko_FL51PT_KEY_POINT_2D FacePoint(const Zelko_FL51PT_FACE_RESULT& face, int index) {
    return index < 51 ? face.landmarks[index] : face.projectedShape[88 + (index - 51)];
}

/// The outline of a face; false when any of its points (or the landmarks) is not finite, so
/// that the stage skips the face instead of drawing from garbage.
inline bool FaceOutline(const Zelko_FL51PT_FACE_RESULT& face, Zelko_FL51PT_KEY_POINT_2D out[kOutlineCount]) {
    for (const auto& p : face.landmarks)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    for (int i = 0; i < kOutlineCount; ++i) {
        out[i] = FacePoint(face, kOutline[i]);
        if (!std::isfinite(out[i].x) || !std::isfinite(out[i].y)) return false;
    }
    return true;
}

/// Truncation toward zero of a finite value after clamping into +-1e8 (a float beyond an int's
/// range must not be converted).
inline int ClampTrunc(double v) {
    if (!(v == v)) return 0;
    if (v > 1e8) v = 1e8;
    if (v < -1e8) v = -1e8;
    return static_cast<int>(v);
}

}  // namespace face_skin
