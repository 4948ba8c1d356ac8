// Eye shadow per face, for each eye:
//  1. Openness = mean of the seven lid distances / (corner distance + 0.001).
//  2. The template contour points are moved toward their centre by whole pixels, more for a closed
//     eye (FineAdjustmentPoints); the template mesh is mapped onto the face: contour points by a
//     least-squares affine fit of the 16 contour pairs, points 16..28 by the similarity of the same
//     pairs, points from 29 on by 0.2 similarity + 0.8 affine.
//  3. Each template triangle is warped (mask and picture separately) into a rectangle around the
//     eye, the rectangle is adapted to the face's light, the mask smoothed, and the rectangle
//     blended into the frame with the makeup weight.
// The right eye uses the mirrored template and mirrored mesh.
#include "face/makeup/EyeShadow.h"

#include "face/beauty/matrix/FaceLibraryMath.h"
#include "face/makeup/FaceColor.h"
#include "face/makeup/GlobalLightShift.h"
#include "face/makeup/MakeupRegion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace mivora::face::makeup;

// Entry i names the face point that template contour point i is paired with. The indices address
// the whole 64-point record, so the right eye's entries start at 32. The mirrored template keeps
// its point numbers, so the right table swaps the two sides: point 0 pairs with 0 on the left eye
// but with 33 = 32 + 1 on the right, and point 4 with 3 but with 39 = 32 + 7.
const int CEyeShadow::kLeftCorrespondence[16] = {0, 1, 5, 12, 3, 7, 10, 14, 2, 4, 6, 8, 9, 11, 13, 15};
const int CEyeShadow::kRightCorrespondence[16] = {33, 32, 37, 44, 39, 35, 46, 42, 40, 38, 36, 34, 47, 45, 43, 41};

