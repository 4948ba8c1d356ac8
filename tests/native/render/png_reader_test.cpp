#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "render/texture/PngReader.h"
#include "support/HostileInputs.h"
#include "support/TempDir.h"
#include "support/LogCapture.h"

using korva::render::DrawBitmap;
using korva::render::PngReader;

namespace {

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes a PNG with libpng's simplified write interface; `format` is a PNG_FORMAT_* value.
bool writePng(const std::filesystem::path& p, uint32_t w, uint32_t h, uint32_t format, const std::vector<uint8_t>& px) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = format;
    const bool ok = png_image_write_to_file(&image, p.c_str(), 0, px.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// The known 3 x 2 picture, RGBA, top row first.
const std::vector<uint8_t> kPixels = {
    255, 0,   0,   255, 0,   255, 0,   255, 0,   0,   255, 255,  // red, green, blue
    255, 255, 255, 128, 0,   0,   0,   0,   10,  20,  30,  40,   // translucent white, clear, odd
};

}  // namespace

class PngReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(writePng(dir_ / "good.png", 3, 2, PNG_FORMAT_RGBA, kPixels)); }
    mivora::test::TempDir dir_{"png-reader"};
};

TEST_F(PngReaderTest, DecodesAKnownPictureToRgbaTopRowFirst) {
    auto bmp = PngReader::read((dir_ / "good.png").c_str());
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width(), 3u);
    EXPECT_EQ(bmp->height(), 2u);
    ASSERT_NE(bmp->pixels(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(bmp->pixels(), bmp->pixels() + bmp->byteSize()), kPixels);
}

TEST_F(PngReaderTest, ConvertsGreyAndRgbFilesToOpaqueRgba) {
    ASSERT_TRUE(writePng(dir_ / "grey.png", 2, 1, PNG_FORMAT_GRAY, {0, 200}));
    ASSERT_TRUE(writePng(dir_ / "rgb.png", 1, 1, PNG_FORMAT_RGB, {1, 2, 3}));
    auto grey = PngReader::read((dir_ / "grey.png").c_str());
    ASSERT_TRUE(grey);
    EXPECT_EQ(std::vector<uint8_t>(grey->pixels(), grey->pixels() + 8),
              (std::vector<uint8_t>{0, 0, 0, 255, 200, 200, 200, 255}));
    auto rgb = PngReader::read((dir_ / "rgb.png").c_str());
    ASSERT_TRUE(rgb);
    EXPECT_EQ(std::vector<uint8_t>(rgb->pixels(), rgb->pixels() + 4), (std::vector<uint8_t>{1, 2, 3, 255}));
}

TEST_F(PngReaderTest, BadFilesFailCleanly) {
    const auto good = readFile(dir_ / "good.png");
    ASSERT_GT(good.size(), 60u);
    auto corrupt = good;
    corrupt[good.size() - 20] ^= 0xFF;  // inside the compressed data: its checksum fails
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool decodes;
    } cases[] = {
        {"empty.png", {}, false},
        {"signature-only.png", std::vector<uint8_t>(good.begin(), good.begin() + 8), false},
        {"header-cut.png", std::vector<uint8_t>(good.begin(), good.begin() + 20), false},
        {"data-cut.png", std::vector<uint8_t>(good.begin(), good.end() - 30), false},
        {"half.png", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)), false},
        {"corrupt.png", corrupt, false},
        {"text.png", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}, false},
        // Only the end marker missing: every pixel is there, so the picture stands.
        {"no-end.png", std::vector<uint8_t>(good.begin(), good.end() - 12), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / c.name, c.bytes);
        auto bmp = PngReader::read((dir_ / c.name).c_str());
        EXPECT_EQ(bool(bmp), c.decodes);
        if (bmp) {
            EXPECT_EQ(std::vector<uint8_t>(bmp->pixels(), bmp->pixels() + bmp->byteSize()), kPixels);
        }
    }
    EXPECT_FALSE(PngReader::read((dir_ / "missing.png").c_str()));
    EXPECT_FALSE(PngReader::read(nullptr));
}

// A FIFO, a directory or a URL is no picture file: refused at once, never waited on.
TEST_F(PngReaderTest, OnlyRegularFilesAreOpened) {
    using namespace mivora::test;
    makeFifo(dir_ / "fifo.png");
    std::filesystem::create_directory(dir_ / "folder.png");
    for (const std::string& path : {(dir_ / "fifo.png").string(), (dir_ / "folder.png").string(),
                                   std::string("tcp://127.0.0.1:0?listen=1")}) {
        SCOPED_TRACE(path);
        const auto read = resultWithin<bool>(kRefusalLimit, [p = path] { return bool(PngReader::read(p.c_str())); });
        ASSERT_TRUE(read.has_value()) << "blocked";
        EXPECT_FALSE(*read);
    }
    // A link to a good file is followed.
    std::filesystem::create_symlink(dir_ / "good.png", dir_ / "link.png");
    EXPECT_TRUE(PngReader::read((dir_ / "link.png").c_str()));
}

