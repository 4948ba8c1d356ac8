// Eye line per face and eye:
//  - Openness = mean of the seven lid distances / (corner distance + 0.01).
//  - Upper line (21 points): an affine fit of the nine lid anchors maps the template mesh onto the
//    eye; a similarity of the same pairs gives the scale by which the template's thickness at the
//    eleven stations is carried over. An open eye (openness above 0.15) gets the line's edge points
//    set so that its mean thickness matches, and the template blended triangle by triangle; a
//    closed eye gets the lid line painted with the template's mean colour.
//  - Both lines (37 points): the fit uses the 16 contour points and the eye's centre; a closed eye
//    refits the upper half on the lid anchors, gets the painted lid line and the warped lower line.
// The right eye uses the mirrored template and mirrored point order.
#include "face/makeup/EyeLineBeauty.h"

#include "face/beauty/matrix/FaceLibraryMath.h"
#include "face/beauty/warp/BaseWarp.h"
#include "face/makeup/FaceColor.h"
#include "face/makeup/GlobalLightShift.h"
#include "face/makeup/MakeupRegion.h"
#include "face/makeup/OrganPolygonFill.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace mivora::face::makeup;

// Corners are mesh point numbers, used for the template and the face alike, which keeps the two
// sides matched. Points 0 to 8 are the lid anchors and 9 to 19 the edge points. The first 18
// triangles cover the band between them, the last 8 fan out from point 20 to the lid.
const unsigned char EyeLineBeautyCls::kUpperTriangles[26][3] = {
    {9, 18, 19}, {0, 9, 18},  {0, 5, 9},   {5, 9, 14},  {3, 5, 14},  {3, 12, 14}, {3, 6, 12},
    {6, 12, 15}, {2, 6, 15},  {2, 11, 15}, {2, 7, 11},  {7, 11, 16}, {4, 7, 16},  {4, 13, 16},
    {4, 13, 17}, {4, 8, 17},  {1, 8, 17},  {1, 10, 17}, {0, 5, 20},  {3, 5, 20},  {3, 6, 20},
    {2, 6, 20},  {2, 7, 20},  {4, 7, 20},  {4, 8, 20},  {1, 8, 20}};

// The row order matters: the first 25 triangles form the upper line with its fan, the last 25 the
// lower line. DoWarp_BothLineDown starts at kLowerFirst, so a row added to the upper part must
// move that constant too.
const unsigned char EyeLineBeautyCls::kBothTriangles[50][3] = {
    {0, 9, 19},   {0, 5, 9},    {5, 9, 14},   {3, 5, 14},   {3, 12, 14},  {3, 6, 12},   {6, 12, 15},
    {2, 6, 15},   {2, 11, 15},  {2, 7, 11},   {7, 11, 16},  {4, 7, 16},   {4, 13, 16},  {4, 13, 17},
    {4, 8, 17},   {1, 8, 17},   {1, 10, 17},  {0, 5, 20},   {3, 5, 20},   {3, 6, 20},   {2, 6, 20},
    {2, 7, 20},   {4, 7, 20},   {4, 8, 20},   {1, 8, 20},
    // lower line
    {0, 19, 28},  {0, 28, 33},  {0, 24, 33},  {24, 31, 33}, {22, 24, 31}, {22, 31, 34}, {22, 25, 34},
    {25, 30, 34}, {21, 25, 30}, {21, 30, 35}, {21, 26, 35}, {26, 32, 35}, {23, 26, 32}, {23, 32, 36},
    {23, 27, 36}, {27, 29, 36}, {1, 27, 29},  {0, 20, 24},  {20, 22, 24}, {20, 22, 25}, {20, 21, 25},
    {20, 21, 26}, {20, 23, 26}, {20, 23, 27}, {1, 20, 27}};

// Each pair is a lid point and the edge point facing it. The first nine run along the lid from
// corner 0 to corner 1, the last two tie points 18 and 19 to corner 0. Each of the points 9 to 19
// appears once as the second of a pair, so GenArrayDirectPt places each edge point exactly once.
const int EyeLineBeautyCls::kStations[11][2] = {{0, 9},  {5, 14}, {3, 12}, {6, 15}, {2, 11}, {7, 16},
                                                {4, 13}, {8, 17}, {1, 10}, {0, 18}, {0, 19}};

namespace {

// Eye contour point of template lid anchor k (k = 0..8).
constexpr int kLeftAnchor[9] = {0, 1, 5, 3, 7, 2, 4, 6, 8};
// The left table with the contour mirrored: corners 0 and 1 change places, as do 2 and 8, 3 and 7,
// 4 and 6, while 5 stays. Changing one table means changing the other the same way.
constexpr int kRightAnchor[9] = {1, 0, 5, 7, 3, 8, 6, 4, 2};
// Template point of eye contour point k (k = 0..15), for the two-line fit.
constexpr int kLeftBoth[16] = {0, 1, 5, 3, 6, 2, 7, 4, 8, 24, 22, 25, 21, 26, 23, 27};
// The corners swap, and the seven upper and seven lower entries each run backwards compared with
// the left table.
constexpr int kRightBoth[16] = {1, 0, 8, 4, 7, 2, 6, 3, 5, 27, 23, 26, 21, 25, 22, 24};
constexpr int kLowerFirst = 25;  // first lower-line triangle of kBothTriangles

// Stored-copy offsets (buffer offset - 4).
constexpr size_t kTypeAt = 8;
// The type is at byte 12 of the caller's buffer and so at 8 here; the point count at byte 20 is at
// 16.
constexpr size_t kCountAt = 16;

// Result of ParseLayout: the template type, the point count P, the picture size, and the offsets
// of the three data blocks counted from the start of the stored copy.
struct LineLayout {
    int type = 0, P = 0, w = 0, h = 0;
    size_t points = 0, picture = 0, mask = 0;
};

// Walks the whole layout without keeping any data, so that the check and the loader share one set
// of rules. False means that out may be partly filled and must not be used.
bool ParseLayout(const unsigned char* stored, size_t length, LineLayout& out) {
    BoundedReader r(stored, length);
    r.seek(kTypeAt);
    out.type = r.i32();
    if (!r.ok() || (out.type != 4 && out.type != 9)) return false;
    r.seek(kCountAt);
    out.P = r.i32();
    // The count is fixed by the type, 21 for type 4 and 37 for type 9. The triangle and station
    // tables index points without further checks and rely on this.
    if (!r.ok() || out.P != (out.type == 4 ? EyeLineBeautyCls::kUpperPoints : EyeLineBeautyCls::kBothPoints))
        return false;
    out.points = r.offset();
    // Written as a negated less-than so that NaN is refused along with infinite and oversized
    // coordinates.
    for (int i = 0; i < 2 * out.P; ++i)
        if (!(std::fabs(r.f32()) < kMaxTemplateCoordinate)) return false;
    out.w = r.i32();
    out.h = r.i32();
    if (!r.ok() || !TemplateSideOk(out.w) || !TemplateSideOk(out.h)) return false;
    // The picture is 4:2:0 with its chroma after the luma, followed by a mask of one byte per
    // pixel: 100 x 40 pixels take 6000 bytes and then 4000.
    const size_t area = static_cast<size_t>(out.w) * out.h;
    out.picture = r.offset();
    r.bytes(area * 3 / 2);
    out.mask = r.offset();
    r.bytes(area);
    return r.ok();
}

// Gives the squared distance, which saves a root per segment. Beyond an end, t is clamped and the
// end point counts: from (5, 2) to the segment (0, 0)-(4, 0), t goes from 1.25 to 1 and the result
// is 1 + 4 = 5. A segment of length zero is treated as a point.
float SegmentDistance2(float px, float py, float ax, float ay, float bx, float by) {
    const float ex = bx - ax, ey = by - ay;
    const float len2 = ex * ex + ey * ey;
    float t = len2 > 0.0f ? ((px - ax) * ex + (py - ay) * ey) / len2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float dx = px - (ax + t * ex), dy = py - (ay + t * ey);
    return dx * dx + dy * dy;
}

// Whole-pixel positions of mesh points. Rounded, not truncated: truncation moves every point
// toward the left, so the right eye's (mirrored) mesh would land a pixel off the left eye's mirror.
int ToPixel(float v) { return static_cast<int>(std::floor(std::clamp(v, -1e6f, 1e6f) + 0.5f)); }

}  // namespace

