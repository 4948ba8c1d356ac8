// Phone photos: JPEG pictures tagged with each EXIF orientation and a HEIF picture with a rotation,
// loaded and cut as they are displayed. What "displayed" means is worked out here from the EXIF
// definitions (mirror horizontally first where the value says so, then turn clockwise), apart from
// the library's own mapping.
#include <mivora/MivoraImage.h>
#include <mivora/MivoraImageCrop.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/MediaFixtures.h"
#include "support/PhonePhotos.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using mivora::test::TempDir;

constexpr int kStoredW = 128, kStoredH = 64;

struct Exif {
    int value;
    MivoraImageOrientation orientation;
    bool mirror;       // mirrored horizontally before turning
    int clockwise;     // quarter turns clockwise
};
constexpr Exif kExif[] = {
    {1, MivoraImageOrientation::kUp, false, 0},           {2, MivoraImageOrientation::kUpMirrored, true, 0},
    {3, MivoraImageOrientation::kDown, false, 2},         {4, MivoraImageOrientation::kDownMirrored, true, 2},
    {5, MivoraImageOrientation::kLeftMirrored, true, 3},  {6, MivoraImageOrientation::kRight, false, 1},
    {7, MivoraImageOrientation::kRightMirrored, true, 1}, {8, MivoraImageOrientation::kLeft, false, 3},
};

const Exif& exifOf(MivoraImageOrientation o) {
    for (const Exif& e : kExif)
        if (e.orientation == o) return e;
    return kExif[0];
}

// A picture as a grid of 0xRRGGBB values.
struct Grid {
    int w = 0, h = 0;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[size_t(y) * w + x]; }
};

Grid storedGrid(const MivoraImage& image) {
    Grid g{image.pixelWidth(), image.pixelHeight(), {}};
    for (uint32_t p : image.pixels()) g.rgb.push_back(p & 0xFFFFFF);
    return g;
}

Grid mirrored(const Grid& g) {
    Grid m = g;
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) m.rgb[size_t(y) * g.w + x] = g.at(g.w - 1 - x, y);
    return m;
}

Grid turnedClockwise(const Grid& g) {
    Grid t{g.h, g.w, std::vector<uint32_t>(g.rgb.size())};
    // The stored left column becomes the displayed top row.
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) t.rgb[size_t(x) * t.w + (g.h - 1 - y)] = g.at(x, y);
    return t;
}

Grid displayed(const MivoraImage& image) {
    const Exif& e = exifOf(image.orientation());
    Grid g = storedGrid(image);
    if (e.mirror) g = mirrored(g);
    for (int k = 0; k < e.clockwise; ++k) g = turnedClockwise(g);
    return g;
}

bool near(uint32_t a, uint32_t b, int tolerance = 40) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > tolerance) return false;
    return true;
}

std::vector<uint8_t> readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Crops `rect` (display points) of `source` to `out` points and checks the result as displayed
// against the source as displayed, at the quarter points of the result (away from the quadrants'
// edges, which JPEG blurs).
void expectCropAsDisplayed(const std::shared_ptr<const MivoraImage>& source, MivoraRect rect, MivoraSize out) {
    auto crop = MivoraImageCrop::create();
    crop->setOriginImage(source);
    crop->setCropMode(1);
    crop->setCropRect(rect);
    crop->setOutputSize(out);
    const auto result = crop->generateImage();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->orientation(), source->orientation());
    EXPECT_EQ(result->size(), out);
    const Grid want = displayed(*source), got = displayed(*result);
    ASSERT_EQ(got.w, int(out.width));
    ASSERT_EQ(got.h, int(out.height));
    for (double fy : {0.25, 0.75})
        for (double fx : {0.25, 0.75}) {
            const int ox = int(fx * got.w), oy = int(fy * got.h);
            const int sx = int(rect.origin.x + fx * rect.size.width), sy = int(rect.origin.y + fy * rect.size.height);
            EXPECT_TRUE(near(got.at(ox, oy), want.at(sx, sy)))
                << "output (" << ox << ", " << oy << ") " << std::hex << got.at(ox, oy) << " source (" << std::dec << sx
                << ", " << sy << ") " << std::hex << want.at(sx, sy);
        }
}

}  // namespace