namespace {

// A colour entry with this value leaves the picture or layer in the template's own colour.
constexpr uint32_t kKeepColour = 0xFFFFFFFFu;

// Stored-copy offsets (buffer offset - 4).
constexpr size_t kTypeAt = 8;
constexpr size_t kWidthAt = 12;

// Holds offsets into the stored copy rather than pointers. The initial values of gain, limit and
// mode describe a template that ends before those optional sections.
struct ShadowLayout {
    int w = 0, h = 0;
    size_t picture = 0, mask = 0, points = 0, triangles = 0;
    int P = 0, T = 0;
    bool hasGain = false;
    int gain = 40, limit = 5;
    bool hasLayers = false;
    int mode = 1, L = 0, lw = 0, lh = 0;
    size_t layers = 0;
};

// Walks the sections in their stored order, checking each count before using it and copying
// nothing. CheckTemplate and SetTemplateData both rely on it, so they accept exactly the same
// templates. On false, out may be partly filled and must not be used.
bool ParseLayout(const unsigned char* stored, size_t length, ShadowLayout& out) {
    BoundedReader r(stored, length);
    r.seek(kTypeAt);
    if (r.i32() != 3) return false;
    r.seek(kWidthAt);
    out.w = r.i32();
    out.h = r.i32();
    if (!r.ok() || !TemplateSideOk(out.w) || !TemplateSideOk(out.h)) return false;
    // The area is computed in 64 bits so the size comparisons cannot overflow. The picture and
    // mask may be declared longer than the area needs; the reader then skips the declared length,
    // not the needed one.
    const int64_t area = static_cast<int64_t>(out.w) * out.h;
    const int32_t n = r.i32();
    if (!r.ok() || n < area * 3 / 2) return false;
    out.picture = r.offset();
    r.bytes(static_cast<size_t>(n));
    const int32_t m = r.i32();
    if (!r.ok() || m < area) return false;
    out.mask = r.offset();
    r.bytes(static_cast<size_t>(m));
    out.P = r.i32();
    if (!r.ok() || out.P < CEyeShadow::kMinPoints || out.P > CEyeShadow::kMaxPoints) return false;
    out.points = r.offset();
    const unsigned char* pts = r.bytes(static_cast<size_t>(out.P) * 8);
    if (pts == nullptr) return false;
    BoundedReader pr(pts, static_cast<size_t>(out.P) * 8);
    // The negated comparison also refuses NaN, which compares false with every limit.
    for (int i = 0; i < 2 * out.P; ++i)
        if (!(std::fabs(pr.f32()) < kMaxTemplateCoordinate)) return false;
    out.T = r.i32();
    // The count is held against the bytes that remain before the loop starts, so a huge count is
    // refused at once. The product is taken in 64 bits so it cannot wrap.
    if (!r.ok() || out.T < 0 || static_cast<uint64_t>(out.T) * 12 > r.remaining()) return false;
    out.triangles = r.offset();
    for (int i = 0; i < 3 * out.T; ++i) {
        const int32_t idx = r.i32();
        // WarpSingleEyeArea indexes the mesh with these values unchecked, so each must be below
        // the point count here.
        if (idx < 0 || idx >= out.P) return false;
    }
    if (!r.ok()) return false;
    // Openness gain and adjustment limit: both or neither.
    if (r.remaining() == 0) return true;
    // One to seven bytes left over cannot hold both values, so the whole template is refused.
    if (r.remaining() < 8) return false;
    out.hasGain = true;
    out.gain = r.i32();
    out.limit = r.i32();
    if (r.remaining() == 0) return true;
    out.hasLayers = true;
    out.mode = r.i32();
    if (!r.ok()) return false;
    // Mode 1 has a layer section but no layers: L stays 0 and the single picture is used. Modes 2
    // and 4 go on to read the layer count and size.
    if (out.mode == 1) return true;
    if (out.mode != 2 && out.mode != 4) return false;
    out.L = r.i32();
    out.lw = r.i32();
    out.lh = r.i32();
    if (!r.ok() || out.L < 1 || out.L > CEyeShadow::kMaxLayers || !TemplateSideOk(out.lw) || !TemplateSideOk(out.lh))
        return false;
    const int64_t layerArea = static_cast<int64_t>(out.lw) * out.lh;
    // Layer dimensions may differ from w and h, but a fused layer picture and mask must fit within
    // the declared picture and mask lengths.
    if (layerArea * 3 / 2 > n || layerArea > m) return false;
    out.layers = r.offset();
    return r.bytes(static_cast<size_t>(out.L) * static_cast<size_t>(layerArea) * 4) != nullptr;
}

// The caller guarantees 8 readable bytes. Reading x into a local first fixes the order, because
// each read advances the reader.
Pt ReadPoint(const unsigned char* p) {
    BoundedReader r(p, 8);
    const float x = r.f32();
    return Pt{x, r.f32()};
}

}  // namespace

bool CEyeShadow::CheckTemplate(const unsigned char* stored, size_t length) {
    ShadowLayout layout;
    return ParseLayout(stored, length, layout);
}

// Remembers the size the warp was set up for, which AddEyeShadow compares with each frame. The
// loaded template is not touched.
bool CEyeShadow::Initialize(int width, int height) {
    maskKernel_ = CreatGauss(0.99f);
    warpWidth_ = width;
    warpHeight_ = height;
    triangleWarp_.Initialize(width, height);
    return true;
}

// Drops the template together with the warp. The empty picture makes AddEyeShadow return without
// drawing until SetTemplateData succeeds again, and the zero size makes the next drawn frame call
// Initialize.
bool CEyeShadow::Uninitialize() {
    triangleWarp_.Uninitialize();
    warpWidth_ = warpHeight_ = 0;
    left_ = leftWork_ = right_ = rightWork_ = EyeShadowTemplate{};
    points_.clear();
    mirroredPoints_.clear();
    triangles_.clear();
    pointCount_ = triangleCount_ = 0;
    maskKernel_.clear();
    return true;
}