bool EyeLineBeautyCls::CheckTemplate(const unsigned char* stored, size_t length) {
    LineLayout layout;
    return ParseLayout(stored, length, layout);
}

// Parsing comes before any member is changed, so a refused buffer leaves the earlier template in
// place.
bool EyeLineBeautyCls::LoadEyeLineTemplateFromBuffer(const unsigned char* stored, size_t length, int chromaOrder) {
    LineLayout L;
    if (!ParseLayout(stored, length, L)) return false;
    pointCount_ = L.P;
    points_.resize(L.P);
    BoundedReader r(stored + L.points, static_cast<size_t>(L.P) * 8);
    for (auto& p : points_) {
        p.x = r.f32();
        p.y = r.f32();
    }
    w_ = L.w;
    h_ = L.h;
    const size_t area = static_cast<size_t>(w_) * h_;
    leftPicture_.assign(stored + L.picture, stored + L.picture + area * 3 / 2);
    // The file's chroma order is used as it is for order 0 and swapped otherwise, so that the
    // pairs match the frame's. This must precede the mirroring below, which passes the order on to
    // the right eye's picture.
    if (chromaOrder != 0) SwapChromaPairs(leftPicture_.data(), w_, h_);
    leftMask_.assign(stored + L.mask, stored + L.mask + area);
    rightPicture_.assign(leftPicture_.size(), 128);
    rightMask_.assign(area, 0);
    MirrorPicture(leftPicture_.data(), rightPicture_.data(), w_, h_);
    MirrorPlane(leftMask_.data(), rightMask_.data(), w_, h_);
    return true;
}

// Works in place on both pictures, so the template's own colours are gone until it is loaded
// again. Without a loaded template it does nothing.
void EyeLineBeautyCls::ResetLineModelColor(unsigned char r, unsigned char g, unsigned char b, int chromaOrder) {
    if (leftPicture_.empty()) return;
    zelko_face_library::ResetColorLineLash(leftPicture_.data(), leftMask_.data(), w_, h_, r, g, b, chromaOrder);
    zelko_face_library::ResetColorLineLash(rightPicture_.data(), rightMask_.data(), w_, h_, r, g, b, chromaOrder);
}

void EyeLineBeautyCls::ReleaseEyeLineModel() {
    leftPicture_.clear();
    leftMask_.clear();
    rightPicture_.clear();
    rightMask_.clear();
    points_.clear();
    // A point count of 0 matches neither template kind, which makes the drawing calls return early
    // after a release.
    pointCount_ = w_ = h_ = 0;
}

float EyeLineBeautyCls::Openness(const Pt* eye) { return EyeOpenness(eye, 0.01f); }

// Scales the weight by 0.5 for a fully closed eye, rising to 0.8 at openness 0.15 and to 1 from
// 0.25 on. For example, openness 0.075 gives 0.65, so a weight of 1000 becomes 650.
int EyeLineBeautyCls::CloseEyeWeight(float openness, int weight) {
    const double f = openness / 0.15 * static_cast<double>(0.3f) + 0.5;
    return ClampWeight1024(static_cast<int>(std::clamp(f, 0.0, 1.0) * weight));
}

// Averages the template's colour where the mask is above 10, leaving out its faint rim. The chroma
// means come out in the picture's own byte order, so they can be written to the frame without
// knowing which is U. On false the outputs are not set.
bool EyeLineBeautyCls::CalMeanYUV(const unsigned char* picture, const unsigned char* mask, int w, int h, int& y,
                                  int& c0, int& c1) {
    int64_t sumY = 0, countY = 0, sum0 = 0, sum1 = 0, countC = 0;
    const size_t n = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < n; ++i)
        if (mask[i] >= 11) sumY += picture[i], ++countY;
    const unsigned char* uv = picture + n;
    for (int j = 0; j < h / 2; ++j)
        for (int k = 0; k < w / 2; ++k) {
            const unsigned char* m = mask + static_cast<size_t>(2 * j) * w + 2 * k;
            // One marked pixel of the four is enough for the block's chroma pair to count, so thin
            // strokes still contribute colour.
            if (m[0] > 10 || m[1] > 10 || m[w] > 10 || m[w + 1] > 10) {
                sum0 += uv[static_cast<size_t>(j) * w + 2 * k];
                sum1 += uv[static_cast<size_t>(j) * w + 2 * k + 1];
                ++countC;
            }
        }
    if (countY == 0 || countC == 0) return false;
    y = static_cast<int>(sumY / countY);
    c0 = static_cast<int>(sum0 / countC);
    c1 = static_cast<int>(sum1 / countC);
    return true;
}