// Stored 128 x 64 with the quadrants, tagged with each orientation (both TIFF byte orders): the
// loader reports the tag, the displayed picture has the quadrants where the tag puts them, and a
// crop of the displayed picture's left half and of a band across its middle comes out as displayed.
TEST(Photo, JpegOrientationsLoadAndCropAsDisplayed) {
    const std::vector<uint8_t> plain = readBytes(mivora::test::makeQuadrantJpeg(kStoredW, kStoredH));
    TempDir dir;
    for (const Exif& e : kExif) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(testing::Message() << "orientation " << e.value << (bigEndian ? " big-endian" : " little-endian"));
            const fs::path file = dir / ("photo" + std::to_string(e.value) + (bigEndian ? "m" : "i"));
            writeBytes(file, mivora::test::withExifOrientation(plain, e.value, bigEndian));
            const auto image = MivoraImage::load(file.string());
            ASSERT_TRUE(image);
            EXPECT_EQ(image->orientation(), e.orientation);
            EXPECT_EQ(image->pixelWidth(), kStoredW);  // stored as it is
            const bool sideways = e.clockwise % 2 == 1;
            const MivoraSize display = image->size();
            EXPECT_EQ(display, sideways ? (MivoraSize{64, 128}) : (MivoraSize{128, 64}));
            // The stored quadrants, moved by the EXIF definition.
            Grid stored{kStoredW, kStoredH, {}};
            for (int y = 0; y < kStoredH; ++y)
                for (int x = 0; x < kStoredW; ++x) stored.rgb.push_back(mivora::test::quadrantColour(x, y, kStoredW, kStoredH));
            Grid expected = e.mirror ? mirrored(stored) : stored;
            for (int k = 0; k < e.clockwise; ++k) expected = turnedClockwise(expected);
            const Grid shown = displayed(*image);
            for (int y = 8; y < shown.h; y += 16)
                for (int x = 8; x < shown.w; x += 16) ASSERT_TRUE(near(shown.at(x, y), expected.at(x, y))) << x << "," << y;

            const double W = display.width, H = display.height;
            expectCropAsDisplayed(image, {{0, 0}, {W / 2, H}}, {20, 40});
            expectCropAsDisplayed(image, {{0, H / 4}, {W, H / 2}}, {48, 24});
            // Fill: the whole displayed picture, centred on black in a square.
            auto crop = MivoraImageCrop::create();
            crop->setOriginImage(image);
            crop->setOutputSize({128, 128});
            const auto filled = crop->generateImage();
            ASSERT_TRUE(filled);
            const Grid f = displayed(*filled);
            ASSERT_EQ(f.w, 128);
            const double k = 128 / std::max(W, H), left = (128 - W * k) / 2, top = (128 - H * k) / 2;
            for (double fy : {0.25, 0.75})
                for (double fx : {0.25, 0.75}) {
                    const int x = int(left + fx * W * k), y = int(top + fy * H * k);
                    EXPECT_TRUE(near(f.at(x, y), shown.at(int(fx * W), int(fy * H)))) << "filled " << x << "," << y;
                }
            const int barX = sideways ? 8 : 64, barY = sideways ? 64 : 8;
            EXPECT_TRUE(near(f.at(barX, barY), 0x000000, 2)) << "background";
        }
    }
}

