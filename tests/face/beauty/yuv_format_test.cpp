// Whole-frame YUV layout conversions: bit-exact round trips at even sizes, the loops' own
// definition at odd sizes, and no access outside w*h*3/2 or w*h*2 (every buffer is exactly that
// big, so ASan sees a stray byte).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "face/beauty/image/YuvFormatTrans.h"

namespace {

using Buf = std::vector<unsigned char>;
using Fn = void (*)(const unsigned char*, unsigned char*, int, int);

// The standard fixes the mt19937 sequence, so a seed gives the same bytes on every run and a
// failure can be reproduced.
Buf Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Buf b(n);
    for (auto& v : b) v = static_cast<unsigned char>(rng());
    return b;
}

// The cast makes the whole product size_t, and halving last rounds down: 7 x 5 gives 105 / 2 = 52
// bytes, more than the 35 luma and 12 paired chroma bytes.
size_t Size420(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }
size_t SizePacked(int w, int h) { return static_cast<size_t>(w) * h * 2; }

// Reference: semi-planar (pair order uFirstSemi) to planar (U plane first when uFirstPlanar),
// chroma (h / 2) x (w / 2).
Buf RefSemiToPlanar(const Buf& src, int w, int h, bool uFirstSemi, bool uFirstPlanar) {
    // The filler marks bytes no loop reaches; at odd sizes some remain at the end.
    Buf dst(Size420(w, h), 0xEE);
    std::copy(src.begin(), src.begin() + static_cast<long>(w) * h, dst.begin());
    const int cw = w / 2, ch = h / 2;
    const size_t y = static_cast<size_t>(w) * h, q = static_cast<size_t>(cw) * ch;
    for (int r = 0; r < ch; ++r) {
        for (int c = 0; c < cw; ++c) {
            // Interleaved rows advance by w, not 2 * cw. At w = 7 a row holds three pairs, its
            // seventh byte is skipped and row 1 starts at y + 7.
            const unsigned char a = src[y + r * w + 2 * c], b = src[y + r * w + 2 * c + 1];
            const unsigned char U = uFirstSemi ? a : b, V = uFirstSemi ? b : a;
            // The planes are packed with stride cw and no padding, the second starting q bytes
            // after the first. For 6 x 4, y = 24 and q = 6, so they start at 24 and 30.
            dst[y + (uFirstPlanar ? 0 : q) + r * cw + c] = U;
            dst[y + (uFirstPlanar ? q : 0) + r * cw + c] = V;
        }
    }
    return dst;
}

// One semi-planar/planar pairing: toSemi has to undo toPlanar, and the two flags tell the
// reference which order U and V take on each side.
struct PlanarPair {
    const char* name;
    Fn toPlanar, toSemi;
    bool uFirstSemi, uFirstPlanar;
};

const PlanarPair kPairs[] = {
    {"NV21/I420", YUV_FORMAT_TRANS::NV21_to_I420_Loop, YUV_FORMAT_TRANS::I420_to_NV21_Loop, false, true},
    {"NV21/YV12", YUV_FORMAT_TRANS::NV21_to_YV12_Loop, YUV_FORMAT_TRANS::YV12_to_NV21_Loop, false, false},
    {"NV12/I420", YUV_FORMAT_TRANS::NV12_to_I420_Loop, YUV_FORMAT_TRANS::I420_to_NV12_Loop, true, true},
    {"NV12/YV12", YUV_FORMAT_TRANS::NV12_to_YV12_Loop, YUV_FORMAT_TRANS::YV12_to_NV12_Loop, true, false},
};

