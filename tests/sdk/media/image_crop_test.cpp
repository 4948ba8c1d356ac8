// Still-image fill and crop, checked by reading back the result's pixels.
#include <mivora/MivoraImageCrop.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "platform/media/PictureDecoder.h"
#include "platform/photos/Photos.h"
#include "support/PhonePhotos.h"

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF,
                   kBlack = 0xFF000000;

// width x height, each pixel chosen by `colour(x, y)`.
std::shared_ptr<const MivoraImage> picture(int w, int h, uint32_t (*colour)(int, int, int, int),
                                           MivoraImageOrientation o = MivoraImageOrientation::kUp) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = colour(x, y, w, h);
    return MivoraImage::create(w, h, std::move(px), 1.0, o);
}

uint32_t at(const MivoraImage& i, int x, int y) { return i.pixels()[size_t(y) * i.pixelWidth() + x]; }

uint32_t halves(int x, int, int w, int) { return x < w / 2 ? kRed : kBlue; }
uint32_t quadrants(int x, int y, int w, int h) {
    return y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kWhite);
}

TEST(MivoraImageCrop, FillCentresTheWholeImageOnTheBackground) {
    auto crop = MivoraImageCrop::create();
    crop->setOriginImage(picture(200, 100, halves));
    crop->setOutputSize({100, 100});
    for (auto bg : {std::optional<MivoraColor>{MivoraColor{0, 1, 0, 1}}, std::optional<MivoraColor>{}}) {
        crop->setFillBackgroundColor(bg);
        auto out = crop->generateImage();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->pixelWidth(), 100);
        EXPECT_EQ(out->pixelHeight(), 100);
        const uint32_t back = bg ? kGreen : kBlack;
        // Draw rectangle (0, 25, 100, 50): bars above and below, the halves inside.
        EXPECT_EQ(at(*out, 50, 5), back);
        EXPECT_EQ(at(*out, 50, 23), back);
        EXPECT_EQ(at(*out, 50, 94), back);
        EXPECT_EQ(at(*out, 20, 30), kRed);
        EXPECT_EQ(at(*out, 80, 69), kBlue);
        EXPECT_FALSE(out->hasAlpha());
    }
}

TEST(MivoraImageCrop, CropCutsTheRectangleAndStretchesIt) {
    auto crop = MivoraImageCrop::create();
    crop->setOriginImage(picture(100, 100, quadrants));
    crop->setCropMode(2);  // any non-zero mode crops
    crop->setCropRect({{50, 0}, {50, 50}});
    crop->setOutputSize({20, 30});
    auto out = crop->generateImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelWidth(), 20);
    EXPECT_EQ(out->pixelHeight(), 30);
    for (int y = 0; y < 30; y += 7)
        for (int x = 0; x < 20; x += 5) EXPECT_EQ(at(*out, x, y), kGreen) << x << "," << y;

    crop->setCropRect({{25, 25}, {50, 50}});  // the centre: all four colours, one per corner
    out = crop->generateImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(at(*out, 1, 1), kRed);
    EXPECT_EQ(at(*out, 18, 1), kGreen);
    EXPECT_EQ(at(*out, 1, 28), kBlue);
    EXPECT_EQ(at(*out, 18, 28), kWhite);
}

TEST(MivoraImageCrop, BadSizesAndMissedRectanglesGiveNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto crop = MivoraImageCrop::create();
    EXPECT_FALSE(crop->fill()) << "no source";
    crop->setOriginImage(picture(100, 100, quadrants));
    struct Case {
        int64_t mode;
        MivoraSize size;
        MivoraRect rect;
    };
    const Case cases[] = {
        {0, {0, 0}, {}},
        {1, {0, 0}, {{0, 0}, {10, 10}}},
        {0, {nan, 10}, {}},
        {1, {10, nan}, {{0, 0}, {10, 10}}},
        {0, {-5, 10}, {}},
        {0, {1e9, 1e9}, {}},
        {1, {10, 10}, {{200, 200}, {10, 10}}},
        {1, {10, 10}, {{nan, 0}, {10, 10}}},
        {1, {10, 10}, {{0, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        crop->setCropMode(c.mode);
        crop->setOutputSize(c.size);
        crop->setCropRect(c.rect);
        EXPECT_FALSE(crop->generateImage()) << c.mode << " " << c.size.width << "x" << c.size.height;
    }
}

TEST(MivoraImageCrop, SidewaysSourceKeepsItsStoredLayoutAndAlpha) {
    // Stored 100 x 50, displayed 50 x 100; translucent.
    auto src = picture(100, 50, [](int, int, int, int) { return 0x80400000u; }, MivoraImageOrientation::kRight);
    ASSERT_TRUE(src->hasAlpha());
    EXPECT_EQ(src->size(), (MivoraSize{50, 100}));
    auto crop = MivoraImageCrop::create();
    crop->setOriginImage(src);
    crop->setOutputSize({40, 80});
    auto out = crop->fill();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelWidth(), 80);
    EXPECT_EQ(out->pixelHeight(), 40);
    EXPECT_EQ(out->orientation(), MivoraImageOrientation::kRight);
    crop->setCropMode(1);
    crop->setCropRect({{0, 0}, {25, 100}});  // display space: the left half of the displayed picture
    out = crop->crop();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelWidth(), 80);
    EXPECT_EQ(out->pixelHeight(), 40);
    EXPECT_TRUE(out->hasAlpha()) << "a translucent source keeps its alpha";
    EXPECT_EQ(at(*out, 40, 20) >> 24, 0x80u);
}

}  // namespace