// Passes the colour's bytes lowest first: 0x00112233 is handed on as 0x33, 0x22, 0x11.
// RefreshAllLayerColor reads the same packed format for layers.
void CEyeShadow::UpdateColor(unsigned int colour, EyeShadowTemplate& t, int chromaOrder) {
    if (t.picture.empty()) return;
    zelko_face_library::ResetColor(t.picture.data(), t.mask.data(), t.width, t.height, colour & 0xFF,
                                   (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, chromaOrder);
}

// Composites the layers in index order over white, gathers their joint coverage as the mask, then
// takes the white out again so that picture and mask can be blended separately. Example with one
// layer, value 100 and alpha 128: over white it becomes 177, the mask is 128, and removing the
// white gives 255 - 78 / (128 / 255) = 99.6, stored as 99.
void CEyeShadow::FusionAllLayerEyeshdow(unsigned char* bgr, unsigned char* mask, int lw, int lh,
                                        const unsigned char* const* layers, int count) {
    const float inv = 0.003921569f;
    const size_t n = static_cast<size_t>(lw) * lh;
    for (size_t i = 0; i < n; ++i) {
        int msk = 0;
        int colour[3] = {0, 0, 0};
        for (int l = 0; l < count; ++l) {
            const unsigned char* px = layers[l] + 4 * i;
            const int a = px[3];
            if (l == 0) {
                msk = a;
                for (int c = 0; c < 3; ++c)
                    colour[c] = static_cast<unsigned char>(static_cast<float>(px[c] * a + (255 - a) * 255) * inv);
            } else {
                // Coverage combines through what each layer lets pass, so it never exceeds 255:
                // alphas 128 and 128 give 255 - 127 x 127 / 255 = 191.75, stored as 191.
                msk = static_cast<unsigned char>(255.0f - static_cast<float>((255 - msk) * (255 - a)) * inv);
                for (int c = 0; c < 3; ++c)
                    colour[c] = static_cast<unsigned char>(static_cast<float>(px[c] * a + colour[c] * (255 - a)) * inv);
            }
        }
        for (int c = 0; c < 3; ++c) {
            int v = 0;
            if (msk != 0) {
                // Divides by the coverage, hence the test for a zero mask, where the colour is
                // left at 0. Earlier truncation can push the quotient below 0 at low coverage, so
                // it is clamped before the narrowing to a byte.
                const double out = (colour[c] - 255) / (msk / 255.0) + 255.0;
                v = static_cast<int>(std::clamp(out, 0.0, 255.0));
            }
            bgr[3 * i + c] = static_cast<unsigned char>(v);
        }
        mask[i] = static_cast<unsigned char>(msk);
    }
}

// Parses before it changes anything, so a refused template returns 0 and leaves the previous one
// in use. In a layered mode a non-null colours array needs one entry per layer.
int CEyeShadow::SetTemplateData(const unsigned char* stored, size_t length, int chromaOrder, const unsigned int* colours,
                                int /*layers*/) {
    ShadowLayout L;
    if (!ParseLayout(stored, length, L)) return 0;
    pointCount_ = L.P;
    triangleCount_ = L.T;
    points_.resize(L.P);
    for (int i = 0; i < L.P; ++i) points_[i] = ReadPoint(stored + L.points + 8 * static_cast<size_t>(i));
    triangles_.resize(static_cast<size_t>(3) * L.T);
    {
        BoundedReader r(stored + L.triangles, static_cast<size_t>(12) * L.T);
        for (auto& t : triangles_) t = r.i32();
    }
    opennessGain_ = L.hasGain ? L.gain : 40;
    adjustmentLimit_ = L.hasGain ? L.limit : 5;
    layerMode_ = L.hasLayers ? L.mode : 1;
    layerCount_ = L.L;
    layerWidth_ = L.lw;
    layerHeight_ = L.lh;

    const bool uFirst = chromaOrder != 0;
    // Single picture: only the bytes the area needs are copied, even when the stored sections are
    // longer.
    if (layerMode_ == 1) {
        left_.width = L.w;
        left_.height = L.h;
        const size_t area = static_cast<size_t>(L.w) * L.h;
        left_.picture.assign(stored + L.picture, stored + L.picture + area * 3 / 2);
        left_.mask.assign(stored + L.mask, stored + L.mask + area);
        // A template without a layer section is a single picture too: its V-first chroma is
        // swapped for a U-first frame all the same.
        if (uFirst) VU2UV(left_);
        // Runs after the chroma swap, so the picture is already in the order that chromaOrder
        // announces. A template without a layer section ignores the colours.
        if (L.hasLayers && colours != nullptr && colours[0] != kKeepColour) UpdateColor(colours[0], left_, chromaOrder);
    } else {
        const size_t area = static_cast<size_t>(L.lw) * L.lh;
        std::vector<std::vector<unsigned char>> layerCopies(L.L);
        std::vector<const unsigned char*> layerPtrs(L.L);
        for (int i = 0; i < L.L; ++i) {
            const unsigned char* src = stored + L.layers + static_cast<size_t>(i) * area * 4;
            // The layers are copied because recolouring writes into them while the stored bytes
            // are read-only.
            layerCopies[i].assign(src, src + area * 4);
        }
        RefreshAllLayerColor(layerCopies, colours, area);
        for (int i = 0; i < L.L; ++i) layerPtrs[i] = layerCopies[i].data();
        std::vector<unsigned char> bgr(area * 3);
        left_.width = L.lw;
        left_.height = L.lh;
        left_.mask.assign(area, 0);
        FusionAllLayerEyeshdow(bgr.data(), left_.mask.data(), L.lw, L.lh, layerPtrs.data(), L.L);
        left_.picture.assign(area * 3 / 2, 128);
        zelko_face_library::BGR24_to_YUV420SP(bgr.data(), L.lw, L.lh, left_.picture.data(), 1);
        if (uFirst) VU2UV(left_);
    }
    // The order matters: the right eye is mirrored from the finished left one, and the working
    // copies are then taken from both.
    GenerateRightEyeTemp();
    GeterateAutoLightTemp();
    return 1;
}

void CEyeShadow::VU2UV(EyeShadowTemplate& t) { SwapChromaPairs(t.picture.data(), t.width, t.height); }

// Overwrites the three colour bytes and leaves the alpha, so a layer keeps its shape and softness.
// Byte 0 takes bits 16 to 23: 0x00112233 is stored as 0x11, 0x22, 0x33.
void CEyeShadow::RefreshAllLayerColor(std::vector<std::vector<unsigned char>>& layers, const unsigned int* colours,
                                      size_t area) {
    for (size_t i = 0; i < layers.size(); ++i) {
        const uint32_t c = colours != nullptr ? colours[i] : kKeepColour;
        if (c == kKeepColour) continue;
        for (size_t p = 0; p < area; ++p) {
            unsigned char* px = &layers[i][4 * p];
            px[0] = (c >> 16) & 0xFF;
            px[1] = (c >> 8) & 0xFF;
            px[2] = c & 0xFF;
        }
    }
}

// Points are reflected with the same pixel rule as the picture, x to width - 1 - x, so in a
// 100-pixel template x = 0 becomes 99. Point numbers stay, which lets one triangle list serve both
// eyes.
void CEyeShadow::GenerateRightEyeTemp() {
    right_.width = left_.width;
    right_.height = left_.height;
    right_.picture.assign(left_.picture.size(), 128);
    right_.mask.assign(left_.mask.size(), 0);
    MirrorPicture(left_.picture.data(), right_.picture.data(), left_.width, left_.height);
    MirrorPlane(left_.mask.data(), right_.mask.data(), left_.width, left_.height);
    mirroredPoints_.resize(points_.size());
    for (size_t i = 0; i < points_.size(); ++i) mirroredPoints_[i] = Pt{(left_.width - 1) - points_[i].x, points_[i].y};
}

// AddEyeShadow warps from these copies, so they must be renewed whenever left_ or right_ changes.
void CEyeShadow::GeterateAutoLightTemp() {
    leftWork_ = left_;
    rightWork_ = right_;
}

void CEyeShadow::GaussianSmooth(unsigned char* image, int w, int h, const std::vector<unsigned char>& kernel) {
    GaussianSmoothInner(image, w, h, kernel);
}

// Moves p along the line to the centre and accepts only a rounded candidate that really lies
// nearer the centre's side; otherwise p stays. The sign of distance therefore does not choose the
// direction. For p = (10, 20) and centre (50, 20), distance 5 gives (15, 20); distance -1 first
// tries (9, 20), rejects it and takes (11, 20).
void CEyeShadow::CalculateOutPoints2(const Pt& p, Pt& out, int distance, const Pt& centre) {
    const float dx = centre.x - p.x, dy = centre.y - p.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0.0f)) {
        out = p;
        return;
    }
    const float ux = dx / len, uy = dy / len;
    // Candidates rounded to the nearest pixel: truncation would keep points that move toward
    // +x or +y from moving at all, so the two eyes (mirrored templates) would be adjusted apart.
    const Pt q1{std::floor(p.x + distance * ux + 0.5f), std::floor(p.y + distance * uy + 0.5f)};
    if ((q1.x - p.x) * dx + (q1.y - p.y) * dy > 0.0f) {
        out = q1;
        return;
    }
    const Pt q2{std::floor(p.x - distance * ux + 0.5f), std::floor(p.y - distance * uy + 0.5f)};
    out = ((q2.x - p.x) * dx + (q2.y - p.y) * dy > 0.0f) ? q2 : p;
}

