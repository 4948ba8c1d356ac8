/*
 * Follows a set of face landmarks through video by working in a patch warped upright from the
 * frame. InitModel loads the tables. SDMLocateKeyPointFromFaceRectExt finds the points from a face
 * rectangle, while GetRegressionTrackLocateResult finds them from the previous frame's points;
 * both warp the patch into patch_ and store patch positions in last108_. TrackingMatrixPreCompute
 * must then run on the same image with the resulting points, before the next tracking call,
 * because it fills last_ and the templates, gradients and matrices which that call compares
 * against.
 */
#include "face/PoseSDMTracking.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "face/FaceReferenceShape.h"
#include "face/LittleEndian.h"
#include "face/beauty/matrix/FaceLibraryMath.h"

using Point = Zelko_FL51PT_KEY_POINT_2D;
namespace zfl = zelko_face_library;

namespace {

constexpr int kN = CZelko_FL51PT_PoseSDMTrackingCls::kPoints;
constexpr int kPatch = CZelko_FL51PT_PoseSDMTrackingCls::kPatch;

// Float to an index inside [lo, hi]; NaN and infinities land on lo.
int ClampIndex(float v, int lo, int hi) {
    // Both tests are negated so that NaN, for which each comparison is false, leaves at the first
    // one. Plus infinity leaves at the second and gives hi. The cast is reached only by values
    // inside the range, where it is defined.
    if (!(v >= static_cast<float>(lo))) return lo;
    if (!(v <= static_cast<float>(hi))) return hi;
    return static_cast<int>(v);
}

// Rounds halves up as the tracker always has (truncating v + 0.5), in float: defined for every
// value, where a cast to int would not be for one beyond the int range, an infinity or NaN.
float Round(float v) { return std::trunc(v + 0.5f); }

// Largest magnitude a shape model value may have: the mean shape and its components are points
// and offsets of a face patch; a value far beyond any picture is a damaged model.
constexpr float kShapeModelLimit = 1.0e6f;

// Used on the float shape tables only; the 16-bit tables cannot hold a NaN or an infinity.
bool UsableShapeValues(const std::vector<float>& values) {
    for (float v : values)
        if (!(std::fabs(v) <= kShapeModelLimit)) return false;  // NaN fails too
    return true;
}

// G = 54 / D [[Sum gy^2, -Sum gx gy], [-Sum gx gy, Sum gx^2]].
void MatrixG(double sxx, double syy, double sxy, double floor, float* G) {
    // D is the determinant of the gradient matrix, and G is that matrix's inverse times 54. With
    // sxx = 100, syy = 50, sxy = 0: D = 5000, k = 0.0108, G = {0.54, 0, 0, 1.08}. A flat block has
    // D = 0; the floor keeps k finite and the zero sums make G zero, so such a block yields no
    // step.
    double D = sxx * syy - sxy * sxy;
    if (D < floor) D = floor;
    const double k = 54.0 / D;
    G[0] = static_cast<float>(k * syy);
    G[1] = static_cast<float>(-k * sxy);
    G[2] = static_cast<float>(-k * sxy);
    G[3] = static_cast<float>(k * sxx);
}

}  // namespace

CZelko_FL51PT_PoseSDMTrackingCls::CZelko_FL51PT_PoseSDMTrackingCls() {
    // Flagged points trust block matching less: tracking gives them a fixed 0.1 share of the
    // vertical result, and the final match in the frame moves them by smaller weights.
    for (int i = 8; i <= 13; ++i) flags_[i] = true;
    for (int i = 16; i <= 21; ++i) flags_[i] = true;
    for (int i = 0; i < kN; ++i) {
        const Point p = zfl::kReferenceShape64[i];
        // The reference shape is laid out on a 64-unit square. The large patch keeps its size and
        // adds a margin of 22, so the centre 32 goes to 54; the small one shrinks it by four and
        // adds 8, so 32 goes to 16.
        ref108_[i] = {p.x + 22.0f, p.y + 22.0f};
        ref32_[i] = {p.x / 4.0f + 8.0f, p.y / 4.0f + 8.0f};
    }
}