// The warp is shared and belongs to the caller. Its mask must exist and match the frame size,
// otherwise the drawing calls do nothing.
bool EyeLineBeautyCls::WarpReady(int width, int height) const {
    return warp_ != nullptr && warp_->mask() != nullptr && warp_->width() == width && warp_->height() == height;
}

// Scales the points about their mean and clamps them to the frame. The mean is taken before
// anything is written, so in and out may be the same array.
void EyeLineBeautyCls::ScaleEdgePt_Line(const Pt* in, Pt* out, int n, float scale, int width, int height) {
    if (in == nullptr || out == nullptr || n < 1) return;
    float cx = 0.0f, cy = 0.0f;
    for (int i = 0; i < n; ++i) cx += in[i].x, cy += in[i].y;
    cx /= static_cast<float>(n), cy /= static_cast<float>(n);
    // c + (p - c) * scale, written so that scale 1 gives p exactly.
    for (int i = 0; i < n; ++i)
        out[i] = Pt{std::clamp(in[i].x * scale + cx * (1.0f - scale), 0.0f, static_cast<float>(width - 1)),
                    std::clamp(in[i].y * scale + cy * (1.0f - scale), 0.0f, static_cast<float>(height - 1))};
}

bool EyeLineBeautyCls::CalAffineTransformParamtes(const float* srcX, const float* srcY, const float* dstX,
                                                  const float* dstY, int n, float out[6]) {
    return AffineFit(srcX, srcY, dstX, dstY, n, out);
}

void EyeLineBeautyCls::LookForRect_Line(const int* x, const int* y, int n, int width, int height, int& left, int& top,
                                        int& right, int& bottom) {
    // Starts from reversed limits so that the first point sets them. With at least one point the
    // result lies in the frame and is never empty: at width 100, points that all have x = 120 give
    // left = right = 99.
    left = width - 1, top = height - 1, right = 0, bottom = 0;
    for (int i = 0; i < n; ++i) {
        left = std::min(left, x[i]), right = std::max(right, x[i]);
        top = std::min(top, y[i]), bottom = std::max(bottom, y[i]);
    }
    left = std::max(left, 0), top = std::max(top, 0);
    right = std::min(right, width - 1), bottom = std::min(bottom, height - 1);
}

// Pushes each edge point along the line from its lid point until the mean thickness agrees with
// the template's. It reads the unrounded q and writes fx and fy of points 9 to 19, so it must run
// after FitUpperLine and before the rectangle is taken.
void EyeLineBeautyCls::GenArrayDirectPt(EyeFit& fit, bool rightEye) {
    // r: the mean over the nine lid stations (in the eye's own lid order) of the template's
    // scaled thickness over the fitted one.
    float r = 0.0f;
    for (int i = 0; i < 9; ++i) {
        const int k = rightEye ? 8 - i : i;
        // The small constant avoids a division by zero where the fit has put a lid and an edge
        // point on one spot. The right eye adds the same nine terms in reverse, which affects
        // rounding only.
        r += fit.thickness[k] / (Distance(fit.q[kStations[k][0]], fit.q[kStations[k][1]]) + 0.001f);
    }
    r /= 9.0f;
    for (int k = 0; k < 11; ++k) {
        const int pa = kStations[k][0], pb = kStations[k][1];
        // One common factor keeps the shape of the line: a lid point at x 100, its edge point at
        // 104 and r = 1.5 put the edge at 106.
        fit.fx[pb] = ToPixel(fit.q[pa].x + (fit.q[pb].x - fit.q[pa].x) * r);
        fit.fy[pb] = ToPixel(fit.q[pa].y + (fit.q[pb].y - fit.q[pa].y) * r);
    }
}

// Thickness is stored by station, not by point number. Template points 3 and 4 pixels apart in x
// and y are 5 apart, and at scale 2 the station gets 10.
void EyeLineBeautyCls::StationThickness(EyeFit& fit, float scale) {
    for (int k = 0; k < 11; ++k) {
        const int pa = kStations[k][0], pb = kStations[k][1];
        fit.thickness[k] =
            std::hypot(static_cast<float>(fit.tx[pa] - fit.tx[pb]), static_cast<float>(fit.ty[pa] - fit.ty[pb])) * scale;
    }
}

// Fills the template and face points and the thickness, but not the rectangle, which the open-eye
// path works out after moving the edge. On false the caller must not use the result.
bool EyeLineBeautyCls::FitUpperLine(const Pt* eye, bool rightEye, EyeFit& fit) const {
    // Template points in whole pixels, mirrored for the right eye; the nine lid anchors.
    const int* anchor = rightEye ? kRightAnchor : kLeftAnchor;
    for (int i = 0; i < kUpperPoints; ++i) {
        // Mirrors about the picture's middle, in step with the mirrored picture: at width 100, x =
        // 10 becomes 89.
        fit.tx[i] = rightEye ? ToPixel((w_ - 1) - points_[i].x) : ToPixel(points_[i].x);
        fit.ty[i] = ToPixel(points_[i].y);
    }
    float X[9], Y[9], x[9], y[9];
    for (int k = 0; k < 9; ++k) {
        X[k] = eye[anchor[k]].x, Y[k] = eye[anchor[k]].y;
        // The fit uses the rounded template points, the same ones that the triangles later read,
        // so mesh and mapping agree.
        x[k] = static_cast<float>(fit.tx[k]), y[k] = static_cast<float>(fit.ty[k]);
    }
    // 1. Affine fit of the anchors; the whole mesh mapped onto the face.
    float c[6], a, b, t0, t1;
    // Nine pairs fix the mapping. It then carries the points without a contour partner, the edge
    // points and point 20, onto the face.
    if (!CalAffineTransformParamtes(x, y, X, Y, 9, c)) return false;
    Pt* q = fit.q;
    for (int i = 0; i < kUpperPoints; ++i)
        q[i] = AffineApply(c, Pt{static_cast<float>(fit.tx[i]), static_cast<float>(fit.ty[i])});
    // Needed before the rounding below: NaN passes through the clamp in ToPixel, and converting it
    // to int is undefined.
    if (!AllFinite(q, kUpperPoints)) return false;
    // 2-3. Similarity scale of the same pairs; the stations' thickness carried over.
    zelko_face_library::Zelko_FL51PT_CalAffineTransformData_float(X, Y, x, y, 9, a, b, t0, t1);
    StationThickness(fit, std::sqrt(a * a + b * b));
    // 4. Face-side points in whole pixels.
    for (int i = 0; i < kUpperPoints; ++i) fit.fx[i] = ToPixel(q[i].x), fit.fy[i] = ToPixel(q[i].y);
    return true;
}

