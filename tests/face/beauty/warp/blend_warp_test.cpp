// Blending members of CBaseWarp, their samplers, the two falloff tables and the polygon mask fills.
// Warps run on translations whose fitted map is exact (doubled triangle area a power of two), so
// every source position is a whole pixel and the expected values are worked out by hand below.
#include "face/beauty/warp/BaseWarp.h"
#include "face/beauty/warp/BlendSamplers.h"
#include "face/beauty/warp/PolygonMask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using P = POINT_2D;
using zelko_face_library::edge_weight_table;

// Semi-planar frame: w x h luma, then h / 2 rows of w chroma bytes.
struct Frame {
    int w, h;
    std::vector<unsigned char> px;
    Frame(int width, int height, unsigned char luma, unsigned char c0 = 128, unsigned char c1 = 128)
        : w(width), h(height), px(static_cast<size_t>(width) * height + static_cast<size_t>(width) * (height / 2)) {
        std::fill(px.begin(), px.begin() + static_cast<long>(w) * h, luma);
        for (size_t i = static_cast<size_t>(w) * h; i < px.size(); i += 2) {
            px[i] = c0;
            if (i + 1 < px.size()) px[i + 1] = c1;
        }
    }
    unsigned char& Y(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
    unsigned char& C(int x, int y, int k) {
        return px[static_cast<size_t>(w) * h + static_cast<size_t>(y / 2) * w + (x & ~1) + k];
    }
    unsigned char* data() { return px.data(); }
};

// A translation by (tx, ty): destination triangle d, source triangle d - t.
void FitTranslation(CBaseWarp& warp, const P (&d)[3], int tx, int ty) {
    ASSERT_TRUE(warp.CalMapCoefficent(d[0], d[1], d[2], P{d[0].x - tx, d[0].y - ty}, P{d[1].x - tx, d[1].y - ty},
                                      P{d[2].x - tx, d[2].y - ty}));
    const int32_t* c = warp.coefficients();
    ASSERT_EQ(c[1], 1024);
    ASSERT_EQ(c[2], 0);
    ASSERT_EQ(c[4], 0);
    ASSERT_EQ(c[5], 1024);
}

TEST(EdgeWeightTable, OneMonotoneCurveThroughEveryGivenValue) {
    struct Point {
        int index, value;
    };
    // The values the makeup templates were tuned against (both warps share this curve).
    const Point given[] = {{0, 0},     {1, 1},     {2, 2},     {3, 3},     {4, 4},     {5, 5},      {6, 6},
                           {7, 7},     {8, 8},     {9, 10},    {10, 11},   {11, 12},   {64, 78},    {100, 125},
                           {128, 163}, {256, 337}, {512, 699}, {704, 977}, {737, 1024}, {900, 1024}, {1024, 1024}};
    for (const Point& p : given) EXPECT_EQ(edge_weight_table[p.index], p.value) << "index " << p.index;
    for (int i = 1; i <= 1024; ++i) ASSERT_GE(edge_weight_table[i], edge_weight_table[i - 1]) << i;
    EXPECT_LT(edge_weight_table[736], 1024);
    for (int i = 737; i <= 1024; ++i) ASSERT_EQ(edge_weight_table[i], 1024) << i;
    // Smooth: no step between neighbours larger than the steepest given stretch allows.
    for (int i = 12; i <= 737; ++i) ASSERT_LE(edge_weight_table[i] - edge_weight_table[i - 1], 3) << i;
}

TEST(FalloffTable, HalfRaisedToTenths) {
    for (int i = 0; i <= 10; ++i)
        EXPECT_NEAR(zelko_face_library::falloff_table[i], std::pow(0.5, i / 10.0), 5e-5) << i;
}

class MaskWeightWarp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(warp.Initilize(16, 16, true)); warp.ResetMask(0, 0, 15, 15); }
    CBaseWarp warp;
    Frame frame{16, 16, 100};
    Frame tmpl{8, 8, 200, 40, 220};
    std::vector<unsigned char> mask = std::vector<unsigned char>(64, 255);
};

