/*
 * Draws a template eyebrow over both natural brows of a face in a semi-planar YUV frame. A checked
 * template buffer is parsed into points, picture and alpha, and a mirrored set is derived from it
 * for the second brow; parsing and resizing rebuild that set, while recolouring fills both
 * pictures alike. AddEyebrow needs Initialize and a loaded template first. It adapts both pictures
 * to the light, then handles the brows one after the other: the natural brow is warped within a
 * small region of the frame, and the template is then blended on top. The region and work buffers
 * are shared by both brows, so one object cannot serve two calls at once.
 */
#include "face/makeup/Eyebrow.h"

#include "face/LittleEndian.h"
#include "face/beauty/matrix/FaceLibraryMath.h"
#include "face/makeup/FaceColor.h"
#include "face/makeup/GlobalLightShift.h"
#include "face/makeup/OrganPolygonFill.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace le = zelko_face_library::le;
using Pt = Zelko_FL51PT_KEY_POINT_2D;
using mivora::face::makeup::FillPolygonInWindow;
using mivora::face::makeup::IntBox;
using mivora::face::warp::TruncToInt;

// Entry k is the caller's brow point that template point k is matched with. The two tables
// together reach indices 0 to 23, so the caller's array must hold at least 24 points.
const int CEyebrow::kFirstBrow[kBrowPoints] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The ends trade places (template point 0 takes point 13, point 1 takes 12) because this brow is
// matched with the mirrored template.
const int CEyebrow::kSecondBrow[kBrowPoints] = {13, 12, 14, 15, 19, 18, 17, 16, 23, 22, 21, 20};