// Copies the three tables, so their memory may be freed afterwards. The hog object is kept by
// pointer and not owned: it must stay alive until ReleaseModel, and its image size must equal the
// patch size. On failure the object is left not ready, and a model loaded earlier is gone too.
bool CZelko_FL51PT_PoseSDMTrackingCls::InitModel(const unsigned char* meanFeature, int64_t meanLength,
                                                 const unsigned char* regression, int64_t regressionLength,
                                                 const unsigned char* pcaModel, int64_t pcaLength,
                                                 CZelko_FL51PT_HogFeatureCls* hog, int d) {
    ReleaseModel();
    if (!meanFeature || !regression || !pcaModel || !hog || d != hog->descriptorLength() || hog->width() != kPatch ||
        hog->height() != kPatch) {
        return false;
    }
    const int64_t feature = static_cast<int64_t>(kN) * d;
    // Lengths are in bytes. The regression table holds, for two levels, an x row and a y row per
    // point, each as long as the whole feature, in 16-bit values. With 51 points and d = 100 the
    // feature has 5100 values, so the mean needs 10200 bytes and the regression 2080800. The shape
    // model skips 128 bytes, then has the mean and m_ components of 102 floats.
    if (meanLength < feature * 2 || regressionLength < 2 * kN * 2 * feature * 2 || pcaLength < 128 + (1 + m_) * 102 * 4) {
        return false;
    }
    d_ = d;
    hog_ = hog;
    meanFeature_.resize(static_cast<size_t>(feature));
    for (int64_t i = 0; i < feature; ++i) meanFeature_[i] = zfl::le::Read<int16_t>(meanFeature + 2 * i);
    rows_.resize(static_cast<size_t>(2 * kN * 2 * feature));
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i] = zfl::le::Read<int16_t>(regression + 2 * i);
    pca_.mean.resize(102);
    for (int i = 0; i < 102; ++i) pca_.mean[i] = zfl::le::F32(pcaModel + 128 + 4 * i);
    pca_.eigen.resize(static_cast<size_t>(m_) * 102);
    for (size_t i = 0; i < pca_.eigen.size(); ++i) pca_.eigen[i] = zfl::le::F32(pcaModel + 128 + 408 + 4 * i);
    if (!UsableShapeValues(pca_.mean) || !UsableShapeValues(pca_.eigen)) {
        ReleaseModel();
        return false;
    }
    patch_.assign(kPatch * kPatch, 0);
    feature_.assign(static_cast<size_t>(feature), 0);
    // Each point owns 256 consecutive entries, a 16 x 16 block stored row by row, in the template,
    // gradient and frame buffers, and four entries in pointG_.
    pointTemplate_.assign(kN * 256, 0);
    pointGx_.assign(kN * 256, 0);
    pointGy_.assign(kN * 256, 0);
    pointG_.assign(kN * 4, 0.0f);
    framePatch_.assign(kN * 256, 0);
    scale_ = 1.0f;
    ready_ = true;
    return true;
}

// Clearing ready_ turns the locating and tracking entry points into no-ops. The hog object is only
// forgotten, not deleted, as the caller owns it.
void CZelko_FL51PT_PoseSDMTrackingCls::ReleaseModel() {
    ready_ = false;
    hog_ = nullptr;
    meanFeature_ = {};
    rows_ = {};
    pca_.mean = {};
    pca_.eigen = {};
    patch_ = {};
    feature_ = {};
    pointTemplate_ = {};
    pointGx_ = {};
    pointGy_ = {};
    pointG_ = {};
    framePatch_ = {};
}

// Finds the similarity that carries `from` onto `to`; the argument order matters. Fitting image
// points to a patch reference therefore gives the patch-to-image direction, which the warps and
// Map use directly.
CZelko_FL51PT_PoseSDMTrackingCls::Similarity CZelko_FL51PT_PoseSDMTrackingCls::Fit(const Point* to, const Point* from) {
    float X[kN], Y[kN], x[kN], y[kN];
    for (int i = 0; i < kN; ++i) X[i] = to[i].x, Y[i] = to[i].y, x[i] = from[i].x, y[i] = from[i].y;
    Similarity s{};
    zfl::Zelko_FL51PT_CalAffineTransformData_float(X, Y, x, y, kN, s.a, s.b, s.tx, s.ty);
    return s;
}

Point CZelko_FL51PT_PoseSDMTrackingCls::Map(const Similarity& s, Point p) {
    // a and b hold scale times cosine and sine, so the scale is sqrt(a^2 + b^2). With a = 0, b = 2
    // and no translation, (1, 0) goes to (0, 2).
    return {s.a * p.x - s.b * p.y + s.tx, s.b * p.x + s.a * p.y + s.ty};
}

CZelko_FL51PT_PoseSDMTrackingCls::Similarity CZelko_FL51PT_PoseSDMTrackingCls::Inverse(const Similarity& s) {
    Similarity r{};
    zfl::Zelko_FL51PT_CalAffineTransInv(s.a, s.b, s.tx, s.ty, r.a, r.b, r.tx, r.ty);
    return r;
}