// 255 * 1024 = 261120: (200 * 261120 + 100 * 1024) >> 18 = 199; at 512: (200 * 130560 + 100 * 131584) >> 18 = 149.
TEST_F(MaskWeightWarp, SharedEdgeOfTwoTrianglesIsBlendedOnce) {
    const P upper[3] = {{4, 4}, {12, 4}, {12, 12}};
    const P lower[3] = {{4, 4}, {12, 12}, {4, 12}};
    for (const auto& t : {upper, lower}) {
        const P tri[3] = {t[0], t[1], t[2]};
        FitTranslation(warp, tri, 4, 4);
        ASSERT_TRUE(warp.JudgeAndWarpFusionMaskWeightYUV(t[0], t[1], t[2], frame.data(), 16, 16, tmpl.data(), 8, 8,
                                                         mask.data(), 512));
    }
    int blended = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int v = frame.Y(x, y);
            ASSERT_TRUE(v == 100 || v == 149) << x << "," << y << " = " << v;
            ASSERT_EQ(warp.mask()[y * 16 + x] != 0, v == 149) << x << "," << y;
            blended += v == 149;
        }
    // Source window 0..6 of the 8-pixel template: destination columns and rows 4..10, the top row
    // of the scan (4) excluded.
    EXPECT_EQ(blended, 7 * 6);
    // Chroma of an even pixel inside: (40 * 130560 + 128 * 131584) >> 18 = 84, (220 ...) = 173.
    EXPECT_EQ(frame.C(6, 6, 0), 84);
    EXPECT_EQ(frame.C(6, 6, 1), 173);
    EXPECT_EQ(frame.C(0, 0, 0), 128);

    // Warped again without ResetMask: nothing changes; after ResetMask it blends once more.
    const std::vector<unsigned char> once = frame.px;
    FitTranslation(warp, upper, 4, 4);
    warp.JudgeAndWarpFusionMaskWeightYUV(upper[0], upper[1], upper[2], frame.data(), 16, 16, tmpl.data(), 8, 8,
                                         mask.data(), 512);
    EXPECT_EQ(frame.px, once);
    warp.ResetMask(0, 0, 15, 15);
    warp.JudgeAndWarpFusionMaskWeightYUV(upper[0], upper[1], upper[2], frame.data(), 16, 16, tmpl.data(), 8, 8,
                                         mask.data(), 1024);
    EXPECT_EQ(frame.Y(9, 6), (200 * 261120 + 149 * 1024) >> 18);
}

TEST_F(MaskWeightWarp, ZeroMaskAroundThePositionKeepsThePixelButMarksIt) {
    std::fill(mask.begin(), mask.end(), 0);
    mask[2 * 8 + 2] = 255;  // template pixel (2, 2): destination (6, 6) and its upper-left neighbours see it
    const P tri[3] = {{4, 4}, {12, 4}, {4, 12}};
    FitTranslation(warp, tri, 4, 4);
    warp.JudgeAndWarpFusionMaskWeightYUV(tri[0], tri[1], tri[2], frame.data(), 16, 16, tmpl.data(), 8, 8,
                                         mask.data(), 1024);
    EXPECT_EQ(frame.Y(6, 6), 199);  // fractions 0: the mask sample is exactly 255
    EXPECT_EQ(frame.Y(5, 5), 100);  // a neighbour tap is 255 but its own weight is 0
    EXPECT_EQ(frame.Y(8, 6), 100);  // all four taps 0
    EXPECT_EQ(warp.mask()[6 * 16 + 8], 1);
    EXPECT_EQ(frame.C(8, 6, 0), 128);
}