namespace {

constexpr size_t kPointsOffset = 16;
// Limits the sides that ResizeTemplate may produce; CheckTemplate does not apply it to a loaded
// template.
constexpr int kMaxSide = 8192;

// Rounds down for odd sizes: 3 x 3 gives 13 bytes, 9 of luma and 4 of chroma, so the last chroma
// row can be incomplete. Code that walks the chroma therefore counts full rows from the byte
// length. In 64 bits the product cannot overflow for sides below 2^31.
inline uint64_t PictureBytes(uint64_t w, uint64_t h) { return w * h * 3 / 2; }

// Opposite point pairs along the two edges of a brow.
constexpr int kPairs[5][2] = {{4, 8}, {5, 9}, {2, 3}, {6, 10}, {7, 11}};
// The natural brow's outline.
constexpr int kBrowPolygon[12] = {0, 4, 5, 2, 6, 7, 1, 11, 10, 3, 9, 8};

// Mesh vertices: 0..11 brow points, 12 + k the outer point of brow point k.
constexpr int O(int k) { return 12 + k; }
// The same vertex numbers index the destination and the source mesh. The end points 0 and 1 have
// no outer point, so O(0) and O(1) must not appear here: their slots hold no meaningful position.
constexpr int kTriangles[30][3] = {
    // outer band
    {O(5), O(4), 4}, {O(2), O(5), 5}, {O(6), O(2), 2}, {O(7), O(6), 6},
    {O(9), O(8), 8}, {O(3), O(9), 9}, {O(10), O(3), 3}, {O(11), O(10), 10},
    // margin
    {O(4), 4, 0}, {O(5), 5, 4}, {O(2), 2, 5}, {O(6), 6, 2}, {O(7), 7, 6}, {O(7), 1, 7},
    {O(8), 8, 0}, {O(9), 9, 8}, {O(3), 3, 9}, {O(10), 10, 3}, {O(11), 11, 10}, {O(11), 1, 11},
    // brow body
    {0, 4, 8}, {4, 5, 8}, {5, 8, 9}, {5, 2, 9}, {2, 9, 3}, {2, 6, 3}, {3, 6, 10}, {6, 7, 10}, {7, 10, 11}, {7, 1, 11},
};

inline POINT_2D Round(float x, float y) { return POINT_2D{TruncToInt(x + 0.5), TruncToInt(y + 0.5)}; }

// Needs width and height of at least 1, since std::clamp is undefined when the upper bound lies
// below the lower one; AddEyebrow refuses frames under 4 x 4.
inline POINT_2D ClampInto(POINT_2D p, int width, int height) {
    return POINT_2D{std::clamp(p.x, 0, width - 1), std::clamp(p.y, 0, height - 1)};
}

// Works in double so that the difference of two far-apart integer coordinates cannot overflow.
inline float Distance(const POINT_2D& a, const POINT_2D& b) {
    const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

// Mirrors a template picture: luma rows reversed, chroma rows reversed pair by pair (the two bytes
// of a pair keep their order). A trailing odd byte of a chroma row stays in place.
void MirrorPicture(const unsigned char* src, unsigned char* dst, int w, int h, size_t pictureBytes) {
    // Copying everything first gives the bytes that the loops below skip, such as an odd trailing
    // byte or an incomplete last chroma row, their value.
    std::memcpy(dst, src, pictureBytes);
    for (int y = 0; y < h; ++y) {
        const unsigned char* s = src + static_cast<size_t>(y) * w;
        unsigned char* d = dst + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) d[x] = s[w - 1 - x];
    }
    const size_t luma = static_cast<size_t>(w) * h;
    const size_t fullRows = (pictureBytes - luma) / static_cast<size_t>(w);
    const int pairs = w / 2;
    for (size_t r = 0; r < fullRows; ++r) {
        const unsigned char* s = src + luma + r * w;
        unsigned char* d = dst + luma + r * w;
        for (int c = 0; c < pairs; ++c) {
            // Swapping whole pairs keeps the chroma order; reversing single bytes would exchange
            // the two colour components.
            d[2 * c] = s[2 * (pairs - 1 - c)];
            d[2 * c + 1] = s[2 * (pairs - 1 - c) + 1];
        }
    }
}

void MirrorPlane(const unsigned char* src, unsigned char* dst, int w, int h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dst[static_cast<size_t>(y) * w + x] = src[static_cast<size_t>(y) * w + w - 1 - x];
}

// Makes a side a multiple of 4 inside [0, limit - 1], keeping `lo` even: grow past `hi` first,
// else below `lo` (by an even amount), else shrink to the multiple of 4 below.
void AlignSide(int& lo, int& hi, int limit) {
    // An even start keeps the region on a chroma pair and a chroma row. With limit 100, 5..12
    // becomes 4..12 (9 long) and grows to 4..15. With limit 10, 4..9 cannot grow upward and
    // becomes 2..9, while 4..8 would need an odd shift and shrinks to 4..7.
    lo &= ~1;
    const int size = hi - lo + 1;
    const int rem = size % 4;
    if (rem == 0) return;
    const int grow = 4 - rem;
    if (hi + grow <= limit - 1) {
        hi += grow;
    } else if (grow % 2 == 0 && lo - grow >= 0) {
        lo -= grow;
    } else {
        // A side shorter than 4 ends up empty here, with hi = lo - 1; the caller must test the
        // size afterwards.
        hi = lo + (size - rem) - 1;
    }
}

}  // namespace

CEyebrow::~CEyebrow() { Uninitialize(); }

void CEyebrow::PolygonFill_Set_eb(const Zelko_FL51PT_KEY_POINT_2D* points, int n,
                                  const mivora::face::makeup::IntBox& window, unsigned char* mask,
                                  unsigned char value) {
    FillPolygonInWindow(points, n, window, mask, value);
}

// Layout: point count at byte 12, float pairs from byte 16, then width, height, picture and alpha.
// With 12 points the sizes lie at 112 and the picture starts at 120, so a 4 x 4 template needs 120
// + 24 + 16 = 160 bytes. More than 12 points are accepted and kept, but drawing uses the first 12.
bool CEyebrow::CheckTemplate(const unsigned char* data, size_t length) {
    if (data == nullptr || length < kPointsOffset) return false;
    const int32_t n = le::I32(data + 12);
    if (n < kBrowPoints) return false;
    const uint64_t sizes = kPointsOffset + 8ull * static_cast<uint64_t>(n);  // w, h
    // Must come before the two reads below, which would otherwise run past a short buffer.
    if (sizes + 8 > length) return false;
    const int32_t w = le::I32(data + sizes), h = le::I32(data + sizes + 4);
    if (w < 2 || h < 2) return false;
    const uint64_t need = sizes + 8 + PictureBytes(static_cast<uint64_t>(w), static_cast<uint64_t>(h)) +
                          static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (need > length) return false;
    // Points are later truncated to integers, which has no meaning for NaN or infinity.
    for (int32_t i = 0; i < 2 * n; ++i)
        if (!std::isfinite(le::F32(data + kPointsOffset + 4ull * static_cast<uint64_t>(i)))) return false;
    return true;
}

