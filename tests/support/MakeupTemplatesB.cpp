/*
 * Draws synthetic eye and mouth outlines as sine arcs and builds small lips, eye-shadow and
 * eye-line templates from the same outlines, so that template points can be matched to face points
 * by index. Data goes from a contour function into a template struct, which a test may then edit,
 * and from there through MakeupTemplateWriter into a byte buffer. The functions returning section
 * offsets repeat the matching writer's layout by hand, so a field added to one must be added to
 * the other. Image y grows downward, so upper lids and lips have the smaller y.
 */
#include "support/MakeupTemplatesB.h"

#include "support/MakeupTemplateWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mivora::test::face {
namespace {

constexpr float kPi = 3.14159265f;
// Outer mouth contour in order around the mouth (as the lip stage walks it).
constexpr int kOuter[18] = {0, 9, 7, 10, 5, 4, 6, 11, 8, 12, 1, 19, 15, 18, 13, 17, 14, 16};
// Shadow template point i <- template eye point (face point order).
constexpr int kShadowCorr[16] = {0, 1, 5, 12, 3, 7, 10, 14, 2, 4, 6, 8, 9, 11, 13, 15};
// Line template lid anchor k <- eye point.
constexpr int kLineAnchor[9] = {0, 1, 5, 3, 7, 2, 4, 6, 8};
// Line template lower-lid points 21..27 <- eye points.
constexpr int kLineLower[7] = {12, 10, 14, 9, 11, 13, 15};  // template 21..27

std::vector<uint8_t> FlatPicture(int w, int h, uint8_t luma, uint8_t v, uint8_t u) {
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<uint8_t> p(n * 3 / 2, luma);
    for (size_t i = n; i + 1 < p.size(); i += 2) p[i] = v, p[i + 1] = u;
    // An odd chroma count leaves one byte without a partner: 5 x 3 gives 15 luma and 7 chroma
    // bytes, three pairs and a last V.
    if ((p.size() - n) % 2 == 1) p.back() = v;
    return p;
}

// Even-odd test: counts the edges crossed by a ray from (x, y) toward larger x. j trails i and
// starts at the last point, which closes the polygon; an empty polygon gives false.
bool InsidePolygon(const std::vector<MkPt>& poly, float x, float y) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        // An edge counts when its ends lie on different sides of y, so a vertex shared by two
        // edges is not counted twice, and a horizontal edge is dropped before the division by its
        // zero height.
        if ((poly[i].y > y) != (poly[j].y > y) &&
            x < (poly[j].x - poly[i].x) * (y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
            in = !in;
    }
    return in;
}

// Writes 8 bytes per point and no count; where the format has a count, the caller writes it first.
void WritePoints(MakeupTemplateWriter& wr, const std::vector<MkPt>& pts) {
    for (const MkPt& p : pts) wr.F32(p.x).F32(p.y);
}

// sin^2 bump over 0..1, 0 outside.
float Bump(float t) { return t > 0 && t < 1 ? std::sin(kPi * t) * std::sin(kPi * t) : 0.0f; }

MkPt Add(MkPt a, float dx, float dy) { return MkPt{a.x + dx, a.y + dy}; }
MkPt Mid(MkPt a, MkPt b) { return MkPt{(a.x + b.x) / 2, (a.y + b.y) / 2}; }

}  // namespace

std::array<MkPt, 16> EyeContour(float cx, float cy, float hw, float hh) {
    std::array<MkPt, 16> e{};
    e[0] = {cx - hw, cy};
    e[1] = {cx + hw, cy};
    for (int k = 2; k <= 8; ++k) {
        // k = 2..8 gives t = 1/8..7/8, leaving the corners out; k = 5 is the lid's middle, at cx
        // and the full height hh.
        const float t = (k - 1) / 8.0f;
        const float x = cx - hw + 2 * hw * t, dy = hh * std::sin(kPi * t);
        e[k] = {x, cy - dy};
        e[k + 7] = {x, cy + dy};
    }
    return e;
}

// Valid for k = 0..15 and its own inverse: 2 and 8 swap, 9 and 15 swap, while the lid middles 5
// and 12 stay.
int MirroredEyePoint(int k) {
    if (k == 0) return 1;
    if (k == 1) return 0;
    if (k <= 8) return 10 - k;
    return 24 - k;
}