// Drops p onto the line a-b and steps from that foot along the normal, always to one side: up in
// the image when a is left of b. If the result is still inside the triangle (a, b, p), p is kept,
// so points are not pulled in. With a = (0, 0), b = (10, 0) and distance 3, p = (5, -2) goes to
// (5, -3), while p = (5, -4) stays.
void CEyeShadow::CalculateOutPoints(const Pt& a, const Pt& b, const Pt& p, Pt& out, int distance) {
    const float ex = b.x - a.x, ey = b.y - a.y;
    const float len2 = ex * ex + ey * ey;
    if (!(len2 > 0.0f)) {
        out = p;
        return;
    }
    const float t = ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2;
    const Pt F{a.x + t * ex, a.y + t * ey};
    const float len = std::sqrt(len2);
    const float ux = -ey / len, uy = ex / len;
    Pt q{F.x + distance * ux, F.y + distance * uy};
    if ((b.y - q.y) * (a.x - q.x) - (b.x - q.x) * (a.y - q.y) >= 0.0f) q = Pt{F.x - distance * ux, F.y - distance * uy};
    out = q;
    // Strictly inside the triangle (a, b, p): keep p.
    const float det = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y) + 1e-6f;
    const float l1 = ((q.x - a.x) * (p.y - a.y) - (p.x - a.x) * (q.y - a.y)) / det;
    const float l2 = ((b.x - a.x) * (q.y - a.y) - (q.x - a.x) * (b.y - a.y)) / det;
    if (l1 > 1e-6f && l2 > 1e-6f && l1 + l2 < 1.0f) out = p;
}

