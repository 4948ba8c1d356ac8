// Triangle warps: integer-point CBaseWarp (five pixel layouts) and float-point CFaceSlimWarp.
// Identity maps are checked on triangles whose doubled area is a power of two (there the float fit
// is exact), scan conversion on hand-worked triangles, samplers against a floating reference.
#include "face/beauty/warp/BaseWarp.h"
#include "face/beauty/warp/FaceSlimWarp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {
namespace triangle_warp_tests {

using P = POINT_2D;
using F = Zelko_FL51PT_KEY_POINT_2D;

// The fixed seed repeats the same bytes on every run with one standard library. The distribution
// draws int because the standard does not allow character types there. A caller that uses 0 to
// mean "not written" passes lo = 1.
std::vector<unsigned char> Noise(size_t n, unsigned seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(d(rng));
    return v;
}

TEST(TriangleWarpScan, RowsAndColumnsOfHandWorkedTriangles) {
    struct Case {
        const char* name;
        F a, b, c;
        int firstRow, lastRow;  // lastRow < firstRow: no spans
    };
    // A scan starts at the first whole row strictly below the top vertex and includes the bottom
    // one: top 10 gives row 11, top -0.5 gives row 0. Rows are then cut to 0..31, and a flat
    // triangle yields none.
    const Case cases[] = {
        {"equal y", {2, 5}, {20, 5}, {9, 5}, 0, -1},
        {"top 10 bottom 20", {3, 10}, {12, 14}, {6, 20}, 11, 20},
        {"top at -0.5 starts at row 0", {4, -0.5f}, {10, 6}, {2, 8}, 0, 8},
        {"clipped at the bottom", {4, 20}, {10, 60}, {2, 70}, 21, 31},
        {"wholly above", {4, -20}, {10, -6}, {2, -3}, 0, -1},
    };
    CFaceSlimWarp slim;
    slim.Initialize(32, 32);
    CBaseWarp base;
    base.Initilize(32, 32, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slim.CalTriangleMask(c.a, c.b, c.c, 32, 32);
        const int expected = c.lastRow >= c.firstRow ? c.lastRow - c.firstRow + 1 : 0;
        ASSERT_EQ(slim.spanCount(), expected);
        for (int k = 0; k < expected; ++k) {
            // Spans are stored from top to bottom without gaps, one per row, so the k-th span
            // belongs to row firstRow + k.
            EXPECT_EQ(slim.spans()[k].y, c.firstRow + k);
            EXPECT_GE(slim.spans()[k].first, 0);
            EXPECT_LE(slim.spans()[k].last, 31);
        }
        // Integer vertices (where the case has them) scan the same rows in the base warp.
        if (std::floor(c.a.y) == c.a.y) {
            // The only fractional coordinate in the table is the -0.5 in a.y, so checking that one
            // value is enough. A new case with a fraction elsewhere would be cut to whole numbers
            // by these casts.
            base.CalTriangleMask(P{int(c.a.x), int(c.a.y)}, P{int(c.b.x), int(c.b.y)}, P{int(c.c.x), int(c.c.y)}, 32,
                                 32);
            EXPECT_EQ(base.spanCount(), expected);
        }
    }
}

TEST(TriangleWarpScan, SpanTableSizedForAnotherFrameIsNeverOverrun) {
    // The tables are sized at Initialize; a taller frame must not write past them (ASan checks).
    CBaseWarp base;
    base.Initilize(16, 8, false);
    base.CalTriangleMask(P{0, 0}, P{100, 0}, P{0, 200}, 400, 400);
    // The triangle covers rows 1..200 of the 400-row frame, but the table was made for 8 rows, so
    // the scan stops when it is full.
    EXPECT_EQ(base.spanCount(), 8);
    CFaceSlimWarp slim;
    // The float warp's table is larger than the frame height here, so its limit differs from the
    // base warp's, which follows the height.
    slim.Initialize(4, 4);  // 32 entries
    slim.CalTriangleMask(F{0, 0}, F{100, 0}, F{0, 200}, 400, 400);
    EXPECT_EQ(slim.spanCount(), 32);
}

TEST(TriangleWarpFit, DegenerateAndNonFiniteTrianglesAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    CFaceSlimWarp slim;
    slim.Initialize(32, 32);
    std::vector<unsigned char> y(32 * 32, 7), uv(32 * 16, 9), dy(32 * 32, 0), duv(32 * 16, 0);
    const F good[3] = {{1, 1}, {20, 2}, {5, 25}};
    // In order: three points on one line, two equal points, a NaN and an infinity. The first two
    // have zero area, which the fit would have to divide by.
    const F bad[][3] = {{{1, 1}, {5, 5}, {9, 9}}, {{3, 3}, {3, 3}, {8, 1}}, {{nan, 1}, {20, 2}, {5, 25}},
                        {{1, 1}, {inf, 2}, {5, 25}}};
    for (const auto& d : bad) {
        // The source triangle comes first and the destination second, the reverse of
        // CalMapCoefficent, which takes the destination first. Swapping them would still compile.
        EXPECT_FALSE(slim.WarpOneTriangleYuv(y.data(), uv.data(), 32, 32, dy.data(), duv.data(), 32, 32, good[0],
                                             good[1], good[2], d[0], d[1], d[2]));
    }
    // The source planes hold 7 and 9, so a destination still all zero shows that refusal comes
    // before the first pixel is written.
    EXPECT_EQ(dy, std::vector<unsigned char>(32 * 32, 0));
    EXPECT_EQ(duv, std::vector<unsigned char>(32 * 16, 0));
    // A source with NaN coordinates gives non-finite coefficients: refused as well.
    const F nanSrc[3] = {{nan, nan}, {20, 2}, {5, 25}};
    EXPECT_FALSE(slim.WarpOneTriangleYuv(y.data(), uv.data(), 32, 32, dy.data(), duv.data(), 32, 32, nanSrc[0],
                                         nanSrc[1], nanSrc[2], good[0], good[1], good[2]));
    CBaseWarp base;
    EXPECT_FALSE(base.CalMapCoefficent(P{0, 0}, P{4, 4}, P{8, 8}, P{0, 0}, P{1, 0}, P{0, 1}));
}

TEST(TriangleWarpFit, CoefficientsTruncateTowardZero) {
    CBaseWarp base;
    // Destination (0,0),(3,0),(0,3) onto source (0,0),(1,0),(0,1): scale 1/3 -> 341.33 -> 341.
    ASSERT_TRUE(base.CalMapCoefficent(P{0, 0}, P{3, 0}, P{0, 3}, P{0, 0}, P{1, 0}, P{0, 1}));
    // Entry 1 is the step in source x for one destination column, in Q10 for the integer warp:
    // 1024 / 3 = 341.33.
    EXPECT_EQ(base.coefficients()[1], 341);
    // Mirrored: -1/3 -> -341 (toward zero, not -342).
    ASSERT_TRUE(base.CalMapCoefficent(P{0, 0}, P{3, 0}, P{0, 3}, P{0, 0}, P{-1, 0}, P{0, 1}));
    EXPECT_EQ(base.coefficients()[1], -341);
    CFaceSlimWarp slim;
    ASSERT_TRUE(slim.CalMapCoefficent(F{0, 0}, F{3, 0}, F{0, 3}, F{0, 0}, F{-1, 0}, F{0, 1}));
    // The float-point warp keeps its coefficients in Q12, four times finer than the base warp, but
    // cuts them toward zero in the same way.
    EXPECT_EQ(slim.coefficients()[1], -1365);  // -4096 / 3 = -1365.33
}

// Identity over two triangles covering a 32 x 32 block, doubled area 1024 each.
TEST(TriangleWarpIdentity, Nv12FrameReproducedExactly) {
    const int w = 36, h = 36;
    // Source bytes start at 1, so a zero in the output can only mean that the pixel was not
    // written.
    const auto src = Noise(static_cast<size_t>(w) * h * 3 / 2, 1, 1, 255);
    std::vector<unsigned char> base(src.size(), 0), slimY(static_cast<size_t>(w) * h, 0),
        slimUV(static_cast<size_t>(w) * h / 2, 0);
    CBaseWarp bw;
    bw.Initilize(w, h, false);
    CFaceSlimWarp sw;
    sw.Initialize(w, h);
    // The two triangles share the diagonal from (32, 0) to (0, 32) and together cover the square.
    const P tri[2][3] = {{{0, 0}, {32, 0}, {0, 32}}, {{32, 0}, {32, 32}, {0, 32}}};
    for (const auto& t : tri) {
        // The base warp needs this call first: JudgeAndWarp uses the coefficients stored in the
        // object. The float warp below fits and draws in one call.
        ASSERT_TRUE(bw.CalMapCoefficent(t[0], t[1], t[2], t[0], t[1], t[2]));
        EXPECT_EQ(bw.coefficients()[1], 1024);
        EXPECT_EQ(bw.coefficients()[0], 0);
        bw.JudgeAndWarp(t[0], t[1], t[2], base.data(), w, h, src.data(), w, h, kPixelNv12);
        const F f[3] = {{float(t[0].x), float(t[0].y)}, {float(t[1].x), float(t[1].y)}, {float(t[2].x), float(t[2].y)}};
        ASSERT_TRUE(sw.WarpOneTriangleYuv(src.data(), src.data() + w * h, w, h, slimY.data(), slimUV.data(), w, h,
                                          f[0], f[1], f[2], f[0], f[1], f[2]));
    }
    int written = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            // Pixels at the border may be skipped, but a written one must equal its source
            // exactly; a blend or a shift by one would show up in the noise.
            ASSERT_TRUE(base[i] == 0 || base[i] == src[i]) << x << "," << y;
            ASSERT_TRUE(slimY[i] == 0 || slimY[i] == src[i]) << x << "," << y;
            // Row 0 is the top row that the scan leaves out. On the diagonal the second triangle
            // fills what the first leaves: in row 10 the float warp writes columns 0..21, then
            // starts again at 22.
            if (y >= 1 && y <= 31 && x >= 1 && x <= 30) {
                ASSERT_EQ(base[i], src[i]) << x << "," << y;
                ASSERT_EQ(slimY[i], src[i]) << x << "," << y;
            }
            written += base[i] != 0;
        }
    // The interior checked above is 31 rows of 30 columns, so the count must also include pixels
    // outside it.
    EXPECT_GT(written, 31 * 30);
    // Chroma: copied pairs at even (x, y) only, from the same pair.
    for (int cy = 1; cy < 16; ++cy)
        for (int cx = 2; cx < 30; cx += 2) {
            // Chroma row cy belongs to luma row 2 * cy, and each pair starts at an even byte. For
            // cy = 1, cx = 2 the index is 1296 + 36 + 2 = 1334 in the whole frame and 38 in the
            // separate chroma plane.
            const size_t i = static_cast<size_t>(w) * h + static_cast<size_t>(cy) * w + cx;
            EXPECT_EQ(base[i], src[i]);
            EXPECT_EQ(base[i + 1], src[i + 1]);
            EXPECT_EQ(slimUV[i - w * h], src[i]);
            EXPECT_EQ(slimUV[i + 1 - w * h], src[i + 1]);
        }
}

