/*
 * Describes and draws an artificial face at a chosen centre and width. Points kept in one fixed
 * layout are scaled and shifted into frame coordinates, and the same mapping serves both the
 * tracking record and the drawn features, so the two agree. The frame is a full-size luma plane
 * followed by interleaved chroma at half size in both directions. Drawing a face leaves the pixels
 * around it alone, so a caller wanting a plain background fills it first.
 */
#include "support/SyntheticFace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace mivora::test::face {
namespace {

// Layout frame: face centre at (480, 150), temples 122 apart.
constexpr float kCx = 480, kCy = 150, kWidth = 122;
constexpr float kRx = 63, kRy = 80;  // skin ellipse radii

struct P {
    float x, y;
};

// Landmarks 0..50 in layout units.
constexpr P kLandmarks[51] = {
    {440, 108}, {470, 110}, {455, 103},                                   // first brow: ends, middle
    {490, 110}, {520, 108}, {505, 103},                                   // second brow
    {440, 125}, {470, 125}, {455, 119}, {455, 131}, {447, 121}, {463, 121}, {447, 129}, {463, 129},  // first eye
    {490, 125}, {520, 125}, {505, 119}, {505, 131}, {497, 121}, {513, 121}, {497, 129}, {513, 129},  // second eye
    {480, 130}, {480, 145}, {480, 160}, {470, 165}, {490, 165}, {480, 168},                          // nose
    {460, 190}, {500, 190}, {480, 182}, {480, 200}, {470, 184}, {490, 184}, {470, 197}, {490, 197},  // mouth outer
    {480, 188}, {480, 193}, {470, 189}, {490, 189}, {470, 192}, {490, 192},                          // mouth inner
    {420, 121}, {540, 118}, {484, 223}, {424, 173}, {537, 172}, {418, 147}, {539, 145}, {444, 206}, {521, 200}};
// Forehead points left to right (projected model points 88..92).
constexpr P kForehead[5] = {{425, 90}, {446, 75}, {472, 73}, {508, 71}, {527, 83}};

float Scale(const SyntheticFaceOptions& o) { return o.faceWidth / kWidth; }
// With faceWidth 244 the scale is 2, so around a centre of (300, 200) the layout point (440, 125)
// lands on (220, 150).
P Map(const SyntheticFaceOptions& o, P p) {
    const float s = Scale(o);
    return {o.centreX + (p.x - kCx) * s, o.centreY + (p.y - kCy) * s};
}

void PutPixel(unsigned char* frame, int width, int height, int x, int y, int luma) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    frame[static_cast<size_t>(y) * width + x] = static_cast<unsigned char>(std::clamp(luma, 0, 255));
}

// Four luma pixels share one chroma pair, stored U first for nv12 and V first otherwise. In a 4 x
// 4 frame, pixel (2, 3) uses the pair at 16 + 4 + 2 = 22. In an odd-sized frame the last column or
// row has no pair of its own and is skipped.
void PutChroma(unsigned char* frame, int width, int height, int x, int y, int u, int v, bool nv12) {
    if (x < 0 || y < 0 || x >= width || y >= height || (x / 2) >= width / 2 || (y / 2) >= height / 2) return;
    unsigned char* pair = frame + static_cast<size_t>(width) * height + static_cast<size_t>(y / 2) * 2 * (width / 2) + 2 * (x / 2);
    pair[0] = static_cast<unsigned char>(nv12 ? u : v);
    pair[1] = static_cast<unsigned char>(nv12 ? v : u);
}

// Scans the ellipse's bounding box and changes luma only, so the feature keeps the chroma beneath
// it. Parts outside the frame are dropped by PutPixel.
void DrawDisc(unsigned char* frame, int width, int height, P c, float rx, float ry, int luma) {
    for (int y = static_cast<int>(std::floor(c.y - ry)); y <= static_cast<int>(std::ceil(c.y + ry)); ++y)
        for (int x = static_cast<int>(std::floor(c.x - rx)); x <= static_cast<int>(std::ceil(c.x + rx)); ++x) {
            const float dx = (x - c.x) / rx, dy = (y - c.y) / ry;
            if (dx * dx + dy * dy <= 1.0f) PutPixel(frame, width, height, x, y, luma);
        }
}

}  // namespace