// The size is not used: the warp is set up anew for each brow with the size of that brow's region.
bool CEyebrow::Initialize(int, int) {
    warp_ = std::make_unique<CBaseWarp>();
    initialised_ = true;
    return true;
}

bool CEyebrow::Uninitialize() {
    warp_.reset();
    picture_.clear();
    alpha_.clear();
    mirroredPicture_.clear();
    mirroredAlpha_.clear();
    points_.clear();
    mirroredPoints_.clear();
    width_ = height_ = count_ = 0;
    initialised_ = false;
    return true;
}

// The former template is dropped before the check, so a refused buffer leaves none loaded. On
// success everything is copied and the buffer may be released.
bool CEyebrow::ParseEyebrowTemplate(const unsigned char* buffer, int length, int swapChroma) {
    picture_.clear();
    alpha_.clear();
    mirroredPicture_.clear();
    mirroredAlpha_.clear();
    points_.clear();
    mirroredPoints_.clear();
    width_ = height_ = count_ = 0;
    if (length < 0 || !CheckTemplate(buffer, static_cast<size_t>(length))) return false;
    count_ = le::I32(buffer + 12);
    points_.resize(static_cast<size_t>(count_));
    for (int i = 0; i < count_; ++i) {
        const unsigned char* p = buffer + kPointsOffset + 8ull * i;
        points_[i] = Pt{le::F32(p), le::F32(p + 4)};
    }
    const size_t sizes = kPointsOffset + 8ull * count_;
    width_ = le::I32(buffer + sizes);
    height_ = le::I32(buffer + sizes + 4);
    const size_t luma = static_cast<size_t>(width_) * height_;
    const size_t pictureBytes = PictureBytes(width_, height_);
    const unsigned char* picture = buffer + sizes + 8;
    picture_.assign(picture, picture + pictureBytes);
    alpha_.assign(picture + pictureBytes, picture + pictureBytes + luma);
    // Has to happen before BuildMirror, which copies pairs in the order it finds them. The loop
    // bound leaves an odd trailing byte alone.
    if (swapChroma != 0) {
        for (size_t i = luma; i + 1 < pictureBytes; i += 2) std::swap(picture_[i], picture_[i + 1]);
    }
    BuildMirror();
    return true;
}

// Must run again after a change of size, points or alpha, since drawing reads the mirrored set and
// anyAlpha_ without checking that they match.
void CEyebrow::BuildMirror() {
    anyAlpha_ = std::any_of(alpha_.begin(), alpha_.end(), [](unsigned char a) { return a != 0; });
    const size_t luma = static_cast<size_t>(width_) * height_;
    mirroredPicture_.resize(picture_.size());
    mirroredAlpha_.resize(luma);
    MirrorPicture(picture_.data(), mirroredPicture_.data(), width_, height_, picture_.size());
    MirrorPlane(alpha_.data(), mirroredAlpha_.data(), width_, height_);
    // Mirrored about the template's middle; the drawing truncates template points, so the x taken
    // is that of the truncated point: both brows then use mirror images of the same integer points.
    mirroredPoints_.resize(points_.size());
    // With width 100 and x = 10.7 the mirrored x is 99 - 10 = 89. Mirroring the untruncated value
    // would give 88.3, which truncates to 88, one pixel off.
    for (size_t i = 0; i < points_.size(); ++i)
        mirroredPoints_[i] =
            Pt{static_cast<float>(width_ - 1) - static_cast<float>(TruncToInt(points_[i].x)), points_[i].y};
}