TEST(TriangleWarpSlim, LastColumnOfEverySpanIsUntouched) {
    // Row 20 of triangle (5,0),(5,20),(9,20) spans [5, 9]: columns 5..8 written, 9 untouched.
    const int w = 32, h = 32;
    // Flat source planes keep rounding in the fit out of the result: a written luma pixel is 200
    // wherever it samples.
    std::vector<unsigned char> y(w * h, 200), uv(w * h / 2, 90), dy(w * h, 0), duv(w * h / 2, 0);
    CFaceSlimWarp sw;
    sw.Initialize(w, h);
    const F t[3] = {{5, 0}, {5, 20}, {9, 20}};
    ASSERT_TRUE(sw.WarpOneTriangleYuv(y.data(), uv.data(), w, h, dy.data(), duv.data(), w, h, t[0], t[1], t[2], t[0],
                                      t[1], t[2]));
    // Spans run downwards, so the last one is the bottom row of the triangle.
    const WarpSpan& last = sw.spans()[sw.spanCount() - 1];
    ASSERT_EQ(last.y, 20);
    ASSERT_EQ(last.first, 5);
    ASSERT_EQ(last.last, 9);
    for (int x = 0; x < w; ++x) EXPECT_EQ(dy[20 * w + x], (x >= 5 && x <= 8) ? 200 : 0) << x;
    // Looks at column 9 in row 20 and at column 9 + 22 = 31, well to the right of the triangle, in
    // all other rows.
    for (int r = 0; r < h; ++r) EXPECT_EQ(dy[r * w + 9 + (r == 20 ? 0 : 22)], 0);
}

