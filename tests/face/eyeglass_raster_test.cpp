// The try-on's software rasteriser and the quarter turns of semi-planar images. Depths and
// coverage are checked against values computed here from the corners (plane equations, hand-made
// layouts), and every buffer is an exact-size heap block so a write past it is a sanitizer error.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <map>
#include <numeric>
#include <vector>

#include "face/EyeglassTryOn.h"
#include "face/MeanHead.h"
#include "support/GlassModelWriter.h"

namespace zf = zelko_face_library;
using Tri = zf::CEyeglassTryOnCls;
using P2 = Zelko_FL51PT_KEY_POINT_2D;

namespace {

std::vector<int> rowsDrawn(const std::vector<unsigned char>& img, int w, int h) {
    std::vector<int> rows;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (img[y * w + x]) {
                rows.push_back(y);
                break;
            }
    return rows;
}

int coveredInRow(const std::vector<unsigned char>& mask, int w, int y) {
    int n = 0;
    for (int x = 0; x < w; ++x) n += mask[y * w + x] != 0;
    return n;
}

}  // namespace

TEST(EyeglassRaster, RowWalkSkipsAFlatTopRowAndDrawsAFlatBottomRow) {
    struct Case {
        const char* name;
        P2 a, b, c;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"upper corners share row 2", {1, 2}, {9, 2}, {1, 9}, {3, 4, 5, 6, 7, 8, 9}},
        {"lower corners share row 9", {1, 2}, {1, 9}, {9, 9}, {2, 3, 4, 5, 6, 7, 8, 9}},
        {"all corners on row 5", {1, 5}, {6, 5}, {11, 5}, {}},
        {"general", {2, 1}, {10, 6}, {4, 11}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    const int w = 12, h = 12;
    for (const Case& c : cases) {
        std::vector<unsigned char> img(w * h, 0);
        Tri::TriangleFill_BC_Shadow_Value(c.a, c.b, c.c, 7, w, h, img.data());
        EXPECT_EQ(rowsDrawn(img, w, h), c.rows) << c.name;
        for (unsigned char v : img) EXPECT_TRUE(v == 0 || v == 7) << c.name;
    }
}

TEST(EyeglassRaster, ShadowFillKeepsTheLargerValue) {
    const int w = 10, h = 10;
    std::vector<unsigned char> img(w * h, 0);
    img[5 * w + 3] = 200;
    Tri::TriangleFill_BC_Shadow_Value({1, 1}, {9, 1}, {1, 9}, 50, w, h, img.data());
    EXPECT_EQ(img[5 * w + 3], 200);
    EXPECT_EQ(img[5 * w + 2], 50);
}

TEST(EyeglassRaster, BarycentricWeightsAreOneAtTheirCornerAndSmallTrianglesUseAQuarter) {
    const P2 p[3] = {{2, 3}, {20, 5}, {7, 17}};
    float c[6];
    const float d = Tri::CalBarycentricCoef(p[0], p[1], p[2], c);
    EXPECT_NEAR(std::fabs(d), std::fabs((p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y)),
                1e-3f);
    for (int k = 0; k < 3; ++k) {
        const float b0 = c[0] * p[k].x + c[1] * p[k].y + c[2];
        const float b1 = c[3] * p[k].x + c[4] * p[k].y + c[5];
        EXPECT_NEAR(b0, k == 0 ? 1.0f : 0.0f, 1e-5f) << k;
        EXPECT_NEAR(b1, k == 1 ? 1.0f : 0.0f, 1e-5f) << k;
    }
    // Doubled area 2 (< 4): the reciprocal is a fixed quarter, never 1/2.
    Tri::CalBarycentricCoef({0, 0}, {2, 0}, {0, 1}, c);
    EXPECT_FLOAT_EQ(c[0], (0.0f - 1.0f) * 0.25f);
}

TEST(EyeglassRaster, TriIndexFillsOneMorePixelPerRowWithPlaneDepthAndTexels) {
    const int w = 24, h = 20;
    const P2 a{3, 2}, b{17, 6}, c{6, 15};
    // Depth and texture coordinates are planes over the image, so any pixel can be checked
    // against the plane directly.
    auto zOf = [](float x, float y) { return 0.5f * x + 0.25f * y + 3.0f; };
    auto sOf = [](float x, float y) { return 2.0f * x - y; };
    const float z[3] = {zOf(a.x, a.y), zOf(b.x, b.y), zOf(c.x, c.y)};
    const P2 tex[3] = {{sOf(a.x, a.y), a.y}, {sOf(b.x, b.y), b.y}, {sOf(c.x, c.y), c.y}};
    float coef[6];
    Tri::CalBarycentricCoef(a, b, c, coef);

    std::vector<float> depthOnly(w * h, Tri::kEmptyDepth), depth(w * h, Tri::kEmptyDepth);
    std::vector<unsigned char> mask(w * h, 0);
    std::vector<P2> texel(w * h, P2{-1, -1});
    Tri::TriangleFill_BC_z_Value_Compare(a, b, c, z, w, h, coef, depthOnly.data());
    Tri::TriangleFill_BC_z_Value_TriIndex(a, b, c, z, w, h, coef, depth.data(), tex, mask.data(), texel.data());

    int rows = 0;
    for (int y = 0; y < h; ++y) {
        int plain = 0;
        for (int x = 0; x < w; ++x) plain += depthOnly[y * w + x] != Tri::kEmptyDepth;
        const int covered = coveredInRow(mask, w, y);
        if (plain == 0) {
            EXPECT_EQ(covered, 0) << "row " << y;
            continue;
        }
        ++rows;
        EXPECT_EQ(covered, plain + 1) << "row " << y;
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            ASSERT_TRUE(mask[i] == 0 || mask[i] == 255);
            if (!mask[i]) continue;
            EXPECT_NEAR(depth[i], zOf(x, y), 1e-3f) << x << "," << y;
            EXPECT_NEAR(texel[i].x, sOf(x, y), 1e-3f) << x << "," << y;
            EXPECT_NEAR(texel[i].y, static_cast<float>(y), 1e-3f);
        }
    }
    EXPECT_EQ(rows, 14);  // rows 2..15, the flat-top rule does not apply
}

