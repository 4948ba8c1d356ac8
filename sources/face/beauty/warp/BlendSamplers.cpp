#include "face/beauty/warp/BlendSamplers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zelko_face_library {

namespace {

// ---- The edge falloff curve ----
//
// edge_weight_table[i] is the weight taken away from a blend at a distance of i / 1024 of the
// falloff scale. The curve must pass exactly through the values the makeup templates were tuned
// against:
//   0 .. 11   -> 0 1 2 3 4 5 6 7 8 10 11 12
//   64 -> 78, 100 -> 125, 128 -> 163, 256 -> 337, 512 -> 699, 704 -> 977,
//   737 -> 1024, and 1024 from there to index 1024.
// Between those points it is the monotone piecewise-cubic Hermite curve (Fritsch-Butland slopes:
// a weighted harmonic mean of the neighbouring secants, 0 where they change sign), with the
// secant as the slope at index 0 and slope 0 at index 737 so that it joins the flat tail smoothly.
// Such a curve never overshoots its points, so it rises monotonically; the values are truncated,
// which keeps every entry before 737 below 1024 and leaves the given points exact.
struct Knot {
    double x, y;
};
constexpr Knot kKnots[] = {{0, 0},     {1, 1},     {2, 2},     {3, 3},     {4, 4},       {5, 5},
                           {6, 6},     {7, 7},     {8, 8},     {9, 10},    {10, 11},     {11, 12},
                           {64, 78},   {100, 125}, {128, 163}, {256, 337}, {512, 699},   {704, 977},
                           {737, 1024}};
constexpr int kKnotCount = static_cast<int>(sizeof(kKnots) / sizeof(kKnots[0]));

constexpr std::array<uint16_t, 1025> BuildEdgeWeightTable() {
    double slope[kKnotCount] = {};
    double secant[kKnotCount - 1] = {};
    for (int k = 0; k + 1 < kKnotCount; ++k)
        secant[k] = (kKnots[k + 1].y - kKnots[k].y) / (kKnots[k + 1].x - kKnots[k].x);
    slope[0] = secant[0];
    slope[kKnotCount - 1] = 0.0;
    for (int k = 1; k + 1 < kKnotCount; ++k) {
        const double a = secant[k - 1], b = secant[k];
        if (a * b <= 0.0) {
            slope[k] = 0.0;
            continue;
        }
        const double h0 = kKnots[k].x - kKnots[k - 1].x, h1 = kKnots[k + 1].x - kKnots[k].x;
        const double w1 = 2.0 * h1 + h0, w2 = h1 + 2.0 * h0;
        slope[k] = (w1 + w2) / (w1 / a + w2 / b);
    }
    std::array<uint16_t, 1025> t{};
    int k = 0;
    for (int i = 0; i <= 1024; ++i) {
        if (i >= static_cast<int>(kKnots[kKnotCount - 1].x)) {
            t[i] = 1024;
            continue;
        }
        while (static_cast<double>(i) > kKnots[k + 1].x) ++k;
        const double h = kKnots[k + 1].x - kKnots[k].x;
        const double s = (static_cast<double>(i) - kKnots[k].x) / h;
        const double s2 = s * s, s3 = s2 * s;
        const double v = (2 * s3 - 3 * s2 + 1) * kKnots[k].y + (s3 - 2 * s2 + s) * h * slope[k] +
                         (-2 * s3 + 3 * s2) * kKnots[k + 1].y + (s3 - s2) * h * slope[k + 1];
        t[i] = static_cast<uint16_t>(v < 0.0 ? 0.0 : v);  // truncation
    }
    return t;
}

constexpr std::array<uint16_t, 1025> kEdgeWeight = BuildEdgeWeightTable();

constexpr bool PassesThroughKnots() {
    for (const Knot& k : kKnots)
        if (kEdgeWeight[static_cast<size_t>(k.x)] != static_cast<uint16_t>(k.y)) return false;
    return true;
}
constexpr bool RisesToFullFrom737() {
    for (size_t i = 1; i < kEdgeWeight.size(); ++i)
        if (kEdgeWeight[i] < kEdgeWeight[i - 1]) return false;
    return kEdgeWeight[736] < 1024 && kEdgeWeight[737] == 1024 && kEdgeWeight[1024] == 1024;
}
static_assert(PassesThroughKnots(), "edge weight curve must pass through its points");
static_assert(RisesToFullFrom737(), "edge weight curve must rise monotonically to 1024 at index 737");

}  // namespace

const std::array<uint16_t, 1025> edge_weight_table = kEdgeWeight;

const std::array<float, 11> falloff_table = {1.0f,    0.933f,  0.8706f, 0.8123f, 0.7579f, 0.7071f,
                                             0.6598f, 0.6156f, 0.5743f, 0.5359f, 0.5f};

}  // namespace zelko_face_library