TEST(TriangleWarpSlim, SourceOutsideTheWindowIsTrimmedNotSampled) {
    // Destination covers the whole frame, source triangle hangs off every side of a small image:
    // ASan checks the reads; written pixels are bilinear mixes of the flat source value.
    const int w = 24, h = 20, sw_ = 8, sh = 6;
    // The source planes have exactly the size of the small image, so a read past either end leaves
    // the allocation.
    std::vector<unsigned char> y(sw_ * sh, 77), uv(sw_ * sh / 2, 33), dy(w * h, 0), duv(w * h / 2, 0);
    CFaceSlimWarp sw;
    sw.Initialize(w, h);
    const F d[3] = {{-4, -4}, {40, 0}, {0, 40}};
    const F s[3] = {{-10, -10}, {30, -2}, {-3, 25}};
    ASSERT_TRUE(sw.WarpOneTriangleYuv(y.data(), uv.data(), sw_, sh, dy.data(), duv.data(), w, h, s[0], s[1], s[2], d[0],
                                      d[1], d[2]));
    int written = 0;
    for (unsigned char v : dy) {
        EXPECT_TRUE(v == 0 || v == 77);
        written += v == 77;
    }
    // Without this check a warp that trimmed everything away would pass as well.
    EXPECT_GT(written, 0);
    for (unsigned char v : duv) EXPECT_TRUE(v == 0 || v == 33);
}