// A header claiming a huge picture is refused before any pixel buffer is allocated.
TEST_F(PngReaderTest, RefusesAbsurdDimensionsFromTheHeader) {
    auto bytes = readFile(dir_ / "good.png");
    // Signature (8), IHDR length (4) and type (4), then width and height big-endian.
    ASSERT_EQ(std::memcmp(&bytes[12], "IHDR", 4), 0);
    struct Case {
        uint32_t w, h;
    } cases[] = {{100000, 100000}, {20000, 1}, {1, 20000}, {16384, 16384}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        auto forged = bytes;
        for (int i = 0; i < 4; ++i) {
            forged[16 + size_t(i)] = uint8_t(c.w >> (24 - 8 * i));
            forged[20 + size_t(i)] = uint8_t(c.h >> (24 - 8 * i));
        }
        const uLong crc = crc32(0L, &forged[12], 17);  // type + 13 data bytes
        for (int i = 0; i < 4; ++i) forged[29 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
        writeFile(dir_ / "forged.png", forged);
        mivora_test::LogCapture capture;
        EXPECT_FALSE(PngReader::read((dir_ / "forged.png").c_str()));
        const std::string log = capture.text();
        EXPECT_NE(log.find("too large"), std::string::npos) << log;
    }
}

TEST(DrawBitmap, ChecksItsSizes) {
    EXPECT_TRUE(DrawBitmap::create(2, 1, std::vector<uint8_t>(8)));
    EXPECT_FALSE(DrawBitmap::create(2, 1, std::vector<uint8_t>(7)));
    EXPECT_FALSE(DrawBitmap::create(0, 1, {}));
    const uint8_t px[4] = {1, 2, 3, 4};
    auto wrapped = DrawBitmap::wrap(1, 1, px);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->pixels(), px);
    EXPECT_FALSE(DrawBitmap::wrap(1, 0, px));
    EXPECT_TRUE(DrawBitmap::wrap(1, 1, nullptr));
}

// Read through a pool, a picture reuses a bitmap only once every other holder has let it go; a
// reused bitmap takes the new picture's size and pixels whether it grows or shrinks, and a
// failed read leaves the bitmap it took free again.
TEST_F(PngReaderTest, PooledReadsRefillOnlyBitmapsNobodyHolds) {
    ASSERT_TRUE(writePng(dir_ / "rgb.png", 1, 1, PNG_FORMAT_RGB, {1, 2, 3}));
    const auto good = readFile(dir_ / "good.png");
    writeFile(dir_ / "cut.png", std::vector<uint8_t>(good.begin(), good.end() - 30));
    const auto pixelsOf = [](const DrawBitmap& b) {
        return std::vector<uint8_t>(b.pixels(), b.pixels() + b.byteSize());
    };
    korva::render::DrawBitmapPool pool;
    auto held = PngReader::read((dir_ / "good.png").c_str(), pool);
    ASSERT_TRUE(held);
    auto small = PngReader::read((dir_ / "rgb.png").c_str(), pool);
    ASSERT_TRUE(small);
    EXPECT_NE(small, held);
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(pixelsOf(*held), kPixels);

    // The 1 x 1 bitmap, let go, grows to the 3 x 2 picture; the held one stays as it was.
    const DrawBitmap* smallAddress = small.get();
    small.reset();
    auto grown = PngReader::read((dir_ / "good.png").c_str(), pool);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown.get(), smallAddress);
    EXPECT_EQ(grown->width(), 3u);
    EXPECT_EQ(grown->height(), 2u);
    EXPECT_EQ(pixelsOf(*grown), kPixels);
    EXPECT_EQ(pool.size(), 2u);

    // Shrinking back, and a failed read, leave the pool's count alone.
    grown.reset();
    EXPECT_FALSE(PngReader::read((dir_ / "cut.png").c_str(), pool));
    auto shrunk = PngReader::read((dir_ / "rgb.png").c_str(), pool);
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk.get(), smallAddress);
    EXPECT_EQ(shrunk->width(), 1u);
    EXPECT_EQ(pixelsOf(*shrunk), (std::vector<uint8_t>{1, 2, 3, 255}));
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(pixelsOf(*held), kPixels);
}