TEST(EyeglassRaster, DepthTestIsStrict) {
    const int w = 12, h = 12;
    const P2 a{1, 1}, b{10, 2}, c{3, 10};
    const float z[3] = {5, 5, 5};
    const P2 tex[3] = {{1, 1}, {1, 1}, {1, 1}};
    float coef[6];
    Tri::CalBarycentricCoef(a, b, c, coef);
    for (float prior : {5.0f, 4.99f}) {
        std::vector<float> depth(w * h, prior);
        std::vector<unsigned char> mask(w * h, 0);
        std::vector<P2> texel(w * h, P2{-1, -1});
        Tri::TriangleFill_BC_z_Value_TriIndex(a, b, c, z, w, h, coef, depth.data(), tex, mask.data(), texel.data());
        const int covered = std::accumulate(mask.begin(), mask.end(), 0) / 255;
        if (prior == 5.0f) {
            EXPECT_EQ(covered, 0);
            EXPECT_EQ(texel[5 * w + 4].x, -1.0f);
        } else {
            EXPECT_GT(covered, 20);
        }
    }
}

TEST(EyeglassRaster, SpansReachingTheLastColumnStayInsideTheirRow) {
    const int w = 8, h = 8;
    // The right corner lies on the last column: the extra pixel of each row would be column 8,
    // i.e. column 0 of the next row.
    const P2 a{1, 1}, b{7, 3}, c{1, 6};
    const float z[3] = {1, 1, 1};
    const P2 tex[3] = {{0, 0}, {0, 0}, {0, 0}};
    float coef[6];
    Tri::CalBarycentricCoef(a, b, c, coef);
    std::vector<float> depth(w * h, Tri::kEmptyDepth);
    std::vector<unsigned char> mask(w * h, 0);
    std::vector<P2> texel(w * h);
    Tri::TriangleFill_BC_z_Value_TriIndex(a, b, c, z, w, h, coef, depth.data(), tex, mask.data(), texel.data());
    EXPECT_EQ(mask[3 * w + 7], 255);
    for (int y = 0; y < h; ++y) EXPECT_EQ(mask[y * w + 0], 0) << "row " << y;

    // Corners past the image on every side: the clipped fills write nothing outside.
    std::vector<float> d2(w * h, Tri::kEmptyDepth);
    Tri::TriangleFill_BC_z_Value_Compare({-5, -4}, {30, 2}, {3, 40}, z, w, h, coef, d2.data());
    std::vector<unsigned char> img(w * h, 0);
    Tri::TriangleFill_BC_Shadow_Value({-5, -4}, {30, 2}, {3, 40}, 9, w, h, img.data());
    EXPECT_EQ(img[0], 9);
    EXPECT_EQ(img[w * h - 1], 9);
}

