/*
 * Fits and follows 122 contour points on the eyes, mouth and eyebrows of one face per tracker
 * object. Each frame is resampled, through a transform fitted to 51 landmarks, into a fixed patch,
 * where mean shapes placed on the landmarks are moved by two levels of HOG regression and then
 * refined by a mouth shape model, even spacing and an iris circle fit. A tracked face also blends
 * in template matches from the previous frame and holds small moves still. InitModel must succeed
 * first, and each frame ends by saving templates while the HOG object still holds its gradients.
 */
#include "face/FaceOrganTracking.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "face/FaceReferenceShape.h"
#include "face/LittleEndian.h"
#include "face/PoseSDMTracking.h"
#include "face/beauty/matrix/FaceLibraryMath.h"

using Point = Zelko_FL51PT_KEY_POINT_2D;
namespace zfl = zelko_face_library;

namespace {

constexpr int kN = CFaceOrganTrackingCls::kPoints;
constexpr int kPatch = CFaceOrganTrackingCls::kPatch;
constexpr int kSide = 16;       // template window
constexpr int kWindow = 256;    // its values
constexpr int kIrisTemplates = 2;
// Cap on the edge points remembered for the iris radius, so new frames keep some influence: at the
// cap, 60 new points still weigh 60 / 4156, about 1.4 percent.
constexpr int kMaxWeight = 4096;

// Organ order: eye 1, eye 2, mouth, eyebrows.
constexpr int kOrganPoints[4] = {32, 32, 34, 24};
// Running sums of the point counts; the eyebrows' 24 points end at 122.
constexpr int kOrganOffset[4] = {0, 32, 64, 98};
// Powers of two, 2^-21, 2^-21, 2^-20 and 2^-19, that turn the integer regression sums into patch
// pixels.
constexpr float kOrganScale[4] = {1.0f / 2097152.0f, 1.0f / 2097152.0f, 1.0f / 1048576.0f, 1.0f / 524288.0f};

// Chains evened out after every pass, as indices into the 122 points.
struct Chain {
    int n;
    int idx[9];
};
// The inner points of one chain are never the ends of another, so the chains can run in any order.
// Mouth point 64 + 4 and the iris rings are in no chain and stay where they are.
constexpr Chain kChains[] = {
    {9, {0, 2, 3, 4, 5, 6, 7, 8, 1}},
    {9, {0, 9, 10, 11, 12, 13, 14, 15, 1}},
    {9, {32, 34, 35, 36, 37, 38, 39, 40, 33}},
    {9, {32, 41, 42, 43, 44, 45, 46, 47, 33}},
    {5, {64 + 0, 64 + 9, 64 + 7, 64 + 10, 64 + 5}},
    {5, {64 + 6, 64 + 11, 64 + 8, 64 + 12, 64 + 1}},
    {5, {64 + 0, 64 + 16, 64 + 14, 64 + 17, 64 + 13}},
    {5, {64 + 13, 64 + 18, 64 + 15, 64 + 19, 64 + 1}},
    {5, {64 + 2, 64 + 26, 64 + 22, 64 + 28, 64 + 20}},
    {5, {64 + 20, 64 + 30, 64 + 24, 64 + 32, 64 + 3}},
    {5, {64 + 2, 64 + 27, 64 + 23, 64 + 29, 64 + 21}},
    {5, {64 + 21, 64 + 31, 64 + 25, 64 + 33, 64 + 3}},
    {7, {98 + 0, 98 + 4, 98 + 5, 98 + 2, 98 + 6, 98 + 7, 98 + 1}},
    {7, {98 + 0, 98 + 8, 98 + 9, 98 + 3, 98 + 10, 98 + 11, 98 + 1}},
    {7, {98 + 12, 98 + 16, 98 + 17, 98 + 14, 98 + 18, 98 + 19, 98 + 13}},
    {7, {98 + 12, 98 + 20, 98 + 21, 98 + 15, 98 + 22, 98 + 23, 98 + 13}},
};

// The eye's lids as a polygon (indices of the eye's own points).
constexpr int kEyePolygon[16] = {0, 2, 3, 4, 5, 6, 7, 8, 1, 15, 14, 13, 12, 11, 10, 9};

// Points whose frame-to-frame moves are damped before refinement.
constexpr int kJitterPoints[14] = {0, 1, 22, 23, 44, 45, 46, 47, 48, 49, 50, 57, 64, 65};

bool Finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// ---- the organ mean shapes ----
//
// The organ mean shapes are not read from the model: they are derived from the 51-point
// reference shape (FaceReferenceShape.h, 64-unit frame) so that every alignment point lies
// exactly on its landmark, which makes the start shape of a face the reference contours placed
// by the landmarks themselves:
// - eyes: the corners and the six lid landmarks as they are (upper lid points 3, 5, 7, lower lid
//   10, 12, 14); the lid points between them on a Catmull-Rom curve through the known points of
//   the lid (end tangents from the corners); the iris circle around the midpoint of the two lid
//   middles, its radius 0.45 of the lid opening there, point 16 + k at k x 22.5 degrees;
// - mouth: the 14 mouth landmarks as they are; the inner corners a third of the way from the
//   outer corners to the midpoint of the nearest inner upper and lower landmarks; the points
//   between on Catmull-Rom curves along each lip line (two points between the upper-lip peaks
//   and the middle at thirds);
// - eyebrows: the two ends and the upper middle of each brow as they are; the lower middle 2.4
//   units below the upper; the points between at thirds on Catmull-Rom curves along each edge.

using zfl::kReferenceShape64;

// Passes through b at t = 0 and c at t = 1, while a and d only shape the tangents. Halfway it
// gives (-a + 9b + 9c - d) / 16, so 0, 0, 8, 8 gives 4.
Point CatmullRom(Point a, Point b, Point c, Point d, float t) {
    const float t2 = t * t, t3 = t2 * t;
    auto f = [&](float pa, float pb, float pc, float pd) {
        return 0.5f * (2.0f * pb + (-pa + pc) * t + (2.0f * pa - 5.0f * pb + 4.0f * pc - pd) * t2 +
                       (-pa + 3.0f * pb - 3.0f * pc + pd) * t3);
    };
    return {f(a.x, b.x, c.x, d.x), f(a.y, b.y, c.y, d.y)};
}

// Fills the unknown points of a chain (indices into `shape`, `known` flags) on a Catmull-Rom
// curve through its known points, evenly in parameter between consecutive known points.
void FillChain(Point* shape, const bool* known, std::initializer_list<int> chain) {
    const std::vector<int> c(chain);
    // Positions within the chain, not point indices, because the gap between two knots sets the
    // parameter step. The first and last entries of a chain must be known: points outside the
    // outermost knots are not filled.
    std::vector<int> knots;
    for (size_t i = 0; i < c.size(); ++i)
        if (known[c[i]]) knots.push_back(static_cast<int>(i));
    for (size_t k = 0; k + 1 < knots.size(); ++k) {
        const int i0 = knots[k], i1 = knots[k + 1];
        const Point b = shape[c[i0]], cc = shape[c[i1]];
        // At either end of the chain the missing outer neighbour is replaced by the end point
        // itself.
        const Point a = k > 0 ? shape[c[knots[k - 1]]] : b;
        const Point d = k + 2 < knots.size() ? shape[c[knots[k + 2]]] : cc;
        for (int i = i0 + 1; i < i1; ++i) {
            // In a lid chain starting 0, 2, 3, with 0 and 3 known, point 2 is one step of two and
            // is taken at t = 0.5.
            shape[c[i]] = CatmullRom(a, b, cc, d, static_cast<float>(i - i0) / static_cast<float>(i1 - i0));
        }
    }
}

// Mean shapes in reference units, with the table that ties each one to its landmarks. The table
// entries point into the arrays of this same object, so a copy would still refer to the first one;
// Means() hands out a reference to its single instance.
struct MeanShapes {
    Point eye[2][32];
    Point mouth[34];
    Point brows[24];
    zfl::OrganShapeTable table[4];

