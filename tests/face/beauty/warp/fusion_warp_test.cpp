// Fusion triangle warps. Maps are translations on triangles whose doubled area is a power of two
// (the float fit is exact), so source positions and fractions are known and every expected byte
// is worked out by hand.
#include "face/beauty/warp/BlendSamplers.h"
#include "face/beauty/warp/FusionWarp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using F = Zelko_FL51PT_KEY_POINT_2D;

struct Yuv {
    int w, h;
    std::vector<unsigned char> px;
    Yuv(int width, int height, unsigned char luma, unsigned char c0 = 128, unsigned char c1 = 128)
        : w(width),
          h(height),
          px(static_cast<size_t>(width) * height + static_cast<size_t>(width) * (height / 2), luma) {
        for (size_t i = static_cast<size_t>(w) * h; i < px.size(); i += 2) {
            px[i] = c0;
            px[i + 1] = c1;
        }
    }
    unsigned char& Y(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
    unsigned char& C(int x, int y, int k) {
        return px[static_cast<size_t>(w) * h + static_cast<size_t>(y / 2) * w + (x & ~1) + k];
    }
    unsigned char* data() { return px.data(); }
};

const F kDst[3] = {{4, 4}, {20, 4}, {4, 20}};  // doubled area 256

void Shifted(F (&src)[3], float tx, float ty) {
    for (int i = 0; i < 3; ++i) src[i] = F{kDst[i].x - tx, kDst[i].y - ty};
}

TEST(FusionWarp, DegenerateTriangleWritesNothing) {
    CFusionWarp warp;
    warp.Initialize(24, 24);
    Yuv src(24, 24, 200), dst(24, 24, 100);
    std::vector<unsigned char> alpha(24 * 24, 255), dstAlpha(24 * 24, 0);
    const std::vector<unsigned char> before = dst.px;
    const F line[3] = {{2, 2}, {10, 10}, {20, 20}};
    EXPECT_FALSE(warp.FusionWarpOneTriangleYuv(src.data(), 24, 24, 1.0f, dst.data(), 24, 24, line, line));
    EXPECT_FALSE(warp.FusionWarpOneTriangleYuvAlpha(src.data(), 24, 24, alpha.data(), 1.0f, dst.data(), 24, 24, line,
                                                    line));
    EXPECT_FALSE(warp.FusionWarpOneTriangleAlpha_YUV_separately(alpha.data(), 24, 24, dstAlpha.data(), 24, 24,
                                                                src.data(), dst.data(), line, line));
    CSmoothFusionWarp smooth;
    smooth.Initialize(24, 24);
    EXPECT_FALSE(smooth.FusionWarpOneTriangleYuv(src.data(), 24, 24, LineParam{0, 1, -8, 0.1f, 0, 1.0f}, dst.data(),
                                                 24, 24, line, line));
    EXPECT_EQ(dst.px, before);
    EXPECT_EQ(dstAlpha, std::vector<unsigned char>(24 * 24, 0));
}

TEST(FusionWarp, StrengthBlendNeverWritesASpansLastColumn) {
    CFusionWarp warp;
    warp.Initialize(32, 32);
    Yuv src(32, 32, 0, 40, 220);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) src.Y(x, y) = static_cast<unsigned char>(4 * x);
    Yuv dst(32, 32, 100);
    F s[3];
    Shifted(s, 0.5f, 0.0f);  // source x = x - 0.5: fx = 0.5
    ASSERT_TRUE(warp.FusionWarpOneTriangleYuv(src.data(), 32, 32, 0.5f, dst.data(), 32, 32, s, kDst));
    ASSERT_GT(warp.spanCount(), 0);
    for (int k = 0; k < warp.spanCount(); ++k) {
        const WarpSpan sp = warp.spans()[k];
        ASSERT_LE(sp.first, sp.last);
        EXPECT_EQ(dst.Y(sp.last, sp.y), 100) << "row " << sp.y;
        for (int x = sp.first; x < sp.last; ++x) {
            // l0 = trunc(4x * 0.5 + 4(x - 1) * 0.5) = 4x - 2; blended: trunc((4x - 2) 0.5 + 100 * 0.5).
            ASSERT_EQ(dst.Y(x, sp.y), (4 * x - 2 + 100) / 2) << x << "," << sp.y;
        }
    }
    // Chroma of an even pixel: trunc(128 * 0.5 + 40 * 0.5) = 84, trunc(128 * 0.5 + 220 * 0.5) = 174.
    EXPECT_EQ(dst.C(6, 6, 0), 84);
    EXPECT_EQ(dst.C(6, 6, 1), 174);
}

