// Rotation with resize, the three bilinear resizers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "face/beauty/image/ResizeImage.h"
#include "face/beauty/image/RotateBaseImage.h"

namespace {

using Buf = std::vector<unsigned char>;

// Neighbouring columns differ by 11 and neighbouring rows by 7, modulo 256, so a shift of one
// pixel either way changes the value. Row 2, column 3 gives 33 + 14 = 47; row 0, column 24 wraps
// from 264 to 8.
Buf Ramp(int w, int h) {
    Buf b(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) b[static_cast<size_t>(r) * w + c] = static_cast<unsigned char>((c * 11 + r * 7) & 255);
    return b;
}

TEST(RotateImage, AngleZeroReproducesTheImageAtItsIntegerShift) {
    // One size with even sides and one with odd sides, since halving an odd side to find the
    // centre leaves a fraction.
    for (const auto& [w, h] : {std::pair{40, 30}, std::pair{31, 17}}) {
        const Buf src = Ramp(w, h);
        CRotateBaseImageCls rot;
        int ow = 0, oh = 0;
        unsigned char* out = nullptr;
        // Passing the longer source side as the size limit keeps the scale at 1, so every output
        // pixel can be compared with one source pixel.
        ASSERT_TRUE(rot.GrayImageRotateAndResize(src.data(), w, h, 0.0f, ow, oh, out, std::max(w, h)));
        ASSERT_EQ(ow, w);
        ASSERT_EQ(oh, h);
        EXPECT_FLOAT_EQ(rot.scale(), 1.0f);
        // The translation enters with its integer part only.
        const int dx = static_cast<int>(rot.tx()), dy = static_cast<int>(rot.ty());
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                const int sx = c + dx, sy = r + dy;
                // Output pixels whose shifted position falls outside the source are expected to be
                // 0, so a non-zero shift leaves a black border, not repeated edge pixels.
                const int want = (sx >= 0 && sx < w && sy >= 0 && sy < h) ? src[static_cast<size_t>(sy) * w + sx] : 0;
                ASSERT_EQ(out[static_cast<size_t>(r) * w + c], want) << w << "x" << h << " at " << c << "," << r;
            }
        }
        // The rotation call hands out the buffer through a pointer reference; it goes back through
        // the same class, which also nulls the caller's pointer.
        rot.ReleaseImageBuff(&out);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(RotateImage, TurnedCornersStayZeroAndPointsMapBack) {
    Buf src(64 * 48, 200);
    CRotateBaseImageCls rot;
    int ow = 0, oh = 0;
    unsigned char* out = nullptr;
    // The angle is in radians, here 30 degrees. The turned frame is about 64 * 0.866 + 48 * 0.5 =
    // 79.4 wide and 73.6 high, so the width is the side brought to 80.
    ASSERT_TRUE(rot.GrayImageRotateAndResize(src.data(), 64, 48, 0.5235988f, ow, oh, out, 80));
    EXPECT_EQ(std::max(ow, oh), 80);
    EXPECT_EQ(out[0], 0);  // the corner of the turned frame lies outside the source
    EXPECT_EQ(out[static_cast<size_t>(oh / 2) * ow + ow / 2], 200);
    float ox, oy;
    // The lookup relies on the transform kept in the object by the last successful rotation. The
    // output centre must land near the source centre (32, 24); the tolerance leaves room for
    // rounded sizes.
    rot.GetOriginalPosFromRotatedImage(ow / 2.0f, oh / 2.0f, ox, oy);
    EXPECT_NEAR(ox, 32.0f, 1.5f);
    EXPECT_NEAR(oy, 24.0f, 1.5f);
    float ia, ib, itx, ity;
    // These four values describe the opposite direction, source to rotated image, so feeding them
    // the point just found must return the output centre.
    rot.CalAffineTransInv(ia, ib, itx, ity);
    EXPECT_NEAR(ia * ox - ib * oy + itx, ow / 2.0f, 1e-3f);
    EXPECT_NEAR(ib * ox + ia * oy + ity, oh / 2.0f, 1e-3f);
    rot.ReleaseImageBuff(&out);

    // A non-null start value lets the check below tell a pointer that was reset on failure from
    // one that was left alone.
    unsigned char* none = reinterpret_cast<unsigned char*>(1);
    EXPECT_FALSE(rot.GrayImageRotateAndResize(src.data(), 64, 48, 0.0f, ow, oh, none, 0));  // maxSide below 1
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(rot.GrayImageRotateAndResize(nullptr, 64, 48, 0.0f, ow, oh, none, 10));
}

TEST(RotateImage, LineHelpers) {
    using P = CRotateBaseImageCls::POINT_2D_FLOAT;
    CRotateBaseImageCls::LINE line, edges[4];
    // The signs matter as well as the line: -10x + 10y + 0 is zero at both points, but so would be
    // its negative.
    CRotateBaseImageCls::getLinePara(line, P{0, 0}, P{10, 10});
    EXPECT_FLOAT_EQ(line.A, -10);
    EXPECT_FLOAT_EQ(line.B, 10);
    EXPECT_FLOAT_EQ(line.C, 0);
    CRotateBaseImageCls::getLinePara(edges[0], P{0, 5}, P{10, 5});   // y = 5
    CRotateBaseImageCls::getLinePara(edges[1], P{3, 0}, P{3, 10});   // x = 3
    CRotateBaseImageCls::getLinePara(edges[2], P{0, 1}, P{10, 11});  // parallel
    CRotateBaseImageCls::getLinePara(edges[3], P{0, -2}, P{10, -2}); // y = -2
    P cross[4];
    // The parallel edge still counts and still fills its slot, so the result is 4 and not 3. The
    // other crossings with y = x are (5, 5), (3, 3) and (-2, -2).
    EXPECT_EQ(CRotateBaseImageCls::getCrossPOINT(line, edges, cross), 4);
    EXPECT_FLOAT_EQ(cross[0].x, 5);
    EXPECT_FLOAT_EQ(cross[1].y, 3);
    EXPECT_FLOAT_EQ(cross[2].x, 0);  // parallel: line.p1
    P out{99, 99};
    CRotateBaseImageCls::getFinallyCrossPOINT(P{}, cross, cross, 100.0f, out);
    EXPECT_FLOAT_EQ(out.x, 0);  // the parallel edge's p1 (0, 0) is nearest
    const P first[4] = {{3, 4}, {9, 9}, {9, 9}, {9, 9}}, second[4] = {{4, 3}, {9, 9}, {9, 9}, {9, 9}};
    // (3, 4) and (4, 3) are both 5 away from the origin, and the second array is searched after
    // the first.
    CRotateBaseImageCls::getFinallyCrossPOINT(P{}, first, second, 100.0f, out);
    EXPECT_FLOAT_EQ(out.x, 4);  // a tie goes to the later point
    P untouched{7, 7};
    // The limit of 1 is below the smallest distance, 5, so no candidate qualifies and the output
    // keeps its old value.
    CRotateBaseImageCls::getFinallyCrossPOINT(P{}, first, second, 1.0f, untouched);
    EXPECT_FLOAT_EQ(untouched.x, 7);
    P turned;
    // A quarter turn takes +x to -y, which points up on the screen when rows grow downwards.
    CRotateBaseImageCls::getCurrentPOINT(1.5707964f, P{1, 0}, turned);
    EXPECT_NEAR(turned.x, 0, 1e-6);
    EXPECT_NEAR(turned.y, -1, 1e-6);
}

TEST(GrayResizer, EqualSizeReproducesAndWiderDestinationClampsItsEdges) {
    const Buf src = Ramp(33, 21);
    Buf dst(33 * 21);
    // Each image is passed as data, width, height and stride; 0 means success and 1 means refused
    // input.
    ASSERT_EQ(gray_image_resizer_bilinear(dst.data(), 33, 21, 33, src.data(), 33, 21, 33), 0);
    EXPECT_EQ(dst, src);

    // 4 -> 8 columns: the first (fx < 0) take column 0 with weight 0, the last the last column.
    const Buf row = {10, 50, 90, 130};
    Buf wide(8);
    ASSERT_EQ(gray_image_resizer_bilinear(wide.data(), 8, 1, 8, row.data(), 4, 1, 4), 0);
    // Pixel centres are mapped: column 0 gives 0.5 * 4 / 8 - 0.5 = -0.25 and column 7 gives 3.25,
    // both beyond the outermost source centres.
    EXPECT_EQ(wide[0], 10);
    EXPECT_EQ(wide[7], 130);
    EXPECT_EQ(wide[1], 20);  // fx = 0.25: 10 + 40/4
    EXPECT_EQ(gray_image_resizer_bilinear(nullptr, 8, 1, 8, row.data(), 4, 1, 4), 1);
    EXPECT_EQ(gray_image_resizer_bilinear(wide.data(), 8, 1, 4, row.data(), 4, 1, 4), 1);  // stride below a row
}

TEST(FitResizer, EqualAspectFillsAndOtherAspectsCentre) {
    const Buf src = Ramp(40, 20);
    CResizeImg fit;
    // Two different fills expose any pixel that is not written, because it would differ between
    // the two results.
    Buf dst(20 * 10, 0x00), dst2(20 * 10, 0xFF);
    fit.GetGrayImage(src.data(), 40, 20, dst.data(), 20, 10);
    fit.GetGrayImage(src.data(), 40, 20, dst2.data(), 20, 10);
    EXPECT_EQ(dst, dst2);  // every pixel written, whatever was there
    EXPECT_EQ(fit.left, 0);
    EXPECT_EQ(fit.top, 0);
    EXPECT_EQ(fit.right, 19);
    EXPECT_EQ(fit.bottom, 9);

    Buf tall(20 * 20, 0xEE);
    fit.GetGrayImage(src.data(), 40, 20, tall.data(), 20, 20);
    // The scale counts source pixels per destination pixel: 40 / 20 = 2. The fitted height is 20 /
    // 2 = 10, centred from row (20 - 10) / 2 = 5 to the inclusive row 14.
    EXPECT_FLOAT_EQ(fit.scale, 2.0f);
    EXPECT_EQ(fit.top, 5);
    EXPECT_EQ(fit.bottom, 14);
    EXPECT_EQ(tall[0], 0xEE);                 // outside the fitted rectangle: untouched
    EXPECT_NE(tall[7 * 20 + 3], 0xEE);
    float ox, oy;
    // Uses the rectangle and scale left by the last fit: x = (10 - 0) * 2 = 20, y = (10 - 5) * 2 =
    // 10.
    fit.GetOriginalPosFromResizedImage(10, 10, ox, oy);
    EXPECT_FLOAT_EQ(ox, 20);
    EXPECT_FLOAT_EQ(oy, 10);
    // A rectangle outside the destination writes nothing.
    Buf small(4 * 4, 0xEE);
    // The rectangle 0..9 does not fit a 4 x 4 destination. It is refused as a whole, not clipped,
    // so even the 16 pixels it covers stay as they were.
    fit.BileanerResizeGray(src.data(), 40, 20, small.data(), 4, 4, 0, 0, 9, 9, 1.0f);
    EXPECT_EQ(std::count(small.begin(), small.end(), 0xEE), 16);
}

TEST(FastResizer, ModesZeroAndThree) {
    const Buf src = Ramp(9, 7);
    Buf same(9 * 7);
    ASSERT_EQ(fast_bilinear_resizer(same.data(), 9, 7, 9, 1, src.data(), 9, 7, 9, 0), 0);
    EXPECT_EQ(same, src);

    // Mode 3: Q14 coefficient pairs applied to an 8-bit guide in place, every pixel of an odd row.
    struct Case {
        uint16_t a, b;
        unsigned char guide, want;
    };
    // In Q14, 16384 stands for 1. The first value scales the guide, so 8192 halves 200 to 100; the
    // second is an offset, and 16384 alone gives full white, 255.
    for (const Case c : {Case{16384, 0, 200, 200}, Case{0, 16384, 200, 255}, Case{8192, 0, 200, 100}}) {
        std::vector<uint16_t> coef;
        // All nine grid pairs are equal, so interpolating between them changes nothing and the
        // expected value depends on the arithmetic alone.
        for (int i = 0; i < 3 * 3; ++i) coef.insert(coef.end(), {c.a, c.b});
        Buf guide(5 * 5, c.guide);
        ASSERT_EQ(fast_bilinear_resizer(guide.data(), 5, 5, 5, 2, coef.data(), 3, 3, 3 * 2 * 2, 3), 0);
        for (unsigned char v : guide) ASSERT_EQ(v, c.want) << c.a << "," << c.b;
    }
    // Mode 2 on 16-bit values, mode 1 on floats.
    const std::vector<uint16_t> w16 = {1000, 3000};
    std::vector<uint16_t> o16(4);
    // Strides are in bytes whatever the element type: four 16-bit values make 8. Column 1 maps to
    // 0.25, giving 1000 + 2000 / 4 = 1500.
    ASSERT_EQ(fast_bilinear_resizer(reinterpret_cast<unsigned char*>(o16.data()), 4, 1, 8, 1, w16.data(), 2, 1, 4, 2), 0);
    EXPECT_EQ(o16[0], 1000);
    EXPECT_EQ(o16[3], 3000);
    EXPECT_EQ(o16[1], 1500);
    const std::vector<float> f = {0.0f, 1.0f};
    std::vector<float> of(4);
    ASSERT_EQ(fast_bilinear_resizer(reinterpret_cast<unsigned char*>(of.data()), 4, 1, 16, 1, f.data(), 2, 1, 8, 1), 0);
    EXPECT_FLOAT_EQ(of[1], 0.25f);
    EXPECT_EQ(fast_bilinear_resizer(same.data(), 9, 7, 9, 1, nullptr, 9, 7, 9, 0), 1);
}

}  // namespace
