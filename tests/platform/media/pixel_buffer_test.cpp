#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/VideoFormatDescription.h"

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

// The hand-out's shared count lives in the buffer's slot: while a weak reference to a hand-out
// remains, its slot is not handed out again (a new hand-out would overwrite the count), and the
// weak reference outlives the pool safely.
TEST(PixelBufferPool, AWeakReferenceKeepsItsSlotUntilItGoes) {
    auto pool = PixelBufferPool::create(16, 16, kPixelFormatBGRA);
    ASSERT_NE(pool, nullptr);
    auto a = pool->obtain();
    uint8_t* first = a->baseAddress();
    std::weak_ptr<PixelBuffer> weak = a;
    a.reset();
    EXPECT_TRUE(weak.expired());
    auto b = pool->obtain();
    EXPECT_NE(b->baseAddress(), first);
    EXPECT_EQ(pool->allocatedCount(), 2u);
    b.reset();
    weak.reset();
    auto c = pool->obtain();
    auto d = pool->obtain();
    EXPECT_EQ(pool->allocatedCount(), 2u);
    EXPECT_TRUE(c->baseAddress() == first || d->baseAddress() == first);

    std::weak_ptr<PixelBuffer> late = c;
    c.reset();
    pool.reset();
    d.reset();
    EXPECT_TRUE(late.expired());
    late.reset();  // frees the last slot after the pool is gone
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

// The render stage's pool: threshold 6 per call, so a seventh buffer while six are out is refused
// with the named status and `out` untouched, and a release makes room again without allocating.
namespace {

/// A pending fill that writes an NV12 picture (luma 10 + x + y, chroma pairs 100 + y, 200 - y),
/// counts its runs and holds `held` as a decoded picture would be held.
PixelBuffer::PixelFill CountingNv12Fill(uint32_t w, uint32_t h, int* runs, std::shared_ptr<int> held) {
    return [=](uint8_t* const* planes, const size_t* rows) {
        ++*runs;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) planes[0][y * rows[0] + x] = uint8_t(10 + x + y);
        for (uint32_t y = 0; y < (h + 1) / 2; ++y)
            for (uint32_t x = 0; x < (w + 1) / 2; ++x) {
                planes[1][y * rows[1] + 2 * x] = uint8_t(100 + y);
                planes[1][y * rows[1] + 2 * x + 1] = uint8_t(200 - y);
            }
        return held != nullptr;
    };
}

}  // namespace

// A buffer handed out before its pixels are written: a reader that copies the picture out gets it
// written straight into its own rows (padding zeroed, nothing written into the buffer), a reader
// that locks gets the planes written once, and whatever the fill held goes with it.
TEST(PixelBuffer, PendingPixelsAreWrittenOnceAtTheFirstLockOrStraightIntoACopy) {
    const uint32_t w = 10, h = 5;  // rows padded to 64 bytes in the buffer
    auto pb = PixelBuffer::create(w, h, kPixelFormatNV12Video);
    ASSERT_NE(pb, nullptr);
    int runs = 0;
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    pb->setPendingFill(CountingNv12Fill(w, h, &runs, std::move(held)));
    EXPECT_TRUE(pb->fillPending());

    // Straight into a copy with rows of 12 bytes (2 of padding), the buffer left untouched.
    std::vector<uint8_t> y(12 * h, 0xEE), uv(12 * 3, 0xEE);
    uint8_t* planes[2] = {y.data(), uv.data()};
    const size_t rows[2] = {12, 12};
    ASSERT_TRUE(pb->copyPlanes(planes, rows));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(pb->fillPending());
    EXPECT_EQ(pb->baseAddressOfPlane(0)[0], 0) << "the copy went around the buffer";
    for (uint32_t r = 0; r < h; ++r) {
        EXPECT_EQ(y[r * 12 + 3], uint8_t(10 + 3 + r));
        EXPECT_EQ(y[r * 12 + 10], 0) << "padding";
        EXPECT_EQ(y[r * 12 + 11], 0) << "padding";
    }
    EXPECT_EQ(uv[12 * 2 + 9], uint8_t(200 - 2));

    // The first lock writes the planes; later locks and copies read them.
    pb->lock();
    pb->lock();
    pb->unlock();
    pb->unlock();
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(pb->fillPending());
    EXPECT_TRUE(watch.expired()) << "the fill and what it held go once run";
    EXPECT_EQ(pb->baseAddressOfPlane(0)[2 * pb->bytesPerRowOfPlane(0) + 4], uint8_t(10 + 4 + 2));
    EXPECT_EQ(pb->baseAddressOfPlane(1)[pb->bytesPerRowOfPlane(1) + 1], uint8_t(200 - 1));
    std::vector<uint8_t> again(y.size(), 0xEE), uvAgain(uv.size(), 0xEE);
    uint8_t* planesAgain[2] = {again.data(), uvAgain.data()};
    ASSERT_TRUE(pb->copyPlanes(planesAgain, rows));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(again, y);
    EXPECT_EQ(uvAgain, uv);

    // Destination rows shorter than the picture's are refused.
    const size_t shortRows[2] = {8, 12};
    EXPECT_FALSE(pb->copyPlanes(planes, shortRows));
}