// Fills patch_ by sampling the image through the patch-to-image similarity, then hands the patch
// to hog_. Descriptors and gradients asked of hog_ afterwards refer to this patch, so this must
// come before GetOneLevelLocateContourPt. The library call takes height before width.
void CZelko_FL51PT_PoseSDMTrackingCls::MakePatch(const unsigned char* image, int width, int height, const Similarity& s) {
    zfl::Zelko_FL51PT_AffineTransformImage_Sam_Bilinear(s.a, s.b, s.tx, s.ty, patch_.data(), kPatch, kPatch,
                                                        const_cast<unsigned char*>(image), height, width);
    hog_->SetSourceImage(patch_.data(), kPatch, kPatch);
}

// One regression step, in patch coordinates: takes descriptors at the current points, subtracts
// the mean feature and adds the product with the level's rows to each point. All descriptors are
// read before any point moves, and every point's shift depends on the descriptors of all points.
void CZelko_FL51PT_PoseSDMTrackingCls::GetOneLevelLocateContourPt(int level, Point* points) {
    if (!ready_ || points == nullptr || level < 0 || level > 1) return;
    // The cast relies on Point being a plain pair of floats, x then y.
    hog_->GetHogFeature(reinterpret_cast<float*>(points), kN, feature_.data(), level == 1);
    const size_t len = feature_.size();
    // feature_ is overwritten with the difference, so it is no longer a descriptor after this
    // call; TrackingMatrixPreCompute computes its own again.
    for (size_t k = 0; k < len; ++k) feature_[k] = static_cast<short>(feature_[k] - meanFeature_[k]);
    // Level 1 rows follow all of the level 0 rows; within a level, the x row of point i is
    // followed by its y row.
    const int16_t* rows = rows_.data() + static_cast<size_t>(level) * kN * 2 * len;
    for (int i = 0; i < kN; ++i) {
        const int16_t* rx = rows + static_cast<size_t>(2 * i) * len;
        const int16_t* ry = rx + len;
        // The sums are 32-bit in the model's arithmetic; they are accumulated wider and narrowed
        // (wrapping) so that arbitrary models stay defined and trained ones give the same numbers.
        int64_t sx = 0, sy = 0;
        for (size_t k = 0; k < len; ++k) {
            sx += rx[k] * feature_[k];
            sy += ry[k] * feature_[k];
        }
        // The factor is 2^-20, turning the fixed-point sum into patch pixels: a sum of 524288
        // moves the point by 0.5.
        points[i].x += static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(sx))) * 9.536743e-7f;
        points[i].y += static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(sy))) * 9.536743e-7f;
    }
}

void CZelko_FL51PT_PoseSDMTrackingCls::SDMLocateKeyPointFromFaceRectExt(const unsigned char* image, int width,
                                                                       int height, Zelko_FL51PT_MyRect rect,
                                                                       Point* outPoints, int rotation) {
    if (!ready_ || image == nullptr || outPoints == nullptr || width < 2 || height < 2) return;
    // Widened to 64 bits because the sum of two large int edges could overflow.
    const int cx = static_cast<int>((static_cast<int64_t>(rect.left) + rect.right) / 2);
    const int cy = static_cast<int>((static_cast<int64_t>(rect.top) + rect.bottom) / 2);
    // The scale is a float: integer division would put every start point on the centre below
    // 64 pixels and round 100 pixels to 1.
    const float s = static_cast<float>(static_cast<int64_t>(rect.right) - rect.left) / 64.0f;
    Point start[kN];
    for (int i = 0; i < kN; ++i) {
        // Offsets from the centre of the 64-unit square, scaled by the rectangle's width alone;
        // its height affects only the centre. For a width of 128, s = 2, and a reference point 10
        // units right of centre starts 20 pixels right of (cx, cy) by default, 20 above it for 90,
        // 20 left for 180 and 20 below for 270.
        const float u = zfl::kReferenceShape64[i].x - 32.0f, v = zfl::kReferenceShape64[i].y - 32.0f;
        switch (rotation) {
            case 90: start[i] = {cx + v * s, cy - u * s}; break;
            case 180: start[i] = {cx - u * s, cy - v * s}; break;
            case 270: start[i] = {cx - v * s, cy + u * s}; break;
            default: start[i] = {cx + u * s, cy + v * s}; break;
        }
    }
    const Similarity sim = Fit(start, ref108_);
    // Image pixels per patch pixel. The next tracking call uses it as its threshold for ignoring
    // small motion.
    scale_ = std::sqrt(sim.a * sim.a + sim.b * sim.b);
    MakePatch(image, width, height, sim);
    Point work[kN];
    // Level 0 starts from the reference shape, and level 1 continues from the result of level 0 in
    // the same patch.
    std::memcpy(work, ref108_, sizeof work);
    GetOneLevelLocateContourPt(0, work);
    GetOneLevelLocateContourPt(1, work);
    const Similarity inv = Inverse(sim);
    for (int i = 0; i < kN; ++i) {
        outPoints[i] = Map(sim, work[i]);
        last_[i] = outPoints[i];
        // The patch positions are kept as well, since TrackingMatrixPreCompute cuts its templates
        // out of this same patch_.
        last108_[i] = Map(inv, outPoints[i]);
    }
}

