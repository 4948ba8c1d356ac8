#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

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

// A producer hands a pooled buffer to another thread, which is its last holder: when that thread
// lets go, the pool hands the buffer back, and the next holder sees what it wrote. Nothing else
// orders the two threads' writes (ThreadSanitizer checks that the hand-back does).
TEST(PixelBufferPool, ABufferLetGoOnAnotherThreadComesBackWithThatThreadsWrites) {
    auto pool = PixelBufferPool::create(64, 16, kPixelFormatBGRA);
    ASSERT_NE(pool, nullptr);
    auto buffer = pool->obtain();
    uint8_t* const pixels = buffer->baseAddress();
    const size_t size = buffer->dataSize();
    const auto filledWith = [pixels, size](uint8_t v) {
        return std::all_of(pixels, pixels + size, [v](uint8_t p) { return p == v; });
    };
    std::memset(pixels, 1, size);
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        const auto mine = uint8_t(2 * round - 1), theirs = uint8_t(2 * round);
        bool sawMine = false;
        std::thread last([held = std::move(buffer), &sawMine, &filledWith, mine, theirs, size]() mutable {
            sawMine = filledWith(mine);
            std::memset(held->baseAddress(), theirs, size);
            held.reset();
        });
        // The buffer is not free until the other thread lets go; meanwhile the pool hands out
        // (and gets back at once) a second one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((buffer = pool->obtain())->baseAddress() != pixels && std::chrono::steady_clock::now() < deadline) {
            buffer.reset();
            std::this_thread::yield();
        }
        const bool back = buffer->baseAddress() == pixels;
        const bool sawTheirs = back && filledWith(theirs);
        if (back) std::memset(pixels, uint8_t(theirs + 1), size);
        last.join();
        ASSERT_TRUE(back);
        EXPECT_TRUE(sawMine);
        EXPECT_TRUE(sawTheirs);
    }
    EXPECT_LE(pool->allocatedCount(), 2u);
}

TEST(MediaTime, Microseconds) {
    EXPECT_EQ(MediaTime::Make(90000, 90000).toMicroseconds(), 1000000);
    EXPECT_EQ(MediaTime::Make(1, 3).toMicroseconds(), 333333);
    EXPECT_EQ(MediaTime::Invalid().toMicroseconds(), 0);
}