namespace {

// A preview of a library picture, as the crop screen shows one, stands for its file: the crop
// reads the file at the size its output needs, so an edge the preview would blur over a dozen
// pixels is sharp, and the output is in the file's pixels (scale 1) whatever the preview's size.
TEST(MivoraImageCrop, PreviewIsCutFromItsFileAtTheOutputsSize) {
    const auto asset = platform::photos::ImageAsset::withPath(mivora::test::makeLargeQuadrantPng(2048, 2048).string());
    ASSERT_TRUE(asset);
    const auto preview = platform::photos::requestPreviewImage(*asset, 128, 128);
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->pixelWidth(), 128);
    auto crop = MivoraImageCrop::create();
    crop->setOriginImage(preview);
    crop->setCropMode(1);
    crop->setCropRect({{1024 - 32, 1024 - 32}, {64, 64}});  // points of the preview: the file's pixels
    crop->setOutputSize({64, 64});
    auto out = crop->generateImage();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->pixelWidth(), 64);
    ASSERT_EQ(out->pixelHeight(), 64);
    EXPECT_EQ(out->scale(), 1.0);
    EXPECT_EQ(at(*out, 30, 5), kRed);
    EXPECT_EQ(at(*out, 33, 5), kGreen);
    EXPECT_EQ(at(*out, 30, 58), kBlue);
    EXPECT_EQ(at(*out, 33, 58), kWhite);
    // Fill: the whole file into 512 x 512 pixels, read at that size rather than whole.
    platform::media::resetLargestDecodeBytes();
    crop->setCropMode(0);
    crop->setOutputSize({512, 512});
    out = crop->generateImage();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->pixelWidth(), 512);
    EXPECT_EQ(at(*out, 254, 10), kRed);
    EXPECT_EQ(at(*out, 257, 10), kGreen);
    EXPECT_EQ(at(*out, 254, 500), kBlue);
    EXPECT_LE(platform::media::largestDecodeBytes(), size_t(2048) * 2048 * 4 / 8);
}

TEST(CreateARGBBitmapContext, SizesRowsAndRefusals) {
    const struct {
        size_t w, h, bytesPerRow;
        size_t expectRow;  // 0: refused
    } cases[] = {
        {4, 3, 0, 16},  {4, 3, 16, 16}, {4, 3, 24, 24}, {1, 1, 0, 4},         {16384, 1, 0, 65536},
        {4, 3, 12, 0},  {4, 3, 18, 0},  {0, 3, 0, 0},   {4, 0, 0, 0},         {16385, 1, 0, 0},
        {1, 16385, 0, 0}, {4, 3, SIZE_MAX & ~size_t(3), 0}, {16384, 16384, 65540, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " row " << c.bytesPerRow);
        for (bool alpha : {false, true}) {
            auto ctx = createARGBBitmapContext(c.w, c.h, c.bytesPerRow, alpha);
            if (!c.expectRow) {
                EXPECT_EQ(ctx, nullptr);
                continue;
            }
            ASSERT_NE(ctx, nullptr);
            EXPECT_EQ(ctx->width(), c.w);
            EXPECT_EQ(ctx->height(), c.h);
            EXPECT_EQ(ctx->bytesPerRow(), c.expectRow);
            EXPECT_EQ(ctx->hasAlpha(), alpha);
            const uint8_t* d = ctx->data();
            EXPECT_TRUE(std::all_of(d, d + c.expectRow * c.h, [](uint8_t b) { return b == 0; })) << "zero-filled";
        }
    }
}

// Pixels written into a padded bitmap come out as an image word for word, alpha in the high byte;
// a bitmap without alpha reads as opaque whatever its skipped byte holds.
TEST(CreateARGBBitmapContext, PixelsAreAlphaFirstWordsAndPaddingIsNotRead) {
    const uint32_t words[2][3] = {{0x80402010, 0x00000000, 0xFF00FF00}, {0x7F7F0000, 0x01010101, 0xFFFFFFFF}};
    for (bool alpha : {true, false}) {
        SCOPED_TRACE(alpha ? "premultiplied alpha first" : "alpha skipped");
        auto ctx = createARGBBitmapContext(3, 2, 20, alpha);
        ASSERT_NE(ctx, nullptr);
        for (size_t y = 0; y < 2; ++y) {
            uint8_t* row = ctx->data() + y * ctx->bytesPerRow();
            std::memcpy(row, words[y], sizeof words[y]);
            std::memset(row + 12, 0xAB, 8);  // padding
        }
        // The word's bytes in memory: blue, green, red, alpha on a little-endian machine.
        if constexpr (std::endian::native == std::endian::little) {
            EXPECT_EQ(ctx->data()[0], 0x10);
            EXPECT_EQ(ctx->data()[3], 0x80);
        }
        auto image = ctx->makeImage(2.0, MivoraImageOrientation::kRight);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->pixelWidth(), 3);
        EXPECT_EQ(image->pixelHeight(), 2);
        EXPECT_EQ(image->scale(), 2.0);
        EXPECT_EQ(image->orientation(), MivoraImageOrientation::kRight);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(at(*image, x, y), alpha ? words[y][x] : (words[y][x] | 0xFF000000u)) << x << "," << y;
        EXPECT_EQ(image->hasAlpha(), alpha);
    }
}

}  // namespace
