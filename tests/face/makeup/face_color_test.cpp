// Colour helpers of the makeup stages. Expected values are worked out by hand from the 8-bit
// coefficients (77, 150, 29; 128, 85, 43; 128, 107, 21 and 179, 91, 44, 227).
#include "face/makeup/FaceColor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

namespace zfl = zelko_face_library;

TEST(FaceColor, RgbToYccAndBack) {
    struct Case {
        unsigned char r, g, b, y, cb, cr;
    };
    const Case cases[] = {
        {255, 255, 255, 255, 128, 128},
        {0, 0, 0, 0, 128, 128},
        {255, 0, 0, 76, 85, 255},   // cr = (32640 + 32768) >> 8 = 255
        {0, 255, 0, 149, 43, 21},   // y = 38250 >> 8
        {0, 0, 255, 28, 255, 107},  // cb = (32640 + 32768) >> 8 = 255
    };
    for (const Case& c : cases) {
        unsigned char y, cb, cr;
        zfl::rgb_to_ycc_color(c.r, c.g, c.b, &y, &cb, &cr);
        EXPECT_EQ(y, c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(cb, c.cb);
        EXPECT_EQ(cr, c.cr);
    }
    // The inverse as written: g = y + 135 - ((91 cr + 44 cb) >> 7), so black and white clamp r
    // and b while g keeps its offset; neutral grey comes back exactly.
    struct Back {
        unsigned char y, cb, cr, r, g, b;
    };
    const Back back[] = {
        {0, 0, 0, 0, 135, 0},
        {255, 255, 255, 255, 122, 255},
        {128, 128, 128, 128, 128, 128},
        {0, 128, 255, 177, 0, 0},  // r = 356 - 179; g = 135 - 225 clamped; b = 227 - 227
    };
    for (const Back& c : back) {
        unsigned char r, g, b;
        zfl::ycc_to_rgb_color(c.y, c.cb, c.cr, &r, &g, &b);
        EXPECT_EQ(r, c.r) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(b, c.b);
    }
}

// Frame of w x h luma plus h / 2 chroma rows.
std::vector<unsigned char> Frame(int w, int h, unsigned char luma, unsigned char c0 = 128, unsigned char c1 = 128) {
    std::vector<unsigned char> f(static_cast<size_t>(w) * h + static_cast<size_t>(w) * (h / 2), luma);
    for (size_t i = static_cast<size_t>(w) * h; i < f.size(); i += 2) {
        f[i] = c0;
        f[i + 1] = c1;
    }
    return f;
}

TEST(FaceColor, FillsRecolourWholeChromaBlocksInTheRightOrder) {
    const int w = 4, h = 4;
    std::vector<unsigned char> mask(w * h, 0);
    mask[1 * w + 1] = 1;  // one pixel of block (0, 0)
    // Colour (255, 0, 0): y 76, cb 85, cr 255.
    for (int cbFirst : {1, 0}) {
        std::vector<unsigned char> f = Frame(w, h, 100);
        zfl::ResetColorLineLash(f.data(), mask.data(), w, h, 255, 0, 0, cbFirst);
        EXPECT_EQ(f[1 * w + 1], 76);
        EXPECT_EQ(f[0], 100);
        EXPECT_EQ(f[16], cbFirst ? 85 : 255);
        EXPECT_EQ(f[17], cbFirst ? 255 : 85);
        EXPECT_EQ(f[18], 128);  // block (1, 0) has no masked pixel
        EXPECT_EQ(f[20], 128);  // block row 1
    }
}

TEST(FaceColor, ResetColorMovesTheMeanAndKeepsShading) {
    const int w = 4, h = 2;
    std::vector<unsigned char> mask(w * h, 255);
    struct Case {
        const char* name;
        unsigned char lumaA, lumaB;  // left and right halves
        unsigned char grey;          // target colour (grey: y = grey)
        unsigned char expectA, expectB;
    };
    const Case cases[] = {
        // Target as bright as the mean (100): gamma 1, luma unchanged.
        {"same brightness", 90, 110, 100, 90, 110},
        // Uniform 100 towards 50: gamma = ln(50/255) / ln(100/255) = 1.7404; 255 (100/255)^gamma = 50.0.
        {"darker", 100, 100, 50, 50, 50},
        // Black target: ln 0 = -inf gives gamma +inf, held at 2: 255 (100/255)^2 + 0.5 = 39.7.
        {"black target", 100, 100, 0, 39, 39},
        // White target: gamma 0 held at 0.5: 255 (100/255)^0.5 + 0.5 = 160.2.
        {"white target", 100, 100, 255, 160, 160},
        // Mean 0 or 255: no exponent can be told, luma kept.
        {"mean 0", 0, 0, 100, 0, 0},
        {"mean 255", 255, 255, 100, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> f = Frame(w, h, c.lumaA, 10, 20);
        for (int y = 0; y < h; ++y)
            for (int x = 2; x < 4; ++x) f[y * w + x] = c.lumaB;
        zfl::ResetColor(f.data(), mask.data(), w, h, c.grey, c.grey, c.grey, 1);
        EXPECT_EQ(f[0], c.expectA);
        EXPECT_EQ(f[3], c.expectB);
        EXPECT_EQ(f[8], 128);  // chroma of a grey is neutral
        EXPECT_EQ(f[9], 128);
    }
    // An empty mask changes nothing at all.
    std::vector<unsigned char> f = Frame(w, h, 77, 10, 20);
    const std::vector<unsigned char> before = f;
    std::vector<unsigned char> none(w * h, 0);
    zfl::ResetColor(f.data(), none.data(), w, h, 255, 0, 0, 1);
    EXPECT_EQ(f, before);
}

TEST(FaceColor, PackedAndPlanarConvertersAgree) {
    // One 2 x 2 block of red, red, red, blue inside a 3 x 3 picture (odd last row and column).
    const int w = 3, h = 3;
    const unsigned char red[3] = {0, 0, 255}, blue[3] = {255, 0, 0};  // B, G, R
    std::vector<unsigned char> bgr(w * h * 3, 0);
    const unsigned char* px[4] = {red, red, red, blue};
    const int at[4] = {0, 1, 3, 4};
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) bgr[at[k] * 3 + c] = px[k][c];
    std::vector<unsigned char> b(w * h), g(w * h), r(w * h);
    for (int i = 0; i < w * h; ++i) {
        b[i] = bgr[3 * i];
        g[i] = bgr[3 * i + 1];
        r[i] = bgr[3 * i + 2];
    }
    for (int crFirst : {1, 0}) {
        std::vector<unsigned char> packed(w * h + w, 7), planar(w * h + w, 7);
        zfl::BGR24_to_YUV420SP(bgr.data(), w, h, packed.data(), crFirst);
        zfl::BGR24_to_YUV420SP(b.data(), g.data(), r.data(), w, h, planar.data(), crFirst);
        EXPECT_EQ(packed, planar);
        EXPECT_EQ(packed[0], 76);  // red
        EXPECT_EQ(packed[4], 28);  // blue
        EXPECT_EQ(packed[2], 7);   // odd column left alone
        EXPECT_EQ(packed[6], 7);   // odd row left alone
        // cb (85 * 3 + 255) >> 2 = 127, cr (255 * 3 + 107) >> 2 = 218.
        EXPECT_EQ(packed[9], crFirst ? 218 : 127);
        EXPECT_EQ(packed[10], crFirst ? 127 : 218);
    }
    // Back: neutral grey comes back exactly, packed and planar alike.
    std::vector<unsigned char> grey = Frame(2, 2, 128);
    std::vector<unsigned char> out(12, 0), ob(4), og(4), orr(4);
    zfl::YUV420SP_to_BGR24(grey.data(), 2, 2, out.data(), 1);
    zfl::YUV420SP_to_BGR24(grey.data(), 2, 2, ob.data(), og.data(), orr.data(), 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[3 * i], 128);
        EXPECT_EQ(ob[i], 128);
        EXPECT_EQ(orr[i], 128);
    }
    // A cr-first pair (255 = cr, 128 = cb) read in that order: r = y + 356 - 179.
    std::vector<unsigned char> reddish = Frame(2, 2, 0, 255, 128);
    zfl::YUV420SP_to_BGR24(reddish.data(), 2, 2, out.data(), 1);
    EXPECT_EQ(out[2], 177);
    EXPECT_EQ(out[0], 0);
}

TEST(FaceColor, RightLeftFlipKeepsChromaPairs) {
    const int w = 4, h = 2;
    std::vector<unsigned char> src = {1, 2, 3, 4, 5, 6, 7, 8, /* chroma */ 10, 11, 20, 21};
    std::vector<unsigned char> dst(src.size(), 0);
    zfl::YUV420SP_image_right_left_flip(dst.data(), src.data(), w, h);
    EXPECT_EQ(dst, (std::vector<unsigned char>{4, 3, 2, 1, 8, 7, 6, 5, 20, 21, 10, 11}));
    zfl::YUV420SP_image_right_left_flip(src.data(), src.data(), w, h);  // in place
    EXPECT_EQ(src, dst);
}

}  // namespace