void EyeLineBeautyCls::DoEyeLineBeauty_Up(unsigned char* frame, int width, int height, const Pt* eye, float openness,
                                          const unsigned char* picture, const unsigned char* mask, int weight) {
    DoEyeLineBeautyUpOneEye(frame, width, height, eye, openness, picture, mask, weight, false);
}

void EyeLineBeautyCls::DoEyeLineBeauty_Up_RightEye(unsigned char* frame, int width, int height, const Pt* eye,
                                                   float openness, const unsigned char* picture,
                                                   const unsigned char* mask, int weight) {
    DoEyeLineBeautyUpOneEye(frame, width, height, eye, openness, picture, mask, weight, true);
}

// Draws one eye by one of two methods, chosen by openness. A failed fit leaves the frame
// unchanged.
void EyeLineBeautyCls::DoEyeLineBeautyUpOneEye(unsigned char* frame, int width, int height, const Pt* eye,
                                               float openness, const unsigned char* picture,
                                               const unsigned char* mask, int weight, bool rightEye) {
    EyeFit fit;
    if (!FitUpperLine(eye, rightEye, fit)) return;
    if (openness > 0.15f) {
        GenArrayDirectPt(fit, rightEye);
        LookForRect_Line(fit.fx, fit.fy, kUpperPoints, width, height, fit.left, fit.top, fit.right, fit.bottom);
        // The mask is shared by both eyes and by other stages, so the area is reset right before
        // each warp, after the edge points have taken their final place.
        warp_->ResetMask(fit.left, fit.top, fit.right, fit.bottom);
        DoWarp_Up(fit, picture, mask, frame, width, height, weight);
    } else {
        // The closed-eye path needs neither the moved edge nor the rectangle: it takes the
        // thickness and lid points from the fit and works out its own box.
        DoCloseEyeLine(picture, mask, frame, width, height, fit, CloseEyeWeight(openness, weight));
    }
}

// Fits the two-line mesh and, unlike FitUpperLine, also sets the rectangle, so the caller can warp
// at once. The template points stay unrounded during the fit and are rounded only when stored.
bool EyeLineBeautyCls::calDoubleEyelineLocations(const Pt* eye, bool rightEye, float openness, int width, int height,
                                                 EyeFit& fit) const {
    const int* corr = rightEye ? kRightBoth : kLeftBoth;
    Pt tp[kBothPoints];
    for (int i = 0; i < kBothPoints; ++i) tp[i] = Pt{rightEye ? (w_ - 1) - points_[i].x : points_[i].x, points_[i].y};
    float X[17], Y[17], x[17], y[17];
    Pt mean{0, 0};
    for (int k = 0; k < 16; ++k) {
        X[k] = eye[k].x, Y[k] = eye[k].y;
        x[k] = tp[corr[k]].x, y[k] = tp[corr[k]].y;
        mean.x += eye[k].x, mean.y += eye[k].y;
    }
    // The 17th pair ties the mean of the contour to template point 20, the hub of the inner
    // triangles.
    X[16] = mean.x / 16.0f, Y[16] = mean.y / 16.0f;
    x[16] = tp[20].x, y[16] = tp[20].y;
    // 1. Affine fit over the 17 pairs.
    float c[6];
    if (!CalAffineTransformParamtes(x, y, X, Y, 17, c)) return false;
    Pt* q = fit.q;
    for (int i = 0; i < kBothPoints; ++i) q[i] = AffineApply(c, tp[i]);
    if (openness < 0.15f) {
        // 2. A closed eye: the upper half follows the lid anchors alone.
        const int* anchor = rightEye ? kRightAnchor : kLeftAnchor;
        float X9[9], Y9[9], x9[9], y9[9];
        for (int k = 0; k < 9; ++k) X9[k] = eye[anchor[k]].x, Y9[k] = eye[anchor[k]].y, x9[k] = tp[k].x, y9[k] = tp[k].y;
        float c9[6];
        // If this second fit fails, the first mapping stays for all points. If it succeeds, points
        // 0 to 18 are replaced, while 19, 20 and the lower line keep the fit over the whole
        // contour.
        if (CalAffineTransformParamtes(x9, y9, X9, Y9, 9, c9))
            for (int i = 0; i <= 18; ++i) q[i] = AffineApply(c9, tp[i]);
    }
    if (!AllFinite(q, kBothPoints)) return false;
    // 3. Similarity scale, thickness, whole-pixel points and the rectangle.
    float a, b, t0, t1;
    zelko_face_library::Zelko_FL51PT_CalAffineTransformData_float(X, Y, x, y, 17, a, b, t0, t1);
    for (int i = 0; i < kBothPoints; ++i) {
        fit.fx[i] = ToPixel(q[i].x), fit.fy[i] = ToPixel(q[i].y);
        fit.tx[i] = ToPixel(tp[i].x), fit.ty[i] = ToPixel(tp[i].y);
    }
    StationThickness(fit, std::sqrt(a * a + b * b));
    LookForRect_Line(fit.fx, fit.fy, kBothPoints, width, height, fit.left, fit.top, fit.right, fit.bottom);
    return true;
}

// Draws the listed triangles one by one; d holds the corners on the face and s the same corners in
// the template.
void EyeLineBeautyCls::WarpTriangleList(const unsigned char (*tri)[3], int count, const EyeFit& fit,
                                        const unsigned char* picture, const unsigned char* mask, unsigned char* frame,
                                        int width, int height, int weight) {
    for (int t = 0; t < count; ++t) {
        POINT_2D d[3], s[3];
        for (int v = 0; v < 3; ++v) {
            d[v] = POINT_2D{fit.fx[tri[t][v]], fit.fy[tri[t][v]]};
            s[v] = POINT_2D{fit.tx[tri[t][v]], fit.ty[tri[t][v]]};
        }
        // A triangle that yields no mapping is skipped, and the others are still drawn. The next
        // call is not given the template corners, so it relies on the coefficients computed here;
        // the two calls must stay paired.
        if (!warp_->CalMapCoefficent(d[0], d[1], d[2], s[0], s[1], s[2])) continue;
        warp_->JudgeAndWarpFusionMaskWeightYUV(d[0], d[1], d[2], frame, width, height, picture, w_, h_, mask, weight);
    }
}

