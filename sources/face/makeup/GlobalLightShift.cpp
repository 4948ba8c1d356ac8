/*
 * Measures the mean luma of a face and uses it to darken or lighten semi-planar makeup templates.
 * CalFaceMeanLight shrinks a face outline, fills it into a small mask and averages the luma
 * samples under it into meanLight_ and lightValid_, the only state kept between calls. The
 * template calls look up the type's row, turn the mean's distance from the row's band into a
 * signed strength, and pass it down to ShiftOf and ApplyShift, which finish in integer arithmetic.
 * A measurement therefore has to come first: without a valid one, templates are copied through
 * unchanged.
 */
#include "face/makeup/GlobalLightShift.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Face outline for the brightness measurement: landmarks of the lower face, then projected model
// points across the forehead.
constexpr int kOutlineLandmarks[9] = {42, 47, 45, 49, 44, 50, 46, 48, 43};
constexpr int kOutlineProjected[5] = {87, 86, 85, 84, 83};
constexpr int kOutlineCount = 14;

// One template type: low .. high is the band of mean face luma that needs no change. Below the
// band the strength is negative and is multiplied by darken; above it the strength is positive and
// is multiplied by brighten.
struct TypeRow {
    int type;
    float low, high, darken, brighten;
};
// Example for type 5 and a mean of 240: s = 62 * 1.5 / 240 = 0.3875, times 1.5 gives 0.581, so k =
// 148 and a template luma of 100 becomes (100 * 107 + 255 * 148) >> 8 = 189.
constexpr TypeRow kDoubleTypes[] = {
    {0, 128, 178, 1.0f, 1.2f},
    {1, 155, 178, 1.0f, 0.0f},
    {5, 128, 178, 1.0f, 1.5f},
    {7, 178, 200, 1.0f, 0.0f},
};
// Example for type 3 and a mean of 64: s = -64 / 128 = -0.5, so k = 255 - 127 = 128; a luma of 200
// becomes 100 and a chroma byte of 96 becomes 112.
constexpr TypeRow kSingleTypes[] = {
    {0, 128, 178, 1.0f, 1.2f},
    {3, 128, 178, 1.0f, 1.0f},
    {6, 128, 178, 1.0f, 1.1f},
};

// The row count is deduced from the table, so rows can be added without touching the search. An
// unlisted type gives null, which the callers turn into strength 0.
template <size_t N>
const TypeRow* FindType(const TypeRow (&rows)[N], int type) {
    for (const TypeRow& r : rows)
        if (r.type == type) return &r;
    return nullptr;
}

// Widening before the multiplication keeps large sizes out of int arithmetic. Odd sizes truncate:
// 3 x 3 gives 9 + 4 = 13 bytes.
size_t TemplateBytes(int width, int height) {
    const size_t n = static_cast<size_t>(width) * height;
    return n + n / 2;
}

// Keeps the promise that dst holds a usable template even when nothing is adjusted. In-place calls
// need no copy, and memmove allows for buffers that partly overlap.
void CopyUnchanged(const unsigned char* src, unsigned char* dst, int width, int height) {
    if (src == nullptr || dst == nullptr || src == dst || width <= 0 || height <= 0) return;
    std::memmove(dst, src, TemplateBytes(width, height));
}

inline int Sign(int v) { return (v > 0) - (v < 0); }

// Applies k to one template: darkening scales luma and chroma offsets by k / 256; lightening
// blends luma towards white by k / 256 and scales chroma offsets by (255 - k) / 256.
void ApplyShift(bool darken, int k, const unsigned char* src, unsigned char* dst, int width, int height) {
    const size_t n = static_cast<size_t>(width) * height;
    if (darken) {
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>((src[i] * k) >> 8);
    } else {
        // The two weights add up to 255 while the shift divides by 256, so the result stays within
        // 0 .. 254 and needs no clamp; a luma of 255 comes out as 254.
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>((src[i] * (255 - k) + 255 * k) >> 8);
    }
    // Chroma is scaled as an offset from the neutral 128, so colour fades along with the luma
    // change instead of shifting in hue. With ck at most 255 the result stays within 0 .. 254.
    const int ck = darken ? k : 255 - k;
    // The shift of a negative product rounds towards minus infinity (arithmetic shift).
    for (size_t i = n; i < n + n / 2; ++i)
        dst[i] = static_cast<unsigned char>((((static_cast<int>(src[i]) - 128) * ck) >> 8) + 128);
}