std::array<MkPt, 16> MirrorEye(const std::array<MkPt, 16>& left, float axis) {
    std::array<MkPt, 16> r{};
    for (int k = 0; k < 16; ++k) {
        const MkPt& p = left[MirroredEyePoint(k)];
        // Reordering as well as reflecting keeps corner 0 on the image's left: with axis 50 and
        // left corners at x = 30 and 40, the right eye's corner 0 is at 60 and its corner 1 at 70.
        r[k] = {2 * axis - p.x, p.y};
    }
    return r;
}

std::array<MkPt, 34> MouthContour(float cx, float cy, float hw, float upper, float lower, float ihw, float halfGap) {
    std::array<MkPt, 34> m{};
    m[0] = {cx - hw, cy};
    m[1] = {cx + hw, cy};
    m[2] = {cx - ihw, cy};
    m[3] = {cx + ihw, cy};
    const int upperOuter[9] = {9, 7, 10, 5, 4, 6, 11, 8, 12};
    for (int i = 0; i < 9; ++i) {
        const float t = (i + 1) / 10.0f;
        m[upperOuter[i]] = {cx - hw + 2 * hw * t, cy - upper * std::sin(kPi * t)};
    }
    const int lowerOuter[7] = {19, 15, 18, 13, 17, 14, 16};  // from corner 1 back to corner 0
    for (int i = 0; i < 7; ++i) {
        // The list runs from corner 1 backward, so t falls from 7/8 to 1/8; point 13 is the
        // lowest, at t = 0.5.
        const float t = 1.0f - (i + 1) / 8.0f;
        m[lowerOuter[i]] = {cx - hw + 2 * hw * t, cy + lower * std::sin(kPi * t)};
    }
    // Entry i of both lists shares one x, and the lower index is the upper plus one; 20 and 21 are
    // the middle pair, where the gap is widest.
    const int innerUp[7] = {26, 22, 28, 20, 30, 24, 32};
    const int innerLo[7] = {27, 23, 29, 21, 31, 25, 33};
    for (int i = 0; i < 7; ++i) {
        const float t = (i + 1) / 8.0f;
        const float x = cx - ihw + 2 * ihw * t, g = halfGap * std::sin(kPi * t);
        m[innerUp[i]] = {x, cy - g};
        m[innerLo[i]] = {x, cy + g};
    }
    return m;
}

void FillMakeupFace(Zelko_FL51PT_FACE_RESULT& r, const std::array<MkPt, 16>& leftEye, float axis,
                    const std::array<MkPt, 34>& mouth) {
    // Clears the whole record, so a caller has to set any other field after this call.
    std::memset(&r, 0, sizeof r);
    const std::array<MkPt, 16> rightEye = MirrorEye(leftEye, axis);
    for (int e = 0; e < 2; ++e) {
        const std::array<MkPt, 16>& eye = e == 0 ? leftEye : rightEye;
        for (int k = 0; k < 16; ++k) r.organContour[32 * e + k] = eye[k];
        const MkPt c = Mid(eye[0], eye[1]);
        // A fifth of the eye's width, for instance 8 pixels for a 40 pixel eye. The mirrored eye
        // is equally wide, so the single irisRadius written in both passes suits both.
        const float radius = std::fabs(eye[1].x - eye[0].x) / 5;
        for (int k = 0; k < 16; ++k)
            r.organContour[32 * e + 16 + k] = {c.x + radius * std::cos(2 * kPi * k / 16), c.y + radius * std::sin(2 * kPi * k / 16)};
        r.irisCentre[e] = c;
        r.irisRadius = radius;
    }
    for (int k = 0; k < 34; ++k) r.organContour[64 + k] = mouth[k];
}

// ---- Lips ----

