// Pictures decoded with libpng and libjpeg-turbo, checked against ffmpeg's own decoding of the same
// files.
#include <zlib.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/ui/Image.h"
#include "support/MediaFixtures.h"
#include "support/Process.h"
#include "support/TempDir.h"

using platform::ui::Image;

namespace {

// The straight RGBA bytes of a picture, as ffmpeg decodes it.
std::string ffmpegRgba(const std::filesystem::path& png) {
    return mivora::test::runChecked({"ffmpeg", "-v", "error", "-i", png.string(), "-f", "rawvideo", "-pix_fmt",
                                     "rgba", "-"})
        .out;
}

}  // namespace

TEST(Image, TranslucentPngIsPremultipliedArgb32) {
    mivora::test::TempDir dir;
    const auto png = dir / "translucent.png";
    // A gradient with varying alpha: every premultiplication path gets exercised.
    mivora::test::runChecked({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=16x8:d=1", "-vf",
                              "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*16+Y'", "-frames:v", "1",
                              png.string()});
    const std::string rgba = ffmpegRgba(png);
    ASSERT_EQ(rgba.size(), 16u * 8u * 4u);

    // Named without an extension, as kernel pictures are.
    const auto bare = dir / "kernel5";
    std::filesystem::copy_file(png, bare);
    const auto image = Image::load(bare.string(), 2.0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 16);
    EXPECT_EQ(image->pixelHeight(), 8);
    EXPECT_EQ(image->stride(), 64);
    EXPECT_EQ(image->size(), (MivoraSize{8, 4}));
    EXPECT_EQ(image->orientation(), platform::ui::ImageOrientation::kUp);
    int translucent = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            const auto* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (y * 16 + x) * 4;
            const uint32_t a = p[3];
            translucent += a < 255 ? 1 : 0;
            auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
            const uint32_t expected = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
            ASSERT_EQ(image->pixel(x, y), expected) << x << "," << y;
        }
    }
    EXPECT_GT(translucent, 100);
}

TEST(Image, BadFilesGiveNoImage) {
    mivora::test::TempDir dir;
    const auto good = mivora::test::makeStillPng({32, 32, 0x336699});
    mivora::test::truncatedCopy(good, dir / "truncated.png", 0.6);
    mivora::test::corruptCopy(good, dir / "corrupt.png", 3);
    mivora::test::writeEmptyFile(dir / "empty.png");
    mivora::test::writeRandomFile(dir / "random.png", 500, 9);
    // A valid header claiming 20000 x 20000: refused before any pixel memory is asked for.
    {
        std::string chunk = "IHDR";
        for (uint32_t v : {20000u, 20000u}) {
            for (int s = 24; s >= 0; s -= 8) chunk.push_back(char((v >> s) & 0xFF));
        }
        chunk += std::string("\x08\x06\x00\x00\x00", 5);
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size())));
        std::string bytes("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12);
        bytes += chunk;
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(char((crc >> s) & 0xFF));
        std::ofstream(dir / "huge.png", std::ios::binary) << bytes;
    }
    // A FIFO (it would block a reader for ever) and a directory are refused at once.
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.png");
    for (const char* name : {"missing.png", "truncated.png", "corrupt.png", "empty.png", "random.png", "huge.png", "fifo.png",
                             "folder.png"}) {
        EXPECT_FALSE(Image::load((dir / name).string())) << name;
    }
    EXPECT_TRUE(Image::load(good.string()));
}

// A JPEG decodes to the pixels ffmpeg's own decoder gives (opaque); damaged ones and pictures
// larger than the limits give no image. The picture is ffmpeg's moving test pattern, 4:4:4 (so
// that the two decoders' chroma upsampling, which may differ, plays no part).
TEST(Image, JpegMatchesFfmpegAndBadOnesGiveNoImage) {
    mivora::test::TempDir dir;
    const auto jpeg = dir / "pattern.jpg";
    mivora::test::runChecked({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=48x32:d=1", "-frames:v", "1",
                              "-pix_fmt", "yuvj444p", "-q:v", "3", jpeg.string()});
    const std::string rgba = ffmpegRgba(jpeg);
    ASSERT_EQ(rgba.size(), 48u * 32u * 4u);
    const auto image = Image::load(jpeg.string());
    ASSERT_TRUE(image);
    ASSERT_EQ(image->pixelWidth(), 48);
    ASSERT_EQ(image->pixelHeight(), 32);
    EXPECT_EQ(image->orientation(), platform::ui::ImageOrientation::kUp);
    double diff = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            const auto* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (y * 48 + x) * 4;
            const uint32_t v = image->pixel(x, y);
            ASSERT_EQ(v >> 24, 0xFFu);
            diff += std::abs(int((v >> 16) & 255) - p[0]) + std::abs(int((v >> 8) & 255) - p[1]) + std::abs(int(v & 255) - p[2]);
        }
    // Two decoders of one file: rounding may differ, not the picture.
    EXPECT_LT(diff / (48 * 32 * 3), 1.0);

    mivora::test::truncatedCopy(jpeg, dir / "truncated.jpg", 0.6);
    mivora::test::corruptCopy(jpeg, dir / "corrupt.jpg", 5);
    // The frame header patched to claim 16400 x 8 and 8200 x 8200 (above 256 MiB decoded): refused
    // from the header, before any pixel memory is asked for.
    {
        std::ifstream in(jpeg, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const size_t sof = bytes.find("\xFF\xC0");
        ASSERT_NE(sof, std::string::npos);
        for (auto [name, w, h] : {std::tuple{"wide.jpg", 16400, 8}, std::tuple{"large.jpg", 8200, 8200}}) {
            std::string patched = bytes;
            patched[sof + 5] = char(h >> 8), patched[sof + 6] = char(h & 255);
            patched[sof + 7] = char(w >> 8), patched[sof + 8] = char(w & 255);
            std::ofstream(dir / name, std::ios::binary) << patched;
        }
    }
    for (const char* name : {"truncated.jpg", "corrupt.jpg", "wide.jpg", "large.jpg"}) {
        EXPECT_FALSE(Image::load((dir / name).string())) << name;
    }
}