// Replaces the picture by one flat colour; the brow's shape survives because it lives in the alpha
// plane, which is not touched. The template's own shading is lost until it is parsed again.
void CEyebrow::ResetEyebrowColor(unsigned char r, unsigned char g, unsigned char b, int uvOrder) {
    if (!loaded()) return;
    unsigned char Y, cb, cr;
    zelko_face_library::rgb_to_ycc_color(r, g, b, &Y, &cb, &cr);
    const unsigned char first = uvOrder != 0 ? cb : cr, second = uvOrder != 0 ? cr : cb;
    const size_t luma = static_cast<size_t>(width_) * height_;
    // Both pictures become uniform, so filling each directly gives the same result as mirroring
    // again.
    for (auto* pic : {&picture_, &mirroredPicture_}) {
        std::fill(pic->begin(), pic->begin() + luma, Y);
        const size_t fullRows = (pic->size() - luma) / static_cast<size_t>(width_);
        for (size_t row = 0; row < fullRows; ++row)
            for (int c = 0; c + 1 < width_; c += 2) {
                (*pic)[luma + row * width_ + c] = first;
                (*pic)[luma + row * width_ + c + 1] = second;
            }
    }
}

// Finds the point at distance d from b on the side facing away from a. For a = (10,0), b =
// (10,10), d = 5 the candidates are (10,5) and (10,15), and the second wins because its offset
// from b points against a - b. If neither candidate moves away from b, as with d = 0, the result
// is a; if a and b coincide there is no direction, and it is b with false.
bool CEyebrow::CalculateOutPoints(POINT_2D& out, const POINT_2D& a, const POINT_2D& b, int d) {
    const double vx = static_cast<double>(a.x) - b.x, vy = static_cast<double>(a.y) - b.y;
    if (vx == 0 && vy == 0) {
        out = b;
        return false;
    }
    const double len = std::sqrt(vx * vx + vy * vy);
    const double ux = vx / len, uy = vy / len;
    const POINT_2D c1{TruncToInt(b.x + d * ux), TruncToInt(b.y + d * uy)};
    const POINT_2D c2{TruncToInt(b.x - d * ux), TruncToInt(b.y - d * uy)};
    auto away = [&](const POINT_2D& c) { return (static_cast<double>(c.x) - b.x) * vx + (static_cast<double>(c.y) - b.y) * vy < 0; };
    if (away(c1))
        out = c1;
    else if (away(c2))
        out = c2;
    else
        out = a;
    return true;
}

// Resizes one plane in fixed point with 8 fraction bits. Going from 4 to 8 samples the step is
// 128, so output 3 sits at 384: source sample 1 with weight 128, halfway to sample 2. Interleaved
// chroma must be split into planes first, or neighbouring samples would mix two components.
void CEyebrow::BilinearResize(const unsigned char* src, unsigned char* dst, int srcWidth, int srcHeight, int dstWidth,
                              int dstHeight) {
    if (src == nullptr || dst == nullptr || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return;
    const int64_t stepX = (int64_t{srcWidth} << 8) / dstWidth, stepY = (int64_t{srcHeight} << 8) / dstHeight;
    for (int j = 0; j < dstHeight; ++j) {
        const int64_t fy = j * stepY;
        // Keeps y0 and y1 inside the source at the far edge; a source with a single row uses row 0
        // for both.
        const int y0 = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(srcHeight - 2, fy >> 8)));
        const int y1 = std::min(y0 + 1, srcHeight - 1);
        const uint32_t wy = static_cast<uint32_t>(fy & 255);
        for (int i = 0; i < dstWidth; ++i) {
            const int64_t fx = i * stepX;
            const int x0 = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(srcWidth - 2, fx >> 8)));
            const int x1 = std::min(x0 + 1, srcWidth - 1);
            const uint32_t wx = static_cast<uint32_t>(fx & 255);
            auto p = [&](int y, int x) { return uint32_t{src[static_cast<size_t>(y) * srcWidth + x]}; };
            // Each weight is cut down to 8 bits separately, so the four add up to at most 256 and
            // the result cannot pass 255.
            const uint32_t v = (p(y1, x1) * ((wx * wy) >> 8) + p(y1, x0) * (((256 - wx) * wy) >> 8) +
                                p(y0, x1) * ((wx * (256 - wy)) >> 8) + p(y0, x0) * (((256 - wx) * (256 - wy)) >> 8)) >>
                               8;
            dst[static_cast<size_t>(j) * dstWidth + i] = static_cast<unsigned char>(std::min<uint32_t>(v, 255));
        }
    }
}