// k of the strength s with the type's weights; false when s is 0 (nothing to change).
bool ShiftOf(float s, float darkenWeight, float brightenWeight, bool& darken, int& k) {
    if (s == 0.0f || std::isnan(s)) return false;
    if (s < 0.0f) {
        const float t = s * darkenWeight;
        darken = true;
        // The cast truncates towards zero, so t = -0.5 gives 255 - 127 = 128. Values below -1 are
        // caught before the cast and mean full darkening, k = 0.
        k = t < -1.0f ? 0 : 255 + static_cast<int>(t * 255.0f);
        k = std::clamp(k, 0, 255);
    } else {
        const float t = s * brightenWeight;
        darken = false;
        // Out-of-range products are settled before the cast: above 1 the blend is fully white,
        // below 0 there is no blend.
        k = t > 1.0f ? 255 : (t < 0.0f ? 0 : static_cast<int>(255.0f * t));
    }
    return true;
}

}  // namespace

// The mean is taken over all points before the first one moves, so the points shrink or grow about
// one fixed centre. With a mean x of 100 and scale 0.95, x = 200 moves to 195.
void CGLobalLightShift::scaleEdgePt_Face(Zelko_FL51PT_KEY_POINT_2D* points, int count, float scale, int width,
                                         int height) {
    if (points == nullptr || count <= 0) return;
    float mx = 0.0f, my = 0.0f;
    for (int i = 0; i < count; ++i) {
        mx += points[i].x;
        my += points[i].y;
    }
    mx /= static_cast<float>(count);
    my /= static_cast<float>(count);
    // The inner max keeps the upper limit from falling below 0, which std::clamp does not allow.
    const float maxX = static_cast<float>(std::max(width - 1, 0)), maxY = static_cast<float>(std::max(height - 1, 0));
    for (int i = 0; i < count; ++i) {
        points[i].x = std::clamp((points[i].x - mx) * scale + mx, 0.0f, maxX);
        points[i].y = std::clamp((points[i].y - my) * scale + my, 0.0f, maxY);
    }
}

// The box is inclusive on all four sides. Unusable input gives 0, 0, 0, 0, which reads the same as
// a box of one pixel. Points wholly outside collapse onto the nearest border: x from 120 to 150 in
// a width of 100 gives left = right = 99.
void CGLobalLightShift::lookForRectFromPtArray(const POINT_2D* points, int count, int width, int height, int& left,
                                               int& top, int& right, int& bottom) {
    left = top = right = bottom = 0;
    if (points == nullptr || count <= 0 || width <= 0 || height <= 0) return;
    int x0 = points[0].x, x1 = points[0].x, y0 = points[0].y, y1 = points[0].y;
    for (int i = 1; i < count; ++i) {
        x0 = std::min(x0, points[i].x);
        x1 = std::max(x1, points[i].x);
        y0 = std::min(y0, points[i].y);
        y1 = std::max(y1, points[i].y);
    }
    left = std::clamp(x0, 0, width - 1);
    right = std::max(left, std::clamp(x1, 0, width - 1));
    top = std::clamp(y0, 0, height - 1);
    bottom = std::max(top, std::clamp(y1, 0, height - 1));
}

