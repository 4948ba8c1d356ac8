/*
 * Softens facial skin in a frame's luma while keeping features and contours. Landmarks become
 * polygons in a coarse mask, a shrunken luma copy is smoothed around the faces, and the enlarged
 * result is mixed back pixel by pixel. Initialize allocates the skin map and SetBuffingLevel fills
 * it, so Initialize has to come before DoFaceBilateralFilter at levels 1 and 2; level 0 runs
 * without a map. The face mask and the shrunken frame stay in the object between calls and are
 * overwritten by the next run that reaches them.
 */
#include "face/beauty/FaceBuffingFilter.h"

#include "face/beauty/FaceContourPoints.h"
#include "face/beauty/image/ai_image_beauty.h"
#include "face/beauty/matrix/FaceLibraryMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using face_skin::ClampTrunc;
using Pt = Zelko_FL51PT_KEY_POINT_2D;

// Brow templates (landmarks 0-2 and 3-5 correspond to their points 0, 2, 1).
constexpr float kBrowTemplate[2][12][2] = {
    {{115.931f, 165.485f}, {170.941f, 170.031f}, {143.208f, 160.03f}, {123.659f, 160.484f}, {134.57f, 159.12f},
     {153.21f, 160.484f}, {165.94f, 165.485f}, {123.659f, 170.941f}, {134.57f, 169.122f}, {143.208f, 169.122f},
     {151.846f, 170.486f}, {163.212f, 173.214f}},
    {{208.675f, 168.213f}, {270.505f, 167.758f}, {239.59f, 158.666f}, {219.586f, 163.212f}, {231.406f, 160.03f},
     {252.319f, 158.666f}, {263.231f, 162.303f}, {220.041f, 172.759f}, {233.225f, 170.486f}, {243.681f, 168.213f},
     {253.683f, 168.213f}, {263.231f, 170.486f}}};
// Walks the template points along the upper edge from 0 to 1, then back along the lower edge.
// FillPolygon joins successive points, so another order would make the outline cross itself.
constexpr int kBrowOrder[12] = {0, 3, 4, 2, 5, 6, 1, 11, 10, 9, 8, 7};
constexpr int kEye1[8] = {6, 10, 8, 11, 7, 13, 9, 12};
constexpr int kEye2[8] = {14, 18, 16, 19, 15, 21, 17, 20};
constexpr int kMouth[8] = {28, 32, 30, 33, 29, 35, 31, 34};