// Scales the template relative to its current size, so repeated calls multiply and resample pixels
// that were already resampled. All results go into new buffers first; a refused call leaves the
// template as it was.
bool CEyebrow::ResizeTemplate(float sx, float sy) {
    if (!loaded() || !std::isfinite(sx) || !std::isfinite(sy) || sx < 0 || sy < 0) return false;
    // Rounds a side up to a multiple of 4 and reports the scale really used. A side of 100 at 0.5
    // gives 50, then 52, with factor 0.52, so a point at 40 moves to 20.8 and stays on the same
    // picture detail.
    auto side = [](int old, float s, double& factor) {
        const double raw = std::trunc(static_cast<double>(old) * s);
        // Tested while still a double, because converting a value beyond the int range is
        // undefined.
        if (raw > kMaxSide) return -1;
        int n = static_cast<int>(raw);
        factor = s;
        if (n % 4 != 0) {
            n += 4 - n % 4;
            factor = static_cast<double>(n) / old;
        }
        return n;
    };
    double fx = 0, fy = 0;
    const int newW = side(width_, sx, fx), newH = side(height_, sy, fy);
    // Also catches the -1 of a side that is too large and the 0 of a scale near zero.
    if (newW < 2 || newH < 2 || newW > kMaxSide || newH > kMaxSide) return false;

    const size_t newLuma = static_cast<size_t>(newW) * newH;
    std::vector<unsigned char> picture(newLuma * 3 / 2), alpha(newLuma);
    BilinearResize(picture_.data(), picture.data(), width_, height_, newW, newH);
    BilinearResize(alpha_.data(), alpha.data(), width_, height_, newW, newH);
    // Chroma: split into two planes of the old half size, resize each, interleave again.
    const int cw = width_ / 2, ch = height_ / 2, ncw = newW / 2, nch = newH / 2;
    if (cw >= 1 && ch >= 1) {
        const size_t luma = static_cast<size_t>(width_) * height_;
        std::vector<unsigned char> u(static_cast<size_t>(cw) * ch), v(u.size()), nu(static_cast<size_t>(ncw) * nch),
            nv(nu.size());
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c) {
                u[static_cast<size_t>(r) * cw + c] = picture_[luma + static_cast<size_t>(r) * width_ + 2 * c];
                v[static_cast<size_t>(r) * cw + c] = picture_[luma + static_cast<size_t>(r) * width_ + 2 * c + 1];
            }
        BilinearResize(u.data(), nu.data(), cw, ch, ncw, nch);
        BilinearResize(v.data(), nv.data(), cw, ch, ncw, nch);
        for (int r = 0; r < nch; ++r)
            for (int c = 0; c < ncw; ++c) {
                picture[newLuma + static_cast<size_t>(r) * newW + 2 * c] = nu[static_cast<size_t>(r) * ncw + c];
                picture[newLuma + static_cast<size_t>(r) * newW + 2 * c + 1] = nv[static_cast<size_t>(r) * ncw + c];
            }
    }
    for (Pt& p : points_) {
        p.x = static_cast<float>(p.x * fx);
        p.y = static_cast<float>(p.y * fy);
    }
    picture_ = std::move(picture);
    alpha_ = std::move(alpha);
    width_ = newW;
    height_ = newH;
    // Needs the new sizes, points and planes in place, so it comes last.
    BuildMirror();
    return true;
}

// Changes the frame in place, or leaves it untouched when one of the checks below fails. The
// second brow is worked on a frame that already contains the first.
void CEyebrow::AddEyebrow(unsigned char* frame, int width, int height, const Pt* browPoints, float weight,
                          CGLobalLightShift* lightShift) {
    if (!initialised_ || !loaded() || lightShift == nullptr || frame == nullptr || browPoints == nullptr) return;
    if (!anyAlpha_) return;  // a brow that paints nothing does not reshape the natural one either
    if (width < 4 || height < 4) return;
    if (!(weight > 0.0f)) return;  // 0, negative or NaN: the brows stay as they are
    if (weight > 1.0f) weight = 0.999f;
    // Refilled from the stored pictures on each call, so the light adaptation starts from the
    // template and does not build up from frame to frame.
    work_ = picture_;
    mirroredWork_ = mirroredPicture_;
    lightShift->CalTemplateLightShiftDouble(7, picture_.data(), work_.data(), alpha_.data(), mirroredPicture_.data(),
                                            mirroredWork_.data(), mirroredAlpha_.data(), width_, height_);
    SingleEyebrowProcess(frame, width, height, browPoints, kFirstBrow, points_.data(), work_.data(), alpha_.data(),
                         weight);
    SingleEyebrowProcess(frame, width, height, browPoints, kSecondBrow, mirroredPoints_.data(), mirroredWork_.data(),
                         mirroredAlpha_.data(), weight);
}

