// Helpers of the lip and eye-shadow stages: the two mask smoothings at the picture's edges, the
// rectangle blend (a zero mask leaves the frame as it was, full weight keeps 1/256 of the old
// value), mirroring with chroma pairs kept together, and the affine fit.
#include "face/makeup/MakeupRegion.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace mivora::face::makeup;

TEST(MakeupRegion, SmoothingEdges) {
    const std::vector<unsigned char> k = CreatGauss(0.99f);
    ASSERT_EQ(k, (std::vector<unsigned char>{69, 115, 69}));
    const int w = 6, h = 5;
    std::vector<unsigned char> flat(w * h, 200);
    // Edge-repeating form: a flat plane stays flat, darkened by the kernel's 253/256 twice.
    std::vector<unsigned char> a = flat;
    GaussianSmoothRepeat(a.data(), w, h, k);
    for (unsigned char v : a) EXPECT_EQ(v, (((200 * 253) >> 8) * 253) >> 8);
    // Inner form: first and last rows become 0 between the outer columns, which keep their input.
    std::vector<unsigned char> b = flat;
    GaussianSmoothInner(b.data(), w, h, k);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const unsigned char v = b[y * w + x];
            if (x == 0 || x == w - 1) EXPECT_EQ(v, 200);
            else if (y == 0 || y == h - 1) EXPECT_EQ(v, 0);
            else EXPECT_EQ(v, (((200 * 253) >> 8) * 253) >> 8);
        }
}

TEST(MakeupRegion, BlendKeepsUnmaskedPixelsAndScalesByTheWeight) {
    const int W = 8, H = 4, rw = 4, rh = 2;
    std::vector<unsigned char> frame(W * H * 3 / 2, 100);
    std::vector<unsigned char> rect(rw * rh * 3 / 2, 200);
    std::vector<unsigned char> mask = {0, 255, 128, 255, 255, 255, 255, 0};
    std::vector<unsigned char> half;
    HalfMask(mask.data(), rw, rh, half);
    ASSERT_EQ(half, (std::vector<unsigned char>{0, 128}));
    FusionYuvWithAlpha(mask.data(), rect.data(), rw, rh, half.data(), frame.data(), W, H, 2, 2, 1.0f);
    // a = 255: m = (255 * 255) >> 8 = 254 gives (100 * 1 + 200 * 254) >> 8 = 198.
    EXPECT_EQ(frame[2 * W + 2], 100);  // mask 0
    EXPECT_EQ(frame[2 * W + 3], 198);
    EXPECT_EQ(frame[3 * W + 5], 100);
    // Chroma row 1, pairs at bytes 2 and 4: the first pair's half mask is 0.
    EXPECT_EQ(frame[W * H + W + 2], 100);
    EXPECT_EQ(frame[W * H + W + 4], (100 * (255 - 127) + 200 * 127) >> 8);
    // Weights outside 0..1 (and NaN) are limited.
    std::vector<unsigned char> again(W * H * 3 / 2, 100), over(W * H * 3 / 2, 100);
    FusionYuvWithAlpha(mask.data(), rect.data(), rw, rh, half.data(), again.data(), W, H, 2, 2, 1.0f);
    FusionYuvWithAlpha(mask.data(), rect.data(), rw, rh, half.data(), over.data(), W, H, 2, 2, 40.0f);
    EXPECT_EQ(again, over);
    std::vector<unsigned char> none(W * H * 3 / 2, 100), noneBefore = none;
    FusionYuvWithAlpha(mask.data(), rect.data(), rw, rh, half.data(), none.data(), W, H, 2, 2, std::nanf(""));
    EXPECT_EQ(none, noneBefore);
}

TEST(MakeupRegion, MirrorAndAffineFit) {
    const int w = 6, h = 2;
    std::vector<unsigned char> pic = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25};
    std::vector<unsigned char> m(pic.size());
    MirrorPicture(pic.data(), m.data(), w, h);
    EXPECT_EQ(m, (std::vector<unsigned char>{5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 24, 25, 22, 23, 20, 21}));
    const float x[4] = {0, 10, 0, 10}, y[4] = {0, 0, 5, 5};
    float X[4], Y[4], c[6];
    for (int i = 0; i < 4; ++i) X[i] = 2 * x[i] - y[i] + 3, Y[i] = 0.5f * x[i] + 4 * y[i] - 1;
    ASSERT_TRUE(AffineFit(x, y, X, Y, 4, c));
    const float expect[6] = {2, -1, 3, 0.5f, 4, -1};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(c[i], expect[i], 1e-5f);
    const float lineX[3] = {0, 1, 2}, lineY[3] = {0, 1, 2};
    EXPECT_FALSE(AffineFit(lineX, lineY, X, Y, 3, c));
}

}  // namespace
