/*
 * Marks the pixels of a closed outline in a byte mask that holds just a window of the frame, and
 * finds an outline's integer box. The fill brings the vertices to whole pixels, cuts the polygon's
 * box with the window, then for each remaining row collects the x positions where the outline
 * meets it, sorts them and fills between pairs. The box truncates while the fill rounds, so a
 * vertex at 10.6 is 10 in one and 11 in the other. Neither keeps state between calls.
 */
#include "face/makeup/OrganPolygonFill.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mivora::face::makeup {

namespace {

// Far-away coordinates are pinned so that the integer arithmetic below cannot overflow; a pinned
// vertex lies outside every frame, so the part of the polygon inside the window barely changes.
constexpr double kFar = 1 << 24;

// Halves go up: 2.5 gives 3 and -2.5 gives -2. The input must not be NaN, which would pass through
// the clamp into the integer cast; the fill checks its vertices first.
inline long long RoundCoord(float v) {
    const double d = std::clamp(static_cast<double>(v), -kFar, kFar);
    return static_cast<long long>(std::floor(d + 0.5));
}

inline int TruncCoord(float v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(static_cast<double>(v), -kFar, kFar));
}

}  // namespace

// With n of 0 the result stays {0, 0, -1, -1}, which empty() reports as empty, so a fill over that
// window returns at once.
IntBox LookForRectTruncated(const Zelko_FL51PT_KEY_POINT_2D* points, int n) {
    IntBox b{0, 0, -1, -1};
    for (int i = 0; i < n; ++i) {
        const int x = TruncCoord(points[i].x), y = TruncCoord(points[i].y);
        if (i == 0) {
            b = IntBox{x, y, x, y};
            continue;
        }
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
    }
    return b;
}

void FillPolygonInWindow(const Zelko_FL51PT_KEY_POINT_2D* points, int n, const IntBox& window, unsigned char* mask,
                         unsigned char value) {
    if (points == nullptr || mask == nullptr || n < 3 || window.empty()) return;
    std::vector<long long> vx(n), vy(n);
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return;
        vx[i] = RoundCoord(points[i].x);
        vy[i] = RoundCoord(points[i].y);
    }
    const long long minX = *std::min_element(vx.begin(), vx.end()), maxX = *std::max_element(vx.begin(), vx.end());
    const long long minY = *std::min_element(vy.begin(), vy.end()), maxY = *std::max_element(vy.begin(), vy.end());
    const long long rowFirst = std::max<long long>(minY, window.top), rowLast = std::min<long long>(maxY, window.bottom);
    const long long colFirst = std::max<long long>(minX, window.left), colLast = std::min<long long>(maxX, window.right);
    if (rowLast < rowFirst || colLast < colFirst) return;
    const int stride = window.right - window.left + 1;
    std::vector<long long> xs;
    xs.reserve(static_cast<size_t>(n) * 2);
    for (long long y = rowFirst; y <= rowLast; ++y) {
        xs.clear();
        for (int i = 0; i < n; ++i) {
            const int j = (i + 1) % n;
            const long long y0 = vy[i], y1 = vy[j];
            if (y0 == y1) {
                if (y0 == y) {  // a horizontal edge on the row: both ends
                    xs.push_back(vx[i]);
                    if (vx[j] != vx[i]) xs.push_back(vx[j]);
                }
                continue;
            }
            // Strict on both sides, so an edge that merely ends on this row adds nothing here; its
            // vertex is left to the loop below. The edge (0,0)-(10,4) meets row 1 at 2.5, stored
            // as 3.
            if (y > std::min(y0, y1) && y < std::max(y0, y1)) {
                const double x = static_cast<double>(vx[i]) +
                                 static_cast<double>(y - y0) * static_cast<double>(vx[j] - vx[i]) /
                                     static_cast<double>(y1 - y0);
                xs.push_back(static_cast<long long>(std::floor(x + 0.5)));
            }
        }
        // Vertices on the row that are not ends of a horizontal edge: twice where the outline
        // turns back in y, once where it passes.
        for (int i = 0; i < n; ++i) {
            if (vy[i] != y) continue;
            const long long prev = vy[(i + n - 1) % n] - y, next = vy[(i + 1) % n] - y;
            if (prev == 0 || next == 0) continue;
            xs.push_back(vx[i]);
            if ((prev > 0) == (next > 0)) xs.push_back(vx[i]);
        }
        if (xs.size() < 2) continue;
        std::sort(xs.begin(), xs.end());
        unsigned char* row = mask + static_cast<size_t>(y - window.top) * stride;
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            // A span wholly outside the window ends up with a > b and writes nothing, which keeps
            // x - window.left within the row.
            const long long a = std::max({xs[k], minX, colFirst});
            const long long b = std::min({xs[k + 1], maxX, colLast});
            for (long long x = a; x <= b; ++x) row[x - window.left] = value;
        }
    }
}

}  // namespace mivora::face::makeup