// Bilinear block of 2 x half pixels a side with its top left corner at (x, y), using weights in
// 128ths. At x = 10.25 fx is 32, so neighbours 100 and 140 give (140 x 32 + 100 x 96) >> 7 = 110.
// One more column and row than the block are read, and x and y must not be negative; callers clamp
// for both.
void CZelko_FL51PT_PoseSDMTrackingCls::Zelko_FL51PT_GetBlockGrayImageValue(short* out, float x, float y, int half,
                                                                          const unsigned char* image, int stride) {
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int fx = static_cast<int>((x - static_cast<float>(x0)) * 128.0f + 0.5f);
    const int fy = static_cast<int>((y - static_cast<float>(y0)) * 128.0f + 0.5f);
    const int side = 2 * half;
    for (int r = 0; r < side; ++r) {
        const unsigned char* top = image + static_cast<size_t>(y0 + r) * stride + x0;
        const unsigned char* bottom = top + stride;
        for (int c = 0; c < side; ++c) {
            const int t = (top[c + 1] * fx + top[c] * (128 - fx)) >> 7;
            const int b = (bottom[c + 1] * fx + bottom[c] * (128 - fx)) >> 7;
            out[r * side + c] = static_cast<short>((b * fy + t * (128 - fy)) >> 7);
        }
    }
}

// Prepares the whole-face motion estimate: warps the face to a 32 x 32 image and keeps the central
// 16 x 16 pixels with their gradients. Gradients are computed on the full image first, so the
// block's border pixels have real neighbours.
void CZelko_FL51PT_PoseSDMTrackingCls::KLTUpdateBlockMatchParam(const unsigned char* image, int width, int height,
                                                               const Point* points) {
    const Similarity sim = Fit(points, ref32_);
    unsigned char patch32[32 * 32];
    zfl::Zelko_FL51PT_AffineTransformImage_Sam_Bilinear(sim.a, sim.b, sim.tx, sim.ty, patch32, 32, 32,
                                                        const_cast<unsigned char*>(image), height, width);
    short gx[32 * 32], gy[32 * 32];
    zfl::Zelko_FL51PT_CalSobelImage_X_fast(patch32, gx, 32, 32);
    zfl::Zelko_FL51PT_CalSobelImage_Y_fast(patch32, gy, 32, 32);
    double sxx = 0, syy = 0, sxy = 0;
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            const int i = (8 + r) * 32 + 8 + c;
            globalTemplate_[r * 16 + c] = patch32[i];
            globalGx_[r * 16 + c] = gx[i];
            globalGy_[r * 16 + c] = gy[i];
            sxx += static_cast<double>(gx[i]) * gx[i];
            syy += static_cast<double>(gy[i]) * gy[i];
            sxy += static_cast<double>(gx[i]) * gy[i];
        }
    }
    MatrixG(sxx, syy, sxy, 1e-6, globalG_);
}