TEST(FusionWarp, SourcePositionsNearTheBorderAreTrimmed) {
    // An 8 x 8 source mapped with a shift of 2: source x = x - 2 must stay within 0 .. 6, so
    // destination columns past 8 are left alone.
    CFusionWarp warp;
    warp.Initialize(24, 24);
    Yuv src(8, 8, 200), dst(24, 24, 100);
    F s[3];
    Shifted(s, 2.0f, 2.0f);
    ASSERT_TRUE(warp.FusionWarpOneTriangleYuv(src.data(), 8, 8, 1.0f, dst.data(), 24, 24, s, kDst));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            if (dst.Y(x, y) == 100) continue;
            ASSERT_EQ(dst.Y(x, y), 200);
            ASSERT_LE(x - 2, 6) << x;
            ASSERT_LE(y - 2, 6) << y;
            ASSERT_LT(x, 8) << "a span's last column in the window is not written";
        }
}

TEST(FusionWarp, AlphaBlendSkipsZeroAlphaAndWeightsTheRest) {
    CFusionWarp warp;
    warp.Initialize(32, 32);
    Yuv src(32, 32, 200, 40, 220);
    std::vector<unsigned char> alpha(32 * 32, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 8; ++x) alpha[y * 32 + x] = 128;  // source columns 0..7 only
    Yuv dst(32, 32, 100);
    F s[3];
    Shifted(s, 0.0f, 0.0f);
    ASSERT_TRUE(warp.FusionWarpOneTriangleYuvAlpha(src.data(), 32, 32, alpha.data(), 1.0f, dst.data(), 32, 32, s,
                                                   kDst));
    // w = 128 / 255: trunc(200 w + 100 (1 - w)) = 150.
    EXPECT_EQ(dst.Y(5, 6), 150);
    // Column 7 reads alpha at 7 and 8: still 128 at its own tap (fx = 0).
    EXPECT_EQ(dst.Y(7, 6), 150);
    // Column 9's four taps (9, 10) are all 0: untouched, chroma too.
    EXPECT_EQ(dst.Y(9, 6), 100);
    EXPECT_EQ(dst.Y(12, 6), 100);
    EXPECT_EQ(dst.C(10, 6, 0), 128);
    // Chroma with w = 128 / 255: trunc(128 (1 - w) + 40 w) = 83.
    EXPECT_EQ(dst.C(6, 6, 0), 83);
}

TEST(FusionWarp, SeparateWarpCopiesAlphaLumaAndNearestChroma) {
    CFusionWarp warp;
    warp.Initialize(24, 24);
    Yuv src(24, 24, 0, 0, 0);
    std::vector<unsigned char> alpha(24 * 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            src.Y(x, y) = static_cast<unsigned char>(10 * y + x);
            alpha[y * 24 + x] = static_cast<unsigned char>(x * 10);
        }
    for (int cy = 0; cy < 12; ++cy)
        for (int cx = 0; cx < 12; ++cx) {
            src.px[24 * 24 + cy * 24 + 2 * cx] = static_cast<unsigned char>(cx);
            src.px[24 * 24 + cy * 24 + 2 * cx + 1] = static_cast<unsigned char>(100 + cy);
        }
    Yuv dst(24, 24, 255, 255, 255);
    std::vector<unsigned char> dstAlpha(24 * 24, 255);
    F s[3];
    Shifted(s, 2.0f, 2.0f);
    ASSERT_TRUE(warp.FusionWarpOneTriangleAlpha_YUV_separately(alpha.data(), 24, 24, dstAlpha.data(), 24, 24,
                                                               src.data(), dst.data(), s, kDst));
    // Destination (x, y) reads source (x - 2, y - 2) exactly.
    EXPECT_EQ(dst.Y(8, 10), 10 * 8 + 6);
    EXPECT_EQ(dstAlpha[10 * 24 + 8], 60);
    // Chroma of (8, 10): source pair column (6 * 4096 + 2048) >> 13 = 3, row (8 * 4096 + 2048) >> 13 = 4.
    EXPECT_EQ(dst.C(8, 10, 0), 3);
    EXPECT_EQ(dst.C(8, 10, 1), 104);
    // The Q12 form writes a span's last column as well.
    bool lastWritten = false;
    for (int k = 0; k < warp.spanCount(); ++k) {
        const WarpSpan sp = warp.spans()[k];
        if (sp.first <= sp.last && dst.Y(sp.last, sp.y) == 10 * (sp.y - 2) + sp.last - 2) lastWritten = true;
    }
    EXPECT_TRUE(lastWritten);
}