TEST(EyeglassRaster, PlaneFitRecoversAPlaneAndThePlaneFillWritesItClipped) {
    const P2 pts[5] = {{0, 0}, {10, 0}, {10, 8}, {0, 8}, {4, 3}};
    short z[5];
    for (int i = 0; i < 5; ++i) z[i] = static_cast<short>(3 * pts[i].x - 2 * pts[i].y + 100);
    float coef[3];
    Tri::GetPlaneEquationCoef(coef, pts, z, 5);
    EXPECT_NEAR(coef[0], 3.0f, 1e-3f);
    EXPECT_NEAR(coef[1], -2.0f, 1e-3f);
    EXPECT_NEAR(coef[2], 100.0f, 1e-2f);

    const int w = 6, h = 5;
    std::vector<short> depth(w * h, -32000);
    // Exact coefficients: a fitted 99.9999 would truncate one below.
    const float plane[3] = {3.0f, -2.0f, 100.0f};
    Tri::TriangleFill_BC_z_Value({-3, -3}, {20, -3}, {-3, 20}, plane, w, h, depth.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(depth[y * w + x], static_cast<short>(3 * x - 2 * y + 100));

    const float u[3] = {1, 0, 0}, v[3] = {0, 1, 0};
    EXPECT_EQ(Tri::multiCross(u, v), (std::array<float, 3>{0, 0, 1}));
}

TEST(EyeglassRaster, PoseRotationMatrixIsARotation) {
    const float angles[3] = {0.3f, -0.7f, 1.9f};
    float m[9];
    Tri::GetRotateMatrix_ZYX(m, angles);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float dot = 0;
            for (int k = 0; k < 3; ++k) dot += m[3 * i + k] * m[3 * j + k];
            EXPECT_NEAR(dot, i == j ? 1.0f : 0.0f, 1e-5f);
        }
    const float det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                      m[2] * (m[3] * m[7] - m[4] * m[6]);
    EXPECT_NEAR(det, 1.0f, 1e-5f);
}

TEST(GlassRotate, QuarterTurnsOfASmallSemiPlanarImage) {
    // 4 x 2: luma 0..7 by rows, chroma pairs (100,101) (102,103).
    const std::vector<unsigned char> src = {0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 102, 103};
    std::vector<unsigned char> out(src.size()), back(src.size());
    int ow = 0, oh = 0;
    ASSERT_TRUE(zf::glass_fitting_yuv_rotate_90(src.data(), 4, 2, out.data(), ow, oh));
    EXPECT_EQ(ow, 2);
    EXPECT_EQ(oh, 4);
    // Counter-clockwise: the right column becomes the top row.
    EXPECT_EQ(out, (std::vector<unsigned char>{3, 7, 2, 6, 1, 5, 0, 4, 102, 103, 100, 101}));

    ASSERT_TRUE(zf::glass_fitting_yuv_rotate_270(src.data(), 4, 2, back.data(), ow, oh));
    EXPECT_EQ(back, (std::vector<unsigned char>{4, 0, 5, 1, 6, 2, 7, 3, 100, 101, 102, 103}));

    ASSERT_TRUE(zf::glass_fitting_yuv_rotate_180(src.data(), 4, 2, back.data(), ow, oh));
    EXPECT_EQ(back, (std::vector<unsigned char>{7, 6, 5, 4, 3, 2, 1, 0, 102, 103, 100, 101}));

    // Four quarter turns give the image back; 90 then 270 too.
    std::vector<unsigned char> cur = src;
    int w = 4, h = 2;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(zf::glass_fitting_yuv_rotate_90(cur.data(), w, h, out.data(), ow, oh));
        cur = out;
        w = ow;
        h = oh;
    }
    EXPECT_EQ(cur, src);
    EXPECT_EQ(w, 4);
    ASSERT_TRUE(zf::glass_fitting_yuv_rotate_90(src.data(), 4, 2, out.data(), ow, oh));
    ASSERT_TRUE(zf::glass_fitting_yuv_rotate_270(out.data(), ow, oh, back.data(), ow, oh));
    EXPECT_EQ(back, src);

    for (auto [rw, rh] : {std::pair{3, 2}, std::pair{4, 0}, std::pair{-2, 2}})
        EXPECT_FALSE(zf::glass_fitting_yuv_rotate_90(src.data(), rw, rh, out.data(), ow, oh));
    EXPECT_FALSE(zf::glass_fitting_yuv_rotate_180(nullptr, 4, 2, out.data(), ow, oh));
}

