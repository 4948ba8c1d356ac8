/*
 * Rasterises integer polygons one row at a time. For each row inside the image, Crossings collects
 * the sorted columns where the outline meets it, and Span writes the stretches between them,
 * clamped to the width. The fills differ in which edge ends count and in how crossings are paired
 * into spans. MaskSunkenArea reduces a concave outline to convex pieces by cutting vertices off a
 * linked ring and hands each piece to MaskProtrudeArea. Nothing is kept between calls.
 */
#include "face/beauty/warp/PolygonMask.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zelko_face_library {

namespace {

enum class EndRule {
    // A vertex joining two sloping edges is then reported once, by the edge that ends there, which
    // keeps the even-odd pairing from seeing it twice.
    kVertexInclusive,  // the end at vertex i inclusive, the one at vertex i - 1 exclusive
    kBothInclusive,
};

// Columns where row y meets the outline (unsorted). Edge i runs from vertex i - 1 to vertex i;
// x = trunc((dx * y + c) * q) with q = -1 / (y(i) - y(i-1)), evaluated as the exact quotient.
void Crossings(const POINT_2D* p, int n, int y, EndRule rule, std::vector<int>& xs) {
    xs.clear();
    for (int i = 0; i < n; ++i) {
        const POINT_2D& a = p[i == 0 ? n - 1 : i - 1];
        const POINT_2D& b = p[i];
        // Horizontal edges are handled apart because the quotient below would divide by zero. Off
        // their own row they add nothing.
        if (a.y == b.y) {
            if (a.y != y) continue;
            xs.push_back(a.x);
            if (b.x != a.x) xs.push_back(b.x);
            continue;
        }
        const bool counts = rule == EndRule::kBothInclusive
                                ? (y >= std::min(a.y, b.y) && y <= std::max(a.y, b.y))
                                : (y == b.y || (y > std::min(a.y, b.y) && y < std::max(a.y, b.y)));
        if (!counts) continue;
        const int64_t dx = int64_t{a.x} - b.x;
        // Equivalent to x = b.x + dx * (y - b.y) / (a.y - b.y). For a = (0,0), b = (10,4) and y =
        // 1: dx = -10, c = 0, den = -4, so v = -10 / -4 = 2, cut down from 2.5.
        const int64_t c = -(int64_t{b.y} * dx + (int64_t{b.y} - a.y) * b.x);
        const int64_t den = int64_t{a.y} - b.y;  // (dx * y + c) * q with q = 1 / den
        const int64_t v = (dx * y + c) / den;    // truncates toward zero, like the float product
        xs.push_back(static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
    }
    // Callers rely on the order: they take the first and last column, pair neighbours, or merge
    // equal ones that lie side by side.
    std::sort(xs.begin(), xs.end());
}

bool RowRange(const POINT_2D* p, int n, int height, int& y0, int& y1) {
    int minX, maxX;
    if (!LookForRect(p, n, minX, maxX, y0, y1)) return false;
    y0 = std::max(y0, 0);
    y1 = std::min(y1, height - 1);
    // False also when the polygon lies wholly above or below the image. The fills treat that as
    // success with nothing to write, unlike bad arguments.
    return y0 <= y1;
}

// Copies (or sets to 255 when src is null) columns x0..x1 of row y, clamped to the image.
inline void Span(unsigned char* dst, const unsigned char* src, int width, int y, int x0, int x1) {
    // Clamping both ends keeps the part of a span that is visible: -3..4 becomes 0..4, five bytes.
    // A span wholly outside ends up with x0 > x1 and is dropped.
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width - 1);
    if (x0 > x1) return;
    const size_t at = static_cast<size_t>(y) * width + x0;
    // memcpy requires that the two ranges do not overlap, so src and dst must be different planes.
    if (src)
        std::memcpy(dst + at, src + at, static_cast<size_t>(x1 - x0 + 1));
    else
        std::memset(dst + at, 255, static_cast<size_t>(x1 - x0 + 1));
}

inline bool Usable(const POINT_2D* p, int n, int width, int height, const void* dst) {
    return p != nullptr && n >= 1 && width > 0 && height > 0 && dst != nullptr;
}

}  // namespace

bool LookForRect(const POINT_2D* p, int n, int& minX, int& maxX, int& minY, int& maxY) {
    if (p == nullptr || n < 1) return false;
    minX = maxX = p[0].x;
    minY = maxY = p[0].y;
    for (int i = 1; i < n; ++i) {
        minX = std::min(minX, p[i].x);
        maxX = std::max(maxX, p[i].x);
        minY = std::min(minY, p[i].y);
        maxY = std::max(maxY, p[i].y);
    }
    return true;
}

bool MaskPloygonArea(const POINT_2D* p, int n, int width, int height, unsigned char* mask) {
    if (!Usable(p, n, width, height, mask)) return false;
    int y0, y1;
    if (!RowRange(p, n, height, y0, y1)) return true;
    std::vector<int> xs;
    for (int y = y0; y <= y1; ++y) {
        Crossings(p, n, y, EndRule::kVertexInclusive, xs);
        if (!xs.empty()) Span(mask, nullptr, width, y, xs.front(), xs.back());
    }
    return true;
}