TEST_F(MaskWeightWarp, MisuseWritesNothing) {
    const P tri[3] = {{4, 4}, {12, 4}, {4, 12}};
    FitTranslation(warp, tri, 4, 4);
    const std::vector<unsigned char> before = frame.px;
    // Destination size other than the initialised one, a source below 2 x 2, no visited mask.
    EXPECT_FALSE(warp.JudgeAndWarpFusionMaskWeightYUV(tri[0], tri[1], tri[2], frame.data(), 16, 8, tmpl.data(), 8, 8,
                                                      mask.data(), 1024));
    EXPECT_FALSE(warp.JudgeAndWarpFusionMaskWeightYUV(tri[0], tri[1], tri[2], frame.data(), 16, 16, tmpl.data(), 1,
                                                      8, mask.data(), 1024));
    CBaseWarp noMask;
    noMask.Initilize(16, 16, false);
    FitTranslation(noMask, tri, 4, 4);
    EXPECT_FALSE(noMask.JudgeAndWarpFusionBlushYuv(tri[0], tri[1], tri[2], frame.data(), 16, 16, 256, tmpl.data(),
                                                   mask.data(), 8, 8, 64, kPixelNv12, 1024));
    EXPECT_EQ(frame.px, before);
}

TEST_F(MaskWeightWarp, LineFalloffWeightsByDistance) {
    // Horizontal line y = 8 (0x + 1y - 8); scale 1/8: a distance of 8 px is the whole table.
    struct Case {
        const char* name;
        LineParam line;
        int x, y, expect;
    };
    const Case cases[] = {
        // On the line: table 0, w = 1024: (200 * 261120 + 100 * 1024) >> 18.
        {"on the line", {0, 1, -8, 0.125f, 0, 1.0f}, 8, 8, 199},
        // 2 px: index 256 -> 337, w = 687: a = 175185 -> (200 a + 100 (262144 - a)) >> 18 = 166.
        {"two pixels off", {0, 1, -8, 0.125f, 0, 1.0f}, 8, 6, 166},
        // 3 px at scale 1/4: index 768, past 737: w = 0.
        {"past the curve", {0, 1, -8, 0.25f, 0, 1.0f}, 8, 5, 100},
        // A negative scale never indexes below the table: full weight.
        {"negative scale", {0, 1, -8, -0.125f, 0, 1.0f}, 8, 6, 199},
        // Radial: centre (8, 8), 2 px away like the line case.
        {"radial", {8, 8, 0, 0.125f, 1, 1.0f}, 8, 6, 166},
        // Half strength on the line: w = 512: 149.
        {"half strength", {0, 1, -8, 0.125f, 0, 0.5f}, 8, 8, 149},
        // Another mode draws nothing.
        {"mode 2", {0, 1, -8, 0.125f, 2, 1.0f}, 8, 8, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(16, 16, 100);
        warp.ResetMask(0, 0, 15, 15);
        const P tri[3] = {{4, 4}, {12, 4}, {4, 12}};
        FitTranslation(warp, tri, 4, 4);
        // The source is a tall 8 x 12 template so rows 5..10 are all inside the window.
        Frame t(8, 12, 200);
        std::vector<unsigned char> m(96, 255);
        const P big[3] = {{4, 4}, {12, 4}, {4, 12}};
        warp.JudgeAndWarpFusionMaskWeightYUV(big[0], big[1], big[2], f.data(), 16, 16, t.data(), 8, 12, m.data(),
                                             c.line, kPixelNv12, 0);
        EXPECT_EQ(f.Y(c.x, c.y), c.expect);
    }
}

TEST(BlendSamplers, ChromaBilinearStaysInsideAtTheLastPairAndRow) {
    // Exact-size sources: a tap past the last pair or chroma row is a heap overflow under ASan.
    struct Case {
        int w, h, sx, sy, pairX, pairRow;
    };
    const Case cases[] = {
        {7, 7, 4608, 4608, 4, 2},  // odd sizes: the last pair and row with fractions 512
        {8, 8, 6144, 6144, 6, 3},  // even sizes at the window's corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        std::vector<unsigned char> src(static_cast<size_t>(c.w) * c.h + static_cast<size_t>(c.w) * (c.h / 2), 200);
        std::vector<unsigned char> mask(static_cast<size_t>(c.w) * c.h, 255);
        unsigned char* pair = src.data() + c.w * c.h + c.pairRow * c.w + c.pairX;
        pair[0] = 50;
        pair[1] = 60;
        Frame dst(4, 4, 100);
        ASSERT_TRUE(zelko_face_library::GetBilinearImagePixelFusionYUVMaskWeightFixed(
            dst.data(), 2, 2, 4, 4, src.data(), c.sx, c.sy, c.w, c.h, mask.data(), 1024));
        // Clamped taps all read the pair itself: (50 * 261120 + 128 * 1024) >> 18 = 50, 60 likewise.
        EXPECT_EQ(dst.C(2, 2, 0), 50);
        EXPECT_EQ(dst.C(2, 2, 1), 60);
        EXPECT_EQ(dst.Y(2, 2), 199);
    }
}

TEST(BlendSamplers, WeightAndAlphaArithmetic) {
    // weight 1024, mask 255: a = 261120, the old value keeps 1/256 of its weight.
    Frame dst(4, 4, 0);
    Frame src(4, 4, 255);
    std::vector<unsigned char> mask(16, 255);
    zelko_face_library::GetBilinearImagePixelFusionYUVMaskWeightFixed(dst.data(), 1, 1, 4, 4, src.data(), 1024, 1024,
                                                                      4, 4, mask.data(), 1024);
    EXPECT_EQ(dst.Y(1, 1), (255 * 261120) >> 18);  // 254
    // Weights past 1024 are held at 1024 (a stays below 2^18).
    Frame d2(4, 4, 0);
    zelko_face_library::GetBilinearImagePixelFusionYUVMaskWeightFixed(d2.data(), 1, 1, 4, 4, src.data(), 1024, 1024, 4,
                                                                      4, mask.data(), 5000);
    EXPECT_EQ(d2.Y(1, 1), 254);

    // Radial falloff: an index far past 10 is held at 10 (f8 = 127), a negative one at 0 (f8 = 255).
    struct Case {
        float r0;
        int expect;
    };
    // a = (127 * 1024 * 255) >> 8 = 129540: (200 a + 100 (262144 - a)) >> 18 = 149.
    // a = (255 * 1024 * 255) >> 8 = 260100: 199.
    for (const Case& c : {Case{-1e6f, 149}, Case{1e6f, 199}}) {
        Frame f(4, 4, 100);
        Frame s(4, 4, 200);
        ASSERT_TRUE(zelko_face_library::GetBilinearImagePixelFusionYUVMaskCurWeightINT(
            f.data(), 1, 1, 4, 4, s.data(), 1024, 1024, 4, 4, mask.data(), c.r0, 1.0f, 0.0f, 0.0f, 1, 1024));
        EXPECT_EQ(f.Y(1, 1), c.expect) << c.r0;
    }

    // BGR with alpha 512: (10 * 512 + 250 * 512) >> 10 = 130.
    std::vector<unsigned char> bgrDst(3 * 4, 10), bgrSrc(3 * 4, 250);
    zelko_face_library::GetBilinearImagePixelBGR(bgrDst.data(), 1, 0, 4, 1, bgrSrc.data(), 0, 0, 4, 1, 512);
    EXPECT_EQ(bgrDst[3], 130);
    EXPECT_EQ(bgrDst[0], 10);
    // BGRA source alpha 0 keeps the destination.
    std::vector<unsigned char> bgra(4 * 4, 250);
    for (int i = 0; i < 4; ++i) bgra[4 * i + 3] = 0;
    zelko_face_library::GetBilinearImagePixelBGRA(bgrDst.data(), 0, 0, 4, 1, bgra.data(), 0, 0, 4, 1, 1024);
    EXPECT_EQ(bgrDst[0], 10);
}

TEST(BlendSamplers, ChromaOnlyAndFloatWeightSamplers) {
    namespace zfl = zelko_face_library;
    // Fixed-point chroma-only blends, a = 128 * 512 = 65536: (40 a + 128 (2^18 - a)) >> 18 = 106,
    // (220 a + ...) = 151. They write at every call: odd (1, 1) owns the pair of block (0, 0).
    std::vector<unsigned char> mask(16, 128);
    Frame byColour(4, 4, 100);
    ASSERT_TRUE(zfl::GetBilinearImagePixelFusionUVMaskBlushFixed(byColour.data(), 1, 1, 4, 4, mask.data(), 1024, 1024,
                                                                 4, 4, 0, 220, 40, 512));
    EXPECT_EQ(byColour.C(0, 0, 0), 106);  // first byte towards c3
    EXPECT_EQ(byColour.C(0, 0, 1), 151);  // second towards c2
    EXPECT_EQ(byColour.Y(1, 1), 100);
    Frame bySource(4, 4, 100);
    Frame src(4, 4, 0, 0, 0);
    src.C(2, 2, 0) = 40;  // pair (sx >> 11, sy >> 11) = (1, 1)
    src.C(2, 2, 1) = 220;
    ASSERT_TRUE(zfl::GetBilinearImagePixelFusionUVMaskBlushFixed(bySource.data(), 1, 1, 4, 4, src.data(), 2048, 2048,
                                                                 4, 4, mask.data(), 512));
    EXPECT_EQ(bySource.C(0, 0, 0), 106);
    EXPECT_EQ(bySource.C(0, 0, 1), 151);

    // Float chroma blend towards a colour, only at even x and y: w = 0.5 * 255 / 255.
    Frame f(4, 4, 100);
    std::vector<unsigned char> full(16, 255);
    EXPECT_FALSE(zfl::GetBilinearImagePixelFusionUVMaskBlush(f.data(), 1, 2, 4, 4, full.data(), 1.5f, 1.5f, 4, 4, 0,
                                                             220, 40, 0.5f));
    ASSERT_TRUE(zfl::GetBilinearImagePixelFusionUVMaskBlush(f.data(), 2, 2, 4, 4, full.data(), 1.5f, 1.5f, 4, 4, 0,
                                                            220, 40, 0.5f));
    EXPECT_EQ(f.C(2, 2, 0), 84);  // trunc(40 * 0.5 + 128 * 0.5)
    EXPECT_EQ(f.C(2, 2, 1), 174);

    // Float masks: w = 0.5 from the mask, from the weight or from the per-pixel curve.
    const std::vector<float> half(16, 0.5f), one(16, 1.0f);
    Frame tmpl(4, 4, 200, 40, 220);
    Frame a(4, 4, 100), b(4, 4, 100);
    ASSERT_TRUE(zfl::GetBilinearImagePixelFusionYUVMaskWeight(a.data(), 2, 2, 4, 4, tmpl.data(), 1.25f, 1.75f, 4, 4,
                                                              half.data(), 1.0f));
    ASSERT_TRUE(zfl::GetBilinearImagePixelFusionUVMaskCurWeight(b.data(), 2, 2, 4, 4, tmpl.data(), 1.25f, 1.75f, 4, 4,
                                                                half.data(), one.data(), 1.0f));
    for (Frame* g : {&a, &b}) {
        EXPECT_EQ(g->Y(2, 2), 150);     // trunc(100 * 0.5 + 200 * 0.5)
        EXPECT_EQ(g->C(2, 2, 0), 84);   // trunc(128 * 0.5 + 40 * 0.5)
        EXPECT_EQ(g->C(2, 2, 1), 174);
    }

    // BGR with a float mask: w = (0.5 * 2^20) / 2^20 * 1: trunc(10 * 0.5 + 250 * 0.5) = 130.
    std::vector<unsigned char> bgrA(12, 10), bgrB(12, 10), bgrSrc(12, 250);
    ASSERT_TRUE(zfl::GetBilinearImagePixelFusionRGBMaskWeight(bgrA.data(), 1, 0, 4, 1, bgrSrc.data(), 512, 0, 4, 1,
                                                              half.data(), 1.0f));
    ASSERT_TRUE(zfl::GetBilinearImagePixelFusionRGBMaskCurWeight(bgrB.data(), 1, 0, 4, 1, bgrSrc.data(), 512, 0, 4, 1,
                                                                 half.data(), one.data(), 1.0f));
    EXPECT_EQ(bgrA, (std::vector<unsigned char>{10, 10, 10, 130, 130, 130, 10, 10, 10, 10, 10, 10}));
    EXPECT_EQ(bgrB, bgrA);
}

TEST(BlushWarp, NearestBlendOncePerPixelWithChromaOffsets) {
    CBaseWarp warp;
    warp.Initilize(16, 16, true);
    warp.ResetMask(0, 0, 15, 15);
    Frame frame(16, 16, 100);
    Frame tmpl(8, 8, 200, 40, 220);
    std::vector<unsigned char> mask(64, 128);
    mask[3 * 8 + 3] = 0;  // template pixel (3, 3) -> destination (7, 7)
    const P tri[3] = {{4, 4}, {12, 4}, {4, 12}};
    FitTranslation(warp, tri, 4, 4);
    for (int pass = 0; pass < 2; ++pass)  // the second pass finds every pixel visited
        ASSERT_TRUE(warp.JudgeAndWarpFusionBlushYuv(tri[0], tri[1], tri[2], frame.data(), 16, 16, 256, tmpl.data(),
                                                    mask.data(), 8, 8, 64, kPixelNv12, 512));
    // a = 128 * 512 = 65536: (200 * 65536 + 100 * 196608) >> 18 = 125; chroma 106 and 151.
    EXPECT_EQ(frame.Y(6, 6), 125);
    EXPECT_EQ(frame.C(6, 6, 0), 106);
    EXPECT_EQ(frame.C(6, 6, 1), 151);
    EXPECT_EQ(frame.Y(7, 7), 100);  // mask 0
    EXPECT_EQ(frame.Y(4, 4), 100);  // the top row of the scan is not part of the triangle
    EXPECT_EQ(frame.Y(11, 5), 100);  // source column 7 is past the window
    // Every pixel the scan kept is marked visited, and only those were touched.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (frame.Y(x, y) != 100) {
                ASSERT_EQ(warp.mask()[y * 16 + x], 1) << x << "," << y;
            }
    EXPECT_EQ(warp.mask()[7 * 16 + 7], 1);
}

