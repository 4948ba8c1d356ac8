// Frame format converter: fitting with bars, rotation, pass-through and every output format.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "korva/FrameFormatConverter.h"

namespace korva {
namespace {

/// A packed I420 picture (chroma ceil(w/2) x ceil(h/2)) of one colour.
std::vector<uint8_t> SolidI420(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    std::vector<uint8_t> pic(luma + 2 * chroma);
    std::memset(pic.data(), y, luma);
    std::memset(pic.data() + luma, u, chroma);
    std::memset(pic.data() + luma + chroma, v, chroma);
    return pic;
}

struct Out {
    int rc = 0;
    std::vector<uint8_t> pic;
};

Out ConvertOnce(FrameFormatConverter& c, const std::vector<uint8_t>& src) {
    Out out;
    out.pic.assign(c.OutputSize(), 0xEE);
    out.rc = c.Convert(src.data(), out.pic.data());
    return out;
}

void Configure(FrameFormatConverter& c, int sw, int sh, int srcNumber, int rotation, int ow, int oh, int outNumber,
           int align = 1) {
    c.sourceWidth = sw;
    c.sourceHeight = sh;
    c.sourceFourCC = FrameFormatConverter::ToFourCC(srcNumber);
    c.SetSource(rotation, 0, 0, sw, sh);
    c.SetOutput(ow, oh, outNumber, align);
}

/// Rows [from, to) of a plane all hold `value`.
::testing::AssertionResult RowsAre(const uint8_t* plane, int stride, int width, int from, int to, uint8_t value) {
    for (int r = from; r < to; ++r)
        for (int x = 0; x < width; ++x)
            if (plane[static_cast<size_t>(r) * stride + x] != value)
                return ::testing::AssertionFailure() << "row " << r << " col " << x << " is "
                                                     << int(plane[static_cast<size_t>(r) * stride + x]) << ", want "
                                                     << int(value);
    return ::testing::AssertionSuccess();
}

TEST(FrameFormatConverter, LandscapeIntoPortraitGetsBarsAboveAndBelow) {
    FrameFormatConverter c;
    Configure(c, 1280, 720, 5, 0, 720, 1280, 5);
    ASSERT_EQ(c.Prepare(), 0);
    EXPECT_FALSE(c.passThrough());
    ASSERT_EQ(c.OutputSize(), 720u * 1280 * 3 / 2);
    const Out out = ConvertOnce(c, SolidI420(1280, 720, 120, 100, 150));
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(c.fittedWidth(), 720);
    EXPECT_EQ(c.fittedHeight(), 406);  // 405 raised to even

    const uint8_t* y = out.pic.data();
    const uint8_t* u = y + 720 * 1280;
    const uint8_t* v = u + 360 * 640;
    EXPECT_TRUE(RowsAre(y, 720, 720, 0, 437, 16));        // bar above: 437 rows
    EXPECT_TRUE(RowsAre(y, 720, 720, 437, 843, 120));     // the picture: 406 rows
    EXPECT_TRUE(RowsAre(y, 720, 720, 843, 1280, 16));     // bar below
    EXPECT_TRUE(RowsAre(u, 360, 360, 0, 218, 128));       // chroma bars start at a quarter
    EXPECT_TRUE(RowsAre(u, 360, 360, 218, 421, 100));
    EXPECT_TRUE(RowsAre(u, 360, 360, 421, 640, 128));
    EXPECT_TRUE(RowsAre(v, 360, 360, 0, 218, 128));
    EXPECT_TRUE(RowsAre(v, 360, 360, 218, 421, 150));
    EXPECT_TRUE(RowsAre(v, 360, 360, 421, 640, 128));
    c.Release();
    EXPECT_EQ(c.OutputSize(), 0u);
    EXPECT_EQ(c.sourceFourCC, -1);
}

TEST(FrameFormatConverter, BarsAreBlackInRgbOutput) {
    FrameFormatConverter c;
    Configure(c, 1280, 720, 5, 0, 720, 1280, 3);  // libyuv ARGB: B, G, R, A in memory
    ASSERT_EQ(c.Prepare(), 0);
    ASSERT_EQ(c.OutputSize(), 720u * 1280 * 4);
    const Out out = ConvertOnce(c, SolidI420(1280, 720, 120, 100, 150));
    ASSERT_EQ(out.rc, 0);
    auto px = [&](int row, int col) { return out.pic.data() + (static_cast<size_t>(row) * 720 + col) * 4; };
    // Row 436 is a bar row whose chroma row (218) is shared with the picture's first row.
    for (int row : {0, 435, 843, 1279}) {
        SCOPED_TRACE(row);
        EXPECT_LE(px(row, 10)[0], 1);
        EXPECT_LE(px(row, 10)[1], 1);
        EXPECT_LE(px(row, 10)[2], 1);
        EXPECT_EQ(px(row, 10)[3], 255);
    }
    // Y 120, U 100, V 150 in BT.601 studio range is about R 156, G 114, B 65.
    const uint8_t* mid = px(640, 360);
    EXPECT_NEAR(mid[0], 65, 3);
    EXPECT_NEAR(mid[1], 114, 3);
    EXPECT_NEAR(mid[2], 156, 3);
}

TEST(FrameFormatConverter, RotationTurnsThePictureWithoutBars) {
    // Left half dark, right half bright; a quarter turn clockwise puts the left half on top.
    std::vector<uint8_t> src = SolidI420(1280, 720, 0, 128, 128);
    for (int r = 0; r < 720; ++r) {
        std::memset(src.data() + r * 1280, 50, 640);
        std::memset(src.data() + r * 1280 + 640, 200, 640);
    }
    FrameFormatConverter c;
    Configure(c, 1280, 720, 5, 90, 720, 1280, 5);
    ASSERT_EQ(c.Prepare(), 0);
    const Out out = ConvertOnce(c, src);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(c.fittedWidth(), 720);
    EXPECT_EQ(c.fittedHeight(), 1280);
    EXPECT_TRUE(RowsAre(out.pic.data(), 720, 720, 0, 639, 50));
    EXPECT_TRUE(RowsAre(out.pic.data(), 720, 720, 641, 1280, 200));
}

TEST(FrameFormatConverter, SameSizeAndFormatIsOneCopy) {
    std::vector<uint8_t> src = SolidI420(640, 360, 0, 0, 0);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
    FrameFormatConverter c;
    Configure(c, 640, 360, 5, 0, 640, 360, 9, 16);
    ASSERT_EQ(c.Prepare(), 0);
    EXPECT_TRUE(c.passThrough());
    EXPECT_EQ(c.sampleSize(), 640u * 360 * 3 / 2);
    const Out out = ConvertOnce(c, src);
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.pic, src);