    MeanShapes() {
        const Point* L = kReferenceShape64;
        for (int e = 0; e < 2; ++e) {
            Point* s = eye[e];
            bool known[32] = {};
            // The eyes use landmarks 6 to 13 and 14 to 21; landmark base + j becomes contour point
            // at[j].
            const int base = e == 0 ? 6 : 14;
            const int at[8] = {0, 1, 5, 12, 3, 7, 10, 14};
            for (int j = 0; j < 8; ++j) s[at[j]] = L[base + j], known[at[j]] = true;
            FillChain(s, known, {0, 2, 3, 4, 5, 6, 7, 8, 1});
            FillChain(s, known, {0, 9, 10, 11, 12, 13, 14, 15, 1});
            const Point c{(s[5].x + s[12].x) / 2.0f, (s[5].y + s[12].y) / 2.0f};
            const float r = 0.45f * std::hypot(s[5].x - s[12].x, s[5].y - s[12].y);
            for (int k = 0; k < 16; ++k) {
                const double phi = k * 22.5 * 3.14159265 / 180.0;
                s[16 + k] = {c.x + r * static_cast<float>(std::cos(phi)), c.y + r * static_cast<float>(std::sin(phi))};
            }
            // The alignment list repeats at[] in the same order, because GetAffineTransImage pairs
            // entry j with landmark firstLandmark + j. The two must be changed together.
            table[e] = {32, 8, base, {0, 1, 5, 12, 3, 7, 10, 14}, s};
        }
        {
            Point* s = mouth;
            bool known[34] = {};
            const int at[14] = {0, 1, 4, 13, 7, 8, 14, 15, 20, 21, 22, 24, 23, 25};
            for (int j = 0; j < 14; ++j) s[at[j]] = L[28 + j], known[at[j]] = true;
            auto third = [](Point from, Point a, Point b) {
                const Point m{(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f};
                return Point{from.x + (m.x - from.x) / 3.0f, from.y + (m.y - from.y) / 3.0f};
            };
            // Both inner corners have to be known before the inner lip chains are filled, since
            // those chains end on them.
            s[2] = third(L[28], L[38], L[40]), known[2] = true;
            s[3] = third(L[29], L[39], L[41]), known[3] = true;
            FillChain(s, known, {0, 9, 7, 10, 5, 4, 6, 11, 8, 12, 1});
            FillChain(s, known, {0, 16, 14, 17, 13, 18, 15, 19, 1});
            FillChain(s, known, {2, 26, 22, 28, 20, 30, 24, 32, 3});
            FillChain(s, known, {2, 27, 23, 29, 21, 31, 25, 33, 3});
            table[2] = {34, 14, 28, {0, 1, 4, 13, 7, 8, 14, 15, 20, 21, 22, 24, 23, 25}, s};
        }
        {
            Point* s = brows;
            bool known[24] = {};
            const int at[6] = {0, 1, 2, 12, 13, 14};
            for (int j = 0; j < 6; ++j) s[at[j]] = L[j], known[at[j]] = true;
            s[3] = {L[2].x, L[2].y + 2.4f}, known[3] = true;
            s[15] = {L[5].x, L[5].y + 2.4f}, known[15] = true;
            FillChain(s, known, {0, 4, 5, 2, 6, 7, 1});
            FillChain(s, known, {0, 8, 9, 3, 10, 11, 1});
            FillChain(s, known, {12, 16, 17, 14, 18, 19, 13});
            FillChain(s, known, {12, 20, 21, 15, 22, 23, 13});
            table[3] = {24, 6, 0, {0, 1, 2, 12, 13, 14}, s};
        }
    }
};

// Built on first use and then kept; the language guarantees a single construction even if several
// threads arrive together.
const MeanShapes& Means() {
    static const MeanShapes m;
    return m;
}

// The 16 x 16 window with its origin at (x, y) of an image `stride` pixels wide, in quarter grey
// levels (0..1020), bilinear with 1/16-pixel weights; the caller keeps the window and its
// neighbouring column and row inside the image.
void SampleWindowQ2(const unsigned char* image, int stride, float x, float y, short* out) {
    // Truncation equals rounding down here only because the origin is never negative.
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    // The fraction becomes a weight from 0 to 16. A fraction of 0.98 rounds to 16, which takes the
    // value wholly from the next column, so that column must exist.
    const int a = static_cast<int>((x - static_cast<float>(x0)) * 16.0f + 0.5f);
    const int b = static_cast<int>((y - static_cast<float>(y0)) * 16.0f + 0.5f);
    // Every intermediate fits 16 unsigned bits (255 x 16 x 16 + 32), so the rows vectorise in
    // 16-bit lanes.
    const uint16_t a1 = static_cast<uint16_t>(a), a0 = static_cast<uint16_t>(16 - a);
    const uint16_t b1 = static_cast<uint16_t>(b), b0 = static_cast<uint16_t>(16 - b);
    for (int r = 0; r < kSide; ++r) {
        const unsigned char* __restrict t = image + static_cast<size_t>(y0 + r) * stride + x0;
        const unsigned char* __restrict u = t + stride;
        short* __restrict o = out + r * kSide;
        uint16_t top[kSide], bottom[kSide];
        for (int c = 0; c < kSide; ++c) {
            top[c] = static_cast<uint16_t>(t[c] * a0 + t[c + 1] * a1);
            bottom[c] = static_cast<uint16_t>(u[c] * a0 + u[c + 1] * a1);
        }
        for (int c = 0; c < kSide; ++c) {
            // The weights multiply to 256 in all, and the shift by 6 leaves four times the grey
            // level: 255 gives (65280 + 32) >> 6 = 1020.
            o[c] = static_cast<short>(static_cast<uint16_t>(top[c] * b0 + bottom[c] * b1 + 32) >> 6);
        }
    }
}

// Window origin for a point, kept where the window and its bilinear neighbour column and row
// lie inside the image; NaN lands on the low bound.
float WindowOrigin(float v, int size) {
    // For size 192 the highest origin is 175, and the bilinear neighbour at 175 + 16 = 191 is the
    // last pixel. Below size 17 the range would be empty, so callers check the size first.
    const float lo = 0.0f, hi = static_cast<float>(size - kSide - 1);
    const float o = v - static_cast<float>(kSide / 2);
    if (!(o >= lo)) return lo;
    if (!(o <= hi)) return hi;
    return o;
}

}  // namespace

// ---- template tracking ----

namespace zelko_face_library {

// Numbers outside 0 to 3 are clamped to the nearest organ instead of being refused.
const OrganShapeTable& OrganMeanShape(int organ) { return Means().table[std::clamp(organ, 0, 3)]; }

// Saves what the next frame is compared with: the grey window around a point, its gradients, and
// G, the 2 x 2 matrix that turns gradient-weighted differences into a displacement. With valid
// output pointers, everything is zeroed before the input checks, so a refused call or a window
// without texture leaves G at zero, which Zelko_FL51PT_GetOneNewTrackingPoint takes as no move.
void Zelko_FL51PT_GetPointGrayMatchData(const unsigned char* image, Point point, const short* gradX, const short* gradY,
                                        short* tpl, short* tplGx, short* tplGy, float* G, int side, int count,
                                        int stride, int rows) {
    if (tpl == nullptr || tplGx == nullptr || tplGy == nullptr || G == nullptr) return;
    std::fill(tpl, tpl + kWindow, short{0});
    std::fill(tplGx, tplGx + kWindow, short{0});
    std::fill(tplGy, tplGy + kWindow, short{0});
    std::fill(G, G + 4, 0.0f);
    if (image == nullptr || gradX == nullptr || gradY == nullptr || side != kSide || count != kWindow ||
        stride < kSide + 2 || rows < kSide + 2) {
        return;
    }
    const float ox = WindowOrigin(point.x, stride), oy = WindowOrigin(point.y, rows);
    SampleWindowQ2(image, stride, ox, oy, tpl);
    // Gradients are read at the nearest whole pixel, though the grey window is bilinear. Rounding
    // cannot pass the far edge, because the highest origin is itself a whole number.
    const int gx0 = static_cast<int>(ox + 0.5f), gy0 = static_cast<int>(oy + 0.5f);
    int64_t sxx = 0, syy = 0, sxy = 0;  // squares of gradients up to 6885: wide sums
    for (int r = 0; r < kSide; ++r) {
        const short* rx = gradX + static_cast<size_t>(gy0 + r) * stride + gx0;
        const short* ry = gradY + static_cast<size_t>(gy0 + r) * stride + gx0;
        for (int c = 0; c < kSide; ++c) {
            const int k = r * kSide + c;
            tplGx[k] = rx[c];
            tplGy[k] = ry[c];
            sxx += rx[c] * rx[c];
            syy += ry[c] * ry[c];
            sxy += rx[c] * ry[c];
        }
    }
    // The 5-tap gradients are 90 times the intensity slope (derivative weights 2, 1 times the
    // smoothing sum 9 on each side), so a displacement is 90 H^-1 times the gradient-weighted
    // difference. A flat or one-directional window (det near 0) gets no matrix: no move.
    const double Sxx = static_cast<double>(sxx), Syy = static_cast<double>(syy), Sxy = static_cast<double>(sxy);
    const double det = Sxx * Syy - Sxy * Sxy;
    // Comparing with the squared trace makes the test independent of contrast. A diagonal edge
    // with Sxx = Syy = Sxy = 100 has det 0 and gets no matrix, since motion along it cannot be
    // measured.
    if (!(det > 1e-6 * (Sxx + Syy) * (Sxx + Syy)) || !(det > 0.0)) return;
    const double k = 90.0 / det;
    G[0] = static_cast<float>(k * Syy);
    G[1] = static_cast<float>(-k * Sxy);
    G[2] = static_cast<float>(-k * Sxy);
    G[3] = static_cast<float>(k * Sxx);
}

// Lucas-Kanade search that uses the template's own gradients, so G is computed once and reused in
// every step. Each step samples the window at the current guess and turns its difference from the
// template into a further move. dx and dy receive the negated move, so callers subtract them; on
// refused input both stay 0 and the point does not move.
void Zelko_FL51PT_GetOneNewTrackingPoint(const unsigned char* image, Point start, float& dx, float& dy, int side,
                                         int count, int mode, int stride, int rows, const short* tpl,
                                         const short* tplGx, const short* tplGy, const float* G) {
    dx = 0.0f;
    dy = 0.0f;
    if (image == nullptr || tpl == nullptr || tplGx == nullptr || tplGy == nullptr || G == nullptr || side != kSide ||
        count != kWindow || stride < kSide + 2 || rows < kSide + 2 || !Finite(start)) {
        return;
    }
    if (G[0] == 0.0f && G[1] == 0.0f && G[3] == 0.0f) return;
    // Mode 2, used for iris centres, may take 5 steps and reach 6 pixels; contour points get 3
    // steps and 4 pixels.
    const int steps = mode == 2 ? 5 : 3;
    const float limit = mode == 2 ? 6.0f : 4.0f;
    float sx = 0.0f, sy = 0.0f;  // the point's move in this image
    short window[kWindow];
    for (int it = 0; it < steps; ++it) {
        const float ox = WindowOrigin(start.x + sx, stride), oy = WindowOrigin(start.y + sy, rows);
        SampleWindowQ2(image, stride, ox, oy, window);
        // Differences of quarter grey levels (at most 1020) times gradients (at most 6885), 256 of
        // them: the sums stay below 2^31.
        int32_t ex = 0, ey = 0;
        for (int k = 0; k < kWindow; ++k) {
            const int e = tpl[k] - window[k];
            ex += e * tplGx[k];
            ey += e * tplGy[k];
        }
        // A window brighter than the template where the intensity rises to the right (gx > 0):
        // the content moved left, and so does the point.
        const float ux = 0.25f * (G[0] * static_cast<float>(ex) + G[1] * static_cast<float>(ey));
        // In both components 0.25 brings the quarter-level differences back to whole grey levels,
        // the unit G is scaled for.
        const float uy = 0.25f * (G[2] * static_cast<float>(ex) + G[3] * static_cast<float>(ey));
        if (!std::isfinite(ux) || !std::isfinite(uy)) break;
        // The limit applies to the total move, not to one step, so repeated steps cannot carry a
        // point further.
        sx = std::clamp(sx + ux, -limit, limit);
        sy = std::clamp(sy + uy, -limit, limit);
        if (std::fabs(ux) < 0.03f && std::fabs(uy) < 0.03f) break;
    }
    dx = -sx;
    dy = -sy;
}

}  // namespace zelko_face_library

// ---- the tracker ----

CFaceOrganTrackingCls::CFaceOrganTrackingCls() = default;

CFaceOrganTrackingCls::~CFaceOrganTrackingCls() { ReleaseModel(); }

// Checks the block lengths of all four organs before decoding any, so a refused model leaves the
// tracker released and not half loaded. The HOG object is borrowed: it must outlive the tracker's
// use of it and is not deleted here.
bool CFaceOrganTrackingCls::InitModel(const unsigned char* model, const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets,
                                      int64_t copySize, CZelko_FL51PT_HogFeatureCls* hog, int descriptorLength) {
    ReleaseModel();
    if (model == nullptr || hog == nullptr || descriptorLength != 64 || hog->descriptorLength() != descriptorLength ||
        hog->width() != kPatch || hog->height() != kPatch) {
        return false;
    }
    for (int k = 0; k < kOrgans; ++k) {
        const int64_t P = kOrganPoints[k];
        // Two levels, P points, two coordinates and 64 P features of 2 bytes make 512 P^2 bytes,
        // 524288 for an eye's 32 points. A block that cannot be located has length -1 and fails
        // the same test.
        if (zfl::FaceModelBlockLength(offsets, 13 + k, copySize) < 512 * P * P) return false;
        if (zfl::FaceModelBlockLength(offsets, 7 + k, copySize) < 128 * P) return false;
        // 128 leading bytes, 8 P bytes of mean coordinates and 16 modes of 8 P bytes: 4480 for an
        // eye.
        if (zfl::FaceModelBlockLength(offsets, 1 + k, copySize) < 128 + 136 * P) return false;
    }
    descriptorLength_ = descriptorLength;
    size_t largest = 0;
    for (int k = 0; k < kOrgans; ++k) {
        InitOneOrganModel(k, model, offsets, descriptorLength);
        largest = std::max(largest, static_cast<size_t>(models_[k].featureLength));
    }
    hog_ = hog;
    for (int i = 0; i < 51; ++i) {
        // Doubles the 64-unit reference frame and shifts it by 32, so 0 lands on patch pixel 32
        // and 64 on pixel 160.
        reference_[i] = {2.0f * kReferenceShape64[i].x + 32.0f, 2.0f * kReferenceShape64[i].y + 32.0f};
    }
    patch_.assign(static_cast<size_t>(kPatch) * kPatch, 0);
    mask_.assign(static_cast<size_t>(kPatch) * kPatch, 0);
    // One buffer serves all organs in turn, sized for the mouth's 34 x 64 = 2176 values.
    feature_.assign(largest, 0);
    // Entries 0 to kN - 1 belong to the contour points, the two after them to the iris centres.
    const size_t templates = static_cast<size_t>(kN + kIrisTemplates);
    tpl_.assign(templates * kWindow, 0);
    tplGx_.assign(templates * kWindow, 0);
    tplGy_.assign(templates * kWindow, 0);
    tplG_.assign(templates * 4, 0.0f);
    runningRadius_ = 0.0f;
    irisWeight_ = 0;
    tracking_ = false;
    active = false;
    ready_ = true;
    return true;
}

// Decodes organ k from blocks 1 + k (shape), 7 + k (mean feature) and 13 + k (regression rows). It
// checks no lengths and relies on InitModel having done so.
void CFaceOrganTrackingCls::InitOneOrganModel(int k, const unsigned char* model,
                                              const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets, int descriptorLength) {
    OrganModel& m = models_[k];
    m.levels = 2;
    m.points = kOrganPoints[k];
    m.scale = kOrganScale[k];
    m.featureLength = m.points * descriptorLength;
    m.modes = 16;
    const size_t F = static_cast<size_t>(m.featureLength);
    const unsigned char* rows = model + offsets.offset[13 + k];
    const unsigned char* mean = model + offsets.offset[7 + k];
    const unsigned char* shape = model + offsets.offset[1 + k];
    m.meanFeature.resize(F);
    for (size_t i = 0; i < F; ++i) m.meanFeature[i] = zfl::le::Read<int16_t>(mean + 2 * i);
    m.rows.resize(static_cast<size_t>(m.levels) * m.points * 2 * F);
    std::memcpy(m.rows.data(), rows, m.rows.size() * sizeof(int16_t));  // little-endian, as stored
    m.shapeMean.resize(static_cast<size_t>(2 * m.points));
    for (size_t i = 0; i < m.shapeMean.size(); ++i) m.shapeMean[i] = zfl::le::F32(shape + 128 + 4 * i);
    m.shapeModes.resize(static_cast<size_t>(m.modes) * 2 * m.points);
    // The modes follow the 128 leading bytes and the 8 P bytes of the mean, which is (P + 16) x 8:
    // byte 384 for an eye.
    const unsigned char* modes = shape + static_cast<size_t>(m.points + 16) * 8;
    for (size_t i = 0; i < m.shapeModes.size(); ++i) m.shapeModes[i] = zfl::le::F32(modes + 4 * i);
    // A shape model without spread (a model written without one) cannot constrain anything:
    // projecting onto it would collapse the points, so it is left out.
    double sx = 0, sy = 0, spread = 0;
    bool finite = true;
    for (int i = 0; i < m.points; ++i) sx += m.shapeMean[2 * i], sy += m.shapeMean[2 * i + 1];
    for (float v : m.shapeMean) finite = finite && std::isfinite(v);
    for (float v : m.shapeModes) finite = finite && std::isfinite(v);
    for (int i = 0; i < m.points && finite; ++i) {
        const double ddx = m.shapeMean[2 * i] - sx / m.points, ddy = m.shapeMean[2 * i + 1] - sy / m.points;
        spread += ddx * ddx + ddy * ddy;
    }
    m.shapeUsable = finite && spread > 1e-6;
    const zfl::OrganShapeTable& t = zfl::OrganMeanShape(k);
    float cx = 0, cy = 0;
    for (int i = 0; i < t.points; ++i) cx += t.mean[i].x, cy += t.mean[i].y;
    m.meanCentre = {cx / static_cast<float>(t.points), cy / static_cast<float>(t.points)};
}

// Also runs at the start of InitModel and from the destructor, so it has to work on an empty
// tracker. hog_ is only forgotten, not deleted, and the last contour and iris values stay as they
// are.
void CFaceOrganTrackingCls::ReleaseModel() {
    ready_ = false;
    tracking_ = false;
    active = false;
    hog_ = nullptr;
    for (OrganModel& m : models_) m = OrganModel{};
    patch_ = {};
    mask_ = {};
    feature_ = {};
    tpl_ = {};
    tplGx_ = {};
    tplGy_ = {};
    tplG_ = {};
}

void CFaceOrganTrackingCls::ClearResults() {
    std::memset(contour, 0, sizeof contour);
    std::memset(iris, 0, sizeof iris);
    irisRadius = 0.0f;
}

// Patch to image, with a_ and b_ holding scale times cosine and sine. The transform is that of the
// latest GetAffineTransImage call, so only points of that frame's patch belong here.
Point CFaceOrganTrackingCls::ToImage(Point p) const { return {a_ * p.x - b_ * p.y + tx_, b_ * p.x + a_ * p.y + ty_}; }

Point CFaceOrganTrackingCls::ToPatch(Point p) const {
    return {ia_ * p.x - ib_ * p.y + itx_, ib_ * p.x + ia_ * p.y + ity_};
}

// Sets up a frame: fits the patch-to-image transform to the landmarks, samples the patch, gives it
// to the HOG object and writes the start contours in patch coordinates. The later steps of the
// frame read the transform, patch_ and gradients left here, so this must come first.
void CFaceOrganTrackingCls::GetAffineTransImage(const Point* points51, const unsigned char* image, int width, int height,
                                      Point* start) {
    float X[51], Y[51], x[51], y[51];
    for (int i = 0; i < 51; ++i) X[i] = points51[i].x, Y[i] = points51[i].y, x[i] = reference_[i].x, y[i] = reference_[i].y;
    zfl::Zelko_FL51PT_CalAffineTransformData_float(X, Y, x, y, 51, a_, b_, tx_, ty_);
    zfl::Zelko_FL51PT_AffineTransformImage_Sam_Bilinear(a_, b_, tx_, ty_, patch_.data(), kPatch, kPatch,
                                                        const_cast<unsigned char*>(image), height, width);
    // Replaces the source of the shared HOG object, so this face's regression, iris fit and
    // templates must be finished before another slot begins its frame.
    hog_->SetSourceImage(patch_.data(), kPatch, kPatch);
    zfl::Zelko_FL51PT_CalAffineTransInv(a_, b_, tx_, ty_, ia_, ib_, itx_, ity_);
    Point landmarks[51];
    for (int i = 0; i < 51; ++i) landmarks[i] = ToPatch(points51[i]);
    for (int k = 0; k < kOrgans; ++k) {
        const zfl::OrganShapeTable& t = zfl::OrganMeanShape(k);
        // 14 is the largest alignCount, that of the mouth; a longer alignment list needs larger
        // arrays.
        float LX[14], LY[14], mx[14], my[14];
        for (int j = 0; j < t.alignCount; ++j) {
            LX[j] = landmarks[t.firstLandmark + j].x, LY[j] = landmarks[t.firstLandmark + j].y;
            mx[j] = t.mean[t.alignPoint[j]].x, my[j] = t.mean[t.alignPoint[j]].y;
        }
        float a, b, tx, ty;
        // A separate fit for each organ places its mean shape by its own landmarks, so it takes
        // that organ's position, size and tilt and not just those of the whole face.
        zfl::Zelko_FL51PT_CalAffineTransformData_float(LX, LY, mx, my, t.alignCount, a, b, tx, ty);
        Point* out = start + kOrganOffset[k];
        for (int i = 0; i < t.points; ++i) {
            const Point p = t.mean[i];
            out[i] = {a * p.x - b * p.y + tx, b * p.x + a * p.y + ty};
        }
    }
}

// One regression step for one organ: takes HOG features around the current points, subtracts the
// mean feature and multiplies by this level's rows to get a move for every coordinate. The
// features are read once before any point moves, so the points can be updated in place.
void CFaceOrganTrackingCls::GetOneLevelLocateContourPt(int organ, int level, Point* points) {
    const OrganModel& m = models_[organ];
    if (level < 0 || level >= m.levels) return;
    short* f = feature_.data();
    // The cast relies on Point being two adjacent floats, x then y.
    hog_->GetHogFeature(reinterpret_cast<float*>(points), m.points, f, true);
    const size_t F = static_cast<size_t>(m.featureLength);
    const int16_t* mean = m.meanFeature.data();
    for (size_t k = 0; k < F; ++k) f[k] = static_cast<short>(f[k] - mean[k]);  // 16-bit arithmetic
    // Rows are ordered by level, then by point, with the x row before the y row, each F values
    // long.
    const int16_t* rows = m.rows.data() + static_cast<size_t>(level) * m.points * 2 * F;
    const double scale = m.scale;
    for (int i = 0; i < m.points; ++i) {
        const int16_t* rx = rows + static_cast<size_t>(2 * i) * F;
        const int16_t* ry = rx + F;
        // A trained model keeps these sums inside 32 bits; any model stays defined: the sums are
        // accumulated wide, and the move is clamped to 8 patch pixels either way.
        int64_t sx = 0, sy = 0;
        for (size_t k = 0; k < F; ++k) {
            sx += static_cast<int32_t>(rx[k]) * f[k];
            sy += static_cast<int32_t>(ry[k]) * f[k];
        }
        // For an eye, a sum of 4194304 moves the point by 2 pixels; 33554432 would be 16 and is
        // clamped to 8.
        points[i].x += static_cast<float>(std::clamp(static_cast<double>(sx) * scale, -8.0, 8.0));
        points[i].y += static_cast<float>(std::clamp(static_cast<double>(sy) * scale, -8.0, 8.0));
    }
}

// Last refinement for new and tracked faces alike, in patch coordinates. The irises come after the
// spacing because their search is confined to the evened lids. It adds this frame to the running
// radius and weight, so it must run once per frame.
void CFaceOrganTrackingCls::RefineNormLocatePoint(Point* points) {
    // The mouth's shape model.
    const OrganModel& mouth = models_[2];
    if (mouth.shapeUsable) {
        Point constrained[34];
        CZelko_FL51PT_PoseSDMTrackingCls::Zelko_FL51PT_ASMEstimate2DPCAParam(points + 64, constrained, 34, mouth.modes,
                                                                           mouth.shapeMean.data(), mouth.shapeModes.data());
        bool finite = true;
        for (const Point& p : constrained) finite = finite && Finite(p);
        // One non-finite point discards the whole projection, and the regressed mouth is kept.
        if (finite) std::memcpy(points + 64, constrained, sizeof constrained);
    }
    for (const Chain& c : kChains) SeperateRefineLinePt(points, c.idx, c.n);

    IrisCircle circle[2];
    for (int e = 0; e < 2; ++e) circle[e] = AccurateLocateIrisCircle(points + 32 * e, hog_->sobelX(), hog_->sobelY(), mask_.data());
    // The weight is 0 on a face's first frame, when the templates are empty or left from an
    // earlier face.
    if (irisWeight_ > 0) {
        for (int e = 0; e < 2; ++e) {
            const size_t t = static_cast<size_t>(kN + e);
            float dx = 0.0f, dy = 0.0f;
            zfl::Zelko_FL51PT_GetOneNewTrackingPoint(patch_.data(), circle[e].centre, dx, dy, kSide, kWindow, 2, kPatch, kPatch,
                                                     &tpl_[t * kWindow], &tplGx_[t * kWindow], &tplGy_[t * kWindow],
                                                     &tplG_[t * 4]);
            // Trust in the template comes from the previous frame's edge count, because that frame
            // supplied the template. A count of 1, meaning no circle was fitted, gives 0; 9 edges
            // give 0.8, and 11 or more give 1.
            const double w = std::min((edgeCount_[e] - 1) / 10.0, 1.0);
            circle[e].centre.x = static_cast<float>(circle[e].centre.x - w * dx);
            circle[e].centre.y = static_cast<float>(circle[e].centre.y - w * dy);
        }
    }
    const int c1 = circle[0].count, c2 = circle[1].count;
    edgeCount_[0] = c1;
    edgeCount_[1] = c2;
    const double W = irisWeight_;
    // Both eyes share one radius, averaged with edge counts as weights. From W = 0, 20 edges at
    // radius 10 and 10 edges at 13 give 330 / 30 = 11. Each count is at least 1, so the divisor
    // cannot be 0.
    runningRadius_ = static_cast<float>((W * runningRadius_ + c1 * static_cast<double>(circle[0].radius) +
                                         c2 * static_cast<double>(circle[1].radius)) /
                                        (W + c1 + c2));
    irisWeight_ = std::min(irisWeight_ + c1 + c2, kMaxWeight);
    for (int e = 0; e < 2; ++e) {
        irisPatch_[e] = circle[e].centre;
        // The ring is redrawn from the final centre and shared radius; the regressed ring points
        // served only as the starting circle for the fit.
        Point* ring = points + 32 * e + 16;
        for (int k = 0; k < 16; ++k) {
            const double phi = k * 22.5 * 3.14159265 / 180.0;
            ring[k] = {static_cast<float>(circle[e].centre.x + runningRadius_ * std::cos(phi)),
                       static_cast<float>(circle[e].centre.y + runningRadius_ * std::sin(phi))};
        }
    }
}

// Makes this frame the reference for the next: image positions for the hold test, and a template
// for every contour point and iris centre. current_, irisPatch_ and iris must already be final,
// and patch_ and the gradients must still be this frame's, so it is called last.
void CFaceOrganTrackingCls::TrackingMatrixPreCompute(const Point* imagePoints) {
    std::memcpy(previousImage_, imagePoints, sizeof previousImage_);
    const short* gx = hog_->sobelX();
    const short* gy = hog_->sobelY();
    for (int i = 0; i < kN + kIrisTemplates; ++i) {
        const Point p = i < kN ? current_[i] : irisPatch_[i - kN];
        const size_t t = static_cast<size_t>(i);
        zfl::Zelko_FL51PT_GetPointGrayMatchData(patch_.data(), p, gx, gy, &tpl_[t * kWindow], &tplGx_[t * kWindow],
                                                &tplGy_[t * kWindow], &tplG_[t * 4], kSide, kWindow, kPatch, kPatch);
    }
    std::memcpy(irisPreviousImage_, iris, sizeof irisPreviousImage_);
}

// Starts a face from its landmarks, without using earlier frames. The slot becomes active even on
// unusable input; the results are then zero and tracking_ stays false, so the next TrackOrganPoint
// starts over.
void CFaceOrganTrackingCls::CreateNewTrackOrgan(const Point* points51, int id, const unsigned char* image, int width,
                                                int height) {
    active = true;
    faceId = id;
    tracking_ = false;
    if (!ready_ || points51 == nullptr || image == nullptr || width < 2 || height < 2) {
        ClearResults();
        return;
    }
    Point pts[kN];
    GetAffineTransImage(points51, image, width, height, pts);
    // Every organ finishes level 0 before level 1 reads features again at the moved points.
    for (int level = 0; level < 2; ++level)
        for (int k = 0; k < kOrgans; ++k) GetOneLevelLocateContourPt(k, level, pts + kOrganOffset[k]);
    // Reset before RefineNormLocatePoint, so a face held earlier in this slot affects neither the
    // radius nor the iris centres.
    irisWeight_ = 0;
    runningRadius_ = 0.0f;
    edgeCount_[0] = edgeCount_[1] = 1;
    RefineNormLocatePoint(pts);
    std::memcpy(current_, pts, sizeof current_);
    std::memcpy(previous_, pts, sizeof previous_);
    // Image length of one patch pixel: a_ = 1.2 and b_ = 0.5 give 1.3, so a patch radius of 10
    // becomes 13 image pixels.
    const float sigma = std::sqrt(a_ * a_ + b_ * b_);
    irisRadius = sigma * runningRadius_;
    for (int e = 0; e < 2; ++e) iris[e] = ToImage(irisPatch_[e]);
    for (int i = 0; i < kN; ++i) contour[i] = ToImage(pts[i]);
    TrackingMatrixPreCompute(contour);
    tracking_ = true;
}

// On unusable input the previous results remain, where CreateNewTrackOrgan would zero them.
void CFaceOrganTrackingCls::TrackOrganPoint(const Point* points51, const unsigned char* image, int width, int height) {
    active = true;
    if (!ready_ || points51 == nullptr || image == nullptr || width < 2 || height < 2) return;
    if (!tracking_) {
        CreateNewTrackOrgan(points51, faceId, image, width, height);
        return;
    }
    GetRegressionTrackLocateResult(points51, image, width, height);
}

// Update of a face that already has templates. Regression finds each point from this frame alone,
// while template matching ties it to the previous frame; the mix is then damped, refined and held
// against the last output. What is finally reported, not what was measured, becomes the reference
// for the next frame.
void CFaceOrganTrackingCls::GetRegressionTrackLocateResult(const Point* points51, const unsigned char* image, int width,
                                                           int height) {
    Point pts[kN];
    GetAffineTransImage(points51, image, width, height, pts);
    for (int level = 0; level < 2; ++level) {
        // Share of the template match, larger at the second level. With a regressed x of 50 and a
        // match at 52, level 1 gives 0.8 x 52 + 0.2 x 50 = 51.6.
        const float w = level == 1 ? 0.8f : 0.5f;
        for (int k = 0; k < kOrgans; ++k) GetOneLevelLocateContourPt(k, level, pts + kOrganOffset[k]);
        for (int i = 0; i < kN; ++i) {
            const size_t t = static_cast<size_t>(i);
            float dx = 0.0f, dy = 0.0f;
            zfl::Zelko_FL51PT_GetOneNewTrackingPoint(patch_.data(), pts[i], dx, dy, kSide, kWindow, 1, kPatch, kPatch,
                                                     &tpl_[t * kWindow], &tplGx_[t * kWindow], &tplGy_[t * kWindow],
                                                     &tplG_[t * 4]);
            const Point tracked{pts[i].x - dx, pts[i].y - dy};
            pts[i].x = w * tracked.x + (1.0f - w) * pts[i].x;
            pts[i].y = w * tracked.y + (1.0f - w) * pts[i].y;
        }
    }
    // Both positions are patch coordinates, each from its own frame's landmark fit, so most of the
    // head's shift, scale and turn is already out of the difference.
    for (int i : kJitterPoints) {
        float wx, wy;
        GetSmoothWeight(pts[i], previous_[i], wx, wy);
        pts[i].x = wx * pts[i].x + (1.0f - wx) * previous_[i].x;
        pts[i].y = wy * pts[i].y + (1.0f - wy) * previous_[i].y;
    }
    RefineNormLocatePoint(pts);

    const float sigma = std::sqrt(a_ * a_ + b_ * b_);
    // Three quarters of a patch pixel expressed in image pixels, so the lid and mouth threshold
    // grows with the face, whereas the brow threshold is 1.5 image pixels at any size.
    const float lidHold = 0.75f * sigma;
    for (int i = 0; i < kN; ++i) {
        Point p = ToImage(pts[i]);
        // The iris ring points, 16 to 31 and 48 to 63, fall in none of these groups and are never
        // held.
        const bool lid = i < 16 || (i >= 32 && i < 48);
        const bool mouth = i >= 64 && i < 98;
        const bool brow = i >= 98;
        const float hold = brow ? 1.5f : lidHold;
        // Both axes must stay under the threshold for the old position to be repeated exactly. The
        // comparison is with the last output, so a slow drift adds up until it exceeds the
        // threshold and the point moves.
        if ((lid || mouth || brow) && std::fabs(p.x - previousImage_[i].x) < hold &&
            std::fabs(p.y - previousImage_[i].y) < hold) {
            p = previousImage_[i];
        }
        contour[i] = p;
    }
    irisRadius = sigma * runningRadius_;
    for (int e = 0; e < 2; ++e) {
        Point c = ToImage(irisPatch_[e]);
        if (std::fabs(c.x - irisPreviousImage_[e].x) < 0.25f * sigma &&
            std::fabs(c.y - irisPreviousImage_[e].y) < 0.25f * sigma) {
            c = irisPreviousImage_[e];
        }
        iris[e] = c;
        // Mapped back so that the next template is cut around the reported centre, which may be
        // the held one.
        irisPatch_[e] = ToPatch(c);
    }
    // The patch positions are rebuilt from the held contour for the same reason, before the
    // templates are taken.
    for (int i = 0; i < kN; ++i) current_[i] = previous_[i] = ToPatch(contour[i]);
    TrackingMatrixPreCompute(contour);
}

// ---- helpers ----

void CFaceOrganTrackingCls::GetSmoothWeight(Point a, Point b, float& wx, float& wy) {
    // Weights of the new position, both taken from the summed move on the two axes. Horizontal
    // changes are damped longer: a sum of 0.625 gives wx = 0 and wy = 0.5, a sum of 2.5 gives 0.5
    // and 1.
    const float s = std::fabs(a.x - b.x) + std::fabs(a.y - b.y);
    if (!std::isfinite(s)) {
        wx = wy = 1.0f;
        return;
    }
    wx = s < 1.0f ? 0.0f : s > 4.0f ? 1.0f : (s - 1.0f) / 3.0f;
    wy = s < 0.25f ? 0.0f : s > 1.0f ? 1.0f : (s - 0.25f) / 0.75f;
}

// Moves the inner points to equal distances along the polyline and keeps both ends. With points at
// path lengths 0, 1 and 4 the step is 2, so the middle one goes a third of the way along the
// second segment.
void CFaceOrganTrackingCls::SeperateRefineLinePt(Point* points, const int* chain, int n) {
    if (points == nullptr || chain == nullptr || n < 3) return;
    std::vector<Point> p(static_cast<size_t>(n));
    std::vector<float> L(static_cast<size_t>(n), 0.0f);
    // Worked from a copy, because points already moved would otherwise change the line being
    // measured.
    for (int i = 0; i < n; ++i) p[i] = points[chain[i]];
    for (int i = 1; i < n; ++i) L[i] = L[i - 1] + std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
    const float step = L[n - 1] / static_cast<float>(n - 1);
    for (int i = 1; i < n - 1; ++i) {
        const float s = static_cast<float>(i) * step;
        for (int j = 0; j < n - 1; ++j) {
            // The strict upper bound means the chosen segment has length, so the division is
            // defined. If all points coincide no segment matches and they stay put.
            if (L[j] <= s && s < L[j + 1]) {
                const float t = (s - L[j]) / (L[j + 1] - L[j]);
                points[chain[i]] = {p[j].x + (p[j + 1].x - p[j].x) * t, p[j].y + (p[j + 1].y - p[j].y) * t};
                break;
            }
        }
    }
}

// Scales about the points' mean and clamps to the image: with a mean of 50 and factor 0.95, 70
// becomes 69. The negated comparisons send NaN to 0.
void CFaceOrganTrackingCls::ScaleEdgePt(Point* points, int n, float factor, int width, int height) {
    if (points == nullptr || n < 1) return;
    double cx = 0, cy = 0;
    for (int i = 0; i < n; ++i) cx += points[i].x, cy += points[i].y;
    cx /= n, cy /= n;
    const float hiX = static_cast<float>(width - 1), hiY = static_cast<float>(height - 1);
    for (int i = 0; i < n; ++i) {
        float x = static_cast<float>(cx + (points[i].x - cx) * factor);
        float y = static_cast<float>(cy + (points[i].y - cy) * factor);
        x = !(x >= 0.0f) ? 0.0f : x > hiX ? hiX : x;
        y = !(y >= 0.0f) ? 0.0f : y > hiY ? hiY : y;
        points[i] = {x, y};
    }
}

// Bounding box truncated to whole pixels. Non-finite points or coordinates beyond 2.0e9 return
// false with the outputs untouched, since the casts must stay within int.
bool CFaceOrganTrackingCls::LookForRectEyeMouth(const Point* points, int n, int& left, int& top, int& right,
                                                int& bottom) {
    if (points == nullptr || n < 1) return false;
    float l = points[0].x, r = l, t = points[0].y, b = t;
    for (int i = 0; i < n; ++i) {
        if (!Finite(points[i])) return false;
        l = std::min(l, points[i].x), r = std::max(r, points[i].x);
        t = std::min(t, points[i].y), b = std::max(b, points[i].y);
    }
    constexpr float kLimit = 2.0e9f;
    if (l < -kLimit || r > kLimit || t < -kLimit || b > kLimit) return false;
    left = static_cast<int>(l), right = static_cast<int>(r), top = static_cast<int>(t), bottom = static_cast<int>(b);
    return true;
}

// Scan-line fill: each row collects the x positions where the outline meets it, sorts them and
// fills between pairs, both ends included. A rectangle from (2, 2) to (6, 5) gives 2 and 6 on each
// row and so five pixels. The vertex rules below keep the positions paired, and clipping lets the
// polygon reach outside the mask.
void CFaceOrganTrackingCls::PolygonFillEyeMouth(const Point* points, int n, unsigned char* mask, int width, int height,
                                                unsigned char value) {
    if (points == nullptr || mask == nullptr || n < 3 || width < 1 || height < 1) return;
    // Vertices rounded; coordinates far outside any image are refused rather than overflowed.
    std::vector<int> vx(static_cast<size_t>(n)), vy(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        if (!Finite(points[i]) || std::fabs(points[i].x) > 1.0e6f || std::fabs(points[i].y) > 1.0e6f) return;
        vx[i] = static_cast<int>(std::floor(points[i].x + 0.5f));
        vy[i] = static_cast<int>(std::floor(points[i].y + 0.5f));
    }
    const int minX = *std::min_element(vx.begin(), vx.end()), maxX = *std::max_element(vx.begin(), vx.end());
    const int minY = *std::min_element(vy.begin(), vy.end()), maxY = *std::max_element(vy.begin(), vy.end());
    const int y0 = std::max(minY, 0), y1 = std::min(maxY, height - 1);
    const int spanLo = std::max(minX, 0), spanHi = std::min(maxX, width - 1);
    std::vector<int> xs;
    xs.reserve(static_cast<size_t>(2 * n));
    for (int y = y0; y <= y1; ++y) {
        xs.clear();
        for (int i = 0; i < n; ++i) {
            const int j = (i + 1) % n;
            const int ax = vx[i], ay = vy[i], bx = vx[j], by = vy[j];
            if (ay == by) {
                // A horizontal edge on this row adds both its end points.
                if (ay == y) xs.push_back(ax), xs.push_back(bx);
                continue;
            }
            // Crossings strictly between an edge's end rows; vertices on the row are taken below.
            if (y <= std::min(ay, by) || y >= std::max(ay, by)) continue;
            const double t = static_cast<double>(y - ay) / (by - ay);
            xs.push_back(static_cast<int>(std::floor(ax + t * (bx - ax) + 0.5)));
        }
        for (int v = 0; v < n; ++v) {
            if (vy[v] != y) continue;
            const int p = (v + n - 1) % n, q = (v + 1) % n;
            if (vy[p] == y || vy[q] == y) continue;  // an end of a horizontal edge: added with it
            // Where the boundary turns back in y the vertex counts twice, where it passes, once.
            const bool turns = (vy[p] > y) == (vy[q] > y);
            xs.push_back(vx[v]);
            if (turns) xs.push_back(vx[v]);
        }
        std::sort(xs.begin(), xs.end());
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            const int a = std::max(xs[k], spanLo), b = std::min(xs[k + 1], spanHi);
            if (a <= b) std::memset(mask + static_cast<size_t>(y) * width + a, value, static_cast<size_t>(b - a + 1));
        }
    }
}