TEST(YuvFormat, PlanarPairsMatchTheirDefinitionAndRoundTrip) {
    const int sizes[][2] = {{64, 48}, {6, 4}, {7, 5}, {5, 8}, {8, 3}, {3, 1}, {1, 1}};
    for (const PlanarPair& p : kPairs) {
        for (const auto& s : sizes) {
            const int w = s[0], h = s[1];
            // The seed depends on the size alone, so all four pairs convert the same input at a
            // given size.
            const Buf src = Random(Size420(w, h), static_cast<unsigned>(w * 31 + h));
            Buf planar(Size420(w, h), 0xEE);
            p.toPlanar(src.data(), planar.data(), w, h);
            // The round trip alone would pass if both directions exchanged U and V by mistake;
            // comparing with the reference pins the actual order.
            const Buf want = RefSemiToPlanar(src, w, h, p.uFirstSemi, p.uFirstPlanar);
            // Luma plus two whole chroma planes: 35 + 2 * 3 * 2 = 47 of 52 bytes at 7 x 5. The
            // tail is left out of the comparison. At even sizes this is the full buffer.
            const size_t covered = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2);
            EXPECT_TRUE(std::equal(want.begin(), want.begin() + static_cast<long>(covered), planar.begin()))
                << p.name << " " << w << "x" << h;
            Buf back(Size420(w, h), 0xEE);
            p.toSemi(planar.data(), back.data(), w, h);
            if (w % 2 == 0 && h % 2 == 0) {
                EXPECT_EQ(back, src) << p.name << " round trip " << w << "x" << h;
            } else {
                // Odd sizes: the luma and the (h/2) x (w/2) pairs come back; nothing else is defined.
                EXPECT_TRUE(std::equal(src.begin(), src.begin() + static_cast<long>(w) * h, back.begin()));
                for (int r = 0; r < h / 2; ++r)
                    for (int c = 0; c < 2 * (w / 2); ++c) {
                        const size_t i = static_cast<size_t>(w) * h + static_cast<size_t>(r) * w + c;
                        EXPECT_EQ(back[i], src[i]) << p.name << " " << w << "x" << h;
                    }
            }
        }
    }
}

// The whole buffer is compared, so even at odd sizes the bytes outside the pairs have to be
// carried through both passes.
TEST(YuvFormat, SwappingChromaTwiceGivesTheInput) {
    for (const auto& s : {std::pair{16, 8}, std::pair{7, 5}, std::pair{5, 1}}) {
        const Buf src = Random(Size420(s.first, s.second), 3);
        Buf once(src.size()), twice(src.size());
        YUV_FORMAT_TRANS::NV12_and_NV21_Loop(src.data(), once.data(), s.first, s.second);
        YUV_FORMAT_TRANS::NV12_and_NV21_Loop(once.data(), twice.data(), s.first, s.second);
        EXPECT_EQ(twice, src);
        // A plain copy would also survive two passes, so the first pair is checked for a real
        // exchange. 5 x 1 has no full chroma row and is left out.
        if (s.first >= 2 && s.second >= 2) {
            const size_t y = static_cast<size_t>(s.first) * s.second;
            EXPECT_EQ(once[y], src[y + 1]);
            EXPECT_EQ(once[y + 1], src[y]);
        }
    }
}