bool MaskPloygonArea(const POINT_2D* p, int n, int width, int height, unsigned char* dst, const unsigned char* src) {
    if (!Usable(p, n, width, height, dst) || src == nullptr) return false;
    int y0, y1;
    if (!RowRange(p, n, height, y0, y1)) return true;
    std::vector<int> xs;
    for (int y = y0; y <= y1; ++y) {
        Crossings(p, n, y, EndRule::kVertexInclusive, xs);
        // Crossings 2, 5, 9 copy columns 2..5 and then column 9 alone.
        for (size_t k = 0; k < xs.size(); k += 2) {
            const int x1 = k + 1 < xs.size() ? xs[k + 1] : xs[k];  // an unpaired crossing is one pixel
            Span(dst, src, width, y, xs[k], x1);
        }
    }
    return true;
}

bool MaskProtrudeArea(const POINT_2D* p, int n, int width, int height, unsigned char* dst, const unsigned char* src) {
    if (!Usable(p, n, width, height, dst) || src == nullptr) return false;
    int y0, y1;
    if (!RowRange(p, n, height, y0, y1)) return true;
    std::vector<int> xs;
    for (int y = y0; y <= y1; ++y) {
        Crossings(p, n, y, EndRule::kBothInclusive, xs);
        // With both ends inclusive, the two edges that meet at a vertex each report its column.
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        if (!xs.empty()) Span(dst, src, width, y, xs.front(), xs.back());
    }
    return true;
}

void JudgePointsAttribute(const POINT_2D* p, int n, signed char* attribute) {
    if (p == nullptr || attribute == nullptr || n < 1) return;
    for (int i = 0; i < n; ++i) {
        const POINT_2D& prev = p[i == 0 ? n - 1 : i - 1];
        const POINT_2D& next = p[i + 1 == n ? 0 : i + 1];
        const POINT_2D& v = p[i];
        // Cross product of the incoming and outgoing edges, in 64 bits so that large coordinates
        // do not overflow. The sign depends on the walking direction: the square (0,0), (0,4),
        // (4,4), (4,0) gives -16 at (0,4), so -1, and the reverse order gives 1. A single point is
        // its own neighbour and gets 0.
        const int64_t s = (int64_t{next.y} - v.y) * (int64_t{v.x} - prev.x) -
                          (int64_t{next.x} - v.x) * (int64_t{v.y} - prev.y);
        attribute[i] = static_cast<signed char>(s > 0 ? 1 : (s < 0 ? -1 : 0));
    }
}

bool MaskSunkenArea(const POINT_2D* p, int n, int width, int height, unsigned char* dst, const unsigned char* src) {
    if (!Usable(p, n, width, height, dst) || src == nullptr) return false;
    std::vector<signed char> attr(static_cast<size_t>(n));
    JudgePointsAttribute(p, n, attr.data());
    if (std::find(attr.begin(), attr.end(), 1) == attr.end()) return MaskProtrudeArea(p, n, width, height, dst, src);

    // The vertices as a ring; cutting a vertex links its neighbours.
    std::vector<int> prev(static_cast<size_t>(n)), next(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        prev[i] = i == 0 ? n - 1 : i - 1;
        next[i] = i + 1 == n ? 0 : i + 1;
    }
    // Classifies v against its current ring neighbours, not its original ones. The middle entry of
    // the three-point polygon has exactly those as prev and next.
    auto attributeOf = [&](int v) {
        const POINT_2D tri[3] = {p[prev[v]], p[v], p[next[v]]};
        signed char a[3];
        JudgePointsAttribute(tri, 3, a);
        return a[1];
    };
    int ringSize = n, head = 0;
    bool changed = true;
    // Each cut shortens the ring and a pass without a cut ends the loop, so it terminates. At
    // three vertices there is nothing left to split.
    while (changed && ringSize > 3) {
        changed = false;
        int cur = head;
        for (int steps = ringSize; steps > 0 && ringSize > 3; --steps) {
            const int a = prev[cur], b = next[cur];
            // A vertex with no reflex neighbour, or with two, is left for now; cuts elsewhere may
            // change its neighbours' attributes and make it eligible later.
            if (attr[cur] != 1 && ((attr[a] == 1) != (attr[b] == 1))) {
                const POINT_2D tri[3] = {p[a], p[cur], p[b]};
                MaskProtrudeArea(tri, 3, width, height, dst, src);
                next[a] = b;
                prev[b] = a;
                // The cut vertex is no longer in the ring, so head must move to one that is; the
                // next pass and the final walk both start there.
                if (cur == head) head = a;
                --ringSize;
                // Must follow the relinking, since removing cur changes the angle at both
                // neighbours and a reflex vertex may have become convex.
                attr[a] = attributeOf(a);
                attr[b] = attributeOf(b);
                changed = true;
                cur = a;  // go on from the previous vertex
                continue;
            }
            cur = b;
        }
    }
    std::vector<POINT_2D> rest;
    rest.reserve(static_cast<size_t>(ringSize));
    int v = head;
    for (int k = 0; k < ringSize; ++k, v = next[v]) rest.push_back(p[v]);
    // The remaining ring shares edges with the cut triangles. Both fills include their borders and
    // copy the same source pixels, so the overlap does no harm.
    return MaskProtrudeArea(rest.data(), ringSize, width, height, dst, src);
}

}  // namespace zelko_face_library