bool CEyeShadow::CalAffineTransformParamtes(const float* srcX, const float* srcY, const float* dstX, const float* dstY,
                                            int n, float out[6]) {
    return AffineFit(srcX, srcY, dstX, dstY, n, out);
}

// Changes only the 16 contour points of the mesh passed in. Each point's own factor scales a
// common amount, and the product is truncated to whole pixels.
void CEyeShadow::FineAdjustmentPoints(Pt* mesh, float openness) const {
    static const struct {
        int point;
        float factor;
    } kPairs[16] = {{0, 1.2f}, {8, 0.8f}, {4, 0.8f},  {9, 0.8f},  {2, 1.0f},  {10, 1.4f}, {5, 1.6f}, {11, 1.7f},
                    {1, 1.6f}, {12, 0.8f}, {6, 0.8f}, {13, 0.8f}, {3, 1.0f},  {14, 1.4f}, {7, 1.6f}, {15, 1.7f}};
    // With gain 40 and limit 5, openness 0.15 gives 2.4, so a factor of 1.6 moves its point 3
    // pixels; openness 0.3 gives 8.4, limited to 5; openness 0.05 gives -1.6, raised to -1.
    float amount = opennessGain_ * (openness - 0.09f);
    // Written as a negated comparison so that a NaN amount also becomes -1.
    if (!(amount > -1.0f)) amount = -1.0f;
    // The template's limit and gain are arbitrary int32: keep the move within any template's
    // size so that (int)(factor * amount) stays defined.
    amount = std::min({amount, static_cast<float>(adjustmentLimit_), static_cast<float>(kMaxTemplateSide)});
    amount = std::max(amount, -static_cast<float>(kMaxTemplateSide));
    // The centre is taken before any point moves, so the result does not depend on the order of
    // the pairs.
    Pt centre{0, 0};
    for (int i = 0; i < 16; ++i) centre.x += mesh[i].x, centre.y += mesh[i].y;
    centre.x /= 16.0f, centre.y /= 16.0f;
    for (const auto& pr : kPairs) {
        Pt out;
        CalculateOutPoints2(mesh[pr.point], out, static_cast<int>(pr.factor * amount), centre);
        mesh[pr.point] = out;
    }
}

