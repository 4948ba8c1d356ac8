/*
 * Pins down the buffer layouts computed by the image and sound descriptors, the bounded queue
 * built on them, and the holder that shares such a queue. A producer calls obtain, fills the slot
 * and hands it over with commit; a consumer calls get, reads the slot and gives it back with
 * release. The try variants return null where the plain calls would wait. The tests go from sizes,
 * through slot counting on one thread, to two threads and to waking a waiting side.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "common/SharedQueOutput.h"

using namespace Wk::common;

TEST(ImageBufferDescriptor, StridesAndPlaneSizesFollowTheLayoutTable) {
    struct Case {
        uint32_t w, h, format, align;
        uint32_t stride[4];
        uint32_t size[4];
    };
    // Strides are the row bytes rounded up to the alignment: 641 becomes 656 at 16, and 100 BGR24
    // pixels take 300 bytes, which become 320 at 64. An I420 chroma plane is stride times height,
    // halved last, so 481 rows give 320 * 481 / 2 = 76960 bytes, not 320 * 240 = 76800. Formats
    // without a layout get zeros throughout.
    const Case cases[] = {
        {641, 480, kImageFormatI420, 16, {656, 320, 320, 0}, {656 * 480, 320 * 480 / 2, 320 * 480 / 2, 0}},
        {641, 481, kImageFormatJ420, 1, {641, 320, 320, 0}, {641 * 481, 320 * 481 / 2, 320 * 481 / 2, 0}},
        {640, 360, kImageFormatI420, 1, {640, 320, 320, 0}, {640 * 360, 320 * 180, 320 * 180, 0}},
        {100, 10, kImageFormatBGR24, 64, {320, 0, 0, 0}, {3200, 0, 0, 0}},
        {100, 10, kImageFormatRGB24, 1, {300, 0, 0, 0}, {3000, 0, 0, 0}},
        {33, 7, kImageFormatBGRA, 16, {144, 0, 0, 0}, {1008, 0, 0, 0}},
        {33, 7, kImageFormatRGBA, 1, {132, 0, 0, 0}, {924, 0, 0, 0}},
        {33, 8, kImageFormatNV12, 8, {40, 40, 0, 0}, {320, 160, 0, 0}},
        {33, 8, kImageFormatNV21, 1, {33, 33, 0, 0}, {264, 132, 0, 0}},
        {33, 8, kImageFormatI444, 4, {36, 36, 36, 0}, {288, 288, 288, 0}},
        {64, 64, kImageFormatARGB, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {64, 64, 9, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {64, 64, 11, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {64, 64, 13, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " fmt " << c.format << " align " << c.align);
        ImageBufferDescriptor d(c.w, c.h, c.format, c.align);
        d.rotation = 90;
        d.init(c.w, c.h, c.format, c.align);  // re-init clears rotation
        EXPECT_EQ(d.rotation, 0u);
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.format, c.format);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(d.stride[i], c.stride[i]) << "plane " << i;
            EXPECT_EQ(d.planeSize[i], c.size[i]) << "plane " << i;
        }
    }
}

TEST(SoundBufferDescriptor, PlaneSizesPerSampleFormat) {
    struct Case { uint32_t format, channels, p0, p1; };
    // With 1024 samples, interleaved S16 stereo puts 1024 * 2 * 2 = 4096 bytes in plane 0, while
    // S16P stereo puts 2048 in each plane. Planar mono leaves plane 1 empty, and the U8 formats
    // come out as zero.
    const Case cases[] = {
        {kSampleFormatU8, 1, 0, 0},     {kSampleFormatU8P, 2, 0, 0},     {kSampleFormatS16, 1, 2048, 0},
        {kSampleFormatS16, 2, 4096, 0}, {kSampleFormatS32, 1, 4096, 0},  {kSampleFormatFLT, 2, 8192, 0},
        {kSampleFormatS16P, 1, 2048, 0}, {kSampleFormatS16P, 2, 2048, 2048}, {kSampleFormatS32P, 2, 4096, 4096},
        {kSampleFormatFLTP, 1, 4096, 0}, {8, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "fmt " << c.format << " ch " << c.channels);
        auto d = SoundBufferDescriptor::ForSamples(1024, 44100, c.format, c.channels);
        EXPECT_EQ(d.plane0Bytes, c.p0);
        EXPECT_EQ(d.plane1Bytes, c.p1);
        EXPECT_EQ(d.totalBytes, c.p0 + c.p1);
        EXPECT_EQ(d.sampleRate, 44100u);
    }
}

TEST(SemQue, SlotsPointIntoOneBlockAtRunningPlaneOffsets) {
    SemQue<ImageBufferDescriptor> q(3, 641, 480, kImageFormatI420, 16);
    const auto& d = q.descriptor();
    // Three slots and three commits without a reader fill the queue exactly, so obtain never has
    // to wait. Each slot spans 314880 + 2 * 76800 = 468480 bytes.
    for (int i = 0; i < 3; ++i) {
        ImageElement* e = q.obtain();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->data[1], e->data[0] + d.planeSize[0]);
        EXPECT_EQ(e->data[2], e->data[1] + d.planeSize[1]);
        // The whole block is writable (ASan checks the bounds).
        std::memset(e->data[0], i, d.planeSize[0] + d.planeSize[1] + d.planeSize[2]);
        q.commit();
    }
    SemQue<SoundBufferDescriptor> s(2, 1024, 44100, kSampleFormatS16P, 1);
    SoundElement* se = s.obtain();
    EXPECT_EQ(se->samples, 1024u);
    EXPECT_EQ(se->data[1], se->data[0] + 2048);  // empty plane 1 sits at the end of plane 0
    EXPECT_EQ(s.descriptor().plane1Bytes, 0u);
}

TEST(SemQue, FreeCountFullAndEmpty) {
    SemQue<SoundBufferDescriptor> q(4, 1024, 44100, kSampleFormatS16, 1);
    EXPECT_EQ(q.capacity(), 4u);
    EXPECT_EQ(q.freeCount(), 4u);
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.tryGet(), nullptr);  // returns at once
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(q.tryObtain(), nullptr);
        q.commit();
        EXPECT_EQ(q.freeCount(), 3u - i);
    }
    EXPECT_TRUE(q.isFull());
    EXPECT_EQ(q.tryObtain(), nullptr);
    // tryGet only lends the oldest slot; release is what makes it free again.
    ASSERT_NE(q.tryGet(), nullptr);
    q.release();
    EXPECT_EQ(q.freeCount(), 1u);
    ASSERT_NE(q.tryObtain(), nullptr);  // the wrap-around slot
    q.commit();
    EXPECT_EQ(q.freeCount(), 0u);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(q.tryGet(), nullptr);
        q.release();
    }
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.freeCount(), 4u);

    SemQue<ImageBufferDescriptor> empty(2, 64, 64, kImageFormatARGB, 1);  // no planes, zero-size slots
    EXPECT_EQ(empty.descriptor().totalBytes(), 0u);
    // Even a slot of zero bytes must yield an element, as null would mean a full queue.
    EXPECT_NE(empty.tryObtain(), nullptr);
}

TEST(SemQue, TwoThreadsPassAHundredThousandElementsInOrder) {
    constexpr int kCount = 100000;
    // 16 mono S16 samples give 32 bytes per slot, room for the int payload; 100000 elements
    // through eight slots go round the ring 12500 times.
    SemQue<SoundBufferDescriptor> q(8, 16, 44100, kSampleFormatS16, 1);
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            SoundElement* e = q.obtain();
            e->pts = i;
            // The index travels both in pts and in the sample bytes, so a slot handed over before
            // it was fully written can show up in either.
            std::memcpy(e->data[0], &i, sizeof i);
            e->eos = i == kCount - 1;
            q.commit();
        }
    });
    int expected = 0;
    bool sawEos = false;
    while (!sawEos) {
        SoundElement* e = q.get();
        int payload;
        std::memcpy(&payload, e->data[0], sizeof payload);
        ASSERT_EQ(e->pts, expected);
        ASSERT_EQ(payload, expected);
        // Read before release, after which the producer may overwrite the slot.
        sawEos = e->eos;
        ++expected;
        q.release();
    }
    producer.join();
    EXPECT_EQ(expected, kCount);
    EXPECT_TRUE(q.isEmpty());
}

TEST(SemQue, WakeUnblocksAWaitingSideWithoutAnElement) {
    SemQue<SoundBufferDescriptor> q(1, 1024, 44100, kSampleFormatS16, 1);
    std::thread consumer([&] {
        // The result is ignored, because a woken get brings no element; isEmpty tells the two
        // cases apart.
        q.get();  // woken without a filled slot
        EXPECT_TRUE(q.isEmpty());
    });
    // Nothing orders this against the other thread, so a wake that comes before get starts to wait
    // must still count, or join would hang.
    q.wakeConsumer();
    consumer.join();

    q.obtain();
    q.commit();  // now full
    std::thread producer([&] {
        q.obtain();  // woken without a free slot
        EXPECT_TRUE(q.isFull());
    });
    q.wakeProducer();
    producer.join();
}

TEST(SharedQueOutput, ForwardsToTheHeldQueueAndIsSafeBeforeCreate) {
    SharedImageQueOutput img;
    EXPECT_FALSE(img.isOpen());
    EXPECT_EQ(img.tryObtain(), nullptr);
    EXPECT_EQ(img.freeCount(), 0u);
    img.commit();  // no queue yet: nothing happens
    img.create(2, ImageBufferDescriptor(16, 16, kImageFormatI420, 1));
    EXPECT_TRUE(img.isOpen());
    EXPECT_EQ(img.freeCount(), 2u);
    // Shares ownership of the queue, so what the holder commits must appear here.
    auto consumerSide = img.queue();
    img.obtain()->pts = 42;
    img.commit();
    EXPECT_EQ(consumerSide->tryGet()->pts, 42);

    SharedSoundQueOutput snd;
    auto q = std::make_shared<SemQue<SoundBufferDescriptor>>(3, 1024, 44100, kSampleFormatS16, 1);
    snd.adopt(q);
    EXPECT_EQ(snd.freeCount(), 3u);
    // Swaps in a new queue; its plane 1 holds 1024 float samples, 1024 * 4 = 4096 bytes.
    snd.create(5, SoundBufferDescriptor::ForSamples(1024, 48000, kSampleFormatFLTP, 2));
    EXPECT_EQ(snd.freeCount(), 5u);
    EXPECT_EQ(snd.queue()->descriptor().plane1Bytes, 4096u);
    EXPECT_EQ(q->freeCount(), 3u);  // the adopted queue outlives the holder's replacement
}