// The edge counts as inside: at faceWidth 244 the radii are 126 and 160, and a point 126 right of
// the centre still passes.
bool InsideSkinEllipse(const SyntheticFaceOptions& o, float x, float y) {
    const float s = Scale(o);
    const float dx = (x - o.centreX) / (kRx * s), dy = (y - o.centreY) / (kRy * s);
    return dx * dx + dy * dy <= 1.0f;
}

void FillBackground(unsigned char* frame, int width, int height) {
    std::memset(frame, kBackgroundY, static_cast<size_t>(width) * height);
    // 128 is neutral chroma, so the background is grey. A 5 x 5 frame takes 25 luma and 2 * 4 = 8
    // chroma bytes.
    std::memset(frame + static_cast<size_t>(width) * height, 128, static_cast<size_t>(height / 2) * 2 * (width / 2));
}

void DrawSyntheticFace(unsigned char* frame, int width, int height, const SyntheticFaceOptions& o,
                       Zelko_FL51PT_FACE_RESULT& record) {
    // Fields not set below stay zero, whatever the record held before.
    std::memset(&record, 0, sizeof record);
    const float s = Scale(o);
    for (int k = 0; k < 51; ++k) {
        const P p = Map(o, kLandmarks[k]);
        record.landmarks[k] = {p.x, p.y};
    }
    for (int k = 0; k < 5; ++k) {
        const P p = Map(o, kForehead[k]);
        record.projectedShape[88 + k] = {p.x, p.y};
    }
    // Organ contours: 32 points around each eye, 58 around the mouth, then the iris.
    const P eyes[2] = {Map(o, {455, 125}), Map(o, {505, 125})};
    const P mouth = Map(o, {480, 191});
    for (int e = 0; e < 2; ++e)
        for (int k = 0; k < 32; ++k) {
            const float a = 2.0f * 3.14159265f * k / 32;
            // The second eye starts at index 32. Its k = 8 is a quarter turn, so entry 40 lies 6 *
            // s straight below the eye's centre, as y grows downwards.
            record.organContour[e * 32 + k] = {eyes[e].x + 15 * s * std::cos(a), eyes[e].y + 6 * s * std::sin(a)};
        }
    for (int k = 0; k < 58; ++k) {
        const float a = 2.0f * 3.14159265f * k / 58;
        // The mouth follows both eyes, filling entries 64 to 121.
        record.organContour[64 + k] = {mouth.x + 20 * s * std::cos(a), mouth.y + 9 * s * std::sin(a)};
    }
    record.irisCentre[0] = {eyes[0].x, eyes[0].y};
    record.irisCentre[1] = {eyes[1].x, eyes[1].y};
    record.irisRadius = 4 * s;
    // The record is complete by here, so a caller needing only the tracking data may pass a null
    // frame.
    if (!o.drawPixels || frame == nullptr) return;

    // A fixed seed repeats the same noise on each call with the same options. `noise` must not be
    // negative, since the distribution needs its lower bound no higher than its upper one.
    std::mt19937 rng(o.seed);
    std::uniform_int_distribution<int> noise(-o.noise, o.noise);
    const int x0 = static_cast<int>(std::floor(o.centreX - kRx * s)), x1 = static_cast<int>(std::ceil(o.centreX + kRx * s));
    const int y0 = static_cast<int>(std::floor(o.centreY - kRy * s)), y1 = static_cast<int>(std::ceil(o.centreY + kRy * s));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            if (!InsideSkinEllipse(o, static_cast<float>(x), static_cast<float>(y))) continue;
            // A value is drawn for each skin pixel, even one outside the frame, so clipping at an
            // edge does not shift the pattern elsewhere.
            PutPixel(frame, width, height, x, y, kSkinY + noise(rng));
            PutChroma(frame, width, height, x, y, kSkinU, kSkinV, o.nv12);
        }
    // The features come after the skin because they overwrite its luma. Eyes and mouth are drawn
    // one layout unit smaller than their contours, 14 by 5 inside 15 by 6 for an eye.
    for (const P& e : eyes) DrawDisc(frame, width, height, e, 14 * s, 5 * s, 40);
    DrawDisc(frame, width, height, Map(o, {455, 105}), 15 * s, 2.5f * s, 60);
    DrawDisc(frame, width, height, Map(o, {505, 105}), 15 * s, 2.5f * s, 60);
    DrawDisc(frame, width, height, mouth, 19 * s, 8 * s, 70);
}

}  // namespace mivora::test::face