// Records what the next tracking call compares with and returns how face-like the current points
// are: the cosine between their descriptor and the mean feature, or 0 when the input is refused or
// either vector is zero. `points` are image positions and must describe the same frame as last108_
// and patch_.
float CZelko_FL51PT_PoseSDMTrackingCls::TrackingMatrixPreCompute(const unsigned char* image, int width, int height,
                                                                const Point* points, bool) {
    if (!ready_ || image == nullptr || points == nullptr || width < 16 || height < 16) return 0.0f;
    std::memcpy(last_, points, sizeof last_);
    KLTUpdateBlockMatchParam(image, width, height, points);

    Point shape[kN];
    // A copy goes to the descriptor call so that last108_ stays untouched. The `true` selects the
    // same descriptor variant as regression level 1, whose result these points normally come from.
    std::memcpy(shape, last108_, sizeof shape);
    hog_->GetHogFeature(reinterpret_cast<float*>(shape), kN, feature_.data(), true);
    float fm = 0, ff = 0, mm = 0;
    for (size_t k = 0; k < feature_.size(); ++k) {
        const int f = feature_[k], m = meanFeature_[k];
        fm += static_cast<float>(f * m);
        ff += static_cast<float>(f * f);
        mm += static_cast<float>(m * m);
    }
    const float denom = std::sqrt(ff) * std::sqrt(mm);
    const float score = denom > 0.0f ? fm / denom : 0.0f;

    const short* sobelX = hog_->sobelX();
    const short* sobelY = hog_->sobelY();
    for (int i = 0; i < kN; ++i) {
        // Non-finite values are replaced first because std::clamp would pass a NaN through. The
        // range 8 to 99 puts the block corner between 0 and 91, so with the extra interpolation
        // column at most index 107 is read.
        const float cxp = std::clamp(std::isfinite(last108_[i].x) ? last108_[i].x : 8.0f, 8.0f, 99.0f);
        const float cyp = std::clamp(std::isfinite(last108_[i].y) ? last108_[i].y : 8.0f, 8.0f, 99.0f);
        short* tpl = &pointTemplate_[static_cast<size_t>(i) * 256];
        Zelko_FL51PT_GetBlockGrayImageValue(tpl, cxp - 8.0f, cyp - 8.0f, 8, patch_.data(), kPatch);
        // Gradients are taken at the whole-pixel corner while the grey template is interpolated:
        // for cxp = 50.7 the template starts at 42.7 and the gradients at 42.
        const int tx = static_cast<int>(cxp - 8.0f), ty = static_cast<int>(cyp - 8.0f);
        int64_t sxx = 0, syy = 0, sxy = 0;  // wide: the products of 16-bit gradients overflow 32 bits
        for (int r = 0; r < 16; ++r) {
            for (int c = 0; c < 16; ++c) {
                const short gx = sobelX[(ty + r) * kPatch + tx + c], gy = sobelY[(ty + r) * kPatch + tx + c];
                pointGx_[static_cast<size_t>(i) * 256 + r * 16 + c] = gx;
                pointGy_[static_cast<size_t>(i) * 256 + r * 16 + c] = gy;
                sxx += gx * gx;
                syy += gy * gy;
                sxy += gx * gy;
            }
        }
        MatrixG(static_cast<double>(static_cast<float>(sxx)), static_cast<double>(static_cast<float>(syy)),
                static_cast<double>(static_cast<float>(sxy)), 1.0, &pointG_[static_cast<size_t>(i) * 4]);
        // An unwarped 16 x 16 cut-out of the frame for the final full-resolution match. Near a
        // border the block is pushed inside: x = 5.2 rounds to 5, gives -3 and becomes 0. The size
        // check at entry keeps the upper limit from going negative.
        const int fx = ClampIndex(Round(points[i].x) - 8.0f, 0, width - 16);
        const int fy = ClampIndex(Round(points[i].y) - 8.0f, 0, height - 16);
        unsigned char* fp = &framePatch_[static_cast<size_t>(i) * 256];
        for (int r = 0; r < 16; ++r) std::memcpy(fp + r * 16, image + static_cast<size_t>(fy + r) * width + fx, 16);
    }
    return score;
}

void CZelko_FL51PT_PoseSDMTrackingCls::GetShiftGrayValue(float* out, float dx, float dy, const unsigned char* patch32) {
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            const float px = 8.0f + dx + static_cast<float>(c), py = 8.0f + dy + static_cast<float>(r);
            float v = 0.0f;
            // The upper limit is 31 because the right and lower neighbours are read too. Samples
            // outside give 0; this does happen, as five steps of up to 2 can move the block by 10
            // with only 8 pixels of margin.
            if (px >= 0.0f && py >= 0.0f && px < 31.0f && py < 31.0f) {
                const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
                const float fx = px - static_cast<float>(x0), fy = py - static_cast<float>(y0);
                const unsigned char* t = patch32 + y0 * 32 + x0;
                const float top = t[0] * (1.0f - fx) + t[1] * fx;
                const float bottom = t[32] * (1.0f - fx) + t[33] * fx;
                v = Round(top * (1.0f - fy) + bottom * fy);
            }
            out[r * 16 + c] = v;
        }
    }
}

