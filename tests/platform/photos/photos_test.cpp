// The photo asset: its upright size from the header and its picture redrawn upright (whole, and a
// preview half as large that stands for the file), from a JPEG whose EXIF orientation turns or
// mirrors the stored quadrants (their colours tell where each went).
#include <gtest/gtest.h>

#include <fstream>

#include "platform/photos/Photos.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

namespace {
namespace photos_tests {

using namespace mivora::test;

std::vector<uint8_t> readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The colour nearest to the pixel among the four quadrant colours.
uint32_t quadrantOf(uint32_t px) {
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    uint32_t best = 0;
    int bestD = 1 << 30;
    for (uint32_t c : colours) {
        int d = 0;
        for (int s : {0, 8, 16}) d += std::abs(int(px >> s & 0xFF) - int(c >> s & 0xFF));
        if (d < bestD) bestD = d, best = c;
    }
    return best;
}

TEST(PhotoAsset, UprightSizeAndPicture) {
    TempDir dir;
    const auto jpeg = readAll(makeQuadrantJpeg(64, 32));
    // Stored: red top left, green top right, blue bottom left, white bottom right.
    struct Case {
        int orientation;  // EXIF
        int w, h;         // upright
        uint32_t topLeft, topRight, bottomLeft;
    };
    const Case cases[] = {
        {1, 64, 32, 0xFF0000, 0x00FF00, 0x0000FF},
        {3, 64, 32, 0xFFFFFF, 0x0000FF, 0x00FF00},  // turned half way
        {6, 32, 64, 0x0000FF, 0xFF0000, 0xFFFFFF},  // shown turned a quarter clockwise
        {8, 32, 64, 0x00FF00, 0xFFFFFF, 0xFF0000},  // a quarter counter-clockwise
        {2, 64, 32, 0x00FF00, 0xFF0000, 0xFFFFFF},  // mirrored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const auto path = dir / ("o" + std::to_string(c.orientation) + ".jpg");
        const auto bytes = withExifOrientation(jpeg, c.orientation);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const auto asset = platform::photos::ImageAsset::withPath(path.string());
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->pixelWidth, c.w);
        EXPECT_EQ(asset->pixelHeight, c.h);
        for (const int k : {1, 2}) {
            SCOPED_TRACE(k);
            const auto image = platform::photos::requestPreviewImage(*asset, c.w / k, c.h / k);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->orientation(), MivoraImageOrientation::kUp);
            const int w = c.w / k, h = c.h / k;
            ASSERT_EQ(image->pixelWidth(), w);
            ASSERT_EQ(image->pixelHeight(), h);
            // In points it is the file's size; it stands for the file.
            EXPECT_EQ(image->size().width, c.w);
            EXPECT_EQ(image->size().height, c.h);
            const auto source = platform::photos::previewSourceOf(image);
            ASSERT_TRUE(source);
            EXPECT_EQ(source->path, path.string());
            const auto at = [&](int x, int y) { return quadrantOf(image->pixels()[size_t(y) * w + x]); };
            EXPECT_EQ(at(2, 2), c.topLeft);
            EXPECT_EQ(at(w - 3, 2), c.topRight);
            EXPECT_EQ(at(2, h - 3), c.bottomLeft);
        }
    }
    EXPECT_FALSE(platform::photos::previewSourceOf(MivoraImage::create(1, 1, {0xFF000000u})));
    EXPECT_FALSE(platform::photos::ImageAsset::withPath((dir / "none.png").string()));
}

}  // namespace photos_tests
}  // namespace