    // A row length that is not a multiple of the alignment is not passed through.
    Configure(c, 640, 360, 5, 0, 640, 360, 5, 256);
    ASSERT_EQ(c.Prepare(), 0);
    EXPECT_FALSE(c.passThrough());
}

TEST(FrameFormatConverter, NearlyEqualAspectIsStretchedWithoutBars) {
    FrameFormatConverter c;
    Configure(c, 1280, 720, 5, 0, 640, 362, 5);  // sx 2.0, sy 1.989: less than 0.02 apart
    ASSERT_EQ(c.Prepare(), 0);
    const Out out = ConvertOnce(c, SolidI420(1280, 720, 120, 100, 150));
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(c.fittedHeight(), 362);
    EXPECT_TRUE(RowsAre(out.pic.data(), 640, 640, 0, 362, 120));
}

TEST(FrameFormatConverter, EveryOutputFormatHasItsLayout) {
    // 64 x 32 solid Y 120 / U 100 / V 150: the first pixel's bytes and the chroma planes.
    struct Case {
        int number;
        size_t size;
        std::vector<int> firstPixel;  // -1: not checked
        size_t chromaAt;              // offset of the chroma sample to check (0: none)
        std::vector<int> chroma;
    };
    const size_t wh = 64 * 32;
    const Case cases[] = {
        {0, wh * 3, {65, 114, 156}, 0, {}},        // 24BG: B G R
        {1, wh * 3, {156, 114, 65}, 0, {}},        // RAW: R G B
        {2, wh * 4, {255, 156, 114, 65}, 0, {}},   // BGRA: A R G B
        {3, wh * 4, {65, 114, 156, 255}, 0, {}},   // ARGB: B G R A
        {4, wh * 4, {156, 114, 65, 255}, 0, {}},   // ABGR: R G B A
        {5, wh * 3 / 2, {120}, wh, {100}},         // I420: U first
        {9, wh * 3 / 2, {120}, wh + wh / 4, {150}},
        {6, wh * 3 / 2, {120}, wh, {150}},         // YV12: V first
        {7, wh * 3 / 2, {120}, wh, {150, 100}},    // NV21: V U
        {10, wh * 3 / 2, {120}, wh, {150, 100}},
        {8, wh * 3 / 2, {120}, wh, {100, 150}},    // NV12: U V
        {11, wh * 3, {120}, wh, {100}},            // I444: full-size U then V
        {12, wh * 3, {120}, wh * 2, {150}},
    };
    const std::vector<uint8_t> src = SolidI420(64, 32, 120, 100, 150);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "output " << k.number);
        FrameFormatConverter c;
        Configure(c, 64, 32, 5, 0, 64, 32, k.number);
        ASSERT_EQ(c.Prepare(), 0);
        ASSERT_EQ(c.OutputSize(), k.size);
        const Out out = ConvertOnce(c, src);
        ASSERT_EQ(out.rc, 0);
        for (size_t i = 0; i < k.firstPixel.size(); ++i) EXPECT_NEAR(out.pic[i], k.firstPixel[i], 3) << i;
        for (size_t i = 0; i < k.chroma.size(); ++i) EXPECT_EQ(out.pic[k.chromaAt + i], k.chroma[i]) << i;
    }
}