// Estimates how far the face moved since last_ was recorded. The new image is warped with the old
// points' similarity, so any motion shows as an offset against globalTemplate_, which up to five
// gradient steps measure.
void CZelko_FL51PT_PoseSDMTrackingCls::KLTGetBlockMoveParameter(float& dx, float& dy, const unsigned char* image,
                                                               int width, int height) {
    const Similarity sim = Fit(last_, ref32_);
    unsigned char patch32[32 * 32];
    zfl::Zelko_FL51PT_AffineTransformImage_Sam_Bilinear(sim.a, sim.b, sim.tx, sim.ty, patch32, 32, 32,
                                                        const_cast<unsigned char*>(image), height, width);
    float ox = 0.0f, oy = 0.0f;
    for (int it = 0; it < 5; ++it) {
        double sx = 0, sy = 0;
        float sample[256];
        GetShiftGrayValue(sample, ox, oy, patch32);
        for (int r = 0; r < 16; ++r) {
            for (int c = 0; c < 16; ++c) {
                const float e = globalTemplate_[r * 16 + c] - sample[r * 16 + c];
                sx += e * globalGx_[r * 16 + c];
                sy += e * globalGy_[r * 16 + c];
            }
        }
        const float ddx = std::clamp(static_cast<float>(globalG_[0] * sx + globalG_[1] * sy), -2.0f, 2.0f);
        const float ddy = std::clamp(static_cast<float>(globalG_[2] * sx + globalG_[3] * sy), -2.0f, 2.0f);
        // An infinite step is already clamped to 2, so this stops on NaN, before it can enter the
        // offset.
        if (!std::isfinite(ddx) || !std::isfinite(ddy)) break;
        ox += ddx;
        oy += ddy;
    }
    // The offset is a displacement, so only the rotation and scale of the similarity apply, not
    // its translation. With a = 2, b = 0, an offset of 3 becomes 6 image pixels.
    dx = sim.a * ox - sim.b * oy;
    dy = sim.b * ox + sim.a * oy;
}

// Nudges each point by at most one pixel each way towards the place where the frame looks most
// like its stored cut-out, comparing sums of absolute differences over a 3 x 3 search.
void CZelko_FL51PT_PoseSDMTrackingCls::MatchFinalKeyPointBasedOnOriImage(const unsigned char* image, int width,
                                                                        int height, Point* points) const {
    if (width < 18 || height < 18) return;
    for (int i = 0; i < kN; ++i) {
        // The limits leave one pixel for the search on both sides: at width - 17, offset 1 and
        // column 15 the last pixel read is width - 1. A width of 18 is the smallest for which the
        // range is not empty.
        const int x0 = ClampIndex(Round(points[i].x) - 8.0f, 1, width - 17);
        const int y0 = ClampIndex(Round(points[i].y) - 8.0f, 1, height - 17);
        const unsigned char* tpl = &framePatch_[static_cast<size_t>(i) * 256];
        int best = 1 << 30, bx = 0, by = 0;
        for (int oy = -1; oy <= 1; ++oy) {
            for (int ox = -1; ox <= 1; ++ox) {
                int sad = 0;
                for (int r = 0; r < 16; ++r) {
                    const unsigned char* row = image + static_cast<size_t>(y0 + oy + r) * width + x0 + ox;
                    for (int c = 0; c < 16; ++c) sad += std::abs(row[c] - tpl[r * 16 + c]);
                }
                // The strict comparison keeps the first of equal sums in scan order, which starts
                // at (-1, -1).
                if (sad < best) best = sad, bx = ox, by = oy;
            }
        }
        const int steps = std::abs(bx) + std::abs(by);
        // Only part of the best offset is applied, less for diagonal moves: (1, 0) moves an
        // ordinary point by 0.8 and a flagged one by 0.3, while (1, 1) moves them by 0.6 and 0.2
        // on each axis.
        const float w = steps == 0 ? 1.0f : flags_[i] ? (steps == 1 ? 0.3f : 0.2f) : (steps == 1 ? 0.8f : 0.6f);
        points[i].x += static_cast<float>(bx) * w;
        points[i].y += static_cast<float>(by) * w;
    }
}

// Suppresses jitter of p around the previous position q. Within T on both axes p snaps to q; from
// 5T on either axis it is left alone; between, the movement is faded in. With T = 1, dx = 3
// becomes 3 x 2 / 4 = 1.5, and near 5 the full movement is reached, so there is no jump. T = 0
// changes nothing and never divides.
void CZelko_FL51PT_PoseSDMTrackingCls::SmoothOneTrackPoint(Point& p, const Point& q, float T) {
    const float dx = p.x - q.x, dy = p.y - q.y, ax = std::fabs(dx), ay = std::fabs(dy);
    if (ax < T && ay < T) {
        p = q;
    } else if (ax < 5.0f * T && ay < 5.0f * T) {
        p.x = ax >= T ? q.x + dx * (ax - T) / (4.0f * T) : q.x;
        p.y = ay >= T ? q.y + dy * (ay - T) / (4.0f * T) : q.y;
    }
}