TEST(BlushWarp, SteepMapStepsPastTheSpanWithoutOverflow) {
    // One pixel per row inside the window, then a step of c1 = 2147481600 past it: the position
    // after the span's end lies beyond 32 bits and must not be formed as such.
    CBaseWarp warp;
    warp.Initilize(8, 8, true);
    warp.ResetMask(0, 0, 7, 7);
    const P d[3] = {{0, 0}, {1, 0}, {0, 2}};
    ASSERT_TRUE(warp.CalMapCoefficent(d[0], d[1], d[2], P{6, 0}, P{6 + 2097150, 0}, P{6, 2}));
    ASSERT_EQ(warp.coefficients()[1], 2147481600);
    Frame frame(8, 8, 100);
    Frame tmpl(8, 8, 200);
    std::vector<unsigned char> mask(64, 128);
    ASSERT_TRUE(warp.JudgeAndWarpFusionBlushYuv(d[0], d[1], d[2], frame.data(), 8, 8, 64, tmpl.data(), mask.data(), 8,
                                                8, 64, kPixelNv12, 512));
    EXPECT_EQ(frame.Y(0, 1), 125);
    EXPECT_EQ(frame.Y(0, 2), 125);
    // The plain copy warp walks its spans the same way.
    ASSERT_TRUE(warp.JudgeAndWarp(d[0], d[1], d[2], frame.data(), 8, 8, tmpl.data(), 8, 8, kPixelNv12));
    EXPECT_EQ(frame.Y(0, 1), 200);
}