// Scanline fill: for each row of the bounding box it collects the x positions where the outline
// meets the row, sorts them and fills between successive pairs. The vertex rules exist to keep
// those pairs matched. Input is checked before the mask is written, so a false result leaves the
// mask as it was.
bool CGLobalLightShift::polygonFill(unsigned char* mask, int width, int height,
                                    const Zelko_FL51PT_KEY_POINT_2D* points, int count) {
    if (mask == nullptr || points == nullptr || count < 3 || width <= 0 || height <= 0) return false;
    std::vector<POINT_2D> p(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return false;
        // Rounded, kept within a range where the edge arithmetic cannot overflow.
        p[i].x = static_cast<int>(std::floor(std::clamp(points[i].x, -1e6f, 1e6f) + 0.5f));
        p[i].y = static_cast<int>(std::floor(std::clamp(points[i].y, -1e6f, 1e6f) + 0.5f));
    }
    int left, top, right, bottom;
    lookForRectFromPtArray(p.data(), count, width, height, left, top, right, bottom);
    // Wraps the index both ways, since the vertex pass looks back from vertex 0 and walks runs
    // past the last vertex.
    auto at = [&](int i) -> const POINT_2D& { return p[static_cast<size_t>(((i % count) + count) % count)]; };

    std::vector<int> xs;
    for (int y = top; y <= bottom; ++y) {
        xs.clear();
        for (int i = 0; i < count; ++i) {
            const POINT_2D& a = at(i);
            const POINT_2D& b = at(i + 1);
            // Edges count only strictly between their ends; rows through a vertex belong to the
            // pass below, so no crossing is counted twice. Skipping horizontal edges also keeps
            // the division below from dividing by zero.
            if (a.y == b.y || y <= std::min(a.y, b.y) || y >= std::max(a.y, b.y)) continue;
            const double x = a.x + static_cast<double>(y - a.y) * (b.x - a.x) / (b.y - a.y);
            xs.push_back(static_cast<int>(std::floor(x + 0.5)));
        }
        // Vertices on the row: a local top or bottom counts twice, any other once. A horizontal run
        // of the outline is judged by the outline on either side of the whole run: a flat top or
        // bottom gives both its ends (the run is filled), a step one crossing, at the end whose
        // outline goes on downwards (as an edge counts with its upper end).
        for (int i = 0; i < count; ++i) {
            const POINT_2D& v = at(i);
            if (v.y != y) continue;
            const bool flatPrev = at(i - 1).y == y, flatNext = at(i + 1).y == y;
            if (flatPrev && flatNext) continue;  // inside a run
            if (!flatPrev && !flatNext) {
                xs.push_back(v.x);
                // Both neighbours on the same side means the outline only touches the row here.
                // The second entry pairs the vertex with itself, so one pixel is filled and the
                // other pairs keep their order.
                if (Sign(at(i - 1).y - y) == Sign(at(i + 1).y - y)) xs.push_back(v.x);
                continue;
            }
            const int dir = flatNext ? 1 : -1;  // along the run
            int j = i, steps = 0;
            while (at(j + dir).y == y && steps < count) {
                j += dir;
                ++steps;
            }
            if (steps >= count) break;  // the whole outline lies on this row
            const int mySide = Sign(at(i - dir).y - y), farSide = Sign(at(j + dir).y - y);
            // For a rectangle with corners (2,2), (6,2), (6,5), (2,5), row 2 is a flat top: both
            // sides go down, both ends are added, and columns 2 to 6 are filled.
            if (mySide == farSide || mySide > 0) xs.push_back(v.x);
        }
        std::sort(xs.begin(), xs.end());
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            // Crossings may lie outside the image, as only the rows were limited by the box. A
            // span wholly to one side ends up with x0 > x1 and is skipped.
            const int x0 = std::max(xs[k], 0), x1 = std::min(xs[k + 1], width - 1);
            if (x0 <= x1)
                std::memset(mask + static_cast<size_t>(y) * width + x0, 255, static_cast<size_t>(x1 - x0 + 1));
        }
    }
    // True means the input was usable, not that a pixel was filled.
    return true;
}

bool CGLobalLightShift::CalFaceMeanLight(const unsigned char* luma, int width, int height,
                                         const Zelko_FL51PT_KEY_POINT_2D* landmarks,
                                         const Zelko_FL51PT_KEY_POINT_2D* projectedPoints) {
    // Cleared before any check, so a failed measurement cannot leave the previous face's
    // brightness in force.
    meanLight_ = 0.0f;
    lightValid_ = false;
    if (luma == nullptr || landmarks == nullptr || projectedPoints == nullptr || width <= 0 || height <= 0)
        return false;
    Zelko_FL51PT_KEY_POINT_2D outline[kOutlineCount];
    for (int i = 0; i < 9; ++i) outline[i] = landmarks[kOutlineLandmarks[i]];
    for (int i = 0; i < 5; ++i) outline[9 + i] = projectedPoints[kOutlineProjected[i]];
    for (const auto& q : outline)
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
    // Shrinking draws the samples in from the face edge. It also limits the points to the frame,
    // which makes them non-negative, so the truncating casts below round correctly.
    scaleEdgePt_Face(outline, kOutlineCount, 0.95f, width, height);

    // The fill only touches the outline's bounding box: a mask of that box, in frame coordinates
    // shifted by its corner.
    POINT_2D rounded[kOutlineCount];
    for (int i = 0; i < kOutlineCount; ++i)
        rounded[i] = POINT_2D{static_cast<int>(outline[i].x + 0.5f), static_cast<int>(outline[i].y + 0.5f)};
    int left, top, right, bottom;
    lookForRectFromPtArray(rounded, kOutlineCount, width, height, left, top, right, bottom);
    const int boxW = right - left + 1, boxH = bottom - top + 1;
    // The corner is a whole number, so the shifted points round to the same pixels inside the box
    // as they did in the frame.
    for (auto& q : outline) {
        q.x -= static_cast<float>(left);
        q.y -= static_cast<float>(top);
    }
    std::vector<unsigned char> mask(static_cast<size_t>(boxW) * boxH, 0);
    if (!polygonFill(mask.data(), boxW, boxH, outline, kOutlineCount)) return false;

    // Every third byte of the frame in memory order.
    uint64_t sum = 0, samples = 0;
    for (int y = top; y <= bottom; ++y) {
        const size_t rowStart = static_cast<size_t>(y) * width;
        size_t i = rowStart + left;
        // Moves to the next index divisible by 3, counted from the start of the plane and not of
        // the row. In a frame 640 wide, rows 0, 1 and 2 therefore sample from columns 0, 2 and 1
        // on, which staggers the samples.
        i += (3 - i % 3) % 3;
        const unsigned char* m = mask.data() + static_cast<size_t>(y - top) * boxW;
        for (; i <= rowStart + right; i += 3) {
            if (!m[i - rowStart - left]) continue;
            sum += luma[i];
            ++samples;
        }
    }
    if (samples == 0) return false;  // no face pixel: no usable measurement
    meanLight_ = static_cast<float>(static_cast<double>(sum) / static_cast<double>(samples));
    lightValid_ = true;
    return true;
}

