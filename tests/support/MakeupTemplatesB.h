// Test-side writers of the lips (type 0), eye-shadow (type 3) and eye-line (types 4 and 9) makeup
// templates, and the eye and mouth contours of a synthetic face record for the makeup stages.
//
// Each template is described by a plain struct that a test may edit (sizes, counts, indices,
// picture and mask bytes) and written with MakeupTemplateWriter; the writer writes exactly what the
// struct says, so a test can break any field. Pictures are written as the template format stores
// them: luma plane, then chroma pairs V first. The *Sections functions give the buffer offset at
// which each section starts, for truncation tests.
//
// Contours follow the face record's organ layout: per eye 0 and 1 the corners, 2..8 the upper lid
// from corner 0 to corner 1, 9..15 the lower lid (k + 7 facing k), 16..31 the iris circle; the
// mouth's 34 points 0, 1 outer corners, 2, 3 inner corners, 4..19 the rest of the outer contour and
// 20..33 seven inner pairs (upper, lower).
//
// Threading: pure functions.
#pragma once

#include "face/ZelkoFaceTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace mivora::test::face {

using MkPt = Zelko_FL51PT_KEY_POINT_2D;

// ---- Geometry ----

/// 16 contour points of an eye centred at (cx, cy): corners at cx -+ halfWidth, lids of half
/// height halfHeight (a sine profile); 0 gives a closed eye (lids on the corner line).
std::array<MkPt, 16> EyeContour(float cx, float cy, float halfWidth, float halfHeight);
/// The eye contour point that mirrors point k of the other eye (corners swap, lids reverse).
int MirroredEyePoint(int k);
/// Right eye as the mirror of a left eye about x = axis: right[k] = mirror(left[MirroredEyePoint(k)]).
std::array<MkPt, 16> MirrorEye(const std::array<MkPt, 16>& left, float axis);
/// 34 mouth points centred at (cx, cy): outer half width, upper and lower lip heights, inner half
/// width and half gap between the inner pairs (0: lips touching).
std::array<MkPt, 34> MouthContour(float cx, float cy, float halfWidth, float upper, float lower, float innerHalfWidth,
                                  float halfGap);

/// Writes both eyes (left, and its mirror about x = axis), iris circles and the mouth into a zeroed
/// record: organContour 0..31 left eye, 32..63 right eye, 64..97 mouth.
void FillMakeupFace(Zelko_FL51PT_FACE_RESULT& record, const std::array<MkPt, 16>& leftEye, float axis,
                    const std::array<MkPt, 34>& mouth);

// ---- Lips (type 0) ----

struct LipsTemplate {
    float version = 1.2f;
    uint32_t colour = 0x2020C0;
    int32_t w = 0, h = 0;
    std::vector<uint8_t> picture;  ///< w * h * 3 / 2 bytes
    std::vector<MkPt> openPoints;  ///< 34
    std::vector<uint8_t> openMask;
    std::vector<MkPt> closedPoints;
    std::vector<uint8_t> closedMask;
};
/// A w x h lips template: flat picture (luma, V, U), masks of maskValue over the lips region of
/// the open and closed points (the whole picture when fullMask).
LipsTemplate MakeLipsTemplate(int w, int h, uint8_t luma, uint8_t v, uint8_t u, uint8_t maskValue, bool fullMask);
std::vector<uint8_t> WriteLipsTemplate(const LipsTemplate& t);
/// Buffer offsets where w, the picture, open points, open mask, closed points, closed mask start.
std::vector<size_t> LipsSections(const LipsTemplate& t);

// ---- Eye shadow (type 3) ----

struct ShadowTemplate {
    float version = 1.2f;
    int32_t w = 0, h = 0;
    std::optional<int32_t> n, m;  ///< written lengths; unset: the picture's and mask's sizes
    std::vector<uint8_t> picture;
    std::vector<uint8_t> mask;
    std::optional<int32_t> P;  ///< written point count; unset: points.size()
    std::vector<MkPt> points;
    std::optional<int32_t> T;  ///< written triangle count; unset: triangles.size()
    std::vector<std::array<int32_t, 3>> triangles;
    bool withGain = true;
    int32_t gain = 40, limit = 5;
    bool withLayers = true;
    int32_t mode = 1, L = 0, lw = 0, lh = 0;
    std::vector<uint8_t> layers;  ///< L x lw x lh x (b, g, r, a)
};
/// A w x h shadow over the left eye: 16 contour points (the template eye of ShadowTemplateEye),
/// nine points above the upper lid, 16 triangles over the lid band; flat picture, a soft mask of
/// peak maskValue over the band; openness gain 40 and adjustment limit 2.
ShadowTemplate MakeShadowTemplate(int w, int h, uint8_t luma, uint8_t v, uint8_t u, uint8_t maskValue);
/// The template's eye contour (face point order) that MakeShadowTemplate builds its mesh from.
std::array<MkPt, 16> ShadowTemplateEye(int w, int h);
/// Turns a shadow template into a layered one (mode 2): each layer a flat (b, g, r, a) colour.
void MakeLayered(ShadowTemplate& t, const std::vector<std::array<uint8_t, 4>>& layerColours);
std::vector<uint8_t> WriteShadowTemplate(const ShadowTemplate& t);
/// Buffer offsets where w, n, picture, m, mask, P, points, T, triangles, gain, mode, L and the
/// layers start (the absent ones left out).
std::vector<size_t> ShadowSections(const ShadowTemplate& t);

// ---- Eye line (types 4 and 9) ----

struct LineTemplate {
    float version = 1.2f;
    uint32_t type = 4;
    uint32_t colour = 0x101010;
    std::optional<int32_t> P;  ///< written point count; unset: points.size()
    std::vector<MkPt> points;
    int32_t w = 0, h = 0;
    std::vector<uint8_t> picture;
    std::vector<uint8_t> mask;
    bool withTrailer = true;  ///< the trailing count word (not read by the stage)
};
/// A w x h line template over a left eye: 21 points (type 4) or 37 (type 9); flat picture, a soft
/// mask of peak maskValue over the line band(s), 0 inside the eye.
LineTemplate MakeLineTemplate(uint32_t type, int w, int h, uint8_t luma, uint8_t v, uint8_t u, uint8_t maskValue);
std::vector<uint8_t> WriteLineTemplate(const LineTemplate& t);
/// Buffer offsets where P, the points, w, the picture and the mask start.
std::vector<size_t> LineSections(const LineTemplate& t);

/// The engine's stored copy of a template buffer: the bytes from offset 4 on.
inline std::vector<uint8_t> StoredCopy(const std::vector<uint8_t>& buffer) {
    return buffer.size() > 4 ? std::vector<uint8_t>(buffer.begin() + 4, buffer.end()) : std::vector<uint8_t>{};
}

}  // namespace mivora::test::face
