// The decoder's queue input: packets pushed into a video and an audio slot ring by a producer
// thread come out interleaved by time, bytes intact, and a Decoder reading them through its own
// PktQueInput decodes a whole file as it would from the file itself.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "Collector.h"
#include "decoder/BlockingSlotRing.h"
#include "decoder/Decoder.h"
#include "decoder/PktQueInput.h"
#include "muxer/Demuxer.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"

namespace mivora::test {
namespace {

using Wk::common::MediaStreamInfo;
using Wk::common::PacketDescriptor;
using Wk::decoder::BlockingSlotRing;
using Wk::decoder::Decoder;
using Wk::decoder::PktQueInput;

constexpr auto kGenerous = std::chrono::seconds(20);

PacketDescriptor Packet(uint32_t kind, int64_t pts, std::vector<uint8_t>& bytes) {
    PacketDescriptor p;
    p.kind = kind;
    p.pts = p.dts = pts;
    p.duration = 10;
    p.data = bytes.data();
    p.size = static_cast<uint32_t>(bytes.size());
    return p;
}

TEST(BlockingSlotRing, FullRingsWaitAndClosingWakesEverySide) {
    BlockingSlotRing ring(2, MediaStreamInfo{});
    std::vector<uint8_t> bytes{1, 2, 3};
    ASSERT_TRUE(ring.push(Packet(1, 0, bytes)));
    bytes = {4, 5};
    ASSERT_TRUE(ring.tryPush(Packet(1, 10, bytes)));
    bytes = {9, 9, 9, 9};  // the ring holds its own copies
    EXPECT_FALSE(ring.tryPush(Packet(1, 20, bytes)));
    EXPECT_EQ(ring.size(), 2u);

    // A push on the full ring returns once the consumer frees a slot.
    auto pushed = std::async(std::launch::async, [&] { return ring.push(Packet(1, 20, bytes)); });
    const PacketDescriptor* front = ring.front();
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(front->data, front->data + front->size), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(front->pending, 3);
    ring.pop();
    ASSERT_EQ(pushed.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(pushed.get());

    // Full again: close() releases the waiting producer with false, and the consumer still reads
    // what is queued before the ring counts as drained.
    auto refused = std::async(std::launch::async, [&] { return ring.push(Packet(1, 30, bytes)); });
    ring.close();
    ASSERT_EQ(refused.wait_for(kGenerous), std::future_status::ready);
    EXPECT_FALSE(refused.get());
    EXPECT_FALSE(ring.drained());
    EXPECT_EQ(ring.front()->pts, 10);
    EXPECT_EQ(ring.front()->size, 2u);
    ring.pop();
    EXPECT_EQ(ring.front()->pts, 20);
    ring.pop();
    EXPECT_TRUE(ring.drained());
    EXPECT_EQ(ring.waitFront(kGenerous), nullptr);  // drained: no waiting
}

TEST(PktQueInput, InterleavesByTimeKeepsAndEndsOnceBothRingsDrain) {
    PktQueInput input;
    EXPECT_TRUE(input.empty());
    EXPECT_EQ(input.open(true), -1);
    EXPECT_EQ(input.pollPacket(), nullptr);

    auto video = std::make_shared<BlockingSlotRing>(8, MediaStreamInfo{});
    auto audio = std::make_shared<BlockingSlotRing>(8, MediaStreamInfo{});
    std::vector<uint8_t> bytes{7};
    for (int64_t pts : {0, 40, 80}) ASSERT_TRUE(video->push(Packet(1, pts, bytes)));
    for (int64_t pts : {0, 23, 46, 69, 92}) ASSERT_TRUE(audio->push(Packet(2, pts, bytes)));
    input.setRings(video, audio);
    ASSERT_EQ(input.open(true), 0);
    EXPECT_EQ(input.seek(0), -1);

    // keepPacket: the same packet comes again.
    PacketDescriptor* first = input.pollPacket();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, 2u);
    input.keepPacket();
    ASSERT_EQ(input.pollPacket()->pts, 0);
    input.releasePacket();

    // Audio while its last time is not later than the video's: a0 v0 a23 v40 a46 v80 a69 a92.
    std::vector<std::pair<uint32_t, int64_t>> order;
    auto take = [&] {
        PacketDescriptor* p = input.pollPacket();
        if (!p) return std::pair<uint32_t, int64_t>{0, -1};
        const std::pair<uint32_t, int64_t> got{p->kind, p->pts};
        input.releasePacket();
        return got;
    };
    order.push_back(take());  // v0
    // Audio is due next but its ring is empty: the video ring is read rather than stalled on.
    const auto emptyAudio = std::make_shared<BlockingSlotRing>(8, MediaStreamInfo{});
    {
        PktQueInput other;
        auto v = std::make_shared<BlockingSlotRing>(1, MediaStreamInfo{});
        ASSERT_TRUE(v->push(Packet(1, 0, bytes)));
        other.setRings(v, emptyAudio);
        ASSERT_EQ(other.open(true), 0);
        other.releasePacket();
        PacketDescriptor* p = other.pollPacket();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->kind, 1u);
        other.releasePacket();
        EXPECT_EQ(other.pollPacket(), nullptr);  // both empty, neither closed: nothing, no waiting
    }
    video->close();
    audio->close();
    for (;;) {
        PacketDescriptor* p = input.getPacket();
        ASSERT_NE(p, nullptr);
        if (p->kind == Wk::common::kPacketEnd) break;
        ASSERT_EQ(p->size, 1u);
        EXPECT_EQ(p->data[0], 7);
        order.emplace_back(p->kind, p->pts);
        input.releasePacket();
    }
    const std::vector<std::pair<uint32_t, int64_t>> expected = {{1, 0},  {2, 23}, {1, 40}, {2, 46},
                                                                {1, 80}, {2, 69}, {2, 92}};
    EXPECT_EQ(order, expected);
    input.releasePacket();
    EXPECT_EQ(input.pollPacket()->kind, static_cast<uint32_t>(Wk::common::kPacketEnd));  // and again
    input.releasePacket();
}

TEST(PktQueInput, EveryDecoderHoldsOneEmptyAndDecodesAFileFedThroughIt) {
    MediaRecipe recipe;
    recipe.seconds = 1.0;
    recipe.fps = 25;
    const auto file = makeMedia(recipe);
    const auto probed = probe(file, ProbeOptions{false, true});
    ASSERT_NE(probed.video(), nullptr);

    Wk::muxer::Demuxer demuxer;
    demuxer.setPath(file.string());
    ASSERT_EQ(demuxer.open(true), 0);
    auto video = std::make_shared<BlockingSlotRing>(4, *demuxer.videoInfo());
    auto audio = std::make_shared<BlockingSlotRing>(4, *demuxer.audioInfo());

    Collector collector;
    auto decoder = std::make_unique<Decoder>();
    EXPECT_TRUE(decoder->queInput().empty());
    decoder->queInput().setRings(video, audio);
    decoder->setCallback(&collector);
    decoder->setInput(&decoder->queInput());
    decoder->setStreams(true, true, 800000);
    ASSERT_EQ(decoder->init(false), 0);
    ASSERT_TRUE(decoder->hasVideoDecoder());
    ASSERT_TRUE(decoder->hasAudioDecoder());
    decoder->start();

    // The producer: the file's packets into rings of four slots, so it waits on the decoder.
    std::thread producer([&] {
        for (;;) {
            PacketDescriptor* p = demuxer.getPacket();
            if (!p || p->kind == Wk::common::kPacketEnd) break;
            const bool isVideo = (p->kind & Wk::common::kPacketVideo) != 0;
            (isVideo ? video : audio)->push(*p);
            demuxer.releasePacket();
        }
        video->close();
        audio->close();
    });
    const bool ended = collector.waitFor([&] { return collector.finished() > 0 && collector.endsSeen(); });
    decoder->stop();
    video->close();  // frees a producer still waiting for room when the decoder stalled
    audio->close();
    producer.join();
    ASSERT_TRUE(ended);
    decoder.reset();
    collector.stopConsumers();

    size_t pictures = 0;
    for (const auto& p : collector.pictures()) pictures += p.eos ? 0 : 1;
    EXPECT_EQ(static_cast<int64_t>(pictures), probed.video()->nbReadFrames);
    int64_t samples = 0;
    for (const auto& s : collector.sounds()) samples += s.eos ? 0 : s.samples;
    EXPECT_NEAR(samples * 1e6 / 44100, 1e6, 100000.0);
    EXPECT_TRUE(collector.errors().empty());
}

}  // namespace
}  // namespace mivora::test