TEST(FoundationAndGammaWarps, LookUpTableBlends) {
    CBaseWarp warp;
    warp.Initilize(16, 16, true);
    unsigned char invert[256];
    for (int i = 0; i < 256; ++i) invert[i] = static_cast<unsigned char>(255 - i);
    std::vector<unsigned char> mask(64, 255);
    const P tri[3] = {{4, 4}, {12, 4}, {4, 12}};

    Frame gamma(16, 16, 100);
    warp.ResetMask(0, 0, 15, 15);
    FitTranslation(warp, tri, 4, 4);
    ASSERT_TRUE(warp.JudgeAndWarpFusionGammaY(tri[0], tri[1], tri[2], gamma.data(), 16, 16, mask.data(), 8, 8,
                                              kPixelNv12, invert));
    EXPECT_EQ(gamma.Y(6, 6), (155 * 261120 + 100 * 1024) >> 18);  // 154
    EXPECT_EQ(gamma.C(6, 6, 0), 128);                             // chroma untouched

    Frame found(16, 16, 100);
    warp.ResetMask(0, 0, 15, 15);
    ASSERT_TRUE(warp.JudgeAndWarpFusionFoundationYuv(tri[0], tri[1], tri[2], found.data(), 16, 16, mask.data(), 8, 8,
                                                     kPixelNv12, 1, 20, 240, 512, invert));
    // a = 130560: luma (155 a + 100 (262144 - a)) >> 18 = 127; first chroma byte towards c3 = 240,
    // second towards c2 = 20.
    EXPECT_EQ(found.Y(6, 6), (155 * 130560 + 100 * 131584) >> 18);
    EXPECT_EQ(found.C(6, 6, 0), (240 * 130560 + 128 * 131584) >> 18);
    EXPECT_EQ(found.C(6, 6, 1), (20 * 130560 + 128 * 131584) >> 18);

    // The radial warp draws only on semi-planar frames.
    Frame radial(16, 16, 100);
    Frame t(8, 8, 200);
    warp.ResetMask(0, 0, 15, 15);
    EXPECT_TRUE(warp.JudgeAndWarpFusionMaskCurWeightINT(tri[0], tri[1], tri[2], radial.data(), 16, 16, t.data(), 8, 8,
                                                        mask.data(), 0, 0, 0, 0, 1, kPixelLuma, 1024));
    EXPECT_EQ(radial.Y(6, 6), 100);
    EXPECT_TRUE(warp.JudgeAndWarpFusionMaskCurWeightINT(tri[0], tri[1], tri[2], radial.data(), 16, 16, t.data(), 8, 8,
                                                        mask.data(), 1e9f, 1, 0, 0, 1, kPixelNv12, 1024));
    EXPECT_EQ(radial.Y(6, 6), 199);
}

