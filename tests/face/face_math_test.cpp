// Face library maths: inverse, products, least squares, the similarity fit and the warp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "face/beauty/matrix/FaceLibraryMath.h"

namespace {

using namespace zelko_face_library;

TEST(FaceMath, InverseWithFullPivotingAndItsRefusals) {
    // A matrix whose first pivot is not on the diagonal exercises both swaps.
    float m[9] = {0, 2, 1, 3, 0, 4, 1, 5, 0};
    const float orig[9] = {0, 2, 1, 3, 0, 4, 1, 5, 0};
    ASSERT_TRUE(Zelko_FL51PT_MatrixInverse(m, 3, 3));
    float prod[9];
    Zelko_FL51PT_MatrixMulti(const_cast<float*>(orig), 3, 3, m, 3, 3, prod);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(prod[i * 3 + j], i == j ? 1.0f : 0.0f, 1e-5f) << i << "," << j;

    float copyDst[9];
    float src[9] = {2, 0, 0, 0, 4, 0, 0, 0, 8};
    ASSERT_TRUE(Zelko_FL51PT_MatrixInverse(src, copyDst, 3, 3));
    EXPECT_FLOAT_EQ(copyDst[0], 0.5f);
    EXPECT_FLOAT_EQ(copyDst[4], 0.25f);
    EXPECT_FLOAT_EQ(copyDst[8], 0.125f);
    EXPECT_FLOAT_EQ(src[0], 2.0f);  // the source form leaves its input alone

    float wide[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<float> before(wide, wide + 12);
    EXPECT_FALSE(Zelko_FL51PT_MatrixInverse(wide, 3, 4));
    EXPECT_EQ(std::vector<float>(wide, wide + 12), before);

    float singular[4] = {1, 2, 2, 4};
    EXPECT_FALSE(Zelko_FL51PT_MatrixInverse(singular, 2, 2));
    float nan[4] = {std::numeric_limits<float>::quiet_NaN(), 0, 0, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_FALSE(Zelko_FL51PT_MatrixInverse(nan, 2, 2));
}

TEST(FaceMath, TransposeInPlaceAndLeastSquares) {
    float a[6] = {1, 2, 3, 4, 5, 6};
    Zelko_FL51PT_MatrixTranspose(a, 2, 3, nullptr);
    const float t[6] = {1, 4, 2, 5, 3, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], t[i]);

    // y = 2 + 3x through four exact points.
    float A[8] = {1, 0, 1, 1, 1, 2, 1, 3};
    float b[4] = {2, 5, 8, 11};
    float x[2];
    Zelko_FL51PT_CalLeastSquareResult(A, b, 4, 2, x);
    EXPECT_NEAR(x[0], 2.0f, 1e-4f);
    EXPECT_NEAR(x[1], 3.0f, 1e-4f);

    // A rank-deficient system gives zeros, not a partial inversion.
    float D[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    Zelko_FL51PT_CalLeastSquareResult(D, b, 4, 2, x);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[1], 0.0f);
}

TEST(FaceMath, SimilarityFitItsInverseAndDegenerateInput) {
    float x[4] = {10, 30, 30, 10}, y[4] = {10, 10, 40, 40};
    float a, b, tx, ty;
    Zelko_FL51PT_CalAffineTransformData_float(x, y, x, y, 4, a, b, tx, ty);
    EXPECT_NEAR(a, 1.0f, 1e-4f);
    EXPECT_NEAR(b, 0.0f, 1e-4f);
    EXPECT_NEAR(tx, 0.0f, 1e-2f);
    EXPECT_NEAR(ty, 0.0f, 1e-2f);

    // A quarter turn about the origin: (x, y) -> (-y, x).
    float X[4], Y[4];
    for (int i = 0; i < 4; ++i) X[i] = -y[i], Y[i] = x[i];
    Zelko_FL51PT_CalAffineTransformData_float(X, Y, x, y, 4, a, b, tx, ty);
    EXPECT_NEAR(a, 0.0f, 1e-4f);
    EXPECT_NEAR(b, 1.0f, 1e-4f);

    // Scale 1.5, turn, shift: inverse then forward returns the start.
    const float fa = 1.2f, fb = 0.9f, ftx = 7.0f, fty = -3.0f;
    float ia, ib, itx, ity;
    Zelko_FL51PT_CalAffineTransInv(fa, fb, ftx, fty, ia, ib, itx, ity);
    for (auto [px, py] : {std::pair{3.0f, 4.0f}, std::pair{-20.0f, 11.0f}}) {
        const float qx = fa * px - fb * py + ftx, qy = fb * px + fa * py + fty;
        const float rx = ia * qx - ib * qy + itx, ry = ib * qx + ia * qy + ity;
        EXPECT_NEAR(rx, px, 1e-3f);
        EXPECT_NEAR(ry, py, 1e-3f);
    }

    // All points equal: no rotation can be told; the result is finite (a translation).
    float sx[3] = {5, 5, 5}, sy[3] = {6, 6, 6}, dx[3] = {8, 8, 8}, dy[3] = {9, 9, 9};
    Zelko_FL51PT_CalAffineTransformData_float(dx, dy, sx, sy, 3, a, b, tx, ty);
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(b, 0.0f);
    EXPECT_FLOAT_EQ(tx, 3.0f);
    EXPECT_FLOAT_EQ(ty, 3.0f);
    float inf[3] = {std::numeric_limits<float>::infinity(), 1, 2};
    Zelko_FL51PT_CalAffineTransformData_float(inf, dy, sx, sy, 3, a, b, tx, ty);
    EXPECT_TRUE(std::isfinite(a) && std::isfinite(b) && std::isfinite(tx) && std::isfinite(ty));
    Zelko_FL51PT_CalAffineTransInv(0, 0, 1, 1, ia, ib, itx, ity);
    EXPECT_TRUE(std::isfinite(ia) && std::isfinite(ib) && std::isfinite(itx) && std::isfinite(ity));
}

// Bilinear sample exactly as the warp defines it, with its clamping rule.
unsigned char Expected(const std::vector<unsigned char>& src, int w, int h, double x, double y) {
    if (x < 0) x = 0;
    if (x >= w - 1) x = w - 2;
    if (y < 0) y = 0;
    if (y >= h - 1) y = h - 2;
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int c, int r) { return static_cast<double>(src[static_cast<size_t>(r) * w + c]); };
    const double top = at(x0 + 1, y0) * fx + at(x0, y0) * (1 - fx);
    const double bottom = at(x0 + 1, y0 + 1) * fx + at(x0, y0 + 1) * (1 - fx);
    return static_cast<unsigned char>(static_cast<int>(bottom * fy + (1 - fy) * top));
}

TEST(FaceMath, WarpInsideAndClampedPathsStayInTheSource) {
    const int sw = 40, sh = 30;
    std::vector<unsigned char> src(static_cast<size_t>(sw) * sh);
    for (int r = 0; r < sh; ++r)
        for (int c = 0; c < sw; ++c) src[static_cast<size_t>(r) * sw + c] = static_cast<unsigned char>((c * 7 + r * 13) % 256);

    struct Case {
        const char* name;
        float a, b, tx, ty;
        int dw, dh;
    };
    const Case cases[] = {
        {"inside: half-pixel shift", 1.0f, 0.0f, 3.5f, 2.25f, 20, 15},
        {"inside: small turn", 0.9f, 0.2f, 8.0f, 3.0f, 20, 15},
        {"one corner outside: clamped", 1.0f, 0.0f, -4.0f, 2.0f, 20, 15},
        {"far outside everywhere", 2.0f, 1.0f, 100.0f, -50.0f, 16, 16},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> dst(static_cast<size_t>(c.dw) * c.dh, 0);
        Zelko_FL51PT_AffineTransformImage_Sam_Bilinear(c.a, c.b, c.tx, c.ty, dst.data(), c.dh, c.dw, src.data(), sh, sw);
        int mismatches = 0;
        for (int j = 0; j < c.dh; ++j) {
            for (int i = 0; i < c.dw; ++i) {
                const double x = c.a * i - c.b * j + c.tx, y = c.b * i + c.a * j + c.ty;
                const int want = Expected(src, sw, sh, x, y);
                // The warp steps incrementally in float: allow one level where a fraction lands
                // on the other side of a rounding step.
                if (std::abs(dst[static_cast<size_t>(j) * c.dw + i] - want) > 1) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << c.name;
    }

    // Stepping that drifts past the edge on a 2-pixel-wide source stays inside it (ASan).
    std::vector<unsigned char> tiny(2 * 2 * 1, 100), dst(64 * 64);
    Zelko_FL51PT_AffineTransformImage_Sam_Bilinear(1.0f / 63.0f, 0.0f, 0.0f, 0.0f, dst.data(), 64, 64, tiny.data(), 2, 2);
    EXPECT_EQ(dst[0], 100);
}

}  // namespace