TEST(TriangleWarpBase, SamplersMatchFloatingBilinear) {
    const int w = 7, h = 5;
    const auto g = Noise(w * h * 4, 3);
    // Positions are Q10: 1024 + 512 is column 1.5. The third lies in the last column and the
    // fourth in the last row, where the next neighbour would be outside the image.
    const int pos[][2] = {{0, 0}, {1024 + 512, 2048 + 100}, {6 * 1024 + 700, 1024 * 2 + 1}, {3000, 4 * 1024 + 1023}};
    for (const auto& p : pos) {
        const int sx = p[0], sy = p[1];
        // The shift gives the whole pixel and the low ten bits the fraction. At the last column or
        // row the neighbour is clamped to the pixel itself, the rule the samplers must share.
        const int ix = sx >> 10, iy = sy >> 10, ix1 = std::min(ix + 1, w - 1), iy1 = std::min(iy + 1, h - 1);
        const double fx = (sx & 1023) / 1024.0, fy = (sy & 1023) / 1024.0;
        auto ref = [&](int stride, int ch) {
            auto at = [&](int i, int j) { return double(g[(j * w + i) * stride + ch]); };
            const double v = (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix1, iy)) +
                             fy * ((1 - fx) * at(ix, iy1) + fx * at(ix1, iy1));
            // Truncates like the integer samplers. The exact result is a multiple of 2^-20, about
            // 1e-6, so adding 1e-9 cannot lift it to the next integer.
            return int(std::floor(v + 1e-9));
        };
        unsigned char out[4] = {0, 0, 0, 0};
        ASSERT_TRUE(CBaseWarp::GetBilinearImagePixelY(out, 0, 0, 1, 1, g.data(), sx, sy, w, h));
        EXPECT_EQ(out[0], ref(1, 0));
        ASSERT_TRUE(CBaseWarp::GetBilinearImagePixelUV(out, 0, 0, 1, 1, g.data(), sx, sy, w, h));
        EXPECT_EQ(out[0], ref(2, 0));
        EXPECT_EQ(out[1], ref(2, 1));
        ASSERT_TRUE(zelko_face_library::GetBilinearImagePixelBGR(out, 0, 0, 1, 1, g.data(), sx, sy, w, h));
        for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], ref(3, c));
    }
    unsigned char out[4] = {};
    EXPECT_FALSE(CBaseWarp::GetBilinearImagePixelY(out, 0, 0, 1, 1, g.data(), -1, 0, w, h));
    // Row position h << 10 is the first one refused; 4 * 1024 + 1023, just below it, was accepted
    // above.
    EXPECT_FALSE(CBaseWarp::GetBilinearImagePixelY(out, 0, 0, 1, 1, g.data(), 0, h << 10, w, h));
}

