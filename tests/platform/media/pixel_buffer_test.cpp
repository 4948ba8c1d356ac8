#include <gtest/gtest.h>

#include <cstring>

#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

using namespace platform::media;

TEST(PixelBuffer, PlaneGeometryPerFormat) {
    struct Case { uint32_t fmt; uint32_t w, h; size_t planes; uint32_t pw[3], ph[3]; size_t minRow[3]; };
    const Case cases[] = {
        {kPixelFormatBGRA, 33, 5, 1, {33}, {5}, {132}},
        {kPixelFormatI420, 33, 5, 3, {33, 17, 17}, {5, 3, 3}, {33, 17, 17}},
        {kPixelFormatNV12Full, 640, 480, 2, {640, 320}, {480, 240}, {640, 640}},
        {kPixelFormatNV12Video, 3, 3, 2, {3, 2}, {3, 2}, {3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fmt);
        auto pb = PixelBuffer::create(c.w, c.h, c.fmt);
        ASSERT_NE(pb, nullptr);
        ASSERT_EQ(pb->planeCount(), c.planes);
        for (size_t p = 0; p < c.planes; ++p) {
            EXPECT_EQ(pb->widthOfPlane(p), c.pw[p]);
            EXPECT_EQ(pb->heightOfPlane(p), c.ph[p]);
            EXPECT_GE(pb->bytesPerRowOfPlane(p), c.minRow[p]);
            EXPECT_EQ(pb->bytesPerRowOfPlane(p) % 64, 0u);
            // Every row of every plane is writable (ASan checks the bounds).
            std::memset(pb->baseAddressOfPlane(p), 0xAB, pb->bytesPerRowOfPlane(p) * pb->heightOfPlane(p));
        }
        EXPECT_EQ(pb->baseAddressOfPlane(c.planes), nullptr);
    }
    EXPECT_EQ(PixelBuffer::create(0, 10, kPixelFormatBGRA), nullptr);
    EXPECT_EQ(PixelBuffer::create(10, 10, FourCC('x', 'x', 'x', 'x')), nullptr);
}

TEST(PixelBufferPool, ReusesReleasedBuffersAndOutlivesThePool) {
    auto pool = PixelBufferPool::create(64, 64, kPixelFormatBGRA);
    ASSERT_NE(pool, nullptr);
    uint8_t* first;
    {
        auto a = pool->obtain();
        first = a->baseAddress();
    }
    auto b = pool->obtain();
    EXPECT_EQ(b->baseAddress(), first);
    auto c = pool->obtain();
    EXPECT_EQ(pool->allocatedCount(), 2u);
    pool.reset();  // buffers still held are freed by their last holder
    b.reset();
    c.reset();
}

TEST(MediaTime, Microseconds) {
    EXPECT_EQ(MediaTime::Make(90000, 90000).toMicroseconds(), 1000000);
    EXPECT_EQ(MediaTime::Make(1, 3).toMicroseconds(), 333333);
    EXPECT_EQ(MediaTime::Invalid().toMicroseconds(), 0);
}