void EyeLineBeautyCls::DoWarp_Up(const EyeFit& fit, const unsigned char* picture, const unsigned char* mask,
                                 unsigned char* frame, int width, int height, int weight) {
    WarpTriangleList(kUpperTriangles, 26, fit, picture, mask, frame, width, height, weight);
}

void EyeLineBeautyCls::DoWarp_BothLine(const EyeFit& fit, const unsigned char* picture, const unsigned char* mask,
                                       unsigned char* frame, int width, int height, int weight) {
    WarpTriangleList(kBothTriangles, 50, fit, picture, mask, frame, width, height, weight);
}

// Leaves out the 25 upper triangles, because on a closed eye DoCloseEyeLine has already painted
// the upper line.
void EyeLineBeautyCls::DoWarp_BothLineDown(const EyeFit& fit, const unsigned char* picture, const unsigned char* mask,
                                           unsigned char* frame, int width, int height, int weight) {
    WarpTriangleList(kBothTriangles + kLowerFirst, 50 - kLowerFirst, fit, picture, mask, frame, width, height, weight);
}

// Paints a soft stroke along the lid in the template's mean colour. Opacity falls with the
// distance from the stroke and from its middle, so nothing is taken from the template pixel by
// pixel.
void EyeLineBeautyCls::DoCloseEyeLine(const unsigned char* picture, const unsigned char* mask, unsigned char* frame,
                                      int width, int height, const EyeFit& fit, int weight) const {
    int meanY, mean0, mean1;
    if (weight <= 0 || !CalMeanYUV(picture, mask, w_, h_, meanY, mean0, mean1)) return;
    // Starts at point 18 beyond the corner, passes corner 0 and follows the lid up to point 4,
    // which makes seven segments.
    static const int kPolyline[8] = {18, 0, 5, 3, 6, 2, 7, 4};
    float px[8], py[8], cx = 0, cy = 0;
    for (int i = 0; i < 8; ++i) {
        px[i] = static_cast<float>(fit.fx[kPolyline[i]]), py[i] = static_cast<float>(fit.fy[kPolyline[i]]);
        cx += px[i], cy += py[i];
    }
    cx /= 8.0f, cy /= 8.0f;
    float T[7];
    // One limit per segment, taken from the station at the segment's first point; the lead-in from
    // point 18 gets half of the first. The minimum of 1 keeps a thin line visible and the division
    // by T valid.
    T[0] = std::max(1.0f, fit.thickness[0] / 2.0f);
    T[1] = std::max(1.0f, fit.thickness[0]);
    for (int s = 2; s < 7; ++s) T[s] = std::max(1.0f, fit.thickness[s - 1]);
    const float dx19 = static_cast<float>(fit.fx[19] - fit.fx[1]), dy19 = static_cast<float>(fit.fy[19] - fit.fy[1]);
    // Inverse squared length from point 19 to point 1, used to express distances from the stroke's
    // middle as a share of the line's length. The 0.01 covers the case where both points coincide.
    const float L = 1.0f / (dx19 * dx19 + dy19 * dy19 + 0.01f);
    int x0 = width - 1, x1 = 0, y0 = height - 1, y1 = 0;
    for (int i = 0; i < 8; ++i) {
        x0 = std::min(x0, static_cast<int>(px[i])), x1 = std::max(x1, static_cast<int>(px[i]));
        y0 = std::min(y0, static_cast<int>(py[i])), y1 = std::max(y1, static_cast<int>(py[i]));
    }
    x0 = std::max(x0, 0), x1 = std::min(x1, width - 1);
    // Two extra rows above and below leave room for the stroke's width.
    y0 = std::max(y0 - 2, 0), y1 = std::min(y1 + 2, height - 1);
    const float a0 = weight / 1024.0f;
    unsigned char* uv = frame + static_cast<size_t>(width) * height;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            float D = 1e30f;
            int seg = 0;
            for (int s = 0; s < 7; ++s) {
                const float d = SegmentDistance2(static_cast<float>(x), static_cast<float>(y), px[s], py[s], px[s + 1], py[s + 1]);
                if (d < D) D = d, seg = s;
            }
            // D is a squared distance, so a limit of 4 paints up to 2 pixels from the lid line.
            if (D > T[seg]) continue;
            const float r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) * L;
            // Three factors: closeness to the line, the weight, and the fade away from the middle.
            // With D = 1, T = 4, a0 = 0.5 and a relative distance of 0.2, the opacity is 0.75 *
            // 0.5 * 0.8 = 0.3. Pixels farther from the middle than the line's length turn negative
            // and are clamped to 0.
            float a = (1.0f - D / T[seg]) * a0 * (1.0f - std::sqrt(r2));
            a = std::clamp(a, 0.0f, 1.0f);
            if (a <= 0.0f) continue;
            unsigned char& l = frame[static_cast<size_t>(y) * width + x];
            l = static_cast<unsigned char>(std::clamp(static_cast<int>(l * (1.0f - a) + meanY * a), 0, 255));
            // A chroma pair serves a block of 2 x 2 pixels, so it is blended once, with the
            // opacity of the block's top left pixel. For x = 6 and y = 4 the pair is in chroma row
            // 2 at bytes 6 and 7.
            if ((x & 1) == 0 && (y & 1) == 0) {
                unsigned char* pair = uv + static_cast<size_t>(y / 2) * width + x;
                pair[0] = static_cast<unsigned char>(std::clamp(static_cast<int>(pair[0] * (1.0f - a) + a * mean0), 0, 255));
                pair[1] = static_cast<unsigned char>(std::clamp(static_cast<int>(pair[1] * (1.0f - a) + a * mean1), 0, 255));
            }
        }
}

bool EyeLineBeautyCls::DoEyeLineBeauty_TwoEye_Up(unsigned char* frame, int width, int height, const Pt* eyes,
                                                 int weight, CGLobalLightShift* lightShift) {
    return UpperLineOnBothEyes(frame, width, height, eyes, weight, lightShift, false);
}