// Below the band the strength runs from 0 to -1 at black. Above it the divisor is the mean itself,
// so the strength grows more slowly than in the one-template form.
float CGLobalLightShift::calLightShiftDouble2(float meanLight, float low, float high) {
    if (meanLight >= low && meanLight <= high) return 0.0f;
    if (meanLight < low) return (meanLight - low) / low;
    return (meanLight - high) * 1.5f / meanLight;
}

// Above the band the divisor is the fixed upper limit: a mean of 240 over 178 gives 2 * 62 / 178 =
// 0.697.
float CGLobalLightShift::calLightShiftSingle2(float meanLight, float low, float high) {
    if (meanLight >= low && meanLight <= high) return 0.0f;
    if (meanLight < low) return (meanLight - low) / low;
    return 2.0f * (meanLight - high) / high;
}

// Output bytes depend only on the input byte at the same position, which is why src and dst may be
// one buffer.
void CGLobalLightShift::calLightShiftSingleWithTheshold(float s, float darkenWeight, float brightenWeight,
                                                        const unsigned char* src, unsigned char* dst, int width,
                                                        int height) {
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0) return;
    bool darken;
    int k;
    if (!ShiftOf(s, darkenWeight, brightenWeight, darken, k)) {
        CopyUnchanged(src, dst, width, height);
        return;
    }
    ApplyShift(darken, k, src, dst, width, height);
}

// Both templates get the same strength and weights, so a matched pair stays matched.
void CGLobalLightShift::calLightShiftWithTheshold(float s, float darkenWeight, float brightenWeight,
                                                  const unsigned char* srcA, unsigned char* dstA,
                                                  const unsigned char* srcB, unsigned char* dstB, int width,
                                                  int height) {
    calLightShiftSingleWithTheshold(s, darkenWeight, brightenWeight, srcA, dstA, width, height);
    calLightShiftSingleWithTheshold(s, darkenWeight, brightenWeight, srcB, dstB, width, height);
}

bool CGLobalLightShift::CalTemplateLightShiftDouble(int type, const unsigned char* srcA, unsigned char* dstA,
                                                    const unsigned char*, const unsigned char* srcB,
                                                    unsigned char* dstB, const unsigned char*, int width,
                                                    int height) {
    const TypeRow* row = FindType(kDoubleTypes, type);
    // An exact comparison with 0 is enough below, because the strength functions return a literal
    // 0 inside the band.
    const float s = (row && lightValid_) ? calLightShiftDouble2(meanLight_, row->low, row->high) : 0.0f;
    if (s == 0.0f) {
        CopyUnchanged(srcA, dstA, width, height);
        CopyUnchanged(srcB, dstB, width, height);
        return false;
    }
    calLightShiftWithTheshold(s, row->darken, row->brighten, srcA, dstA, srcB, dstB, width, height);
    // True needs both buffer pairs and a positive size.
    return srcA && dstA && srcB && dstB && width > 0 && height > 0;
}

bool CGLobalLightShift::CalTemplateLightShiftSingle(int type, const unsigned char* src, unsigned char* dst,
                                                    const unsigned char*, int width, int height) {
    const TypeRow* row = FindType(kSingleTypes, type);
    const float s = (row && lightValid_) ? calLightShiftSingle2(meanLight_, row->low, row->high) : 0.0f;
    if (s == 0.0f) {
        CopyUnchanged(src, dst, width, height);
        return false;
    }
    calLightShiftSingleWithTheshold(s, row->darken, row->brighten, src, dst, width, height);
    return src && dst && width > 0 && height > 0;
}