// Works in three stages: fit the template to the natural points, warp the natural brow inside a
// region of the frame, then paste the template. The template arguments must all belong to the same
// side, either all plain or all mirrored.
void CEyebrow::SingleEyebrowProcess(unsigned char* frame, int width, int height, const Pt* browPoints,
                                    const int* indices, const Pt* templatePoints, const unsigned char* picture,
                                    const unsigned char* alpha, float weight) {
    // Natural points (rounded) and template points (truncated).
    POINT_2D s[kBrowPoints], tp[kBrowPoints];
    float X[kBrowPoints], Y[kBrowPoints], x[kBrowPoints], y[kBrowPoints];
    for (int k = 0; k < kBrowPoints; ++k) {
        const Pt& p = browPoints[indices[k]];
        // Checked before the frame is first written, so a bad point leaves this brow as it was.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
        s[k] = Round(p.x, p.y);
        tp[k] = POINT_2D{TruncToInt(templatePoints[k].x), TruncToInt(templatePoints[k].y)};
        X[k] = static_cast<float>(s[k].x), Y[k] = static_cast<float>(s[k].y);
        x[k] = static_cast<float>(tp[k].x), y[k] = static_cast<float>(tp[k].y);
    }
    // Each fit is a rotation with uniform scale and a shift: x' = a*x - b*y + tx, y' = b*x + a*y +
    // ty. The way back is fitted separately with the point sets exchanged, not computed by
    // inverting the first.
    float a, b, tx, ty, ia, ib, itx, ity;  // template -> face, face -> template
    zelko_face_library::Zelko_FL51PT_CalAffineTransformData_float(X, Y, x, y, kBrowPoints, a, b, tx, ty);
    zelko_face_library::Zelko_FL51PT_CalAffineTransformData_float(x, y, X, Y, kBrowPoints, ia, ib, itx, ity);
    // a * a + b * b is the squared scale. Writing the test negated makes NaN return as well.
    if (!(a * a + b * b > 1e-12f)) return;  // all natural points on one spot: no brow to draw on

    // Template-shaped points and the outer points of the five opposite pairs.
    POINT_2D t[kBrowPoints];
    // The two ends keep their natural position; only the points between them take the template's
    // shape.
    t[0] = s[0];
    t[1] = s[1];
    for (int k = 2; k < kBrowPoints; ++k) {
        const float fx = static_cast<float>(tp[k].x), fy = static_cast<float>(tp[k].y);
        t[k] = Round(a * fx - b * fy + tx, b * fx + a * fy + ty);
    }
    // Only the ten points named in kPairs are filled in; entries 0 and 1 stay zero and must stay
    // out of the region bounds and the triangles.
    POINT_2D o[kBrowPoints]{};
    for (const auto& pr : kPairs) {
        const int p = pr[0], q = pr[1];
        // D is the brow's thickness at this pair and E how far the template moves the first point.
        // With s[p] = (50,40), s[q] = (50,50) and t[p] = (50,37), D is 10 and E is 3: the outer
        // points land 13 above at (50,27) and 8 below at (50,58), which leaves room for the moved
        // point inside the outer band.
        const float D = Distance(s[p], s[q]), E = Distance(s[p], t[p]);
        CalculateOutPoints(o[p], s[q], s[p], TruncToInt(D + E));
        CalculateOutPoints(o[q], s[p], s[q], TruncToInt(0.5f * D + E));
    }

    // Region: the ends and the outer points, clamped into the frame, sides multiples of 4.
    for (int k = 0; k < kBrowPoints; ++k) {
        s[k] = ClampInto(s[k], width, height);
        t[k] = ClampInto(t[k], width, height);
        o[k] = ClampInto(o[k], width, height);
    }
    // Template-shaped points do not count towards the bounds, so one of them can still lie outside
    // the region.
    int left = std::min(s[0].x, s[1].x), right = std::max(s[0].x, s[1].x);
    int top = std::min(s[0].y, s[1].y), bottom = std::max(s[0].y, s[1].y);
    for (const auto& pr : kPairs)
        for (int k : pr) {
            left = std::min(left, o[k].x), right = std::max(right, o[k].x);
            top = std::min(top, o[k].y), bottom = std::max(bottom, o[k].y);
        }
    AlignSide(left, right, width);
    AlignSide(top, bottom, height);
    const int W = right - left + 1, H = bottom - top + 1;
    if (W < 4 || H < 4) return;  // a brow squeezed against the border

    // Source and working copies of the region (luma, then chroma rows of W bytes).
    const size_t regionLuma = static_cast<size_t>(W) * H;
    const size_t regionBytes = regionLuma + regionLuma / 2;
    source_.resize(regionBytes);
    const unsigned char* frameUV = frame + static_cast<size_t>(width) * height;
    for (int r = 0; r < H; ++r)
        std::memcpy(source_.data() + static_cast<size_t>(r) * W, frame + static_cast<size_t>(top + r) * width + left, W);
    for (int r = 0; r < H / 2; ++r)
        std::memcpy(source_.data() + regionLuma + static_cast<size_t>(r) * W,
                    frameUV + static_cast<size_t>(top / 2 + r) * width + left, W);
    // The warp reads from source_ and writes to region_, so one triangle never picks up pixels
    // another has already moved. Starting as a copy, region_ keeps the frame's pixels wherever no
    // triangle draws.
    region_ = source_;
    regionMask_.assign(regionLuma, 255);

    // Mesh in region coordinates: t-shaped (destination) and natural (source).
    POINT_2D dst[24], src[24];
    for (int k = 0; k < kBrowPoints; ++k) {
        dst[k] = POINT_2D{t[k].x - left, t[k].y - top};
        src[k] = POINT_2D{s[k].x - left, s[k].y - top};
        // Outer points are the same in both meshes, so the warp fades to no movement at the rim
        // and the region joins the frame without a step.
        dst[O(k)] = src[O(k)] = POINT_2D{o[k].x - left, o[k].y - top};
    }
    // Template-shaped points 4, 8, 7 and 11 outside the natural brow trade places with their
    // natural counterparts for the warp.
    browMask_.assign(regionLuma, 0);
    Pt outline[12];
    for (int i = 0; i < 12; ++i)
        outline[i] = Pt{static_cast<float>(src[kBrowPolygon[i]].x), static_cast<float>(src[kBrowPolygon[i]].y)};
    PolygonFill_Set_eb(outline, 12, IntBox{0, 0, W - 1, H - 1}, browMask_.data(), 255);
    // Either way the natural brow is drawn inward. A target inside the brow pulls the natural edge
    // in to it; for a target outside, the swap brings the skin found there onto the natural edge
    // instead of stretching the brow outward.
    for (int k : {4, 8, 7, 11}) {
        const POINT_2D& p = dst[k];
        // The bounds come first because the point may lie outside the region, where reading the
        // mask would be out of range.
        const bool inside = p.x >= 0 && p.y >= 0 && p.x < W && p.y < H && browMask_[static_cast<size_t>(p.y) * W + p.x];
        if (!inside) std::swap(dst[k], src[k]);
    }

    CBaseWarp& warp = *warp_;
    warp.Initilize(W, H, true);
    warp.ResetMask(0, 0, W - 1, H - 1);
    for (const auto& tri : kTriangles) {
        // Without a usable mapping the triangle is left out and its pixels keep the frame's
        // content.
        if (!warp.CalMapCoefficent(dst[tri[0]], dst[tri[1]], dst[tri[2]], src[tri[0]], src[tri[1]], src[tri[2]]))
            continue;
        warp.JudgeAndWarpFusionMaskWeightYUV(dst[tri[0]], dst[tri[1]], dst[tri[2]], region_.data(), W, H,
                                             source_.data(), W, H, regionMask_.data(), 1024);
    }
    warp.Uninitilize();
    // The warped region must be back in the frame before the paste, which blends over what the
    // frame holds.
    for (int r = 0; r < H; ++r)
        std::memcpy(frame + static_cast<size_t>(top + r) * width + left, region_.data() + static_cast<size_t>(r) * W, W);
    unsigned char* uv = frame + static_cast<size_t>(width) * height;
    for (int r = 0; r < H / 2; ++r)
        std::memcpy(uv + static_cast<size_t>(top / 2 + r) * width + left,
                    region_.data() + regionLuma + static_cast<size_t>(r) * W, W);

    // Paste: the template rectangle mapped into the frame, each pixel sampled back through
    // face -> template.
    const float cornersX[4] = {0.0f, static_cast<float>(width_ - 1), 0.0f, static_cast<float>(width_ - 1)};
    const float cornersY[4] = {0.0f, 0.0f, static_cast<float>(height_ - 1), static_cast<float>(height_ - 1)};
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        const float fx = a * cornersX[i] - b * cornersY[i] + tx, fy = b * cornersX[i] + a * cornersY[i] + ty;
        if (i == 0 || fx < minX) minX = fx;
        if (i == 0 || fx > maxX) maxX = fx;
        if (i == 0 || fy < minY) minY = fy;
        if (i == 0 || fy > maxY) maxY = fy;
    }
    if (!std::isfinite(minX) || !std::isfinite(maxX) || !std::isfinite(minY) || !std::isfinite(maxY)) return;
    // A template lying wholly outside the frame collapses to a border row or column here; the
    // range test on ux and uy then rejects pixels that do not map into the template.
    const int px0 = std::clamp(TruncToInt(std::floor(minX)), 0, width - 1);
    const int px1 = std::clamp(TruncToInt(std::ceil(maxX)), 0, width - 1);
    const int py0 = std::clamp(TruncToInt(std::floor(minY)), 0, height - 1);
    const int py1 = std::clamp(TruncToInt(std::ceil(maxY)), 0, height - 1);
    const size_t tLuma = static_cast<size_t>(width_) * height_;
    const int tChromaRows = static_cast<int>((picture_.size() - tLuma) / static_cast<size_t>(width_));
    const int frameChromaRows = height / 2;
    for (int py = py0; py <= py1; ++py) {
        for (int px = px0; px <= px1; ++px) {
            const float fx = static_cast<float>(px), fy = static_cast<float>(py);
            // Going from frame to template gives each visited pixel exactly one sample, so
            // enlarging or rotating leaves no holes.
            const int ux = TruncToInt(ia * fx - ib * fy + itx + 0.5f);
            const int uy = TruncToInt(ib * fx + ia * fy + ity + 0.5f);
            // Template row 0 is not drawn, though column 0 is.
            if (ux < 0 || ux >= width_ || uy < 1 || uy >= height_) continue;
            // Alpha times weight gives a share out of 256, at most 255. Alpha 200 at weight 0.5
            // gives 100, and a frame value of 80 under a template value of 40 becomes (80 * 156 +
            // 40 * 100) >> 8 = 64.
            const int w8 = TruncToInt(alpha[static_cast<size_t>(uy) * width_ + ux] * weight);
            if (w8 <= 0) continue;
            unsigned char& Yf = frame[static_cast<size_t>(py) * width + px];
            Yf = static_cast<unsigned char>((Yf * (256 - w8) + picture[static_cast<size_t>(uy) * width_ + ux] * w8) >> 8);
            // One chroma pair serves a 2 x 2 block, so it is blended once, at the block's even
            // pixel and with that pixel's share. The last two tests cover frames with an odd side,
            // whose final column or row has no complete pair.
            if ((px & 1) == 0 && (py & 1) == 0 && px + 1 < width && (py >> 1) < frameChromaRows) {
                // Clearing the low bit finds the start of the pair: ux = 7 reads bytes 6 and 7.
                const int row = uy / 2, col = ux & ~1;
                // Templates with odd sides lack chroma for their last row or column. A 3 x 3
                // template has one full chroma row, so uy = 2 is refused by the row and ux = 2 by
                // the column; luma is still blended there.
                if (row < tChromaRows && col + 1 < width_) {
                    const unsigned char* c = picture + tLuma + static_cast<size_t>(row) * width_ + col;
                    unsigned char* f = uv + static_cast<size_t>(py >> 1) * width + px;
                    f[0] = static_cast<unsigned char>((f[0] * (256 - w8) + c[0] * w8) >> 8);
                    f[1] = static_cast<unsigned char>((f[1] * (256 - w8) + c[1] * w8) >> 8);
                }
            }
        }
    }
}