TEST(YuvFormat, PackedToNV21AveragesRowPairsAndIgnoresTheOddEdge) {
    // 5 x 3: the pair loop covers 4 x 2.
    const int w = 5, h = 3;
    // Packed rows are w * 2 = 10 bytes, so the second row's first V is at 10 + 3 = 13.
    const Buf src = Random(SizePacked(w, h), 9);
    Buf dst(Size420(w, h), 0xEE);
    YUV_FORMAT_TRANS::YUY2_to_NV21_Loop(src.data(), dst.data(), w, h);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(dst[r * w + c], src[r * w * 2 + 2 * c]);
    EXPECT_EQ(dst[4], 0xEE);            // last column not touched
    EXPECT_EQ(dst[2 * w], 0xEE);        // last row not touched
    const size_t uv = static_cast<size_t>(w) * h;
    // The sum is formed in int, so it cannot wrap: 250 and 251 give 501 >> 1 = 250.
    EXPECT_EQ(dst[uv], (src[3] + src[w * 2 + 3]) >> 1);      // V: truncating mean of both rows
    EXPECT_EQ(dst[uv + 1], (src[1] + src[w * 2 + 1]) >> 1);  // U

    Buf one(Size420(4, 1), 0xEE);
    // The temporary source lives until the end of this full expression, so its data pointer stays
    // valid during the call.
    YUV_FORMAT_TRANS::YUY2_to_NV21_Loop(Random(SizePacked(4, 1), 1).data(), one.data(), 4, 1);
    EXPECT_EQ(one, Buf(Size420(4, 1), 0xEE));  // height below 2: nothing written

    Buf packed(SizePacked(4, 2), 0);
    const Buf nv21 = Random(Size420(4, 2), 4);
    YUV_FORMAT_TRANS::NV21_to_YUY2_Loop(nv21.data(), packed.data(), 4, 2);
    // Both 8-byte rows must repeat the single chroma row, which starts after the 8 luma bytes.
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(packed[r * 8 + 1], nv21[8 + 1]);  // U of the shared pair
        EXPECT_EQ(packed[r * 8 + 3], nv21[8 + 0]);  // V
    }
}

TEST(YuvFormat, OddSizedPackedConversionsStayInsideTheirBuffers) {
    struct Case {
        int w, h;
    };
    // Luma is checked for every pixel here, including the odd last column and row. At 1 x 1 the
    // semi-planar buffer is one byte, with no room for chroma, so any chroma access would leave
    // it.
    for (const Case c : {Case{5, 3}, Case{3, 5}, Case{4, 1}, Case{1, 1}, Case{2, 3}, Case{7, 7}}) {
        const Buf semi = Random(Size420(c.w, c.h), 5);
        const Buf packed = Random(SizePacked(c.w, c.h), 6);
        for (Fn f : {YUV_FORMAT_TRANS::NV21_to_YUYV_Loop, YUV_FORMAT_TRANS::NV12_to_YUYV_Loop}) {
            Buf out(SizePacked(c.w, c.h), 0xEE);
            f(semi.data(), out.data(), c.w, c.h);
            for (int r = 0; r < c.h; ++r)
                for (int x = 0; x < c.w; ++x) EXPECT_EQ(out[(r * c.w + x) * 2], semi[r * c.w + x]);
        }
        for (Fn f : {YUV_FORMAT_TRANS::YUYV_to_NV21_Loop, YUV_FORMAT_TRANS::YUYV_to_NV12_Loop}) {
            Buf out(Size420(c.w, c.h), 0xEE);
            f(packed.data(), out.data(), c.w, c.h);
            for (int r = 0; r < c.h; ++r)
                for (int x = 0; x < c.w; ++x) EXPECT_EQ(out[r * c.w + x], packed[(r * c.w + x) * 2]);
        }
    }
    // Row r takes chroma row r / 2; NV12 reads U at even offsets, NV21 at odd.
    const Buf semi = Random(Size420(4, 4), 8);
    Buf a(SizePacked(4, 4)), b(SizePacked(4, 4));
    YUV_FORMAT_TRANS::NV12_to_YUYV_Loop(semi.data(), a.data(), 4, 4);
    YUV_FORMAT_TRANS::NV21_to_YUYV_Loop(semi.data(), b.data(), 4, 4);
    const size_t uv = 16;
    // Row 3 starts at packed byte 24 and uses chroma row 3 / 2 = 1, at 16 + 4 = 20. An odd row
    // past the first pair shows both the halving and the chroma stride.
    EXPECT_EQ(a[3 * 8 + 1], semi[uv + 4 + 0]);
    EXPECT_EQ(a[3 * 8 + 3], semi[uv + 4 + 1]);
    EXPECT_EQ(b[3 * 8 + 1], semi[uv + 4 + 1]);
    EXPECT_EQ(b[3 * 8 + 3], semi[uv + 4 + 0]);
}

}  // namespace
