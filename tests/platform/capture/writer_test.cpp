// The BT.709 writer of the capture stand-in, checked against the standard's values.
#include "platform/capture/CaptureSources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

namespace cap = platform::capture;
namespace media = platform::media;

TEST(CapturePictureWriter, Bt709ValuesInBothRanges) {
    struct Case {
        uint8_t r, g, b;
        uint32_t format;
        int y, cb, cr;
    };
    const Case cases[] = {
        {255, 255, 255, media::kPixelFormatNV12Full, 255, 128, 128},
        {0, 0, 0, media::kPixelFormatNV12Full, 0, 128, 128},
        {255, 0, 0, media::kPixelFormatNV12Full, 54, 99, 255},
        {0, 0, 255, media::kPixelFormatNV12Full, 18, 255, 116},
        {255, 255, 255, media::kPixelFormatNV12Video, 235, 128, 128},
        {0, 0, 0, media::kPixelFormatNV12Video, 16, 128, 128},
        {255, 0, 0, media::kPixelFormatNV12Video, 63, 102, 240},
        {0, 0, 255, media::kPixelFormatNV12Video, 32, 240, 118},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b) << " " << c.format);
        // An odd size: the last chroma sample covers a single column and row.
        const int w = 5, h = 3;
        std::vector<uint8_t> rgba(size_t(w) * h * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = c.r, rgba[i + 1] = c.g, rgba[i + 2] = c.b, rgba[i + 3] = 255;
        auto buffer = media::PixelBuffer::create(w, h, c.format);
        ASSERT_TRUE(cap::writePicture(rgba.data(), w, h, *buffer));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) EXPECT_EQ(buffer->baseAddressOfPlane(0)[y * buffer->bytesPerRowOfPlane(0) + x], c.y);
        for (int y = 0; y < int(buffer->heightOfPlane(1)); ++y) {
            for (int x = 0; x < int(buffer->widthOfPlane(1)); ++x) {
                const uint8_t* p = buffer->baseAddressOfPlane(1) + y * buffer->bytesPerRowOfPlane(1) + 2 * x;
                EXPECT_NEAR(p[0], c.cb, 1);
                EXPECT_NEAR(p[1], c.cr, 1);
            }
        }
    }
    // A size that does not match the buffer, or a layout it does not write, is refused.
    std::vector<uint8_t> rgba(16 * 16 * 4);
    auto nv12 = media::PixelBuffer::create(8, 8, media::kPixelFormatNV12Full);
    EXPECT_FALSE(cap::writePicture(rgba.data(), 16, 16, *nv12));
    auto planar = media::PixelBuffer::create(16, 16, media::kPixelFormatI420);
    EXPECT_FALSE(cap::writePicture(rgba.data(), 16, 16, *planar));
}

// Rows repeat in drawn pictures, and the writer copies the bytes of a row (a chroma row: a pair
// of rows) equal to the one before. Every row must still come out as it does converted alone:
// runs of equal rows, a pair whose first row repeats and second does not, the odd last row.
TEST(CapturePictureWriter, RepeatedRowsConvertAsEachRowAlone) {
    const int w = 7;
    uint32_t seed = 12345;
    auto randomRow = [&] {
        std::vector<uint8_t> row(size_t(w) * 4);
        for (auto& v : row) v = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        return row;
    };
    const std::vector<uint8_t> a = randomRow(), b = randomRow(), c = randomRow();
    struct Case {
        const char* rows;
        uint32_t format;
    };
    for (const Case k : {Case{"AAAABBBCCC", media::kPixelFormatNV12Video}, Case{"AAAABBBCC", media::kPixelFormatNV12Full},
                         Case{"ABABAB", media::kPixelFormatNV12Video}, Case{"AAB", media::kPixelFormatNV12Full}}) {
        SCOPED_TRACE(k.rows);
        const int h = int(std::strlen(k.rows));
        std::vector<uint8_t> rgba;
        for (int y = 0; y < h; ++y) {
            const auto& row = k.rows[y] == 'A' ? a : k.rows[y] == 'B' ? b : c;
            rgba.insert(rgba.end(), row.begin(), row.end());
        }
        auto whole = media::PixelBuffer::create(w, h, k.format);
        ASSERT_TRUE(cap::writePicture(rgba.data(), w, h, *whole));
        for (int y = 0; y < h; ++y) {
            auto alone = media::PixelBuffer::create(w, 1, k.format);
            ASSERT_TRUE(cap::writePicture(rgba.data() + size_t(y) * w * 4, w, 1, *alone));
            EXPECT_EQ(0, std::memcmp(whole->baseAddressOfPlane(0) + y * whole->bytesPerRowOfPlane(0),
                                     alone->baseAddressOfPlane(0), size_t(w)))
                << "luma row " << y;
        }
        for (int cy = 0; cy < int(whole->heightOfPlane(1)); ++cy) {
            const int rows = std::min(2, h - 2 * cy);
            auto alone = media::PixelBuffer::create(w, rows, k.format);
            ASSERT_TRUE(cap::writePicture(rgba.data() + size_t(2 * cy) * w * 4, w, rows, *alone));
            EXPECT_EQ(0, std::memcmp(whole->baseAddressOfPlane(1) + cy * whole->bytesPerRowOfPlane(1),
                                     alone->baseAddressOfPlane(1), whole->widthOfPlane(1) * 2))
                << "chroma row " << cy;
        }
    }
}

}  // namespace