// Returns true also when nothing is drawn, so the result does not tell whether a line appeared.
// Here a light object is required, unlike in DoEyeLineBeauty_TwoEye_Both.
bool EyeLineBeautyCls::UpperLineOnBothEyes(unsigned char* frame, int width, int height, const Pt* eyes, int weight,
                                           CGLobalLightShift* lightShift, bool withLowerLine) {
    weight = ClampWeight1024(weight);
    if (frame == nullptr || eyes == nullptr || lightShift == nullptr || pointCount_ != kUpperPoints || weight == 0 ||
        !FrameUsable(width, height) || !WarpReady(width, height))
        return true;
    lightShift_ = lightShift;
    // The light shift writes to these copies and leaves the loaded pictures alone, so shifts do
    // not add up from frame to frame. As members, the buffers keep their memory between calls.
    std::vector<unsigned char>& leftCopy = scratchLeft_;
    std::vector<unsigned char>& rightCopy = scratchRight_;
    leftCopy.resize(leftPicture_.size());
    rightCopy.resize(rightPicture_.size());
    lightShift->CalTemplateLightShiftDouble(1, leftPicture_.data(), leftCopy.data(), leftMask_.data(),
                                            rightPicture_.data(), rightCopy.data(), rightMask_.data(), w_, h_);
    for (int e = 0; e < 2; ++e) {
        const Pt* raw = eyes + 32 * e;
        // An unusable contour, or corners less than a pixel apart, skips this eye only; the other
        // one is still drawn.
        if (!PointsUsable(raw, 16) || Distance(raw[0], raw[1]) < 1.0f) continue;
        const float openness = Openness(raw);
        Pt eye[16];
        // At scale 1 this only clamps the contour to the frame. Openness was measured on the raw
        // points before, so clamping cannot make an eye at the border look closed.
        ScaleEdgePt_Line(raw, eye, 16, 1.0f, width, height);
        const unsigned char* picture = e == 0 ? leftCopy.data() : rightCopy.data();
        const unsigned char* mask = e == 0 ? leftMask_.data() : rightMask_.data();
        if (withLowerLine)
            DoEyeLineBeauty_BothLine_Up(frame, width, height, eye, openness, picture, mask, weight, e == 1);
        else if (e == 0)
            DoEyeLineBeauty_Up(frame, width, height, eye, openness, picture, mask, weight);
        else
            DoEyeLineBeauty_Up_RightEye(frame, width, height, eye, openness, picture, mask, weight);
    }
    return true;
}

bool EyeLineBeautyCls::DoEyeLineBeauty_TwoEye_Both(unsigned char* frame, int width, int height, const Pt* eyes,
                                                   int weight, CGLobalLightShift* lightShift) {
    weight = ClampWeight1024(weight);
    if (frame == nullptr || eyes == nullptr || pointCount_ != kBothPoints || weight == 0 || !FrameUsable(width, height) ||
        !WarpReady(width, height))
        return true;
    std::vector<unsigned char>& leftCopy = scratchLeft_;
    std::vector<unsigned char>& rightCopy = scratchRight_;
    // Copied in full and not just resized, because without a light object these copies are drawn
    // as they are.
    leftCopy.assign(leftPicture_.begin(), leftPicture_.end());
    rightCopy.assign(rightPicture_.begin(), rightPicture_.end());
    if (lightShift != nullptr) {
        lightShift_ = lightShift;
        lightShift->CalTemplateLightShiftDouble(1, leftPicture_.data(), leftCopy.data(), leftMask_.data(),
                                                rightPicture_.data(), rightCopy.data(), rightMask_.data(), w_, h_);
    }
    for (int e = 0; e < 2; ++e) {
        const Pt* eye = eyes + 32 * e;
        if (!PointsUsable(eye, 16) || Distance(eye[0], eye[1]) < 1.0f) continue;
        const float openness = Openness(eye);
        EyeFit fit;
        // Unlike the upper-line path, the contour goes in without being clamped to the frame; the
        // fit limits only the rectangle.
        if (!calDoubleEyelineLocations(eye, e == 1, openness, width, height, fit)) continue;
        const unsigned char* picture = e == 0 ? leftCopy.data() : rightCopy.data();
        const unsigned char* mask = e == 0 ? leftMask_.data() : rightMask_.data();
        if (openness > 0.15f) {
            warp_->ResetMask(fit.left, fit.top, fit.right, fit.bottom);
            DoWarp_BothLine(fit, picture, mask, frame, width, height, weight);
        } else {
            // The painted upper line gets the reduced closed-eye weight, while the warped lower
            // line below keeps the full one.
            DoCloseEyeLine(picture, mask, frame, width, height, fit, CloseEyeWeight(openness, weight));
            warp_->ResetMask(fit.left, fit.top, fit.right, fit.bottom);
            DoWarp_BothLineDown(fit, picture, mask, frame, width, height, weight);
        }
    }
    return true;
}

// ---- Routines that the frame calls do not use ----

namespace {

// Line points along the lid normals; `side` +1 turns the direction (dx, dy) to (dy, -dx), -1 to
// (-dy, dx).
void NormalLinePoints(const Pt* lid, const float* thickness, int n, Pt* out, float side) {
    if (lid == nullptr || thickness == nullptr || out == nullptr || n < 2) return;
    for (int i = 0; i < n; ++i) {
        // The direction at a point runs from its previous to its next neighbour; the two end
        // points use the one neighbour they have.
        const Pt& a = lid[i == 0 ? 0 : i - 1];
        const Pt& b = lid[i == n - 1 ? n - 1 : i + 1];
        const float dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        // Where the neighbours coincide or are not finite there is no normal, so the lid point
        // itself is returned and the line has no thickness there.
        if (!(len > 0.0f) || !std::isfinite(len)) {
            out[i] = lid[i];
            continue;
        }
        // Image y grows downwards: for a lid running to the right and thickness 3, side +1 gives a
        // point 3 pixels above and side -1 one 3 pixels below.
        out[i] = Pt{lid[i].x + side * dy / len * thickness[i], lid[i].y - side * dx / len * thickness[i]};
    }
}

}  // namespace

void EyeLineBeautyCls::PolygonFill_Line(const Pt* points, int n, unsigned char* mask, int width, int height,
                                        unsigned char value) {
    if (mask == nullptr || width < 1 || height < 1) return;
    FillPolygonInWindow(points, n, IntBox{0, 0, width - 1, height - 1}, mask, value);
}

void EyeLineBeautyCls::GenNomalLinePt_Up(const Pt* lid, const float* thickness, int n, Pt* out) {
    NormalLinePoints(lid, thickness, n, out, 1.0f);
}