// ---- Polygon masks ----

std::vector<unsigned char> Counting(int w, int h) {
    std::vector<unsigned char> v(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(1 + i % 250);
    return v;
}

// A square with a notch cut up into it from the bottom: rows below 4 meet the outline four times.
const P kNotch[5] = {{0, 0}, {10, 0}, {10, 10}, {5, 4}, {0, 10}};

TEST(PolygonMask, FillsAndCopiesRowsOfAConcaveOutline) {
    const int w = 12, h = 12;
    std::vector<unsigned char> filled(w * h, 0);
    ASSERT_TRUE(zelko_face_library::MaskPloygonArea(kNotch, 5, w, h, filled.data()));
    // Row 8 meets the outline at 0, 1 (1.67 truncated), 8 (8.33) and 10: filled whole 0..10.
    for (int x = 0; x < w; ++x) EXPECT_EQ(filled[8 * w + x], x <= 10 ? 255 : 0) << x;

    const std::vector<unsigned char> src = Counting(w, h);
    std::vector<unsigned char> copied(w * h, 0);
    ASSERT_TRUE(zelko_face_library::MaskPloygonArea(kNotch, 5, w, h, copied.data(), src.data()));
    for (int x = 0; x < w; ++x) {
        const bool inside = x <= 1 || (x >= 8 && x <= 10);
        EXPECT_EQ(copied[8 * w + x], inside ? src[8 * w + x] : 0) << x;
    }

    signed char attr[5];
    zelko_face_library::JudgePointsAttribute(kNotch, 5, attr);
    for (int i = 0; i < 5; ++i)
        if (i != 3) {
            EXPECT_EQ(attr[i], attr[0]) << i;
        }
    EXPECT_EQ(attr[3], -attr[0]);  // the notch vertex turns the other way
}

TEST(PolygonMask, ConcaveFillLeavesTheNotchOut) {
    const int w = 12, h = 12;
    const std::vector<unsigned char> src = Counting(w, h);
    // Walked so that the notch vertex has attribute 1 (the convex ones -1).
    const P reversed[5] = {kNotch[4], kNotch[3], kNotch[2], kNotch[1], kNotch[0]};
    signed char attr[5];
    zelko_face_library::JudgePointsAttribute(reversed, 5, attr);
    ASSERT_EQ(attr[1], 1);
    for (const P* poly : {reversed}) {
        std::vector<unsigned char> dst(w * h, 0);
        ASSERT_TRUE(zelko_face_library::MaskSunkenArea(poly, 5, w, h, dst.data(), src.data()));
        auto copied = [&](int x, int y) { return dst[y * w + x] == src[y * w + x]; };
        EXPECT_TRUE(copied(5, 2));
        EXPECT_TRUE(copied(1, 8));
        EXPECT_TRUE(copied(9, 8));
        EXPECT_FALSE(copied(5, 8));  // inside the notch
        EXPECT_FALSE(copied(11, 5));
    }
    // A convex triangle through MaskProtrudeArea: row 5 of (2,2),(8,2),(2,8) spans 2..5.
    const P tri[3] = {{2, 2}, {8, 2}, {2, 8}};
    std::vector<unsigned char> dst(w * h, 0);
    ASSERT_TRUE(zelko_face_library::MaskProtrudeArea(tri, 3, w, h, dst.data(), src.data()));
    for (int x = 0; x < w; ++x) EXPECT_EQ(dst[5 * w + x] != 0, x >= 2 && x <= 5) << x;
}

TEST(PolygonMask, OutlinesPastTheImageAndEmptyInputs) {
    const int w = 8, h = 8;
    std::vector<unsigned char> mask(w * h, 0);
    const P big[4] = {{-20, -20}, {40, -20}, {40, 40}, {-20, 40}};
    ASSERT_TRUE(zelko_face_library::MaskPloygonArea(big, 4, w, h, mask.data()));
    for (unsigned char m : mask) ASSERT_EQ(m, 255);
    EXPECT_FALSE(zelko_face_library::MaskPloygonArea(big, 0, w, h, mask.data()));
    EXPECT_FALSE(zelko_face_library::MaskSunkenArea(nullptr, 4, w, h, mask.data(), mask.data()));
    int a, b, c, d;
    EXPECT_FALSE(zelko_face_library::LookForRect(big, 0, a, b, c, d));
    ASSERT_TRUE(zelko_face_library::LookForRect(kNotch, 5, a, b, c, d));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 10);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(d, 10);
}

}  // namespace