namespace {

// Two triangles side by side in a 16 x 8 rectangle: triangle 0 on the left (anticlockwise on
// screen), triangle 1 on the right with its corners in the other order (facing away). Their
// texture coordinates are the corners' own positions.
mivora::test::face::GlassModelDesc twoTriangleModel() {
    mivora::test::face::GlassModelDesc s;
    s.vertices = {{1, 1, 0}, {7, 1, 0}, {1, 6, 0}, {9, 1, 0}, {14, 1, 0}, {14, 6, 0}};
    s.texcoords = {{1, 1}, {7, 1}, {1, 6}, {9, 1}, {14, 1}, {14, 6}};
    s.positionIndices = {{0, 1, 2}, {3, 5, 4}};
    s.texcoordIndices = {{0, 1, 2}, {3, 5, 4}};
    s.shadow.assign(6, 0);
    return s;
}

}  // namespace

TEST(EyeglassOcclusion, MaskCoversOnlyTrianglesWithAllVerticesVisible) {
    const std::vector<uint8_t> bytes = mivora::test::face::WriteGlassModel(twoTriangleModel());
    Tri tryOn;
    ASSERT_EQ(tryOn.model.Load(bytes.data(), bytes.size()), 0);
    const int w = 16, h = 8;
    std::vector<P2> glass2D;
    std::vector<Zelko_FL51PT_KEY_POINT_3D> glass3D;
    for (int i = 0; i < 6; ++i) {
        const auto v = tryOn.model.vertex(i);
        glass2D.push_back({v.x, v.y});
        glass3D.push_back({v.x, v.y, -3.0f});
    }
    struct Case {
        const char* name;
        std::vector<unsigned char> flags;
        bool left, right;
    };
    const Case cases[] = {
        {"all visible, the away-facing one too", {1, 1, 1, 1, 1, 1}, true, true},
        {"one vertex of the right one hidden", {1, 1, 1, 1, 0, 1}, true, false},
        {"none visible", {0, 0, 0, 0, 0, 0}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> mask(w * h, 0);
        std::vector<P2> texel(w * h, P2{-1, -1});
        tryOn.Get3DEyeGlassMaskData(c.flags.data(), mask.data(), texel.data(), w, h, glass2D.data(), glass3D.data());
        int left = 0, right = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned char m = mask[y * w + x];
                ASSERT_TRUE(m == 0 || m == 255) << c.name;
                if (!m) continue;
                (x < 8 ? left : right)++;
                // Texture coordinates equal positions here, so each covered pixel reads itself.
                EXPECT_NEAR(texel[y * w + x].x, static_cast<float>(x), 1e-3f) << c.name;
                EXPECT_NEAR(texel[y * w + x].y, static_cast<float>(y), 1e-3f) << c.name;
            }
        EXPECT_EQ(left > 0, c.left) << c.name;
        EXPECT_EQ(right > 0, c.right) << c.name;
    }
}

TEST(EyeglassOcclusion, FaceDepthPlaneFollowsThePoseAndClampsFarDepths) {
    const int w = 40, h = 30;
    std::vector<short> depth(w * h, 0);
    // Facing the camera at depth offset -5: the plane is flat at (int)(-4.55 x 128) = -582.
    const float flat[6] = {0, 0, 0, -5.0f, 20, 15};
    ASSERT_TRUE(Tri::GetFaceRegionZValue(depth.data(), -40.0f, flat, w, h, 9));
    for (short d : depth) EXPECT_NEAR(d, -582, 1);

    // Far away: every corner is clamped to -16 before scaling.
    const float far[6] = {0, 0, 0, -40.0f, 20, 15};
    ASSERT_TRUE(Tri::GetFaceRegionZValue(depth.data(), -40.0f, far, w, h, 9));
    // (the plane's +0.5 rounding truncates toward zero: -2047.5 becomes -2047)
    for (short d : depth) EXPECT_NEAR(d, -2048, 1);
    EXPECT_EQ(*std::min_element(depth.begin(), depth.end()), *std::max_element(depth.begin(), depth.end()));

    // Turned about the vertical axis: the depth changes along x only, and at a corner's projected
    // position it matches that corner's posed depth, computed here by hand.
    const float yaw = 0.3f;
    const float turned[6] = {0, yaw, 0, -5.0f, 20, 15};
    ASSERT_TRUE(Tri::GetFaceRegionZValue(depth.data(), -40.0f, turned, w, h, 9));
    // Corner (1, 1, 0.45): the matrix rows give X = cos b + 0.45 sin b, Z = -sin b + 0.45 cos b - 5.
    const float X = std::cos(yaw) * 1.0f + std::sin(yaw) * 0.45f;
    const float Z = -std::sin(yaw) * 1.0f + 0.45f * std::cos(yaw) - 5.0f;
    const int px = static_cast<int>(X * -40.0f / Z + 20.0f + 0.5f);
    EXPECT_NEAR(depth[10 * w + px], Z * 128.0f, 6.0f);
    for (int x = 0; x < w; ++x) EXPECT_EQ(depth[x], depth[(h - 1) * w + x]);
    EXPECT_NE(depth[0], depth[w - 1]);

    // A corner at z = 0 cannot be projected: refused, map untouched.
    std::fill(depth.begin(), depth.end(), short{7});
    const float atCamera[6] = {0, 0, 0, -0.45f, 20, 15};
    EXPECT_FALSE(Tri::GetFaceRegionZValue(depth.data(), -40.0f, atCamera, w, h, 9));
    EXPECT_EQ(depth[0], 7);
}