// A fill that fails: the copy says so, a lock leaves zeros rather than the pool's previous
// picture, and a pooled buffer let go unread drops its fill (and what it held) at once.
TEST(PixelBufferPool, AFailedFillGivesZerosAndAnUnreadFillGoesBackWithItsBuffer) {
    auto pool = PixelBufferPool::create(16, 4, kPixelFormatNV12Video);
    ASSERT_NE(pool, nullptr);
    int runs = 0;
    {
        auto pb = pool->obtain();
        std::memset(pb->baseAddressOfPlane(0), 0x55, pb->dataSize());
        pb->setPendingFill(CountingNv12Fill(16, 4, &runs, nullptr));  // fails
        std::vector<uint8_t> y(16 * 4), uv(16 * 2);
        uint8_t* planes[2] = {y.data(), uv.data()};
        const size_t rows[2] = {16, 16};
        EXPECT_FALSE(pb->copyPlanes(planes, rows));
        pb->lock();
        pb->unlock();
        const uint8_t* p = pb->baseAddressOfPlane(0);
        EXPECT_TRUE(std::all_of(p, p + pb->dataSize(), [](uint8_t v) { return v == 0; }));
    }
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    {
        auto pb = pool->obtain();
        pb->setPendingFill(CountingNv12Fill(16, 4, &runs, std::move(held)));
    }
    EXPECT_TRUE(watch.expired());
    auto next = pool->obtain();
    EXPECT_EQ(pool->allocatedCount(), 1u);
    EXPECT_FALSE(next->fillPending());
    EXPECT_EQ(runs, 2);
}

TEST(PixelBufferPool, AllocationThresholdRefusesTheSeventhUntilOneIsReleased) {
    auto pool = PixelBufferPool::create(32, 32, kPixelFormatBGRA, 6);
    ASSERT_NE(pool, nullptr);
    const PixelBufferPoolAuxAttributes aux{6};
    std::vector<std::shared_ptr<PixelBuffer>> out(6);
    for (auto& b : out) ASSERT_EQ(pool->createPixelBuffer(&aux, &b), kPixelBufferNoErr);
    std::shared_ptr<PixelBuffer> seventh = PixelBuffer::create(2, 2, kPixelFormatBGRA);
    const auto* before = seventh.get();
    EXPECT_EQ(pool->createPixelBuffer(&aux, &seventh), kPixelBufferWouldExceedAllocationThreshold);
    EXPECT_EQ(kPixelBufferWouldExceedAllocationThreshold, -6689);
    EXPECT_EQ(seventh.get(), before);
    // Without a threshold the pool still grows (obtain() never refuses).
    EXPECT_NE(pool->obtain(), nullptr);
    EXPECT_EQ(pool->allocatedCount(), 7u);
    // At 7 held, threshold 6: only a free buffer can be handed out.
    const uint8_t* released = out[2]->baseAddress();
    out[2].reset();
    ASSERT_EQ(pool->createPixelBuffer(&aux, &seventh), kPixelBufferNoErr);
    EXPECT_EQ(seventh->baseAddress(), released);
    EXPECT_EQ(pool->allocatedCount(), 7u);
    EXPECT_EQ(pool->createPixelBuffer(&aux, nullptr), kPixelBufferInvalidArgument);
}

TEST(PixelBufferPool, FlushFreesIdleBuffersDownToTheMinimumAndKeepsThoseOut) {
    auto pool = PixelBufferPool::create(16, 16, kPixelFormatNV12Full, 2);
    ASSERT_NE(pool, nullptr);
    std::vector<std::shared_ptr<PixelBuffer>> held;
    for (int i = 0; i < 5; ++i) held.push_back(pool->obtain());
    held.resize(1);  // one out, four free
    pool->flush();
    EXPECT_EQ(pool->allocatedCount(), 2u);  // the one out and one free: the minimum
    auto again = pool->obtain();
    EXPECT_NE(again->baseAddress(), held[0]->baseAddress());
    EXPECT_EQ(pool->allocatedCount(), 2u);
    again.reset();
    held.clear();
    pool->flush();
    EXPECT_EQ(pool->allocatedCount(), 2u);
    auto empty = PixelBufferPool::create(16, 16, kPixelFormatBGRA);
    auto a = empty->obtain();
    a.reset();
    empty->flush();
    EXPECT_EQ(empty->allocatedCount(), 0u);
}