// A broken or unusual EXIF block never loses the picture: it loads, up.
TEST(Photo, UnreadableExifLoadsThePictureUp) {
    const std::vector<uint8_t> plain = readBytes(mivora::test::makeQuadrantJpeg(kStoredW, kStoredH));
    TempDir dir;
    struct Case {
        const char* name;
        void (*edit)(std::vector<uint8_t>&);  // on the tagged file; the TIFF header starts at byte 12
    };
    const Case cases[] = {
        {"orientation 9", [](std::vector<uint8_t>& b) { b[12 + 8 + 2 + 8] = 9; }},
        {"IFD past the block", [](std::vector<uint8_t>& b) { b[12 + 4] = 0xF0; }},
        {"entries past the block", [](std::vector<uint8_t>& b) {
             b[12 + 9] = 0x30;       // 12289 entries
             b[12 + 10] = 0x13;      // the first is not the orientation
         }},
        {"orientation of another type", [](std::vector<uint8_t>& b) { b[12 + 12] = 4; }},
        {"not TIFF", [](std::vector<uint8_t>& b) { b[12] = 'X'; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = mivora::test::withExifOrientation(plain, 6);
        c.edit(bytes);
        writeBytes(dir / "odd.jpg", bytes);
        const auto image = MivoraImage::load((dir / "odd.jpg").string());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->orientation(), MivoraImageOrientation::kUp);
        EXPECT_EQ(image->pixelWidth(), kStoredW);
    }
    // The caller's orientation replaces the file's.
    writeBytes(dir / "six.jpg", mivora::test::withExifOrientation(plain, 6));
    EXPECT_EQ(MivoraImage::load((dir / "six.jpg").string(), 1.0, MivoraImageOrientation::kDown)->orientation(),
              MivoraImageOrientation::kDown);
}

// EXIF blocks shorter than one IFD entry (8 to 11 bytes of TIFF; two are fuzzing finds): every
// bound is checked without wrapping around, so nothing is read past the block, and the picture
// loads, up.
TEST(Photo, ExifShorterThanAnEntryIsReadWithinItsBlock) {
    const fs::path fixtures = fs::path(MIVORA_SOURCE_DIR) / "tests/fixtures";
    const auto still = MivoraImage::load((fixtures / "still-jpeg-exif-tiff-under-12-bytes.bin").string());
    ASSERT_TRUE(still);
    EXPECT_EQ(still->pixelWidth(), 16);
    EXPECT_EQ(still->pixelHeight(), 12);
    EXPECT_EQ(still->orientation(), MivoraImageOrientation::kUp);

    // TIFF blocks behind a plain JPEG's start: the fuzzer's (without its selector byte), and the
    // header of a little-endian block claiming 65535 entries, cut to each short size.
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint8_t> found = readBytes(fixtures / "exif-tiff-under-12-bytes-ifd-overread.bin");
    found.erase(found.begin());
    blocks.push_back(found);
    const std::vector<uint8_t> header = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0x12, 0x01};
    for (size_t n = 8; n < 12; ++n) blocks.emplace_back(header.begin(), header.begin() + std::ptrdiff_t(n));
    const std::vector<uint8_t> plain = readBytes(mivora::test::makeQuadrantJpeg(kStoredW, kStoredH));
    TempDir dir;
    for (const auto& block : blocks) {
        SCOPED_TRACE(block.size());
        std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xE1, 0, uint8_t(2 + 6 + block.size())};
        for (char c : std::string("Exif\0\0", 6)) bytes.push_back(uint8_t(c));
        bytes.insert(bytes.end(), block.begin(), block.end());
        bytes.insert(bytes.end(), plain.begin() + 2, plain.end());
        writeBytes(dir / "short.jpg", bytes);
        const auto image = MivoraImage::load((dir / "short.jpg").string());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->orientation(), MivoraImageOrientation::kUp);
        EXPECT_EQ(image->pixelWidth(), kStoredW);
    }
}

// A HEIF picture stored 128 x 64 with the rotation of EXIF orientation 6 (written by libheif's
// HEVC encoder): it loads turned upright, 64 x 128, orientation up, and crops as displayed.
TEST(Photo, HeicLoadsUprightAndCropsAsDisplayed) {
    if (!mivora::test::canEncodeHeic()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    const fs::path file = mivora::test::makeQuadrantHeic(kStoredW, kStoredH, 90);
    const auto image = MivoraImage::load(file.string());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->orientation(), MivoraImageOrientation::kUp);
    EXPECT_EQ(image->pixelWidth(), kStoredH);
    EXPECT_EQ(image->pixelHeight(), kStoredW);
    // Turned clockwise: the stored bottom-left (blue) quadrant is displayed top left.
    const Grid shown = displayed(*image);
    EXPECT_TRUE(near(shown.at(16, 32), 0x0000FF)) << std::hex << shown.at(16, 32);
    EXPECT_TRUE(near(shown.at(48, 32), 0xFF0000)) << std::hex << shown.at(48, 32);
    EXPECT_TRUE(near(shown.at(16, 96), 0xFFFFFF)) << std::hex << shown.at(16, 96);
    EXPECT_TRUE(near(shown.at(48, 96), 0x00FF00)) << std::hex << shown.at(48, 96);
    expectCropAsDisplayed(image, {{0, 0}, {32, 128}}, {20, 40});
}
