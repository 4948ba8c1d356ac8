/*
 * Blends an iris template into a semi-planar frame, around one eye's iris.
 * LoadIrisTemplateFromBuffer checks and unpacks the template into picture_ and alpha_, and has to
 * succeed before AccurateIrisBeautyFunc does anything. That function orders the eye points into a
 * closed outline, masks its inside, matches a working copy of the picture to the face's light, and
 * walks the pixels around the iris. A pixel's blend weight is the product of a radial profile, a
 * fade near the lids, the template's alpha and the caller's weight. lidMask_ and work_ are scratch
 * members rewritten by each drawing pass, so one object cannot draw from two threads at once.
 */
#include "face/makeup/IrisBeauty.h"

#include "face/LittleEndian.h"
#include "face/makeup/GlobalLightShift.h"
#include "face/makeup/OrganPolygonFill.h"

#include <algorithm>
#include <cmath>

namespace le = zelko_face_library::le;
using Pt = Zelko_FL51PT_KEY_POINT_2D;
using mivora::face::makeup::FillPolygonInWindow;
using mivora::face::makeup::IntBox;

// Turns the stored point order into a walk around the eye: from 0 through 2 .. 8 to 1, then back
// through 15 .. 9. The fill and the edge distances both treat successive entries as edges, so the
// order must stay a closed loop.
const int CIrisBeautyCls::kLidOrder[16] = {0, 2, 3, 4, 5, 6, 7, 8, 1, 15, 14, 13, 12, 11, 10, 9};