TEST(FrameFormatConverter, PlanarAndSemiPlanarSourcesKeepTheirChroma) {
    // YV12 (V plane first) and NV12 / NV21 sources all read back as U 100, V 150.
    const int w = 64, h = 32;
    const size_t wh = w * h, q = wh / 4;
    std::vector<uint8_t> yv12(wh * 3 / 2, 120), nv12(wh * 3 / 2, 120), nv21(wh * 3 / 2, 120);
    std::memset(yv12.data() + wh, 150, q);
    std::memset(yv12.data() + wh + q, 100, q);
    for (size_t i = 0; i < q; ++i) {
        nv12[wh + 2 * i] = 100, nv12[wh + 2 * i + 1] = 150;
        nv21[wh + 2 * i] = 150, nv21[wh + 2 * i + 1] = 100;
    }
    struct Case {
        int number;
        const std::vector<uint8_t>* src;
    };
    for (const Case& k : {Case{6, &yv12}, Case{8, &nv12}, Case{7, &nv21}}) {
        SCOPED_TRACE(k.number);
        FrameFormatConverter c;
        Configure(c, w, h, k.number, 0, w, h, 5);
        ASSERT_EQ(c.Prepare(), 0);
        const Out out = ConvertOnce(c, *k.src);
        ASSERT_EQ(out.rc, 0);
        EXPECT_EQ(out.pic[0], 120);
        EXPECT_EQ(out.pic[wh], 100);
        EXPECT_EQ(out.pic[wh + q], 150);
    }
}

TEST(FrameFormatConverter, OddSizesStayInsideTheirBuffers) {
    struct Case {
        int sw, sh, ow, oh, number, rotation;
    };
    for (const Case& k : {Case{1279, 719, 720, 1280, 5, 0}, Case{641, 481, 721, 405, 5, 90},
                          Case{33, 17, 15, 9, 3, 0}, Case{33, 17, 15, 9, 6, 270}, Case{35, 21, 35, 21, 5, 0}}) {
        SCOPED_TRACE(testing::Message() << k.sw << "x" << k.sh << " -> " << k.ow << "x" << k.oh);
        FrameFormatConverter c;
        Configure(c, k.sw, k.sh, 5, k.rotation, k.ow, k.oh, k.number);
        ASSERT_EQ(c.Prepare(), 0);
        EXPECT_EQ(c.OutputSize(), FrameFormatConverter::PictureSize(FrameFormatConverter::ToFourCC(k.number), k.ow, k.oh));
        EXPECT_EQ(ConvertOnce(c, SolidI420(k.sw, k.sh, 120, 100, 150)).rc, 0);
        EXPECT_LE(c.fittedWidth(), k.ow);
        EXPECT_LE(c.fittedHeight(), k.oh);
    }
}

TEST(FrameFormatConverter, BadSettingsAreRefused) {
    struct Case {
        const char* what;
        int sw, sh, src, rotation, cropX, cropW, ow, oh, out;
    };
    const Case cases[] = {
        {"unknown output", 64, 32, 5, 0, 0, 64, 64, 32, 42},
        {"unknown source", 64, 32, 13, 0, 0, 64, 64, 32, 5},
        {"no source width", 0, 32, 5, 0, 0, 64, 64, 32, 5},
        {"no output width", 64, 32, 5, 0, 0, 64, 0, 32, 5},
        {"no crop width", 64, 32, 5, 0, 0, 0, 64, 32, 5},
        {"crop past the edge", 64, 32, 5, 0, 8, 64, 64, 32, 5},
        {"odd rotation", 64, 32, 5, 45, 0, 64, 64, 32, 5},
        {"odd NV12 row", 64, 32, 5, 0, 0, 64, 63, 32, 8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FrameFormatConverter c;
        c.sourceWidth = k.sw;
        c.sourceHeight = k.sh;
        c.sourceFourCC = FrameFormatConverter::ToFourCC(k.src);
        c.SetSource(k.rotation, k.cropX, 0, k.cropW, k.sh);
        c.SetOutput(k.ow, k.oh, k.out, 1);
        EXPECT_EQ(c.Prepare(), -1);
    }
    FrameFormatConverter c;
    uint8_t byte = 0;
    EXPECT_EQ(c.Convert(&byte, &byte), -1);  // not prepared
    Configure(c, 64, 32, 5, 0, 64, 32, 3);
    ASSERT_EQ(c.Prepare(), 0);
    EXPECT_EQ(c.Convert(nullptr, &byte), -1);
    EXPECT_EQ(c.Convert(&byte, nullptr), -1);
}

}  // namespace
}  // namespace korva
