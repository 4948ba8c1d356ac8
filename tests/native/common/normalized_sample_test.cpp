#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "common/NormalizedSample.h"
#include "support/LogCapture.h"

using namespace Wk::common;

namespace {

SoundBufferDescriptor MonoS16(uint32_t chunkBytes = 2048) {
    SoundBufferDescriptor d;
    d.format = kSampleFormatS16;
    d.sampleRate = 44100;
    d.channels = 1;
    d.plane0Bytes = d.totalBytes = chunkBytes;
    return d;
}

// Pushes `samples` samples (per channel) whose int16 values continue a running counter, so every
// popped byte can be checked against the position it must come from.
struct Feeder {
    int16_t next = 0;
    uint32_t valuesPerSample = 1;  // 2 for interleaved stereo
    std::vector<int16_t> buf;
    void push(NormalizedSample& ns, uint32_t samples, int64_t pts) {
        buf.resize(samples * valuesPerSample);
        for (auto& v : buf) v = next++;
        SoundElement e;
        e.data[0] = reinterpret_cast<uint8_t*>(buf.data());
        e.samples = samples;
        e.pts = pts;
        ns.Push(e);
    }
};

}  // namespace

TEST(NormalizedSample, ChunkDurationAndOneExactChunk) {
    NormalizedSample ns(MonoS16());
    EXPECT_EQ(ns.chunkDuration(), 23219);
    Feeder f;
    f.push(ns, 1024, 0);
    SoundElement* c = ns.Pop();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pts, 0);
    EXPECT_EQ(c->samples, 1024u);
    EXPECT_FALSE(c->eos);
    EXPECT_EQ(ns.Pop(), nullptr);
    EXPECT_EQ(ns.Pop(), nullptr);  // popping empty changes nothing
    EXPECT_EQ(ns.ready(), 0);
}

TEST(NormalizedSample, ChunkThatBeganInAnEarlierElementIsStampedBeforeIt) {
    NormalizedSample ns(MonoS16());
    Feeder f;
    const int64_t P1 = 1000000, P2 = 2000000;
    f.push(ns, 1500, P1);  // one chunk + 952 bytes open
    EXPECT_EQ(ns.ready(), 1);
    f.push(ns, 700, P2);   // completes a second chunk, 304 bytes open
    SoundElement* a = ns.Pop();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->pts, P1);
    SoundElement* b = ns.Pop();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pts, P2 - 10793);
    const int16_t* s = reinterpret_cast<const int16_t*>(b->data[0]);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(s[i], 1024 + i);
    EXPECT_EQ(ns.Pop(), nullptr);

    // 304 bytes open = 152 samples; 872 more fill the chunk exactly (the test is strictly less).
    f.push(ns, 872, 3000000);
    SoundElement* c = ns.Pop();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(c->data[0])[1023], 1500 + 700 + 872 - 1);
}

TEST(NormalizedSample, StereoPushLargerThanTheRingKeepsEveryByteInOrder) {
    SoundBufferDescriptor d = MonoS16(4096);  // 1024 stereo frames per chunk
    d.channels = 2;
    NormalizedSample ns(d);
    EXPECT_EQ(ns.chunkDuration(), 23219);
    Feeder f;
    f.valuesPerSample = 2;
    // First fill a few chunks and leave them unread, so a wrap would land on them.
    f.push(ns, 2500, 0);
    const size_t ringBefore = ns.ringSize();
    // One push of ten times the ring's capacity in bytes.
    const uint32_t big = static_cast<uint32_t>(ringBefore) * 1024 * 10 + 77;
    f.push(ns, big, 56689);
    const uint32_t totalValues = (2500 + big) * 2;
    const uint32_t chunks = totalValues * 2 / 4096;
    EXPECT_EQ(ns.ready(), static_cast<int32_t>(chunks));
    int32_t expected = 0;
    for (uint32_t i = 0; i < chunks; ++i) {
        SoundElement* c = ns.Pop();
        ASSERT_NE(c, nullptr) << i;
        const int16_t* s = reinterpret_cast<const int16_t*>(c->data[0]);
        for (int k = 0; k < 2048; ++k, ++expected) ASSERT_EQ(s[k], static_cast<int16_t>(expected)) << "chunk " << i;
    }
    EXPECT_EQ(ns.Pop(), nullptr);
}

TEST(NormalizedSample, PlanarStereoCopiesBothPlanes) {
    SoundBufferDescriptor d = SoundBufferDescriptor::ForSamples(256, 48000, kSampleFormatFLTP, 2);
    NormalizedSample ns(d);
    EXPECT_EQ(ns.chunkDuration(), 5333);  // 256 samples per channel at 48 kHz
    std::vector<float> l(300), r(300);
    std::iota(l.begin(), l.end(), 0.f);
    std::iota(r.begin(), r.end(), 1000.f);
    SoundElement e;
    e.data[0] = reinterpret_cast<uint8_t*>(l.data());
    e.data[1] = reinterpret_cast<uint8_t*>(r.data());
    e.samples = 300;
    ns.Push(e);
    SoundElement* c = ns.Pop();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reinterpret_cast<float*>(c->data[0])[255], 255.f);
    EXPECT_EQ(reinterpret_cast<float*>(c->data[1])[255], 1255.f);
}

TEST(NormalizedSample, EndOfStreamDeliversTheHalfChunkLastAndAfterItStartsFresh) {
    NormalizedSample ns(MonoS16());
    Feeder f;
    f.push(ns, 1500, 0);
    SoundElement end;
    end.eos = true;
    ns.Push(end);
    ASSERT_EQ(ns.ready(), 2);
    EXPECT_FALSE(ns.Pop()->eos);
    SoundElement* last = ns.Pop();
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->eos);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(last->data[0])[475], 1499);  // the half chunk is in it

    // A push after the end without Reset: a new run in fresh chunks, stamped from its own pts,
    // with no eos carried over from a recycled chunk.
    f.push(ns, 1024, 5000000);
    SoundElement* c = ns.Pop();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pts, 5000000);
    EXPECT_FALSE(c->eos);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(c->data[0])[0], 1500);

    // End of stream on a full ring of unread chunks, then more sound: order is kept.
    NormalizedSample full(MonoS16());
    Feeder g;
    g.push(full, 1024, 0);
    full.Push(end);   // eos in a fresh chunk: every chunk is now unread
    g.push(full, 2048, 100);
    ASSERT_EQ(full.ready(), 4);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(full.Pop()->data[0])[0], 0);
    EXPECT_TRUE(full.Pop()->eos);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(full.Pop()->data[0])[0], 1024);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(full.Pop()->data[0])[0], 2048);
}

TEST(NormalizedSample, UnusableOutputOnlyLogs) {
    NormalizedSample ns(MonoS16(0));
    Feeder f;
    mivora_test::LogCapture log;
    f.push(ns, 1024, 0);
    EXPECT_EQ(log.count(kWkLogInfo, "invlide output param\n"), 1u);
    EXPECT_EQ(ns.Pop(), nullptr);

    SoundBufferDescriptor bad = MonoS16();
    bad.sampleRate = 0;
    NormalizedSample zeroRate(bad);  // refused instead of dividing by zero
    f.push(zeroRate, 1024, 0);
    EXPECT_EQ(zeroRate.Pop(), nullptr);

    ns.Reset();
    EXPECT_EQ(ns.ringSize(), 0u);
}
