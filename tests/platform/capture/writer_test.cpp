// The BT.709 writer of the capture stand-in, checked against the standard's values.
#include "platform/capture/CaptureSources.h"

#include <gtest/gtest.h>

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

}  // namespace
