/*
 * Fills triangles into depth, mask and shadow images, supplies the matrix and plane maths for
 * posing, and rotates YUV images with interleaved chroma. The fill methods share walkRows, which
 * turns three corners into one pixel span per row; each method clips the span to its image and
 * keeps the larger value at a pixel. Those that interpolate corner values need coefficients from
 * CalBarycentricCoef, computed beforehand from the very same corners. The rotations at the end are
 * independent of the rest.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "face/EyeglassTryOn.h"
#include "face/beauty/matrix/FaceLibraryMath.h"

namespace zelko_face_library {

namespace {

using P2 = Zelko_FL51PT_KEY_POINT_2D;

// Integer edge equation from an upper corner a to a lower corner b.
struct Edge {
    // The edge is the line dy * x + dx * y + c = 0. From (2, 0) to (6, 8): dy = -8, dx = 4, c =
    // 16, and xAt(4) = 32 / 8 = 4. The declaration order matters, since c is initialised from dy
    // and dx. xAt divides by dy, so walkRows builds no edge whose dy is 0.
    int dy, dx, c;
    Edge(P2 a, P2 b)
        : dy(static_cast<int>(a.y - b.y)),
          dx(static_cast<int>(b.x - a.x)),
          c(static_cast<int>(-static_cast<float>(dy) * a.x - static_cast<float>(dx) * a.y)) {}
    float xAt(int y) const {
        return static_cast<float>(y * dx + c) * (-1.0f / static_cast<float>(dy));
    }
};

// Walks the rows of a triangle and calls span(y, start, end) with the span's first and last pixel.
template <typename Span>
void walkRows(P2 p0, P2 p1, P2 p2, Span span) {
    P2 v[3] = {p0, p1, p2};
    // Corners far outside any image (or not finite) would overflow the integer edge equations.
    for (const P2& p : v)
        if (!(std::fabs(p.x) < 1e6f) || !(std::fabs(p.y) < 1e6f)) return;
    std::sort(v, v + 3, [](const P2& a, const P2& b) { return a.y < b.y; });
    const P2 t = v[0], m = v[1], b = v[2];
    if (static_cast<int>(t.y - b.y) == 0) return;
    const Edge longEdge(t, b);
    auto row = [&](int y, const Edge& shortEdge) {
        const float xa = longEdge.xAt(y), xb = shortEdge.xAt(y);
        // The long edge can be on either side, hence min and max. The start is cut down and the
        // end rounded: edges at 3.7 and 6.6 give pixels 3 to 7, both included.
        const int start = static_cast<int>(std::min(xa, xb));
        const int end = static_cast<int>(std::max(xa, xb) + 0.5f);
        span(y, start, end);
    };
    if (static_cast<int>(t.y - m.y) != 0) {
        const Edge upper(t, m);
        for (int y = static_cast<int>(t.y); y <= static_cast<int>(m.y); ++y) row(y, upper);
    }
    if (static_cast<int>(m.y - b.y) != 0) {
        const Edge lower(m, b);
        // Starts one row after the middle corner because the upper loop includes that row: corners
        // at y = 2, 5 and 9 give rows 2 to 5, then 6 to 9.
        for (int y = static_cast<int>(m.y) + 1; y <= static_cast<int>(b.y); ++y) row(y, lower);
    }
}

P2 rounded(P2 p) {
    return {static_cast<float>(static_cast<int>(p.x + 0.5f)), static_cast<float>(static_cast<int>(p.y + 0.5f))};
}

// Interpolates a corner value at (x, y) and its step along x.
struct Interp {
    float at, step;
    Interp(const float* coef, const float* v, int x, int y) {
        // b0 and b1 are the weights of corners 0 and 1, and corner 2 gets the remainder. The
        // weights are linear in x, so adding step once per pixel replaces evaluating them again.
        const float b0 = coef[0] * x + coef[1] * y + coef[2];
        const float b1 = coef[3] * x + coef[4] * y + coef[5];
        at = b0 * v[0] + b1 * v[1] + (1.0f - b0 - b1) * v[2];
        step = coef[0] * v[0] + coef[3] * v[1] - (coef[0] + coef[3]) * v[2];
    }
};

}  // namespace

// Writes the weights of p0 (c[0] to c[2]) and p1 (c[3] to c[5]) as linear functions of x and y.
// For (4, 0), (0, 4), (0, 0), d is 16 and pixel (1, 2) gets weights 0.25 and 0.5, leaving 0.25 for
// p2. When d, twice the signed area, is under 4 in size, a fixed scale avoids dividing by a tiny
// number or zero; the returned d lets the caller notice.
float CEyeglassTryOnCls::CalBarycentricCoef(P2 p0, P2 p1, P2 p2, float* c) {
    const float d = (p0.y - p2.y) * (p2.x - p1.x) + (p0.x - p2.x) * (p1.y - p2.y);
    const float r = std::fabs(d) < 4.0f ? 0.25f : 1.0f / d;
    c[0] = (p1.y - p2.y) * r;
    c[1] = (p2.x - p1.x) * r;
    c[2] = -(c[0] * p2.x + c[1] * p2.y);
    c[3] = (p2.y - p0.y) * r;
    c[4] = (p0.x - p2.x) * r;
    c[5] = -(c[3] * p2.x + c[4] * p2.y);
    return d;
}

// Does no clipping: the caller must pass a row inside the buffer and xStart and xEnd within 0 to
// stride - 1. On equal depth the earlier value stays.
void CEyeglassTryOnCls::EYEGLASS_CompareTriangleBCZValue(int y, int xStart, int xEnd, const float* z,
                                                        const float* coef, float* depth, int stride) {
    if (xStart > xEnd) return;
    Interp iz(coef, z, xStart, y);
    float* row = depth + static_cast<long>(y) * stride;
    for (int x = xStart; x <= xEnd; ++x, iz.at += iz.step)
        if (iz.at > row[x]) row[x] = iz.at;
}

void CEyeglassTryOnCls::TriangleFill_BC_z_Value_Compare(P2 p0, P2 p1, P2 p2, const float* z, int w, int h,
                                                       const float* coef, float* depth) {
    walkRows(p0, p1, p2, [&](int y, int start, int end) {
        if (y < 0 || y >= h) return;
        // Pixels outside the row are skipped without shifting the interpolation.
        const int lo = std::max(start, 0), hi = std::min(end, w - 1);
        if (lo > hi) return;
        EYEGLASS_CompareTriangleBCZValue(y, lo, hi, z, coef, depth, w);
    });
}

// Depth, texture coordinates and mask change together, so a pixel describes the nearest triangle
// drawn there so far; on a tie the first one stays. The span goes one pixel further right than in
// TriangleFill_BC_z_Value_Compare, and the values there are extrapolated.
void CEyeglassTryOnCls::TriangleFill_BC_z_Value_TriIndex(P2 p0, P2 p1, P2 p2, const float* z, int w, int h,
                                                        const float* coef, float* depth, const P2* texcoords,
                                                        unsigned char* mask, P2* texelCoords) {
    const float s[3] = {texcoords[0].x, texcoords[1].x, texcoords[2].x};
    const float t[3] = {texcoords[0].y, texcoords[1].y, texcoords[2].y};
    walkRows(p0, p1, p2, [&](int y, int start, int end) {
        if (y < 0 || y >= h) return;
        const int lo = std::max(start, 0), hi = std::min(end + 1, w - 1);
        if (lo > hi) return;
        Interp iz(coef, z, lo, y), is(coef, s, lo, y), it(coef, t, lo, y);
        const long base = static_cast<long>(y) * w;
        for (int x = lo; x <= hi; ++x, iz.at += iz.step, is.at += is.step, it.at += it.step) {
            if (iz.at > depth[base + x]) {
                depth[base + x] = iz.at;
                texelCoords[base + x] = {is.at, it.at};
                mask[base + x] = 255;
            }
        }
    });
}

// Keeps the larger of old and new value, so overlapping triangles do not add up and their order
// does not matter: 80 drawn over 120 leaves 120.
void CEyeglassTryOnCls::TriangleFill_BC_Shadow_Value(P2 p0, P2 p1, P2 p2, unsigned char value, int width,
                                                    int height, unsigned char* image) {
    walkRows(rounded(p0), rounded(p1), rounded(p2), [&](int y, int start, int end) {
        if (y < 0 || y >= height) return;
        unsigned char* row = image + static_cast<long>(y) * width;
        for (int x = std::max(start, 0); x <= std::min(end, width - 1); ++x)
            if (row[x] < value) row[x] = value;
    });
}

// Here coef holds the three plane coefficients of GetPlaneEquationCoef, not barycentric ones. The
// plane has to stay within the range of short over the triangle, as the stored value is not
// clamped.
void CEyeglassTryOnCls::TriangleFill_BC_z_Value(P2 p0, P2 p1, P2 p2, const float* coef, int w, int h,
                                               short* depth) {
    walkRows(rounded(p0), rounded(p1), rounded(p2), [&](int y, int start, int end) {
        if (y < 0 || y >= h) return;
        short* row = depth + static_cast<long>(y) * w;
        for (int x = std::max(start, 0); x <= std::min(end, w - 1); ++x) {
            const float v = coef[0] * x + coef[1] * y + coef[2];
            if (v > row[x]) row[x] = static_cast<short>(static_cast<int>(v));
        }
    });
}

// Sets up one equation x * coef[0] + y * coef[1] + coef[2] = z per point. Three unknowns need at
// least three points; with fewer, coef stays zero, a flat plane at depth 0.
void CEyeglassTryOnCls::GetPlaneEquationCoef(float* coef, const P2* points, const short* z, int n) {
    coef[0] = coef[1] = coef[2] = 0.0f;
    if (n < 3) return;
    std::vector<float> a(static_cast<size_t>(n) * 3), b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        a[3 * i] = points[i].x;
        a[3 * i + 1] = points[i].y;
        a[3 * i + 2] = 1.0f;
        b[i] = static_cast<float>(z[i]);
    }
    Zelko_FL51PT_CalLeastSquareResult(a.data(), b.data(), n, 3, coef);
}

std::array<float, 3> CEyeglassTryOnCls::multiCross(const float* a, const float* b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Row-major matrix for angles in radians that turns about z first, then y, then x; three zeros
// give the identity. With only angles[2] at a quarter turn, (1, 0, 0) goes to (0, -1, 0). Only the
// first three values are read, so a whole pose can be passed.
void CEyeglassTryOnCls::GetRotateMatrix_ZYX(float* m, const float* angles) {
    const float sa = std::sin(angles[0]), ca = std::cos(angles[0]);
    const float sb = std::sin(angles[1]), cb = std::cos(angles[1]);
    const float sc = std::sin(angles[2]), cc = std::cos(angles[2]);
    m[0] = cb * cc;
    m[1] = cb * sc;
    m[2] = sb;
    m[3] = -ca * sc - sa * sb * cc;
    m[4] = ca * cc - sa * sb * sc;
    m[5] = sa * cb;
    m[6] = sa * sc - ca * sb * cc;
    m[7] = -ca * sb * sc - sa * cc;
    m[8] = ca * cb;
}

namespace {

// Both sides must be even because the chroma plane has half as many pairs each way. Buffer sizes
// cannot be checked here: src and dst each need width * height * 3 / 2 bytes, 12 for a 4 x 2
// image.
bool rotateArgsOk(const unsigned char* src, int width, int height, const unsigned char* dst) {
    return src != nullptr && dst != nullptr && width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0;
}

// Quarter turn counter-clockwise of a plane of `bpp`-byte elements: output row r is source column
// width-1-r read from the top.
void turnCcw(const unsigned char* src, int width, int height, int bpp, unsigned char* dst) {
    // Rows "a b" and "c d" become "b d" and "a c". An output row is height elements long, and the
    // buffers must not overlap, since source elements are read after output has been written.
    for (int r = 0; r < width; ++r)
        for (int c = 0; c < height; ++c)
            std::memcpy(dst + (static_cast<long>(r) * height + c) * bpp,
                        src + (static_cast<long>(c) * width + (width - 1 - r)) * bpp, bpp);
}

// Quarter turn clockwise: output row r is source column r read from the bottom.
void turnCw(const unsigned char* src, int width, int height, int bpp, unsigned char* dst) {
    for (int r = 0; r < width; ++r)
        for (int c = 0; c < height; ++c)
            std::memcpy(dst + (static_cast<long>(r) * height + c) * bpp,
                        src + (static_cast<long>(height - 1 - c) * width + r) * bpp, bpp);
}

}  // namespace

// Turns counter-clockwise. The chroma plane follows the luma and is turned in 2-byte elements,
// which keeps the two bytes of a pair together and in order. The output sizes are set only on
// success.
bool glass_fitting_yuv_rotate_90(const unsigned char* src, int width, int height, unsigned char* dst,
                                 int& outWidth, int& outHeight) {
    if (!rotateArgsOk(src, width, height, dst)) return false;
    const long luma = static_cast<long>(width) * height;
    turnCcw(src, width, height, 1, dst);
    turnCcw(src + luma, width / 2, height / 2, 2, dst + luma);
    outWidth = height;
    outHeight = width;
    return true;
}

bool glass_fitting_yuv_rotate_180(const unsigned char* src, int width, int height, unsigned char* dst,
                                  int& outWidth, int& outHeight) {
    if (!rotateArgsOk(src, width, height, dst)) return false;
    const long luma = static_cast<long>(width) * height;
    for (long i = 0; i < luma; ++i) dst[i] = src[luma - 1 - i];
    const long pairs = luma / 4;
    // Reversing the chroma byte by byte, as done for the luma, would swap the two components, so
    // whole pairs are reversed: pairs 0, 1, 2 come out as 2, 1, 0.
    for (long i = 0; i < pairs; ++i) {
        dst[luma + 2 * i] = src[luma + 2 * (pairs - 1 - i)];
        dst[luma + 2 * i + 1] = src[luma + 2 * (pairs - 1 - i) + 1];
    }
    outWidth = width;
    outHeight = height;
    return true;
}

// Three quarter turns counter-clockwise equal one clockwise, so this undoes
// glass_fitting_yuv_rotate_90 when given its output and swapped sizes.
bool glass_fitting_yuv_rotate_270(const unsigned char* src, int width, int height, unsigned char* dst,
                                  int& outWidth, int& outHeight) {
    if (!rotateArgsOk(src, width, height, dst)) return false;
    const long luma = static_cast<long>(width) * height;
    turnCw(src, width, height, 1, dst);
    turnCw(src + luma, width / 2, height / 2, 2, dst + luma);
    outWidth = height;
    outHeight = width;
    return true;
}

}  // namespace zelko_face_library