// Pushes the first nine points of an eye outward by a share of the eye's width: at 40 pixels,
// point 5 gets 16. Both ends of the base line are moved a pixel outward first, so the corners do
// not coincide with its ends.
void CEyeShadow::OuterPoints(const Pt* eye, Pt* out) const {
    static const float kFactor[9] = {0.2f, 0.15f, 0.25f, 0.325f, 0.375f, 0.4f, 0.375f, 0.325f, 0.25f};
    const Pt A{eye[0].x - 1.0f, eye[0].y}, B{eye[1].x + 1.0f, eye[1].y};
    const float eyeWidth = Distance(eye[0], eye[1]);
    for (int k = 0; k < 9; ++k) CalculateOutPoints(A, B, eye[k], out[k], static_cast<int>(eyeWidth * kFactor[k]));
}

// Fills one eye's mesh: where to read in the template, where to draw in the frame, and the
// enclosing rectangle. faceEyes must be the whole 64-point record, since corr holds indices into
// it. False means the fit failed or a point is not finite, and the eye is then skipped.
bool CEyeShadow::CalSigleEyePointsPos(float openness, const Pt* tmplPoints, const Pt* faceEyes, const int* corr,
                                      int width, int height, EyeMesh& out) const {
    const int P = pointCount_;
    // The adjusted points only choose where the template is sampled. Both fits below use the
    // untouched tmplPoints, so the adjustment does not shift the drawn position.
    for (int i = 0; i < P; ++i) out.tmpl[i] = tmplPoints[i];
    FineAdjustmentPoints(out.tmpl, openness);

    float X[16], Y[16], x[16], y[16];
    for (int i = 0; i < 16; ++i) {
        X[i] = faceEyes[corr[i]].x, Y[i] = faceEyes[corr[i]].y;
        x[i] = tmplPoints[i].x, y[i] = tmplPoints[i].y;
    }
    float a, b, tx, ty, c[6];
    zelko_face_library::Zelko_FL51PT_CalAffineTransformData_float(X, Y, x, y, 16, a, b, tx, ty);
    if (!CalAffineTransformParamtes(x, y, X, Y, 16, c)) return false;
    for (int i = 0; i < P; ++i) {
        const Pt& p = tmplPoints[i];
        // The affine fit can follow an eye that is squeezed in one direction. The similarity only
        // turns, scales evenly and shifts, so points taken from it keep the template's
        // proportions.
        const Pt aff = AffineApply(c, p);
        const Pt sim{a * p.x - b * p.y + tx, b * p.x + a * p.y + ty};
        if (i < 16) out.face[i] = aff;
        else if (i < 29) out.face[i] = sim;
        else out.face[i] = Pt{0.2f * sim.x + 0.8f * aff.x, 0.2f * sim.y + 0.8f * aff.y};
    }
    if (!AllFinite(out.face, P)) return false;
    // Starting from the opposite edges makes a mesh beside the frame collapse onto an edge: at
    // width 100, points from 150 to 200 give left = right = 99, which WarpSingleEyeArea then
    // rejects as too narrow. Coordinates are limited before the cast because converting an
    // out-of-range float to int is undefined.
    int minX = width - 1, minY = height - 1, maxX = 0, maxY = 0;
    for (int i = 0; i < P; ++i) {
        const int fx = static_cast<int>(std::clamp(out.face[i].x, -1e6f, 1e6f));
        const int fy = static_cast<int>(std::clamp(out.face[i].y, -1e6f, 1e6f));
        minX = std::min(minX, fx), maxX = std::max(maxX, fx);
        minY = std::min(minY, fy), maxY = std::max(maxY, fy);
    }
    minX = std::max(minX, 0), minY = std::max(minY, 0);
    maxX = std::min(maxX, width - 1), maxY = std::min(maxY, height - 1);
    if (minX > maxX) minX = maxX;
    if (minY > maxY) minY = maxY;
    out.left = minX, out.top = minY, out.right = maxX, out.bottom = maxY;
    return true;
}