TEST(MeanHead, IsAClosedShellOpenAtTheNeckWithOutwardTriangles) {
    const auto* v = zf::MeanHeadVertices();
    const int* t = zf::MeanHeadTriangles();
    ASSERT_EQ(zf::kMeanHeadVertexCount, 174);
    ASSERT_EQ(zf::kMeanHeadTriangleCount, 338);
    float c[3] = {0, 0, 0};
    for (int i = 0; i < 174; ++i) {
        c[0] += v[i].x / 174;
        c[1] += v[i].y / 174;
        c[2] += v[i].z / 174;
    }
    std::map<std::pair<int, int>, int> edges;
    for (int k = 0; k < 338; ++k) {
        const int a = t[3 * k], b = t[3 * k + 1], d = t[3 * k + 2];
        for (int i : {a, b, d}) ASSERT_TRUE(i >= 0 && i < 174);
        ASSERT_TRUE(a != b && b != d && a != d);
        for (auto [p, q] : {std::pair{a, b}, std::pair{b, d}, std::pair{d, a}}) ++edges[{std::min(p, q), std::max(p, q)}];
        // Normal (b - a) x (d - a) points away from the middle of the head.
        const float u[3] = {v[b].x - v[a].x, v[b].y - v[a].y, v[b].z - v[a].z};
        const float w[3] = {v[d].x - v[a].x, v[d].y - v[a].y, v[d].z - v[a].z};
        const float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const float o[3] = {v[a].x - c[0], v[a].y - c[1], v[a].z - c[2]};
        EXPECT_GT(n[0] * o[0] + n[1] * o[1] + n[2] * o[2], 0.0f) << "triangle " << k;
    }
    int boundary = 0;
    for (const auto& [e, n] : edges) {
        EXPECT_LE(n, 2);
        boundary += n == 1;
    }
    EXPECT_EQ(boundary, 8);  // the neck
    // Every vertex is used.
    std::vector<int> used(174, 0);
    for (int k = 0; k < 3 * 338; ++k) used[t[k]] = 1;
    EXPECT_EQ(std::accumulate(used.begin(), used.end(), 0), 174);
}

TEST(EyeglassOcclusion, VerticesInFrontOfTheHeadAndOnFacingTrianglesAreVisible) {
    const std::vector<uint8_t> bytes = mivora::test::face::WriteGlassModel(twoTriangleModel());
    Tri tryOn;
    ASSERT_EQ(tryOn.model.Load(bytes.data(), bytes.size()), 0);
    const int w = 64, h = 64;
    // Head centred in the rectangle about 10 units away; focal -200 as fitted records carry it
    // (negative, with z negative in front of the camera). It covers roughly pixels 15..49.
    const float pose[6] = {0, 0, 0, -10.0f, 32, 32};
    const float focal = -200.0f;
    auto run = [&](float offset, float z) {
        std::vector<P2> g2;
        std::vector<Zelko_FL51PT_KEY_POINT_3D> g3;
        for (int i = 0; i < 6; ++i) {
            const auto v = tryOn.model.vertex(i);
            g2.push_back({v.x * 2 + offset, v.y * 2 + offset});
            g3.push_back({v.x, v.y, z});  // y grows with screen y: triangle 0 faces the viewer
        }
        std::vector<unsigned char> flags(6, 9);
        tryOn.Get3DEyeGlassFaceVisibleFlag(flags.data(), w, h, g2.data(), g3.data(), focal, pose,
                                           zf::MeanHeadVertices());
        return flags;
    };
    using F = std::vector<unsigned char>;
    // Over the head: in front (z -5, the face is at about -9.4) or behind it (z -12).
    EXPECT_EQ(run(20, -5.0f), (F{1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(run(20, -12.0f), (F{0, 0, 0, 0, 0, 0}));
    // Off the head the depth buffer is empty (-2048): visible however far, but the test is strict.
    EXPECT_EQ(run(0, -12.0f), (F{1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(run(0, -2048.0f), (F{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(run(0, -2047.0f), (F{1, 1, 1, 0, 0, 0}));
}