LipsTemplate MakeLipsTemplate(int w, int h, uint8_t luma, uint8_t v, uint8_t u, uint8_t maskValue, bool fullMask) {
    LipsTemplate t;
    t.w = w, t.h = h;
    t.picture = FlatPicture(w, h, luma, v, u);
    // Pixel coordinates run from 0 to w - 1, so the middle of a 64 pixel row is 31.5.
    const float cx = (w - 1) / 2.0f, cy = (h - 1) / 2.0f;
    const auto open = MouthContour(cx, cy, w * 0.3f, h * 0.25f, h * 0.3f, w * 0.2f, h * 0.08f);
    // Differs from the open contour just in the inner pairs, which meet on the corner line; the
    // outer contour is the same.
    const auto closed = MouthContour(cx, cy, w * 0.3f, h * 0.25f, h * 0.3f, w * 0.2f, 0.0f);
    t.openPoints.assign(open.begin(), open.end());
    t.closedPoints.assign(closed.begin(), closed.end());
    // Fills the outer contour as one polygon; the inner points play no part, so the gap between
    // open lips is masked too.
    auto maskOf = [&](const std::vector<MkPt>& pts) {
        std::vector<MkPt> poly;
        for (int i : kOuter) poly.push_back(pts[i]);
        std::vector<uint8_t> m(static_cast<size_t>(w) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (fullMask || InsidePolygon(poly, static_cast<float>(x), static_cast<float>(y)))
                    m[static_cast<size_t>(y) * w + x] = maskValue;
        return m;
    };
    t.openMask = maskOf(t.openPoints);
    t.closedMask = maskOf(t.closedPoints);
    return t;
}

// The format carries no lengths for the points, picture or masks here, so a vector of another size
// shifts everything after it.
std::vector<uint8_t> WriteLipsTemplate(const LipsTemplate& t) {
    MakeupTemplateWriter wr;
    wr.BeginTemplate(0, t.version).U32(t.colour).I32(t.w).I32(t.h).Bytes(t.picture);
    WritePoints(wr, t.openPoints);
    wr.Bytes(t.openMask);
    WritePoints(wr, t.closedPoints);
    wr.Bytes(t.closedMask);
    return wr.Finish();
}

std::vector<size_t> LipsSections(const LipsTemplate& t) {
    // The 16-byte header and the colour put w at 20 and the picture at 28. For 16 x 16 with 34
    // points per list the rest follow at 412, 684, 940 and 1212.
    const size_t pic = 28, open = pic + t.picture.size(), openMask = open + 8 * t.openPoints.size();
    const size_t closed = openMask + t.openMask.size(), closedMask = closed + 8 * t.closedPoints.size();
    return {20, pic, open, openMask, closed, closedMask};
}

// ---- Eye shadow ----

std::array<MkPt, 16> ShadowTemplateEye(int w, int h) {
    // Centre on a whole pixel: points of the mirrored template then never sit on a rounding tie.
    return EyeContour(static_cast<float>(w / 2), std::floor(h * 0.6f), w * 0.3f, h * 0.12f);
}

ShadowTemplate MakeShadowTemplate(int w, int h, uint8_t luma, uint8_t v, uint8_t u, uint8_t maskValue) {
    ShadowTemplate t;
    t.w = w, t.h = h;
    t.limit = 2;  // the contour moves at most 2 pixels: these templates are small
    t.picture = FlatPicture(w, h, luma, v, u);
    const auto eye = ShadowTemplateEye(w, h);
    // Soft mask, as painted shadows have: a bump across the band above the lid that is 0 within
    // 1.5 pixels of the band's edges and fades out toward the corners.
    const float cx = eye[0].x / 2 + eye[1].x / 2, hw = (eye[1].x - eye[0].x) / 2, hh = eye[0].y - eye[5].y;
    // The same height by which the upper mesh points are lifted below, so the mask lies within the
    // triangle strip. It must exceed 3, hence h of at least 9, for the mask's division.
    const float band = h * 0.35f;
    t.mask.assign(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // 0 at corner 0 and 1 at corner 1. The clamp in the next step keeps the lid on the
            // corner line beyond them, where the sine would change sign.
            const float tx = (x - (cx - hw)) / (2 * hw);
            const float lid = eye[0].y - hh * std::sin(kPi * std::clamp(tx, 0.0f, 1.0f));
            // With h = 40 the band is 14: the first bump starts 1.5 pixels above the lid, peaks at
            // 7 and ends at 12.5. The second is above 0 for tx between 0.1 and 0.9.
            const float b = Bump((lid - y - 1.5f) / (band - 3.0f)) * Bump(0.5f + (tx - 0.5f) / 0.8f);
            t.mask[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(maskValue * b);
        }
    for (int i = 0; i < 16; ++i) t.points.push_back(eye[kShadowCorr[i]]);
    // Upper lid from corner 0 to corner 1, as template point indices, and a point above each.
    const int lid[9] = {0, 8, 4, 9, 2, 10, 5, 11, 1};
    for (int i = 0; i < 9; ++i) {
        // Taken by value because push_back may reallocate the vector and leave a reference
        // dangling.
        const MkPt p = t.points[lid[i]];
        t.points.push_back(MkPt{p.x, std::max(0.0f, p.y - h * 0.35f)});
    }
    // Splits the strip over each lid segment into two triangles; i = 0 gives {0, 8, 16} and {8,
    // 17, 16}. This relies on the lifted points having indices 16..24.
    for (int i = 0; i < 8; ++i) {
        t.triangles.push_back({lid[i], lid[i + 1], 16 + i});
        t.triangles.push_back({lid[i + 1], 16 + i + 1, 16 + i});
    }
    return t;
}

// Call it once w and h are final, since the layers take their size from them. Earlier layers are
// discarded, and the new ones follow one another whole, in the order of layerColours.
void MakeLayered(ShadowTemplate& t, const std::vector<std::array<uint8_t, 4>>& layerColours) {
    t.withGain = true;
    t.withLayers = true;
    t.mode = 2;
    t.L = static_cast<int32_t>(layerColours.size());
    t.lw = t.w, t.lh = t.h;
    t.layers.clear();
    for (const auto& c : layerColours)
        for (int i = 0; i < t.w * t.h; ++i) t.layers.insert(t.layers.end(), c.begin(), c.end());
}

std::vector<uint8_t> WriteShadowTemplate(const ShadowTemplate& t) {
    MakeupTemplateWriter wr;
    wr.BeginTemplate(3, t.version).I32(t.w).I32(t.h);
    // An override changes just the written number: the bytes that follow still come from the
    // vector, which lets a test make count and data disagree. The same holds for m, P and T.
    wr.I32(t.n.value_or(static_cast<int32_t>(t.picture.size()))).Bytes(t.picture);
    wr.I32(t.m.value_or(static_cast<int32_t>(t.mask.size()))).Bytes(t.mask);
    wr.I32(t.P.value_or(static_cast<int32_t>(t.points.size())));
    WritePoints(wr, t.points);
    wr.I32(t.T.value_or(static_cast<int32_t>(t.triangles.size())));
    for (const auto& tri : t.triangles) wr.I32(tri[0]).I32(tri[1]).I32(tri[2]);
    // The tail is nested: without the gain there is no mode either, and mode 1 ends the buffer
    // right after the mode word.
    if (t.withGain) {
        wr.I32(t.gain).I32(t.limit);
        if (t.withLayers) {
            wr.I32(t.mode);
            if (t.mode != 1) wr.I32(t.L).I32(t.lw).I32(t.lh).Bytes(t.layers);
        }
    }
    return wr.Finish();
}

// Goes by the real vector sizes, as the writer does, not by the overridden counts. A 16 x 16
// template with 25 points and 16 triangles has P at 672, T at 876, gain at 1072 and mode at 1080.
std::vector<size_t> ShadowSections(const ShadowTemplate& t) {
    std::vector<size_t> s;
    size_t o = 16;
    s.push_back(o);  // w
    o += 8;
    s.push_back(o);  // n
    s.push_back(o + 4);  // picture
    o += 4 + t.picture.size();
    s.push_back(o);  // m
    s.push_back(o + 4);  // mask
    o += 4 + t.mask.size();
    s.push_back(o);  // P
    s.push_back(o + 4);  // points
    o += 4 + 8 * t.points.size();
    s.push_back(o);  // T
    s.push_back(o + 4);  // triangles
    o += 4 + 12 * t.triangles.size();
    if (!t.withGain) return s;
    s.push_back(o);  // gain
    o += 8;
    if (!t.withLayers) return s;
    s.push_back(o);  // mode
    o += 4;
    if (t.mode == 1) return s;
    s.push_back(o);  // L
    s.push_back(o + 12);  // layers
    return s;
}

// ---- Eye line ----

LineTemplate MakeLineTemplate(uint32_t type, int w, int h, uint8_t luma, uint8_t v, uint8_t u, uint8_t maskValue) {
    LineTemplate t;
    t.type = type;
    t.w = w, t.h = h;
    t.picture = FlatPicture(w, h, luma, v, u);
    // Whole-pixel centre: no point of the mirrored template sits on a rounding tie.
    const float cx = static_cast<float>(w / 2), cy = std::floor(h * 0.5f), hw = w * 0.3f, hh = h * 0.15f;
    const auto eye = EyeContour(cx, cy, hw, hh);
    const int count = type == 9 ? 37 : 21;
    t.points.assign(count, MkPt{0, 0});
    // Must come first, since the points set below are offsets from these nine anchors.
    for (int k = 0; k < 9; ++k) t.points[k] = eye[kLineAnchor[k]];
    // Pairs of lid anchor k and line-edge point k + 9, listed from corner 0 to corner 1.
    const int stations[9][2] = {{0, 9}, {5, 14}, {3, 12}, {6, 15}, {2, 11}, {7, 16}, {4, 13}, {8, 17}, {1, 10}};
    const float thick = h * 0.35f;
    for (const auto& s : stations) t.points[s[1]] = Add(t.points[s[0]], 0, -thick);
    t.points[18] = Add(t.points[0], -w * 0.06f, -thick * 0.8f);
    t.points[19] = Add(t.points[0], -w * 0.1f, -thick * 1.2f);
    t.points[20] = Mid(eye[0], eye[1]);
    if (count == 37) {
        for (int i = 0; i < 7; ++i) t.points[21 + i] = eye[kLineLower[i]];
        // Lower line edge: below the lower lid, from corner 0 to corner 1.
        t.points[28] = Add(t.points[0], -w * 0.08f, thick * 0.8f);
        const int along[9] = {0, 24, 22, 25, 21, 26, 23, 27, 1};
        const int edge[8] = {33, 31, 34, 30, 35, 32, 36, 29};
        // Each edge point lies thick below the middle of two neighbouring lower-lid points; 33,
        // for example, below the middle of 0 and 24.
        for (int i = 0; i < 8; ++i) t.points[edge[i]] = Add(Mid(t.points[along[i]], t.points[along[i + 1]]), 0, thick);
    }
    // Soft line mask: a bump across the band between the lid and the line's edge (and below the
    // lower lid for two lines), 0 within 2 pixels of the edge, fading out toward the corners; 0
    // inside the eye.
    t.mask.assign(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float tx = (x - (cx - hw)) / (2 * hw);
            const float lid = hh * std::sin(kPi * std::clamp(tx, 0.0f, 1.0f));
            float best = 0;
            // Distances outward from the upper and the lower lid, both negative inside the eye. A
            // single line uses -1 for the lower one, for which Bump gives 0.
            for (float d : {cy - lid - y, count == 37 ? y - (cy + lid) : -1.0f})
                best = std::max(best, Bump(d / (thick - 2.0f)));
            t.mask[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(maskValue * best * Bump(0.5f + (tx - 0.5f) / 0.9f));
        }
    return t;
}

std::vector<uint8_t> WriteLineTemplate(const LineTemplate& t) {
    MakeupTemplateWriter wr;
    // P, when set, replaces the count word alone; the points written stay those of the vector.
    wr.BeginTemplate(t.type, t.version).U32(t.colour).I32(t.P.value_or(static_cast<int32_t>(t.points.size())));
    WritePoints(wr, t.points);
    wr.I32(t.w).I32(t.h).Bytes(t.picture).Bytes(t.mask);
    if (t.withTrailer) wr.I32(0);
    return wr.Finish();
}

std::vector<size_t> LineSections(const LineTemplate& t) {
    // 16 x 16 with 21 points gives w at 192, the picture at 200 and the mask at 584; the trailer
    // is not listed.
    const size_t points = 24, w = points + 8 * t.points.size(), pic = w + 8, mask = pic + t.picture.size();
    return {20, points, w, pic, mask};
}

}  // namespace mivora::test::face