namespace {

// Picture bytes of a w x h template: luma, then chroma rows of w bytes (odd sizes truncate).
inline uint64_t PictureBytes(uint64_t w, uint64_t h) { return w * h * 3 / 2; }

inline bool Finite(const Pt& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

CIrisBeautyCls::CIrisBeautyCls() {
    // Squares of 0 .. 255 in ascending order, which the binary search in Iris_SQRT relies on.
    for (int i = 0; i < 256; ++i) squares_[i] = static_cast<float>(i * i);
}

// The length is tested before the size words are read. A template needs w * h * 3 / 2 picture
// bytes plus w * h alpha bytes after the header, 13 + 9 = 22 for 3 x 3; extra bytes at the end are
// accepted.
bool CIrisBeautyCls::CheckTemplate(const unsigned char* data, size_t length) {
    if (data == nullptr || length < kPictureOffset) return false;
    const int32_t w = le::I32(data + 24), h = le::I32(data + 28);
    // Sampling reads the pixel to the right and the one below, so a template needs at least two
    // columns and two rows.
    if (w < 2 || h < 2) return false;
    // In 64 bits even two sizes near 2^31 cannot overflow this sum.
    const uint64_t need = kPictureOffset + PictureBytes(static_cast<uint64_t>(w), static_cast<uint64_t>(h)) +
                          static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    return need <= length;
}

void CIrisBeautyCls::Unload() {
    word8_ = radius_ = centreX_ = centreY_ = width_ = height_ = 0;
    picture_.clear();
    alpha_.clear();
}

// Unloads first, so a refused buffer leaves the object empty rather than with the earlier
// template. The data is copied, and the caller may release the buffer afterwards.
bool CIrisBeautyCls::LoadIrisTemplateFromBuffer(const unsigned char* buffer, int length, int swapChroma) {
    Unload();
    // The sign test must come first: a negative length cast to size_t would pass as a huge one.
    if (length < 0 || !CheckTemplate(buffer, static_cast<size_t>(length))) return false;
    word8_ = le::I32(buffer + 8);
    radius_ = le::I32(buffer + 12);
    centreX_ = le::I32(buffer + 16);
    centreY_ = le::I32(buffer + 20);
    width_ = le::I32(buffer + 24);
    height_ = le::I32(buffer + 28);
    radiusFactor_ = 1.2f;
    const size_t luma = static_cast<size_t>(width_) * height_;
    const size_t pictureBytes = PictureBytes(width_, height_);
    const unsigned char* picture = buffer + kPictureOffset;
    picture_.assign(picture, picture + pictureBytes);
    alpha_.assign(picture + pictureBytes, picture + pictureBytes + luma);
    if (swapChroma != 0) {
        // Swaps the two bytes of each chroma pair for frames with the other order. The bound
        // leaves a lone last byte of an odd-sized template alone.
        for (size_t i = luma; i + 1 < pictureBytes; i += 2) std::swap(picture_[i], picture_[i + 1]);
    }
    return true;
}

void CIrisBeautyCls::PolygonFill_eye_mouth(const Pt* points, int n, const IntBox& window, unsigned char* mask,
                                           unsigned char value) {
    FillPolygonInWindow(points, n, window, mask, value);
}

// Approximate square root: finds the two neighbouring squares and interpolates linearly between
// them. For x = 20 that is 4 + (20 - 16) / 9 = 4.44 against a true 4.47. Values of 65025 and above
// give 256, negative ones 0.
float CIrisBeautyCls::Iris_SQRT(float x) const {
    const float* end = squares_ + 256;
    const float* it = std::upper_bound(squares_, end, x);  // first i with i^2 > x
    if (it == end) return 256.0f;
    const int i = static_cast<int>(it - squares_);
    if (i == 0) return 0.0f;
    return static_cast<float>(i - 1) + (x - squares_[i - 1]) / (squares_[i] - squares_[i - 1]);
}

// Signed distance of p from the endless line through a and b: the cross product divided by the
// edge length. The sign tells the side, so callers wanting a plain distance take the absolute
// value.
float CIrisBeautyCls::CalLineDistance(const Pt& p, const Pt& a, const Pt& b, float invLength) {
    return ((b.y - a.y) * p.x - (b.x - a.x) * p.y + a.y * (b.x - a.x) - a.x * (b.y - a.y)) * invLength;
}

// Finds the nearest outline vertex by squared distance, then takes the smaller distance to the
// lines of the two edges meeting there. Entry k of invLengths must belong to the edge from vertex
// k to k + 1.
float CIrisBeautyCls::GetPixelEyeContourDis(float x, float y, const Pt* polygon, const float* invLengths) {
    int nearest = 0;
    float best = 0.0f;
    for (int k = 0; k < 16; ++k) {
        const float dx = polygon[k].x - x, dy = polygon[k].y - y;
        const float d = dx * dx + dy * dy;
        if (k == 0 || d < best) best = d, nearest = k;
    }
    const Pt p{x, y};
    // Adding 15 instead of subtracting 1 keeps the index non-negative: vertex 0 gives 15.
    const int before = (nearest + 15) % 16;  // edge before the vertex runs from `before` to it
    const float d0 = std::fabs(CalLineDistance(p, polygon[before], polygon[nearest], invLengths[before]));
    const float d1 = std::fabs(CalLineDistance(p, polygon[nearest], polygon[(nearest + 1) % 16], invLengths[nearest]));
    return std::min(d0, d1);
}

// Luma is interpolated between four template pixels, while alpha and chroma come from the pixel
// and block at the truncated position. The caller must keep tx within 0 .. width_ - 2 and ty
// within 0 .. height_ - 2, as nothing is limited here.
void CIrisBeautyCls::GetCurPointWeightYUV(const unsigned char* picture, float tx, float ty, bool withChroma,
                                          TemplateSample& out) const {
    const int ix = static_cast<int>(tx), iy = static_cast<int>(ty);
    const float fx = tx - ix, fy = ty - iy;
    const unsigned char* p = picture + static_cast<size_t>(iy) * width_ + ix;
    const float top = p[0] * (1.0f - fx) + p[1] * fx;
    const float bottom = p[width_] * (1.0f - fx) + p[width_ + 1] * fx;
    out.luma = static_cast<int>(top * (1.0f - fy) + bottom * fy);
    out.alpha = alpha_[static_cast<size_t>(iy) * width_ + ix] / 255.0f;
    out.hasChroma = false;
    if (!withChroma) return;
    const size_t luma = static_cast<size_t>(width_) * height_;
    const size_t t = luma + static_cast<size_t>(iy / 2) * width_ + static_cast<size_t>(ix / 2) * 2;
    // If the pair does not fit in the picture, hasChroma stays false and the caller blends luma
    // only.
    if (t + 1 >= picture_.size()) return;
    out.chroma[0] = picture[t];
    out.chroma[1] = picture[t + 1];
    out.hasChroma = true;
}

// Bilinear sample of a frame at a fractional position, with coordinates outside the frame held at
// its border. Unusable input gives three zeros.
void CIrisBeautyCls::GetBilinearImagePixel_YUV(float out[3], const unsigned char* frame, float x, float y, int width,
                                               int height) {
    out[0] = out[1] = out[2] = 0.0f;
    if (frame == nullptr || width < 1 || height < 1 || !std::isfinite(x) || !std::isfinite(y)) return;
    auto lerp = [](const unsigned char* plane, int w, int h, int stride, int step, float px, float py) {
        px = std::clamp(px, 0.0f, static_cast<float>(w - 1));
        py = std::clamp(py, 0.0f, static_cast<float>(h - 1));
        const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const float fx = px - x0, fy = py - y0;
        auto at = [&](int xx, int yy) { return static_cast<float>(plane[static_cast<size_t>(yy) * stride + xx * step]); };
        return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
    };
    out[0] = lerp(frame, width, height, width, 1, x, y);
    const int pairs = width / 2, rows = height / 2;
    if (pairs < 1 || rows < 1) return;
    const unsigned char* uv = frame + static_cast<size_t>(width) * height;
    // Chroma has half the resolution, so the position is halved: x = 5 lands at pair 2.5, an equal
    // mix of pairs 2 and 3. The step of 2 stays on one component of the interleaved pairs.
    out[1] = lerp(uv, pairs, rows, width, 2, x / 2, y / 2);
    out[2] = lerp(uv + 1, pairs, rows, width, 2, x / 2, y / 2);
}

// Weight over the distance from the centre, as a fraction of the radius: 0 up to 0.3, rising to 1
// at 0.5, flat to 0.95, then falling to 0 at 1. Both 0.4 and 0.975 give 0.5.
float CIrisBeautyCls::RadialProfile(float rho) {
    if (rho < 0.3f) return 0.0f;
    if (rho <= 0.5f) return (rho - 0.3f) * 5.0f;
    if (rho < 0.95f) return 1.0f;
    return std::max(0.0f, 1.0f - (rho - 0.95f) * 20.0f);
}

// Fade across the lid line, with d a non-negative distance. Both branches give 0.1 at d = 0, so
// there is no jump at the line. For R = 40 the weight reaches 1 at 9 pixels inside and 0 at half a
// pixel outside.
float CIrisBeautyCls::GetIrisPixelWeight(float d, bool insideLids, float R) {
    if (insideLids) return static_cast<float>(std::min(4.0 * d / R + 0.1, 1.0));
    return static_cast<float>(std::max(-8.0 * d / R + 0.1, 0.0));
}

void CIrisBeautyCls::AccurateIrisBeautyFunc(unsigned char* frame, int width, int height, const Pt* eyePoints,
                                            Pt irisCentre, float irisRadius, float weight, bool mirror,
                                            CGLobalLightShift* lightShift) {
    if (!loaded() || frame == nullptr || eyePoints == nullptr || width < 2 || height < 2) return;
    if (!(weight > 0.0f)) return;  // 0, negative or NaN: nothing to blend
    weight = std::min(weight, 1.0f);
    // Organ location off leaves the radius 0: there is no iris to scale the template to.
    if (!std::isfinite(irisRadius) || !(irisRadius > 0.0f) || !Finite(irisCentre)) return;
    const float R = radiusFactor_ * irisRadius;
    const float cx = irisCentre.x, cy = irisCentre.y;

    Pt polygon[16];
    for (int k = 0; k < 16; ++k) {
        polygon[k] = eyePoints[kLidOrder[k]];
        if (!Finite(polygon[k])) return;
    }
    float invLengths[16];
    for (int k = 0; k < 16; ++k) {
        const Pt& a = polygon[k];
        const Pt& b = polygon[(k + 1) % 16];
        const float len2 = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
        // The lower limit of 1 keeps coinciding eye points from causing a division by zero.
        invLengths[k] = 1.0f / std::max(Iris_SQRT(len2), 1.0f);
    }

    // Pixel box of the enlarged circle, clamped into the frame.
    auto clampTo = [](double v, int lo, int hi) {
        // Limiting the value as a double before the cast keeps a far-off centre from overflowing
        // the int.
        return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
    };
    const IntBox box{clampTo(std::trunc(cx - R + 0.5) - 1, 0, width - 1), clampTo(std::trunc(cy - R + 0.5) - 1, 0, height - 1),
                     clampTo(std::trunc(cx + R + 0.5) + 1, 0, width - 1), clampTo(std::trunc(cy + R + 0.5) + 1, 0, height - 1)};
    if (box.empty()) return;
    const int boxW = box.right - box.left + 1, boxH = box.bottom - box.top + 1;

    // Inside-the-lids mask over the box (the polygon's own bounding box limits the fill).
    lidMask_.assign(static_cast<size_t>(boxW) * boxH, 0);
    PolygonFill_eye_mouth(polygon, 16, box, lidMask_.data(), 255);

    // The template matched to the light on this face.
    work_.assign(picture_.begin(), picture_.end());
    if (lightShift != nullptr)
        lightShift->CalTemplateLightShiftSingle(3, picture_.data(), work_.data(), alpha_.data(), width_, height_);

    unsigned char* fUV = frame + static_cast<size_t>(width) * height;
    const int frameChromaRows = height / 2;
    // Template pixels per frame pixel: with radius_ = 50 and R = 60, an offset of 30 in the frame
    // is 25 in the template.
    const float s = static_cast<float>(radius_) / R;
    const float R2 = R * R;
    const float maxTx = static_cast<float>(width_ - 2), maxTy = static_cast<float>(height_ - 2);

    for (int y = box.top; y <= box.bottom; ++y) {
        const float dy = static_cast<float>(y) - cy;
        for (int x = box.left; x <= box.right; ++x) {
            const float dx = static_cast<float>(x) - cx;
            const float d2 = dx * dx + dy * dy;
            // The box has corners outside the circle; comparing squares drops them without a root.
            if (d2 > R2) continue;
            const float rho = Iris_SQRT(d2) / R;
            const float f = RadialProfile(rho);
            if (f <= 0.0f) continue;  // the pupil and the outer rim keep their pixels

            const float tx = std::clamp(static_cast<float>(centreX_) + (mirror ? -dx : dx) * s, 0.0f, maxTx);
            const float ty = std::clamp(static_cast<float>(centreY_) + dy * s, 0.0f, maxTy);
            // Chroma is blended once per 2 x 2 block, at its even-even pixel and with that pixel's
            // weight. The other tests keep the pair inside its row and skip an odd last row, which
            // has no chroma.
            const bool chromaPixel = (x & 1) == 0 && (y & 1) == 0 && x + 1 < width && (y >> 1) < frameChromaRows;
            TemplateSample t;
            GetCurPointWeightYUV(work_.data(), tx, ty, chromaPixel, t);
            const float a = t.alpha;
            // Transparent template pixels leave here, before the costlier search over the lid
            // outline.
            if (a * weight == 0.0f) continue;

            const bool inside = lidMask_[static_cast<size_t>(y - box.top) * boxW + (x - box.left)] != 0;
            const float d = GetPixelEyeContourDis(static_cast<float>(x), static_cast<float>(y), polygon, invLengths);
            const float g = GetIrisPixelWeight(d, inside, R);
            const float w = std::clamp(f * g * a * weight, 0.0f, 1.0f);
            // Rounded to 0 .. 256, where 256 replaces the pixel entirely. With w = 0.5, w8 is 128,
            // and a luma of 100 under a template luma of 180 becomes 140.
            const int w8 = static_cast<int>(w * 256.0f + 0.5f);
            if (w8 == 0) continue;

            unsigned char& Y = frame[static_cast<size_t>(y) * width + x];
            Y = static_cast<unsigned char>((Y * (256 - w8) + t.luma * w8) >> 8);
            if (t.hasChroma) {
                // x is even here, so it is also the byte offset of the block's pair in the chroma
                // row.
                unsigned char* c = fUV + static_cast<size_t>(y >> 1) * width + x;
                c[0] = static_cast<unsigned char>((c[0] * (256 - w8) + t.chroma[0] * w8) >> 8);
                c[1] = static_cast<unsigned char>((c[1] * (256 - w8) + t.chroma[1] * w8) >> 8);
            }
        }
    }
}