void CZelko_FL51PT_PoseSDMTrackingCls::GetRegressionTrackLocateResult(const unsigned char* image, int width, int height,
                                                                     Point* out) {
    if (!ready_ || image == nullptr || out == nullptr || width < 16 || height < 16) return;
    float dx = 0.0f, dy = 0.0f;
    KLTGetBlockMoveParameter(dx, dy, image, width, height);
    // scale_ still belongs to the previous patch here. Motion of up to one patch pixel on an axis
    // is dropped and left to the regression.
    if (std::fabs(dx) <= scale_) dx = 0.0f;
    if (std::fabs(dy) <= scale_) dy = 0.0f;
    Point predicted[kN];
    for (int i = 0; i < kN; ++i) predicted[i] = {last_[i].x + dx, last_[i].y + dy};

    const Similarity sim = Fit(predicted, ref108_);
    scale_ = std::sqrt(sim.a * sim.a + sim.b * sim.b);
    const float t = 0.05f * scale_;
    MakePatch(image, width, height, sim);
    const Similarity inv = Inverse(sim);

    Point work[kN];
    std::memcpy(work, ref108_, sizeof work);
    // Carried from level 0 to level 1, so the second level refines the first one's offset instead
    // of starting again.
    float shift[kN][2] = {};
    short block[256];
    for (int level = 0; level < 2; ++level) {
        // The share of the block tracking result in the blend: 0.05 at level 0 and 0.55 at level
        // 1.
        const float w = 0.5f * static_cast<float>(level) + 0.05f;
        GetOneLevelLocateContourPt(level, work);
        for (int i = 0; i < kN; ++i) {
            const Point sdm = work[i];
            // One iteration of block tracking from the SDM position.
            const float cxp = std::clamp(std::isfinite(sdm.x - shift[i][0]) ? sdm.x - shift[i][0] : 8.0f, 8.0f, 99.0f);
            const float cyp = std::clamp(std::isfinite(sdm.y - shift[i][1]) ? sdm.y - shift[i][1] : 8.0f, 8.0f, 99.0f);
            Zelko_FL51PT_GetBlockGrayImageValue(block, cxp - 8.0f, cyp - 8.0f, 8, patch_.data(), kPatch);
            const short* tpl = &pointTemplate_[static_cast<size_t>(i) * 256];
            const short* gx = &pointGx_[static_cast<size_t>(i) * 256];
            const short* gy = &pointGy_[static_cast<size_t>(i) * 256];
            int64_t sx = 0, sy = 0;
            for (int k = 0; k < 256; ++k) {
                // The difference is current minus template, the opposite of the whole-face step,
                // which is why the shift is subtracted from the position below.
                const int diff = block[k] - tpl[k];
                sx += gx[k] * diff;
                sy += gy[k] * diff;
            }
            const float* G = &pointG_[static_cast<size_t>(i) * 4];
            shift[i][0] += G[0] * static_cast<float>(sx) + G[1] * static_cast<float>(sy);
            shift[i][1] += G[2] * static_cast<float>(sx) + G[3] * static_cast<float>(sy);
            for (float& v : shift[i]) v = std::isfinite(v) ? std::clamp(v, -2.0f, 2.0f) : 0.0f;
            const Point tracked{sdm.x - shift[i][0], sdm.y - shift[i][1]};
            work[i].x = w * tracked.x + (1.0f - w) * sdm.x;
            work[i].y = flags_[i] ? 0.1f * tracked.y + 0.9f * sdm.y : w * tracked.y + (1.0f - w) * sdm.y;
        }
    }
    for (int i = 0; i < kN; ++i) out[i] = Map(sim, work[i]);
    // Runs on image positions before the shape constraint, so that the constraint also sees the
    // corrected points.
    MatchFinalKeyPointBasedOnOriImage(image, width, height, out);

    Point constrained[kN];
    Zelko_FL51PT_ASMEstimate2DPCAParam(out, constrained, kN, m_, pca_.mean.data(), pca_.eigen.data());
    for (int i = 0; i < kN; ++i) {
        // All points take part in the shape fit, but 6 to 21 keep their tracked positions; the
        // others take the model's.
        if (i < 6 || i > 21) out[i] = constrained[i];
    }
    for (int i = 0; i < kN; ++i) {
        // The tolerance follows the face size: at scale_ = 2, t is 0.1, giving 0.3 for points 0 to
        // 5, 0.4 from 42 on and 0.1 between.
        const float T = i <= 5 ? 3.0f * t : i >= 42 ? 4.0f * t : t;
        SmoothOneTrackPoint(out[i], last_[i], T);
    }
    // last_ is deliberately still the previous frame's here; it changes when
    // TrackingMatrixPreCompute receives the new points.
    for (int i = 0; i < kN; ++i) last108_[i] = Map(inv, out[i]);
}