// Builds the shadow in a scratch rectangle and touches the frame only in the last call, so every
// triangle, the light adaptation and the smoothing work on unblended data.
void CEyeShadow::WarpSingleEyeArea(unsigned char* frame, int width, int height, float weight,
                                   const EyeShadowTemplate& t, const EyeMesh& mesh) {
    // The sides are rounded down to even because chroma is stored per 2 x 2 block: left 10 and
    // right 20 span 11 columns, of which 10 are used.
    const int rw = (mesh.right - mesh.left + 1) & ~1;
    if (rw <= 0 || mesh.bottom - mesh.top + 1 < 2) return;
    const int rh = (mesh.bottom - mesh.top + 1) & ~1;
    const size_t n = static_cast<size_t>(rw) * rh;
    std::vector<unsigned char>& rectMask = scratchMask_;
    std::vector<unsigned char>& rect = scratchRect_;
    rectMask.assign(n, 0);
    rect.resize(n * 3 / 2);
    // The rectangle starts as the frame, so pixels no triangle reaches hold defined values.
    CopyRectFromFrame(frame, width, height, mesh.left, mesh.top, rw, rh, rect.data());
    for (int k = 0; k < triangleCount_; ++k) {
        Pt src[3], dst[3];
        for (int v = 0; v < 3; ++v) {
            const int idx = triangles_[static_cast<size_t>(3) * k + v];
            // Source points stay in template coordinates, while destination points are made
            // relative to the rectangle's corner.
            src[v] = mesh.tmpl[idx];
            dst[v] = Pt{mesh.face[idx].x - mesh.left, mesh.face[idx].y - mesh.top};
        }
        triangleWarp_.FusionWarpOneTriangleAlpha_YUV_separately(t.mask.data(), t.width, t.height, rectMask.data(), rw, rh,
                                                                t.picture.data(), rect.data(), src, dst);
    }
    if (lightShift_ != nullptr) lightShift_->CalTemplateLightShiftSingle(0, rect.data(), rect.data(), nullptr, rw, rh);
    // The mask is smoothed before it is halved for the chroma, and the half mask is smoothed
    // again. Smoothing can spread the mask beyond the triangles, where the copied frame pixels
    // lie.
    GaussianSmooth(rectMask.data(), rw, rh, maskKernel_);
    std::vector<unsigned char>& half = scratchHalf_;
    HalfMask(rectMask.data(), rw, rh, half);
    GaussianSmooth(half.data(), rw / 2, rh / 2, maskKernel_);
    FusionYuvWithAlpha(rectMask.data(), rect.data(), rw, rh, half.data(), frame, width, height, mesh.left, mesh.top,
                       weight);
}

// Returns true even when nothing is drawn, so the result does not tell whether shadow was applied.
// An unusable eye is skipped on its own and the other is still drawn.
bool CEyeShadow::AddEyeShadow(unsigned char* frame, int width, int height, const Pt* eyes, float weight,
                              CGLobalLightShift* lightShift) {
    weight = ClampUnit(weight);
    if (frame == nullptr || eyes == nullptr || left_.picture.empty() || weight == 0.0f || !FrameUsable(width, height))
        return true;
    // The warp is set up again only when a frame outgrows it; smaller frames reuse the larger
    // setup.
    if (width > warpWidth_ || height > warpHeight_) Initialize(width, height);
    if (maskKernel_.empty()) maskKernel_ = CreatGauss(0.99f);
    lightShift_ = lightShift;
    for (int e = 0; e < 2; ++e) {
        const Pt* eye = eyes + 32 * e;
        // Corners less than a pixel apart give no usable scale for the fit or the openness.
        if (!PointsUsable(eye, 16) || Distance(eye[0], eye[1]) < 1.0f) continue;
        const float openness = EyeOpenness(eye, 0.001f);
        OuterPoints(eye, outer_[e]);
        EyeMesh mesh;
        if (!CalSigleEyePointsPos(openness, e == 0 ? points_.data() : mirroredPoints_.data(), eyes,
                                  e == 0 ? kLeftCorrespondence : kRightCorrespondence, width, height, mesh))
            continue;
        WarpSingleEyeArea(frame, width, height, weight, e == 0 ? leftWork_ : rightWork_, mesh);
    }
    return true;
}