TEST(SampleBuffer, CopySharesThePayloadAndKeepsItsOwnTiming) {
    auto picture = PixelBuffer::create(8, 4, kPixelFormatNV12Full);
    std::shared_ptr<VideoFormatDescription> format;
    ASSERT_EQ(VideoFormatDescription::CreateForImageBuffer(*picture, &format), kFormatDescriptionNoErr);
    const auto pts = MediaTime::Make(1'000'000'000, 1'000'000'000);
    const auto frame = MediaTime::Make(33'333'333, 1'000'000'000);
    auto original = SampleBuffer::createForImageBuffer(picture, format, pts, frame);
    ASSERT_NE(original, nullptr);
    auto later = original->createCopy(MediaTime::Make(5, 30), MediaTime::Make(1, 30));
    auto same = original->createCopy();
    for (const auto& s : {later, same}) {
        EXPECT_EQ(s->imageBuffer(), picture);
        EXPECT_EQ(s->formatDescription(), original->formatDescription());
        EXPECT_EQ(s->numSamples(), 1);
    }
    EXPECT_EQ(later->presentationTimeStamp().value, 5);
    EXPECT_EQ(later->presentationTimeStamp().timescale, 30);
    EXPECT_EQ(later->duration().value, 1);
    EXPECT_EQ(original->presentationTimeStamp().value, pts.value);
    EXPECT_EQ(original->duration().value, frame.value);
    EXPECT_EQ(same->presentationTimeStamp().value, pts.value);

    std::shared_ptr<VideoFormatDescription> pcm;
    ASSERT_EQ(VideoFormatDescription::CreatePCM(44100, 1, 16, &pcm), kFormatDescriptionNoErr);
    auto sound = SampleBuffer::createWithDataBlock(std::vector<uint8_t>(2048, 7), pcm, MediaTime::Make(0, 44100),
                                                   MediaTime::Make(1024, 44100), 1024);
    ASSERT_NE(sound, nullptr);
    auto shifted = sound->createCopy(MediaTime::Make(1024, 44100), MediaTime::Make(1024, 44100));
    EXPECT_EQ(shifted->dataPointer(), sound->dataPointer());
    EXPECT_EQ(shifted->dataLength(), 2048u);
    EXPECT_EQ(shifted->numSamples(), 1024);
    EXPECT_EQ(shifted->imageBuffer(), nullptr);
    EXPECT_EQ(sound->presentationTimeStamp().value, 0);

    EXPECT_EQ(SampleBuffer::createForImageBuffer(nullptr, format, pts, frame), nullptr);
    EXPECT_EQ(SampleBuffer::createForImageBuffer(picture, nullptr, pts, frame), nullptr);
    EXPECT_EQ(SampleBuffer::createWithDataBlock({}, pcm, pts, frame, -1), nullptr);
}

TEST(VideoFormatDescription, RawPictureAndPcmDescriptions) {
    auto picture = PixelBuffer::create(720, 1280, kPixelFormatNV12Full);
    std::shared_ptr<VideoFormatDescription> d;
    ASSERT_EQ(VideoFormatDescription::CreateForImageBuffer(*picture, &d), kFormatDescriptionNoErr);
    EXPECT_EQ(d->mediaType(), kMediaTypeVideo);
    EXPECT_EQ(d->codecType(), kPixelFormatNV12Full);
    EXPECT_EQ(d->width(), 720);
    EXPECT_EQ(d->height(), 1280);
    EXPECT_EQ(d->audioStreamDescription(), nullptr);
    EXPECT_TRUE(d->matchesImageBuffer(*picture));
    EXPECT_FALSE(d->matchesImageBuffer(*PixelBuffer::create(720, 1280, kPixelFormatNV12Video)));
    EXPECT_FALSE(d->matchesImageBuffer(*PixelBuffer::create(1280, 720, kPixelFormatNV12Full)));

    ASSERT_EQ(VideoFormatDescription::CreatePCM(44100, 1, 16, &d), kFormatDescriptionNoErr);
    EXPECT_EQ(d->mediaType(), kMediaTypeAudio);
    EXPECT_EQ(d->codecType(), kCodecTypeLinearPCM);
    ASSERT_NE(d->audioStreamDescription(), nullptr);
    EXPECT_EQ(d->audioStreamDescription()->sampleRate, 44100);
    EXPECT_EQ(d->audioStreamDescription()->channelsPerFrame, 1u);
    EXPECT_EQ(d->audioStreamDescription()->bytesPerFrame, 2u);
    EXPECT_FALSE(d->matchesImageBuffer(*picture));

    const auto kept = d;
    struct Bad { double rate; uint32_t channels, bits; };
    for (const Bad& b : {Bad{0, 1, 16}, Bad{-44100, 1, 16}, Bad{std::nan(""), 1, 16}, Bad{44100, 0, 16},
                         Bad{44100, 2, 12}}) {
        EXPECT_EQ(VideoFormatDescription::CreatePCM(b.rate, b.channels, b.bits, &d), kFormatDescriptionInvalidParameterErr);
        EXPECT_EQ(d, kept);
    }
}

TEST(MediaTime, Microseconds) {
    EXPECT_EQ(MediaTime::Make(90000, 90000).toMicroseconds(), 1000000);
    EXPECT_EQ(MediaTime::Make(1, 3).toMicroseconds(), 333333);
    EXPECT_EQ(MediaTime::Invalid().toMicroseconds(), 0);
}