// The right eye's lid is passed in the opposite direction, so the sign is reversed to keep the
// line on the same side of the lid.
void EyeLineBeautyCls::GenNomalLinePt_Up_Right_Eye(const Pt* lid, const float* thickness, int n, Pt* out) {
    NormalLinePoints(lid, thickness, n, out, -1.0f);
}

void EyeLineBeautyCls::GenNomalLinePt_Down(const Pt* lid, const float* thickness, int n, Pt* out) {
    NormalLinePoints(lid, thickness, n, out, -1.0f);
}

void EyeLineBeautyCls::GenNomalLinePt_Down_Right_Eye(const Pt* lid, const float* thickness, int n, Pt* out) {
    NormalLinePoints(lid, thickness, n, out, 1.0f);
}

// Smooths luma under the mask with a 3 x 3 mean and leaves chroma alone. Border pixels repeat the
// nearest row or column.
void EyeLineBeautyCls::LineFilterWithMask(unsigned char* frame, int width, int height, const unsigned char* mask) {
    if (frame == nullptr || mask == nullptr || width < 1 || height < 1) return;
    // The mean reads from a copy, so pixels already smoothed do not feed into their neighbours.
    const std::vector<unsigned char> src(frame, frame + static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (mask[static_cast<size_t>(y) * width + x] == 0) continue;
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                const unsigned char* row = src.data() + static_cast<size_t>(std::clamp(y + dy, 0, height - 1)) * width;
                for (int dx = -1; dx <= 1; ++dx) sum += row[std::clamp(x + dx, 0, width - 1)];
            }
            // Adding 4 rounds to the nearest value: a sum of 50 gives 6, where plain division
            // would give 5.
            frame[static_cast<size_t>(y) * width + x] = static_cast<unsigned char>((sum + 4) / 9);
        }
}

// Least-squares fit of a quadratic mapping with six coefficients per axis, hence at least six
// pairs. The output holds the x coefficients first, then those for y, and is all zero whenever the
// result is false.
bool EyeLineBeautyCls::CalPolynomialTransformParamtes(const float* srcX, const float* srcY, const float* dstX,
                                                      const float* dstY, int n, float out[12]) {
    std::fill(out, out + 12, 0.0f);
    if (srcX == nullptr || srcY == nullptr || dstX == nullptr || dstY == nullptr || n < 6) return false;
    // Normal equations of the design matrix [1 x y x^2 xy y^2], its columns scaled to a largest
    // magnitude of 1 so that pixel-sized coordinates keep the system well conditioned.
    std::vector<double> A(static_cast<size_t>(n) * 6);
    double scale[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        const double x = srcX[i], y = srcY[i];
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(dstX[i]) || !std::isfinite(dstY[i])) return false;
        double* r = &A[static_cast<size_t>(i) * 6];
        r[0] = 1, r[1] = x, r[2] = y, r[3] = x * x, r[4] = x * y, r[5] = y * y;
        for (int j = 0; j < 6; ++j) scale[j] = std::max(scale[j], std::fabs(r[j]));
    }
    // A column that is zero throughout would otherwise cause a division by zero. It stays zero,
    // and the pivot test below then refuses the system.
    for (double& s : scale) s = s > 0 ? s : 1;
    // Columns 0 to 5 hold the symmetric system, 6 and 7 the right-hand sides for x and y.
    double M[6][8] = {};
    for (int i = 0; i < n; ++i) {
        double r[6];
        for (int j = 0; j < 6; ++j) r[j] = A[static_cast<size_t>(i) * 6 + j] / scale[j];
        for (int j = 0; j < 6; ++j) {
            for (int k = 0; k < 6; ++k) M[j][k] += r[j] * r[k];
            M[j][6] += r[j] * dstX[i];
            M[j][7] += r[j] * dstY[i];
        }
    }
    // Taken before the elimination changes the matrix, as the measure against which a pivot counts
    // as zero.
    double trace = 0;
    for (int j = 0; j < 6; ++j) trace += M[j][j];
    // Gauss-Jordan elimination with partial pivoting, both right-hand sides at once.
    for (int c = 0; c < 6; ++c) {
        int p = c;
        for (int r = c + 1; r < 6; ++r)
            if (std::fabs(M[r][c]) > std::fabs(M[p][c])) p = r;
        // Refuses point sets that do not determine the six coefficients, such as points all on one
        // line. The negated form also catches NaN.
        if (!(std::fabs(M[p][c]) > 1e-12 * trace)) return false;
        if (p != c)
            for (int k = 0; k < 8; ++k) std::swap(M[p][k], M[c][k]);
        for (int r = 0; r < 6; ++r) {
            if (r == c) continue;
            const double f = M[r][c] / M[c][c];
            // Starts at column c because the columns to its left are already cleared in the pivot
            // row. Rows above the pivot are cleared as well, so no back substitution is needed.
            for (int k = c; k < 8; ++k) M[r][k] -= f * M[c][k];
        }
    }
    float result[12];
    for (int j = 0; j < 6; ++j) {
        // Undoes the column scaling: a solved value of 4 in a column that was divided by 200 means
        // a coefficient of 0.02.
        result[j] = static_cast<float>(M[j][6] / M[j][j] / scale[j]);
        result[6 + j] = static_cast<float>(M[j][7] / M[j][j] / scale[j]);
    }
    for (float v : result)
        if (!std::isfinite(v)) return false;
    std::copy(result, result + 12, out);
    return true;
}