TEST(FusionWarp, TriangleMaximumAndFill) {
    CFusionWarp warp;
    warp.Initialize(16, 16);
    std::vector<unsigned char> plane(16 * 16, 0);
    plane[8 * 16 + 6] = 77;   // inside (6, 8)
    plane[1 * 16 + 15] = 250;  // outside
    const F a{4, 4}, b{12, 4}, c{4, 12};
    EXPECT_EQ(warp.CalTrianMeanValue(plane.data(), 16, 16, a, b, c), 77);
    // A flat triangle and one wholly outside the frame cover no pixel: 0, no division.
    EXPECT_EQ(warp.CalTrianMeanValue(plane.data(), 16, 16, F{2, 5}, F{9, 5}, F{14, 5}), 0);
    EXPECT_EQ(warp.CalTrianMeanValue(plane.data(), 16, 16, F{-9, -9}, F{-2, -9}, F{-9, -2}), 0);

    std::vector<unsigned char> lit(16 * 16, 0);
    EXPECT_EQ(warp.FillTrianWithLight(lit.data(), 16, 16, a, b, c), 1);
    int count = 0, spanPixels = 0;
    for (unsigned char v : lit) count += v == 255;
    for (int k = 0; k < warp.spanCount(); ++k) spanPixels += warp.spans()[k].last - warp.spans()[k].first + 1;
    EXPECT_EQ(count, spanPixels);  // first to last column inclusive
    EXPECT_EQ(lit[8 * 16 + 6], 255);
    EXPECT_EQ(lit[4 * 16 + 6], 0);  // the top vertex's row is not part of the triangle
}

TEST(SmoothFusionWarp, SharesTheEdgeCurveAndFadesFromTheLine) {
    CSmoothFusionWarp warp;
    for (int i = 0; i < 1024; ++i)
        ASSERT_FLOAT_EQ(warp.edgeWeight()[i], zelko_face_library::edge_weight_table[i] / 1024.0f) << i;
    EXPECT_FLOAT_EQ(warp.edgeWeight()[1024], 1.0f);

    warp.Initialize(32, 32);
    Yuv src(32, 32, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) src.Y(x, y) = static_cast<unsigned char>(8 * y);
    struct Case {
        const char* name;
        LineParam line;
        int x, y, expect;
    };
    // Source y = y - 0.5 (fy = 0.5): luma is interpolated along x only, so it reads row y - 1: 8 (y - 1).
    const Case cases[] = {
        // On the line x = 8 (1x + 0y - 8): full strength.
        {"on the line", {1, 0, -8, 0.125f, 0, 1.0f}, 8, 10, 72},
        // 2 px off at scale 1/8: index 256 -> 337 / 1024: w = 0.6709; trunc(72 w + 100 (1 - w)) = 81.
        {"two pixels off", {1, 0, -8, 0.125f, 0, 1.0f}, 10, 10, 81},
        // 3 px off at scale 1/4: index 768, past 737: weight 0.
        {"far", {1, 0, -8, 0.25f, 0, 1.0f}, 11, 10, 100},
        // A negative scale stays at index 0: full strength.
        {"negative scale", {1, 0, -8, -0.125f, 0, 1.0f}, 10, 10, 72},
        // Point form: centre (10, 10).
        {"point", {10, 10, 0, 0.125f, 1, 1.0f}, 10, 10, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Yuv dst(32, 32, 100);
        F s[3];
        Shifted(s, 0.0f, 0.5f);
        ASSERT_TRUE(warp.FusionWarpOneTriangleYuv(src.data(), 32, 32, c.line, dst.data(), 32, 32, s, kDst));
        EXPECT_EQ(dst.Y(c.x, c.y), c.expect);
    }
    Yuv dst(32, 32, 100);
    const std::vector<unsigned char> before = dst.px;
    F s[3];
    Shifted(s, 0.0f, 0.0f);
    EXPECT_FALSE(warp.FusionWarpOneTriangleYuv(src.data(), 32, 32, LineParam{1, 0, -8, 0.1f, 3, 1.0f}, dst.data(), 32,
                                               32, s, kDst));
    EXPECT_EQ(dst.px, before);
}

}  // namespace