// Scan-line fill of a polygon (coordinates in mask cells): crossings of the non-horizontal edges
// with each row, sorted, spans between successive pairs set, all clamped to the mask.
void FillPolygon(const Pt* p, int n, unsigned char* mask, int mw, int mh, unsigned char value) {
    if (n < 3) return;
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(p[k].x) || !std::isfinite(p[k].y)) return;  // a fit that overflowed
    double minY = p[0].y, maxY = p[0].y;
    for (int k = 1; k < n; ++k) minY = std::min<double>(minY, p[k].y), maxY = std::max<double>(maxY, p[k].y);
    // Only whole-numbered rows are sampled: a polygon from y = 2.3 to 5.8 fills rows 3 to 5.
    const int top = std::max(ClampTrunc(std::ceil(minY)), 0), bottom = std::min(ClampTrunc(std::floor(maxY)), mh - 1);
    std::vector<double> xs;
    xs.reserve(static_cast<size_t>(n));
    for (int y = top; y <= bottom; ++y) {
        xs.clear();
        for (int k = 0; k < n; ++k) {
            const Pt& a = p[k];
            const Pt& b = p[(k + 1) % n];
            if (a.y == b.y) continue;  // horizontal edges are ignored
            const double y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
            // The interval is half open, so a vertex where one edge ends and the next begins is
            // counted for just one of them. That keeps the crossings paired; counting both would
            // swap inside and outside for the rest of the row.
            if (y < y0 || y >= y1) continue;
            xs.push_back(a.x + (y - a.y) * static_cast<double>(b.x - a.x) / (b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        unsigned char* row = mask + static_cast<size_t>(y) * mw;
        for (size_t i = 0; i + 1 < xs.size(); i += 2) {
            // A span that holds no whole column, such as 3.2 to 3.8, gives x0 = 4 and x1 = 3 and
            // paints nothing.
            const int x0 = std::max(ClampTrunc(std::ceil(xs[i])), 0), x1 = std::min(ClampTrunc(std::floor(xs[i + 1])), mw - 1);
            for (int x = x0; x <= x1; ++x) row[x] = value;
        }
    }
}

// Scales the points in place about the mean of their vertices, which is summed up before any point
// moves. Points 1 to 5 take the first factor: the forehead in the face outline, but the lowest
// points in the 9-point lower polygon. With the mean at x = 100, a point at 150 moves to 160 under
// 1.2 and to 150.5 under 1.01.
void ScaleOutline(Pt* p, int n, float forehead, float other) {
    double cx = 0, cy = 0;
    for (int k = 0; k < n; ++k) cx += p[k].x, cy += p[k].y;
    cx /= n, cy /= n;
    for (int k = 0; k < n; ++k) {
        const double s = (k >= 1 && k <= 5) ? forehead : other;
        p[k] = {static_cast<float>(cx + (p[k].x - cx) * s), static_cast<float>(cy + (p[k].y - cy) * s)};
    }
}

// Maps template points through the similarity fitted from `tmplIdx` template points onto `dst`.
void MapTemplate(const float (*tmpl)[2], const int* tmplIdx, const Pt* dst, int count, const int* outIdx, int outCount,
                 Pt* out) {
    // These buffers hold the fitted pairs, so count must not exceed 14. The number of mapped
    // points, outCount, is bounded only by the caller's array.
    float X[14], Y[14], x[14], y[14];
    for (int k = 0; k < count; ++k) {
        X[k] = dst[k].x, Y[k] = dst[k].y;
        x[k] = tmpl[tmplIdx[k]][0], y[k] = tmpl[tmplIdx[k]][1];
    }
    float a, b, tx, ty;
    zelko_face_library::Zelko_FL51PT_CalAffineTransformData_float(X, Y, x, y, count, a, b, tx, ty);
    for (int k = 0; k < outCount; ++k) {
        const float u = tmpl[outIdx[k]][0], v = tmpl[outIdx[k]][1];
        out[k] = {a * u - b * v + tx, b * u + a * v + ty};
    }
}

}  // namespace

// The table is indexed by U * 256 + V, the same index DoFaceBilateralFilter uses on the map built
// from it. It is a function-local static, so the first call fills it and later calls share it,
// with the initialisation guarded by the language across threads.
const unsigned char* CFaceBuffingFilterCls::SkinLikelihoodTable() {
    // Derived from the skin detector's chroma ellipse: 255 inside it, a linear fall-off to 0
    // between the ellipse and the same ellipse grown by a quarter (neutral grey stays
    // outside), and row U = 0 left at zero.
    static const std::array<unsigned char, 65536> table = [] {
        std::array<unsigned char, 65536> t{};
        for (int u = 1; u < 256; ++u) {
            for (int v = 0; v < 256; ++v) {
                // The square root turns the quadratic distance into a ratio of sizes, which makes
                // the fall-off linear. At r = 1.1 the value is 255 * 0.15 / 0.25 = 153. Negative
                // distances are raised to 0 first, since their root would be NaN.
                const double r = std::sqrt(std::max(ai_skin_ellipse_distance(u, v), 0) / static_cast<double>(kSkinEllipseLimit));
                const double value = r < 1.0 ? 255.0 : r >= 1.25 ? 0.0 : 255.0 * (1.25 - r) / 0.25;
                t[static_cast<size_t>(u) * 256 + v] = static_cast<unsigned char>(value + 0.5);
            }
        }
        return t;
    }();
    return table.data();
}

// Uninitialize frees only the skin map, so the face mask needs its own free here.
CFaceBuffingFilterCls::~CFaceBuffingFilterCls() {
    Uninitialize();
    std::free(faceMask_);
}

// May be called again, as the previous map is freed first. If the allocation gives null,
// SetBuffingLevel only records the level, and the filter then leaves the frame alone at levels 1
// and 2.
int CFaceBuffingFilterCls::Initialize(int chromaOrder, int level) {
    chromaOrder_ = chromaOrder;
    std::free(map_);
    map_ = static_cast<unsigned char*>(std::malloc(65536));
    level_ = -1;  // the new map must be filled whatever the level was
    return SetBuffingLevel(level);
}

int CFaceBuffingFilterCls::SetBuffingLevel(int level) {
    level = std::clamp(level, 0, 2);
    // Without a map the level is still stored, so a later call to the filter sees it. Initialize
    // resets it to -1, which no clamped level equals, to get past this shortcut.
    if (level == level_ || map_ == nullptr) {
        level_ = level;
        return 1;
    }
    level_ = level;
    ++mapBuilds_;
    if (level == 0) {
        std::memset(map_, 255, 65536);
        return 1;
    }
    static constexpr double kLimits[2][2] = {{0.2, 0.5}, {0.25, 0.7}};
    // Level 1 gives the limits 51 and 128. A likelihood of 90 then maps to (90 - 51) * 255 / 77,
    // rounded to 129. Level 2 raises both limits, so the same chroma needs a higher likelihood for
    // the same weight.
    const int lo = static_cast<int>(255 * kLimits[level - 1][0] + 0.5), hi = static_cast<int>(255 * kLimits[level - 1][1] + 0.5);
    const unsigned char* t = SkinLikelihoodTable();
    for (int i = 0; i < 65536; ++i) {
        const int v = t[i];
        map_[i] = v > hi ? 255 : v < lo ? 0 : static_cast<unsigned char>((v - lo) * 255.0 / (hi - lo) + 0.5);
    }
    return 1;
}

// At 0 no neighbour can pass the strict comparison in the smoothing, so each pixel of the shrunken
// luma keeps its own value.
int CFaceBuffingFilterCls::SetBuffingGaussThress(int threshold) {
    threshold_ = std::clamp(threshold, 0, 100);
    return 1;
}

// Nulling the pointer lets the destructor or a second call free it again without harm. The level
// is kept, and at level 0 the filter still runs because it does not read the map.
void CFaceBuffingFilterCls::Uninitialize() {
    std::free(map_);
    map_ = nullptr;
}

// A 1920 x 1080 frame at factor 4 needs 480 * 270 + 2 * 240 * 135 = 194400 bytes. Sizes or factors
// below 1 give 0.
size_t CFaceBuffingFilterCls::DownScaledSize(int width, int height, int factor) {
    if (width < 1 || height < 1 || factor < 1) return 0;
    const size_t dw = static_cast<size_t>(width / factor), dh = static_cast<size_t>(height / factor);
    return dw * dh + 2 * (dw / 2) * (dh / 2);
}

void CFaceBuffingFilterCls::DownScaleImage(const unsigned char* frame, int width, int height, int f,
                                           unsigned char* out) {
    if (frame == nullptr || out == nullptr || width < 1 || height < 1 || (f != 1 && f != 2 && f != 4)) return;
    const int dw = width / f, dh = height / f, shift = f == 4 ? 2 : f == 2 ? 1 : 0;
    if (dw < 1 || dh < 1) return;
    if (f == 1) {
        std::memcpy(out, frame, static_cast<size_t>(dw) * dh);
    } else {
        for (int y = 0; y < dh; ++y) {
            const bool borderRow = y == 0 || y == dh - 1;
            const int srow = y == 0 ? 0 : y == dh - 1 ? height - 1 : y * f;
            unsigned char* row = out + static_cast<size_t>(y) * dw;
            for (int x = 0; x < dw; ++x) {
                const int scol = x == 0 ? 0 : x == dw - 1 ? width - 1 : x * f;
                // Border samples are copied, not averaged, because the block for column 0 or row 0
                // would start f / 2 before the frame.
                if (borderRow || x == 0 || x == dw - 1) {
                    row[x] = frame[static_cast<size_t>(srow) * width + scol];
                    continue;
                }
                int sum = 0;
                // The block is centred on the sample's position: with f = 4, down column 1
                // averages frame columns 2 to 5. The up-scaling counts on this when it places down
                // sample k at pixel k * f.
                for (int yy = y * f - f / 2; yy < y * f - f / 2 + f; ++yy) {
                    const unsigned char* r = frame + static_cast<size_t>(yy) * width + x * f - f / 2;
                    for (int xx = 0; xx < f; ++xx) sum += r[xx];
                }
                // The block has f * f pixels, which is 1 << (2 * shift), so the shift is the
                // division, rounding down.
                row[x] = static_cast<unsigned char>(sum >> (2 * shift));
            }
        }
    }
    // Chroma by nearest sampling: down pair (i, j) covers down pixels (2i, 2j) .. (2i + 1, 2j + 1),
    // which start at frame pixel (2i·f, 2j·f), whose pair is (i·f, j·f). Both bytes keep their order.
    const unsigned char* uv = frame + static_cast<size_t>(width) * height;
    // An odd width has no chroma for its last column, so the row stride is the width rounded down
    // to even.
    const size_t uvStride = 2 * static_cast<size_t>(width / 2), downStride = 2 * static_cast<size_t>(dw / 2);
    unsigned char* downUV = out + static_cast<size_t>(dw) * dh;
    for (int j = 0; j < dh / 2; ++j) {
        const unsigned char* src = uv + static_cast<size_t>(j) * f * uvStride;
        unsigned char* dst = downUV + static_cast<size_t>(j) * downStride;
        for (int i = 0; i < dw / 2; ++i) {
            dst[2 * i] = src[2 * static_cast<size_t>(i) * f];
            dst[2 * i + 1] = src[2 * static_cast<size_t>(i) * f + 1];
        }
    }
}

// Runs five stages in a fixed order, each feeding the next: mask and rectangle, shrinking,
// smoothing, enlarging, blending. The frame's luma is written only in the last one, so every early
// return leaves it unchanged. The result is true even when nothing was done.
bool CFaceBuffingFilterCls::DoFaceBilateralFilter(unsigned char* frame, int width, int height,
                                                  const Zelko_FL51PT_FACE_RESULT* faces, int faceCount, float strength) {
    if (frame == nullptr || faces == nullptr || faceCount < 1 || width < 16 || height < 16) return true;
    if (level_ != 0 && map_ == nullptr) return true;  // no skin map to blend with
    // NaN is tested first because std::clamp would pass it through, and converting it to an
    // integer later is undefined.
    strength = std::isnan(strength) ? 0.0f : std::clamp(strength, 0.0f, 1.0f);
    const int f = factor_, shift = f == 4 ? 2 : f == 2 ? 1 : 0;

    // 1. Face mask at 1/8 scale and the faces' rectangle.
    const int mw = width / 8, mh = height / 8;
    std::vector<unsigned char> raw(static_cast<size_t>(mw) * mh, 0);
    // The rectangle starts inside out, so the first point takes over the bounds on both sides.
    int left = width - 1, top = height - 1, right = 0, bottom = 0;
    std::vector<const Zelko_FL51PT_FACE_RESULT*> used;
    for (int i = 0; i < faceCount; ++i) {
        Pt outline[14], lower[9];
        if (!face_skin::FaceOutline(faces[i], outline)) continue;
        used.push_back(&faces[i]);
        // The lower polygon is fitted to the unscaled outline, so this has to come before
        // ScaleOutline changes those points.
        MapTemplate(face_skin::kFaceTemplate, face_skin::kTemplateForOutline, outline, 14, face_skin::kBodyTemplate, 9, lower);
        ScaleOutline(outline, 14, 1.2f, 1.01f);
        ScaleOutline(lower, 9, 1.2f, 1.01f);
        for (Pt* poly : {outline, lower}) {
            const int n = poly == outline ? 14 : 9;
            for (int k = 0; k < n; ++k) {
                // The bounds are taken in frame pixels, before the points are divided down to mask
                // cells.
                left = std::min(left, ClampTrunc(poly[k].x)), right = std::max(right, ClampTrunc(poly[k].x));
                top = std::min(top, ClampTrunc(poly[k].y)), bottom = std::max(bottom, ClampTrunc(poly[k].y));
                poly[k].x /= 8.0f, poly[k].y /= 8.0f;
            }
            FillPolygon(poly, n, raw.data(), mw, mh, 255);
        }
    }
    if (used.empty()) return true;
    left = std::clamp(left, 0, width - 1), right = std::clamp(right, 0, width - 1);
    top = std::clamp(top, 0, height - 1), bottom = std::clamp(bottom, 0, height - 1);
    if (right < left || bottom < top) return true;
    // Eyes, mouth and brows are cut out in a second pass, after all faces are filled. In a single
    // pass, a later overlapping face could fill an earlier face's eyes again.
    for (const Zelko_FL51PT_FACE_RESULT* face : used) {
        for (const int* organ : {kEye1, kEye2, kMouth}) {
            Pt p[8];
            for (int k = 0; k < 8; ++k) p[k] = {face->landmarks[organ[k]].x / 8.0f, face->landmarks[organ[k]].y / 8.0f};
            FillPolygon(p, 8, raw.data(), mw, mh, 0);
        }
        for (int brow = 0; brow < 2; ++brow) {
            static constexpr int kFitIdx[3] = {0, 2, 1};
            const int base = brow * 3;
            const Pt dst[3] = {face->landmarks[base], face->landmarks[base + 2], face->landmarks[base + 1]};
            Pt p[12];
            MapTemplate(kBrowTemplate[brow], kFitIdx, dst, 3, kBrowOrder, 12, p);
            for (Pt& q : p) q.x /= 8.0f, q.y /= 8.0f;
            FillPolygon(p, 12, raw.data(), mw, mh, 0);
        }
    }
    // The buffer is reused while the number of cells is unchanged. Otherwise it is replaced, and a
    // pointer obtained earlier from lastFaceMask() no longer holds. A failed allocation stores
    // size 0, so the next run tries again.
    if (faceMaskSize_ != static_cast<int64_t>(raw.size())) {
        std::free(faceMask_);
        faceMask_ = static_cast<unsigned char*>(std::malloc(std::max<size_t>(raw.size(), 1)));
        faceMaskSize_ = faceMask_ ? static_cast<int64_t>(raw.size()) : 0;
        if (faceMask_ == nullptr) return true;
    }
    std::memcpy(faceMask_, raw.data(), raw.size());
    // The kernel reaches from 4 cells before to 3 after, and these limits keep it inside the mask.
    // Cells nearer the border keep the raw values copied above, as does the whole mask when a side
    // has fewer than 8 cells.
    for (int y = 4; y <= mh - 4; ++y) {
        for (int x = 4; x <= mw - 4; ++x) {
            int sum = 0;
            for (int a = 0; a < 8; ++a) {
                const unsigned char* row = raw.data() + static_cast<size_t>(y + a - 4) * mw + x - 4;
                for (int b = 0; b < 8; ++b) sum += face_skin::kMaskKernel[a][b] * row[b];
            }
            faceMask_[static_cast<size_t>(y) * mw + x] = static_cast<unsigned char>(sum >> 8);
        }
    }

    // 2. Down-scale the frame by f (luma and chroma).
    const int dw = width / f, dh = height / f;
    down_.resize(DownScaledSize(width, height, f));
    DownScaleImage(frame, width, height, f, down_.data());
    const unsigned char* down = down_.data();

    // 3. Edge-preserving smoothing inside the rectangle (padded by 7, even-aligned).
    const int m = std::max(dw, dh);
    // The window and its spread follow the shrunken image's longer side. Only every second pixel
    // is sampled, so K = 7 gives 3 x 3 taps at offsets -2, 0 and 2, and K = 25 gives 13 x 13.
    const int K = m < 320 ? 7 : m < 800 ? 13 : 25;
    const double sigma = m < 320 ? 2.0 : m < 800 ? 4.0 : 6.0, gain = m < 320 ? 0.98 : m < 800 ? 1.02 : 0.96;
    struct Tap {
        int dx, dy, w;
    };
    std::vector<Tap> taps;
    {
        const int half = (K / 2) & ~1;
        double sumE = 0;
        for (int dy = -half; dy <= half; dy += 2)
            for (int dx = -half; dx <= half; dx += 2) sumE += std::exp(-(dx * dx + dy * dy) / std::max(2 * sigma * sigma, 1e-6));
        int others = 0;
        for (int dy = -half; dy <= half; dy += 2) {
            for (int dx = -half; dx <= half; dx += 2) {
                if (dx == 0 && dy == 0) continue;
                const double e = std::exp(-(dx * dx + dy * dy) / std::max(2 * sigma * sigma, 1e-6));
                const int w = static_cast<int>(256.0 * gain * e / sumE + 0.5);
                if (w == 0) continue;
                taps.push_back({dx, dy, w});
                others += w;
            }
        }
        // The centre takes whatever is left, so the weights sum to exactly 256 and flat areas keep
        // their brightness despite rounding and gain. For K = 7 the sides get 31 and the corners
        // 19, leaving 256 - 200 = 56.
        taps.push_back({0, 0, 256 - others});
    }
    // Starts as a full copy because the enlarging step also reads samples outside the smoothed
    // rectangle.
    std::vector<unsigned char> smooth(down, down + static_cast<size_t>(dw) * dh);
    const int sl = std::max(((left / f) - 7) & ~1, 0), st = std::max(((top / f) - 7) & ~1, 0);
    const int sr = std::min(((right / f) + 8) & ~1, dw - 1), sb = std::min(((bottom / f) + 8) & ~1, dh - 1);
    const int thr = threshold_;
    for (int y = st; y <= sb; ++y) {
        unsigned char* out = smooth.data() + static_cast<size_t>(y) * dw;
        const unsigned char* crow = down + static_cast<size_t>(y) * dw;
        for (int x = sl; x <= sr; ++x) {
            const int c = crow[x];
            int sum = 0;
            for (const Tap& t : taps) {
                const int yy = std::clamp(y + t.dy, 0, dh - 1), xx = std::clamp(x + t.dx, 0, dw - 1);
                const int v = down[static_cast<size_t>(yy) * dw + xx];
                // A neighbour across an edge is replaced by the centre value, which keeps the
                // weight sum at 256 without a division. With a centre of 100 and threshold 25, 124
                // is averaged in but 125 counts as 100. Reading from the shrunken copy, not the
                // output, makes the result independent of scan order.
                sum += t.w * (std::abs(v - c) < thr ? v : c);
            }
            out[x] = static_cast<unsigned char>(std::clamp(sum >> 8, 0, 255));
        }
    }

    // 4. Up-scale into a full-size layer over the grown rectangle.
    const int gl = std::max(left - 16, 0), gt = std::max(top - 16, 0);
    const int gr = std::min(right + 16, width - 2), gb = std::min(bottom + 16, height - 2);
    // The blend takes differences from the pixels on each side, so the layer needs at least 3
    // columns and 3 rows.
    if (gr - gl < 2 || gb - gt < 2) return true;
    const int lw = gr - gl + 1, lh = gb - gt + 1;
    std::vector<unsigned char> layer(static_cast<size_t>(lw) * lh);
    for (int y = gt; y <= gb; ++y) {
        // Rows and samples past the down-scaled image (its right and bottom edges) are clamped.
        const int y0 = std::min(y / f, dh - 1), y1 = std::min(y0 + 1, dh - 1), fy = y % f;
        const unsigned char* p0 = smooth.data() + static_cast<size_t>(y0) * dw;
        const unsigned char* p1 = smooth.data() + static_cast<size_t>(y1) * dw;
        unsigned char* out = layer.data() + static_cast<size_t>(y - gt) * lw;
        for (int x = gl; x <= gr; ++x) {
            const int x0 = std::min(x / f, dw - 1), x1 = std::min(x0 + 1, dw - 1), fx = x % f;
            // Bilinear mix whose weights sum to f, with the shift dividing by f. For f = 4 and y =
            // 10, rows 2 and 3 count half each; for f = 1 the sample is copied.
            const int c0 = (p1[x0] * fy + p0[x0] * (f - fy)) >> shift;
            const int c1 = (p1[x1] * fy + p0[x1] * (f - fy)) >> shift;
            out[x - gl] = static_cast<unsigned char>((c1 * fx + c0 * (f - fx)) >> shift);
        }
    }

    // 5. Blend under the face, skin and edge masks (the grown rectangle less its outer ring).
    const bool withSkin = level_ != 0;
    const int S = static_cast<int>(strength * 255.0f + 0.5f) & 255;
    const unsigned char* uv = frame + static_cast<size_t>(width) * height;
    const int uvStride = 2 * (width / 2);
    for (int y = gt + 1; y < gb; ++y) {
        const unsigned char* L = layer.data() + static_cast<size_t>(y - gt) * lw;
        const unsigned char* Lu = L - lw;
        const unsigned char* Ld = L + lw;
        // Mask cell k was sampled at pixel 8 * k, so adding 4 picks the nearest cell: rows 4 to 11
        // use cell 1. The minimum guards the last rows, which would round up past the mask.
        const unsigned char* face = faceMask_ + static_cast<size_t>(std::min((y + 4) / 8, mh - 1)) * mw;
        const unsigned char* pairs = uv + static_cast<size_t>(y / 2) * uvStride;
        unsigned char* I = frame + static_cast<size_t>(y) * width;
        for (int x = gl + 1; x < gr; ++x) {
            const int i = x - gl;
            // The edge sum saturates: a wrapped sum would let the strongest edges be smoothed.
            const int ew = EdgeWeight(L[i + 1] - L[i - 1], Ld[i] - Lu[i]);
            const int fm = face[std::min((x + 4) / 8, mw - 1)];
            int alpha;
            if (withSkin) {
                const unsigned char* pr = pairs + 2 * (x / 2);
                const int U = chromaOrder_ == 0 ? pr[1] : pr[0], V = chromaOrder_ == 0 ? pr[0] : pr[1];
                const int skin = map_[U * 256 + V];
                // With skin, face and strength all at 255 and a flat layer's edge weight of 208,
                // this gives 254 * 207 >> 8 = 205, so some of the original pixel always remains.
                alpha = (((skin * S) >> 8) * ((fm * ew) >> 8)) >> 8;
            } else {
                // Level 0 weighs by edge and face alone, so strength plays no part here.
                alpha = (ew * fm) >> 8;
            }
            // The added 128 rounds to nearest. With alpha 0 the expression returns the pixel
            // exactly, which is why areas outside the mask stay as they were.
            I[x] = static_cast<unsigned char>((L[i] * alpha + (256 - alpha) * I[x] + 128) >> 8);
        }
    }
    return true;
}