// Evaluates the shape model: mean plus weighted components, then the similarity. `params` holds m
// coefficients followed by a, b, tx, ty; each component is 2n floats with x and y interleaved.
void CZelko_FL51PT_PoseSDMTrackingCls::Zelko_FL51PT_Get2DPCAPoint(const float* params, Point* outShape, int n, int m,
                                                                 const float* mean, const float* eigen) {
    const float a = params[m], b = params[m + 1], tx = params[m + 2], ty = params[m + 3];
    for (int i = 0; i < n; ++i) {
        float x = mean[2 * i], y = mean[2 * i + 1];
        for (int k = 0; k < m; ++k) {
            x += params[k] * eigen[static_cast<size_t>(k) * 2 * n + 2 * i];
            y += params[k] * eigen[static_cast<size_t>(k) * 2 * n + 2 * i + 1];
        }
        outShape[i] = {a * x - b * y + tx, b * x + a * y + ty};
    }
}

// Fits the shape model to the points in two least-squares steps, pose first and then the
// coefficients with that pose held fixed. With m = 0 the result is just the mean shape placed on
// the points. Invalid arguments leave outShape unwritten.
void CZelko_FL51PT_PoseSDMTrackingCls::Zelko_FL51PT_ASMEstimate2DPCAParam(const Point* points, Point* outShape, int n,
                                                                         int m, const float* mean, const float* eigen) {
    if (points == nullptr || outShape == nullptr || n < 1 || m < 0 || mean == nullptr || (m > 0 && eigen == nullptr)) return;
    std::vector<float> params(static_cast<size_t>(m) + 4, 0.0f);
    // Starts from the identity pose with zero coefficients, so S is the mean shape itself. The
    // model is then linear in the four pose values, and one solve is enough.
    params[m] = 1.0f;
    std::vector<Point> S(static_cast<size_t>(n));
    Zelko_FL51PT_Get2DPCAPoint(params.data(), S.data(), n, m, mean, eigen);
    // Pose step: rows (Mx, -My, 1, 0) and (My, Mx, 0, 1) with M the unposed model (the mean).
    std::vector<float> A(static_cast<size_t>(2 * n) * 4), r(static_cast<size_t>(2 * n));
    for (int i = 0; i < n; ++i) {
        const float Mx = mean[2 * i], My = mean[2 * i + 1];
        float* row = &A[static_cast<size_t>(2 * i) * 4];
        row[0] = Mx, row[1] = -My, row[2] = 1, row[3] = 0;
        row[4] = My, row[5] = Mx, row[6] = 0, row[7] = 1;
        r[2 * i] = points[i].x - S[i].x;
        r[2 * i + 1] = points[i].y - S[i].y;
    }
    float delta[4];
    zfl::Zelko_FL51PT_CalLeastSquareResult(A.data(), r.data(), 2 * n, 4, delta);
    for (int k = 0; k < 4; ++k) params[m + k] += delta[k];
    Zelko_FL51PT_Get2DPCAPoint(params.data(), S.data(), n, m, mean, eigen);
    if (m > 0) {
        const float a = params[m], b = params[m + 1];
        std::vector<float> B(static_cast<size_t>(2 * n) * m), dc(static_cast<size_t>(m));
        for (int i = 0; i < n; ++i) {
            r[2 * i] = points[i].x - S[i].x;
            r[2 * i + 1] = points[i].y - S[i].y;
            for (int k = 0; k < m; ++k) {
                const float ex = eigen[static_cast<size_t>(k) * 2 * n + 2 * i], ey = eigen[static_cast<size_t>(k) * 2 * n + 2 * i + 1];
                // Components are turned and scaled by the fitted pose, since the residuals are in
                // image space while the coefficients are in model units. With a = 2, b = 0, a
                // component offset of (0.1, 0) contributes (0.2, 0).
                B[static_cast<size_t>(2 * i) * m + k] = a * ex - b * ey;
                B[static_cast<size_t>(2 * i + 1) * m + k] = b * ex + a * ey;
            }
        }
        zfl::Zelko_FL51PT_CalLeastSquareResult(B.data(), r.data(), 2 * n, m, dc.data());
        for (int k = 0; k < m; ++k) params[k] += dc[k];
        Zelko_FL51PT_Get2DPCAPoint(params.data(), S.data(), n, m, mean, eigen);
    }
    // Output is written only after the last read of `points`, so both may be the same array.
    std::memcpy(outShape, S.data(), sizeof(Point) * static_cast<size_t>(n));
}