int CFaceOrganTrackingCls::AccurateLocateEyeMouthContour(const unsigned char*, int, int, Point*, int count) {
    return count > 0 ? 0 : count;
}

// Adjusts the circle through the eye's 16 ring points to the brightness edges near it, searching
// only between the lids. Whenever the fit cannot be trusted it returns the starting circle with
// count 1, which RefineNormLocatePoint then turns into a low weight for the radius and none for
// the next template match.
CFaceOrganTrackingCls::IrisCircle CFaceOrganTrackingCls::AccurateLocateIrisCircle(const Point* eye, const short* gx,
                                                                                  const short* gy, unsigned char* mask) {
    IrisCircle prior{{0.0f, 0.0f}, 0.0f, 1};
    if (eye == nullptr) return prior;
    double cx = 0, cy = 0;
    for (int k = 16; k < 32; ++k) cx += eye[k].x, cy += eye[k].y;
    cx /= 16.0, cy /= 16.0;
    double r = 0;
    for (int k = 16; k < 32; ++k) r += std::hypot(eye[k].x - cx, eye[k].y - cy);
    r /= 16.0;
    prior.centre = {static_cast<float>(cx), static_cast<float>(cy)};
    prior.radius = static_cast<float>(r);
    if (gx == nullptr || gy == nullptr || mask == nullptr || !std::isfinite(cx) || !std::isfinite(cy) ||
        !std::isfinite(r) || std::fabs(cx) > 1e6 || std::fabs(cy) > 1e6 || r > 1e6) {
        return prior;
    }
    Point lids[16];
    for (int k = 0; k < 16; ++k) lids[k] = eye[kEyePolygon[k]];
    // Shrunk by 5 percent about their mean, so that edges of the lids themselves are less likely
    // to be taken for the iris.
    ScaleEdgePt(lids, 16, 0.95f, kPatch, kPatch);
    std::memset(mask, 0, static_cast<size_t>(kPatch) * kPatch);
    PolygonFillEyeMouth(lids, 16, mask, kPatch, kPatch, 255);

    // Rounds to the nearest pixel and accepts it only on the filled lid area; the range is tested
    // before the casts and the mask lookup.
    auto inside = [&](double x, double y, int& ix, int& iy) {
        const double rx = x + 0.5, ry = y + 0.5;
        if (!(rx >= 0.0 && ry >= 0.0 && rx < kPatch && ry < kPatch)) return false;
        ix = static_cast<int>(rx), iy = static_cast<int>(ry);
        return mask[iy * kPatch + ix] != 0;
    };
    float A[72 * 3], B[72];  // one row per angle at most
    int edges = 0;
    for (int k = 0; k < 72; ++k) {
        const double theta = k * 5.0 * 3.14159265 / 180.0;
        const double ct = std::cos(theta), st = std::sin(theta);
        int ix, iy;
        // Angles where the starting circle runs under a lid or off the patch contribute nothing.
        if (!inside(cx + r * ct, cy + r * st, ix, iy)) continue;
        // Only a rise in brightness outward that outweighs the change along the circle is an
        // edge: where there is none (a flat area scores 0) no point is taken, or every flat eye
        // would pull its circle 2 pixels inward each frame.
        double best = 0.0;
        int bx = 0, by = 0;
        bool found = false;
        for (int d = -2; d <= 2; ++d) {
            int qx, qy;
            if (!inside(cx + (r + d) * ct, cy + (r + d) * st, qx, qy)) continue;
            const double gxv = gx[qy * kPatch + qx], gyv = gy[qy * kPatch + qx];
            // Outward gradient less the size of the gradient along the circle. At angle 0 a
            // gradient of (300, 40) scores 260, while (40, 300) scores -260 and is passed over.
            const double score = (gxv * ct + gyv * st) - std::fabs(gyv * ct - gxv * st);
            if (score > best) best = score, bx = qx, by = qy, found = true;
        }
        if (!found) continue;
        const double dx = bx - cx, dy = by - cy;
        // The circle equation written for small changes of x, y and radius, with their squares
        // left out. If r = 10 and edges all around lie at distance 11, each right side is 121 -
        // 100 = 21, and the radius correction is 21 / 20 = 1.05.
        A[3 * edges] = static_cast<float>(2.0 * dx);
        A[3 * edges + 1] = static_cast<float>(2.0 * dy);
        A[3 * edges + 2] = static_cast<float>(2.0 * r);
        B[edges] = static_cast<float>(dx * dx + dy * dy - r * r);
        ++edges;
    }
    // Fewer than 9 of the 72 angles is too little to settle three unknowns reliably.
    if (edges < 9) return prior;
    float u[3] = {0.0f, 0.0f, 0.0f};
    zfl::Zelko_FL51PT_CalLeastSquareResult(A, B, edges, 3, u);
    // Corrections beyond the 2-pixel search reach are rejected. Written in negated form so that
    // NaN also returns the starting circle.
    if (!(std::fabs(u[0]) <= 2.0f && std::fabs(u[1]) <= 2.0f && std::fabs(u[2]) <= 2.0f)) return prior;
    const float radius = static_cast<float>(r + u[2]);
    if (!(radius > 0.0f)) return prior;
    return {{static_cast<float>(cx + u[0]), static_cast<float>(cy + u[1])}, radius, edges};
}
