// Edge smoothing band: triangle counts, outer points, clamping, and the pixels it may touch.
#include "face/beauty/warp/FaceSlimSmooth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Pt = Zelko_FL51PT_KEY_POINT_2D;

TEST(SlimSmooth, TriangleCountsAndRefusedInput) {
    const Pt src[3] = {{10, 10}, {20, 12}, {30, 10}};
    const unsigned char idx[3] = {0, 1, 2};
    std::vector<unsigned char> y(64 * 64, 50), uv(64 * 32, 128), dy = y, duv = uv;
    CFaceSlimWarp warp;
    warp.Initialize(64, 64);
    CFaceSlimSmooth s;
    struct Case {
        int n;
        int tried;
    } cases[] = {{1, 0}, {2, 2}, {3, 5}};  // 2 per edge, 1 per inner corner
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        ASSERT_TRUE(s.SlimFaceEdgeSmooth(src, src, idx, c.n, 6, 6, &warp, y.data(), uv.data(), 64, 64, 64, 64,
                                         dy.data(), duv.data(), 64, 64, 64, 64));
        EXPECT_EQ(s.trianglesTried(), c.tried);
    }
    // n < 1 and null indices: false, no state touched, no write before the arrays.
    const auto before = s.destinationPoints();
    for (int n : {0, -1, -5})
        EXPECT_FALSE(s.SlimFaceEdgeSmooth(src, src, idx, n, 6, 6, &warp, y.data(), uv.data(), 64, 64, 64, 64,
                                          dy.data(), duv.data(), 64, 64, 64, 64));
    EXPECT_FALSE(s.SlimFaceEdgeSmooth(src, src, nullptr, 3, 6, 6, &warp, y.data(), uv.data(), 64, 64, 64, 64,
                                      dy.data(), duv.data(), 64, 64, 64, 64));
    EXPECT_EQ(s.count(), 3);
    ASSERT_EQ(s.destinationPoints().size(), before.size());
    // Identical source and destination contours: the frame is unchanged.
    EXPECT_EQ(dy, y);
    EXPECT_EQ(duv, uv);
}

TEST(SlimSmooth, OuterPoints) {
    Pt a{5, 5}, oa{}, ob{};
    EXPECT_FALSE(CFaceSlimSmooth::CalculateOutPoints(a, a, oa, ob, 10, Pt{0, 0}));
    EXPECT_EQ(oa.x, 5.f);
    EXPECT_EQ(ob.y, 5.f);
    // Horizontal edge above its centre: the outer points lie `distance` further up.
    ASSERT_TRUE(CFaceSlimSmooth::CalculateOutPoints(Pt{0, 0}, Pt{10, 0}, oa, ob, 4, Pt{5, 20}));
    EXPECT_FLOAT_EQ(oa.x, 0);
    EXPECT_FLOAT_EQ(oa.y, -4);
    EXPECT_FLOAT_EQ(ob.x, 10);
    EXPECT_FLOAT_EQ(ob.y, -4);
    // Square turned counter-clockwise in image axes: every turn has the same sign.
    const Pt sq[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    Pt ext[4];
    signed char attr[4];
    CFaceSlimSmooth::JudgePointsAttributeAndGetExtend(sq, 4, ext, 2, attr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(attr[i], 1);
    // Vertex (10, 0): pushed along q/|q| - p/|p| = (-1, 1), to the inside of the turn.
    EXPECT_NEAR(ext[1].x, 10 - std::sqrt(2.f) + 0.5f, 1e-4);
    EXPECT_NEAR(ext[1].y, std::sqrt(2.f) + 0.5f, 1e-4);
    const Pt line[3] = {{0, 0}, {5, 0}, {10, 0}};
    CFaceSlimSmooth::JudgePointsAttributeAndGetExtend(line, 3, ext, 2, attr);
    EXPECT_EQ(attr[1], 0);
}

// The lower half of a circle of radius 20 around (40, 40), left to right like a jaw line (its
// turns are negative, so no corner is merged), pulled in by 3 px; band 8 px wide.
TEST(SlimSmooth, BandMovesOnlyBetweenContourAndRing) {
    const int w = 80, h = 80;
    std::vector<Pt> src, dst;
    std::vector<unsigned char> idx;
    for (int k = 0; k <= 10; ++k) {
        const float t = 3.14159265f * (10 - k) / 10.f;
        src.push_back(Pt{40 + 20 * std::cos(t), 40 + 20 * std::sin(t)});
        dst.push_back(Pt{40 + 17 * std::cos(t), 40 + 17 * std::sin(t)});
        idx.push_back(static_cast<unsigned char>(k));
    }
    std::vector<unsigned char> y(w * h), uv(w * h / 2);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) y[r * w + c] = static_cast<unsigned char>((c * 3 + r * 2) % 256);
    for (size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<unsigned char>(i % 200);
    auto dy = y, duv = uv;
    CFaceSlimWarp warp;
    warp.Initialize(w, h);
    CFaceSlimSmooth s;
    ASSERT_TRUE(s.SlimFaceEdgeSmooth(src.data(), dst.data(), idx.data(), 11, 8, 8, &warp, y.data(), uv.data(), w, h, w,
                                     h, dy.data(), duv.data(), w, h, w, h));
    const int n = 11;
    for (int i = n; i < 3 * n; ++i) {
        EXPECT_EQ(s.sourcePoints()[i].x, s.destinationPoints()[i].x);
        EXPECT_EQ(s.sourcePoints()[i].y, s.destinationPoints()[i].y);
    }
    int changed = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const float d = std::hypot(c - 40.f, r - 40.f);
            const bool differs = dy[r * w + c] != y[r * w + c];
            changed += differs;
            if (differs) {
                EXPECT_GE(d, 17 - 1.5f) << c << "," << r;
                EXPECT_LE(d, 17 + 8 + 2.f) << c << "," << r;
                EXPECT_GE(r, 40 - 2);
            }
        }
    EXPECT_GT(changed, 100);
}

TEST(SlimSmooth, OuterPointsAreClampedToTheFrame) {
    const Pt pts[3] = {{1, 30}, {1, 20}, {1, 10}};  // along the left border, centre to the right
    const unsigned char idx[3] = {0, 1, 2};
    CFaceSlimSmooth s;
    ASSERT_TRUE(s.Initialize(pts, pts, idx, 3, 10, 10, 40, 40, 40, 40));
    for (const Pt& p : s.destinationPoints()) {
        EXPECT_GE(p.x, 0.f);
        EXPECT_LE(p.x, 39.f);
        EXPECT_GE(p.y, 0.f);
        EXPECT_LE(p.y, 39.f);
    }
}

}  // namespace