TEST(TriangleWarpBase, BgraOverBgrFollowsAlpha) {
    const int w = 20, h = 20;
    auto bgr = Noise(w * h * 3, 5);
    const auto orig = bgr;
    std::vector<unsigned char> bgra(w * h * 4);
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = (i % 4 == 3) ? 0 : 180;
    CBaseWarp bw;
    bw.Initilize(w, h, false);
    const P t[3] = {{0, 0}, {16, 0}, {0, 16}};
    ASSERT_TRUE(bw.CalMapCoefficent(t[0], t[1], t[2], t[0], t[1], t[2]));
    bw.JudgeAndWarp(t[0], t[1], t[2], bgr.data(), w, h, bgra.data(), w, h, kPixelBgraOverBgr);
    EXPECT_EQ(bgr, orig);  // alpha 0 leaves the destination unchanged
    for (size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;
    // The map fitted above is still stored in the object, so only the alpha bytes differ from the
    // first call. Even at alpha 255 the old pixel keeps a small share: 180 over 100 gives 46000 >>
    // 8 = 179.
    bw.JudgeAndWarp(t[0], t[1], t[2], bgr.data(), w, h, bgra.data(), w, h, kPixelBgraOverBgr);
    // Row 5 column 3 lies inside: dst = (180 * 255 + d) >> 8.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(bgr[(5 * w + 3) * 3 + c], (180 * 255 + orig[(5 * w + 3) * 3 + c]) >> 8);
    EXPECT_EQ(bgr[(19 * w + 19) * 3], orig[(19 * w + 19) * 3]);  // outside the triangle
    // Type above 4 writes nothing.
    const auto before = bgr;
    bw.JudgeAndWarp(t[0], t[1], t[2], bgr.data(), w, h, bgra.data(), w, h, static_cast<PixelType>(5));
    EXPECT_EQ(bgr, before);
}

TEST(TriangleWarpBase, ResetMaskClampsToTheFrame) {
    CBaseWarp bw;
    // No mask exists before Initilize, so there is nothing to clear and the call reports false.
    EXPECT_FALSE(bw.ResetMask(0, 0, 3, 3));
    bw.Initilize(10, 6, true);
    std::fill_n(bw.mask(), 60, 1);
    EXPECT_TRUE(bw.ResetMask(-5, 4, 40, 40));  // rows 4..5, all columns
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(bw.mask()[y * 10 + x], y >= 4 ? 0 : 1);
    // The left edge 5 lies past the right edge 2: the call succeeds but clears nothing. Column 3
    // of row 3 would be cleared if the edges were swapped into order.
    EXPECT_TRUE(bw.ResetMask(5, 3, 2, 3));  // empty rectangle
    EXPECT_EQ(bw.mask()[3 * 10 + 3], 1);
}

}  // namespace triangle_warp_tests
}  // namespace