// The coefficients map target pixels to source positions, so each target pixel is looked up once
// and no gaps appear. Pixels that land outside the source keep what dst held before.
void EyeLineBeautyCls::AffineTransformImage_YUV(const unsigned char* src, int srcWidth, int srcHeight,
                                                unsigned char* dst, int dstWidth, int dstHeight, const float c[6]) {
    if (src == nullptr || dst == nullptr || c == nullptr || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 ||
        dstHeight < 1)
        return;
    for (int k = 0; k < 6; ++k)
        if (!std::isfinite(c[k])) return;
    const unsigned char* srcUV = src + static_cast<size_t>(srcWidth) * srcHeight;
    unsigned char* dstUV = dst + static_cast<size_t>(dstWidth) * dstHeight;
    const float maxX = static_cast<float>(srcWidth - 1), maxY = static_cast<float>(srcHeight - 1);
    for (int y = 0; y < dstHeight; ++y)
        for (int x = 0; x < dstWidth; ++x) {
            const double sx = static_cast<double>(c[0]) * x + static_cast<double>(c[1]) * y + c[2];
            const double sy = static_cast<double>(c[3]) * x + static_cast<double>(c[4]) * y + c[5];
            if (!(sx >= 0.0 && sx <= maxX && sy >= 0.0 && sy <= maxY)) continue;
            const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
            const int x1 = std::min(x0 + 1, srcWidth - 1), y1 = std::min(y0 + 1, srcHeight - 1);
            // Fractions in units of 1/1024. Two such factors multiply to 2^20, and 255 * 2^20 plus
            // the rounding term still fits in an int.
            const int fx = static_cast<int>((sx - x0) * 1024.0), fy = static_cast<int>((sy - y0) * 1024.0);
            const unsigned char* r0 = src + static_cast<size_t>(y0) * srcWidth;
            const unsigned char* r1 = src + static_cast<size_t>(y1) * srcWidth;
            const int top = r0[x0] * (1024 - fx) + r0[x1] * fx, bottom = r1[x0] * (1024 - fx) + r1[x1] * fx;
            // Adds half of 2^20 before the shift, which rounds to nearest: midway between 100 and
            // 101 gives 101.
            dst[static_cast<size_t>(y) * dstWidth + x] =
                static_cast<unsigned char>((top * (1024 - fy) + bottom * fy + (1 << 19)) >> 20);
            if ((x & 1) != 0 || (y & 1) != 0 || srcHeight < 2 || srcWidth < 2 || y / 2 >= dstHeight / 2 ||
                x + 1 >= dstWidth)
                continue;
            // Chroma takes the nearest pair without interpolation: sx = 7.6 rounds to 8 and
            // selects pair 4, or pair 3, the last one, if the source is 8 wide.
            const int px = std::min(static_cast<int>(sx + 0.5) / 2, srcWidth / 2 - 1);
            const int py = std::min(static_cast<int>(sy + 0.5) / 2, srcHeight / 2 - 1);
            const unsigned char* s = srcUV + static_cast<size_t>(py) * srcWidth + 2 * px;
            unsigned char* d = dstUV + static_cast<size_t>(y / 2) * dstWidth + x;
            d[0] = s[0], d[1] = s[1];
        }
}

// Draws the upper line as usual and then a lower line that does not come from the template's
// shape: a band built from the eye's own lower lid and filled with the template's mean colour.
void EyeLineBeautyCls::DoEyeLineBeauty_BothLine_Up(unsigned char* frame, int width, int height, const Pt* eye,
                                                   float openness, const unsigned char* picture,
                                                   const unsigned char* mask, int weight, bool rightEye) {
    DoEyeLineBeautyUpOneEye(frame, width, height, eye, openness, picture, mask, weight, rightEye);
    // The lower line: the band between the lower lid (in the template's station order) and its
    // normal points, as thick as the upper line at the facing station.
    EyeFit fit;
    int meanY, mean0, mean1;
    // The lower line is fainter than the upper one: weight 1000 at openness 0.15 becomes 800 and
    // then 494. The closed-eye scaling is applied to open eyes as well.
    const int lowerWeight = static_cast<int>(CloseEyeWeight(openness, weight) * 0.618);
    // The fit inside the upper-line call is local to it, so it is repeated here for the station
    // thickness. If the fit or the mean colour fails, the upper line already drawn stays.
    if (lowerWeight <= 0 || !FitUpperLine(eye, rightEye, fit) || !CalMeanYUV(picture, mask, w_, h_, meanY, mean0, mean1))
        return;
    // Contour points from corner 0 along the lower lid to corner 1. Reading them backwards for the
    // right eye puts them in the same order as the mirrored stations.
    static const int kLowerLid[9] = {0, 9, 10, 11, 12, 13, 14, 15, 1};
    Pt lid[9], edge[9], band[18];
    float thickness[9];
    for (int i = 0; i < 9; ++i) {
        lid[i] = eye[kLowerLid[rightEye ? 8 - i : i]];
        thickness[i] = fit.thickness[i];
    }
    if (rightEye)
        GenNomalLinePt_Down_Right_Eye(lid, thickness, 9, edge);
    else
        GenNomalLinePt_Down(lid, thickness, 9, edge);
    // The lid runs forwards and the edge backwards, so the outline goes round the band without
    // crossing from one end to the other.
    for (int i = 0; i < 9; ++i) band[i] = lid[i], band[17 - i] = edge[i];
    int xs[18], ys[18], left, top, right, bottom;
    for (int i = 0; i < 18; ++i) xs[i] = ToPixel(band[i].x), ys[i] = ToPixel(band[i].y);
    LookForRect_Line(xs, ys, 18, width, height, left, top, right, bottom);
    if (right < left || bottom < top) return;
    const int bw = right - left + 1, bh = bottom - top + 1;
    // The mask covers just the band's rectangle, so the points are moved to its origin before
    // filling, and the loop below subtracts the same offset.
    for (Pt& p : band) p.x -= static_cast<float>(left), p.y -= static_cast<float>(top);
    bandMask_.assign(static_cast<size_t>(bw) * bh, 0);
    PolygonFill_Line(band, 18, bandMask_.data(), bw, bh, 255);
    const int a = lowerWeight, na = 1024 - a;
    unsigned char* uv = frame + static_cast<size_t>(width) * height;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            if (bandMask_[static_cast<size_t>(y - top) * bw + (x - left)] == 0) continue;
            unsigned char& l = frame[static_cast<size_t>(y) * width + x];
            // The two weights add up to 1024, so the result stays within a byte: luma 200, mean 40
            // and a = 256 give (200 * 768 + 40 * 256) >> 10 = 160.
            l = static_cast<unsigned char>((l * na + meanY * a) >> 10);
            if ((x & 1) == 0 && (y & 1) == 0) {
                unsigned char* pair = uv + static_cast<size_t>(y / 2) * width + x;
                pair[0] = static_cast<unsigned char>((pair[0] * na + mean0 * a) >> 10);
                pair[1] = static_cast<unsigned char>((pair[1] * na + mean1 * a) >> 10);
            }
        }
}

// Needs the 21-point upper-line template, not the 37-point one, because the lower line is derived
// from the eye contour.
bool EyeLineBeautyCls::DoEyeLineBeauty_TwoEye_BothLine_Up(unsigned char* frame, int width, int height, const Pt* eyes,
                                                          int weight, CGLobalLightShift* lightShift) {
    return UpperLineOnBothEyes(frame, width, height, eyes, weight, lightShift, true);
}
