// The service framework's costs: a synchronous request's round trip, posting into a thread
// service, the frame format converter, and decoding through the decoder service against calling
// libavcodec directly on the same packets (the reference: the ratio of the two H.264 runs is
// the service's overhead).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "common/PacketDescriptor.h"
#include "korva/Dispatcher.h"
#include "korva/FrameFormatConverter.h"
#include "korva/KorvaDecoderProxyService.h"
#include "korva/ThreadService.h"
#include "korva/VideoPacket.h"
#include "support/BenchReporter.h"
#include "support/BenchSummary.h"
#include "support/MediaFixtures.h"

namespace {

using namespace korva;

// Measures the service framework in pairs of caller and service, and H.264 decoding against a bare
// libavcodec loop. PingReq is the payload that the two messaging benchmarks send from a Client to
// an EchoService, both registered with the one Dispatcher first. The converter benchmark stands
// alone. The two decoding benchmarks take their packets from one Clip, built on first use, and
// each checks that it got as many pictures as packets, so their times cover equal work. main runs
// what was selected, then divides the two decoding times.
struct PingReq {
    static constexpr const char* kTypeName = "N5korva5bench7PingReqE";
    int32_t value = 0;
    template <class Ar>
    void serialize(Ar& ar, unsigned) { ar & value; }
};

}  // namespace

#include "korva/MdfArchive.h"
KORVA_MDF_REGISTER(PingReq);

namespace {

/// Answers every request with 0 and frees what it is given.
class EchoService : public ThreadService {
public:
    EchoService() : ThreadService("korva.EchoBench") {}
    // Unregistering here, not in a base destructor, happens while the override and the counter
    // still exist.
    ~EchoService() override { Dispatcher::Instance()->UnregService(this); }
    uint32_t OnServiceMsg(MdfMsg& msg, bool) override {
        if (msg.needReply) Reply(msg, 0);
        std::free(msg.buffer);
        // Counted last, after the reply and the free, so a thread that sees the count with acquire
        // knows those messages are finished.
        handled.fetch_add(1, std::memory_order_release);
        return 0;
    }
    std::atomic<int64_t> handled{0};
};

class Client : public IService {
public:
    ~Client() override { Dispatcher::Instance()->UnregService(this); }
};

void BM_SyncRequestRoundTrip(benchmark::State& state) {
    EchoService echo;
    Client client;
    Dispatcher::Instance()->RegService(&echo);
    Dispatcher::Instance()->RegService(&client);
    for (auto _ : state) {
        // A fresh result for each request, so an earlier success cannot hide a missing reply.
        CommSyncMsgRst rst;
        client.SendObj(PingReq{1}, echo.Addr(), &rst);
        if (!rst.IsSucceed()) state.SkipWithError("no reply");
    }
}
// Wall time, because the caller's CPU time would leave out what happens on the service's thread.
BENCHMARK(BM_SyncRequestRoundTrip)->UseRealTime();

void BM_PostIntoThreadService(benchmark::State& state) {
    EchoService echo;
    Client client;
    Dispatcher::Instance()->RegService(&echo);
    Dispatcher::Instance()->RegService(&client);
    int64_t posted = 0;
    for (auto _ : state) {
        // A refused post is tried again inside the timed loop, so waiting for room is part of the
        // cost, while only accepted posts are counted.
        while (client.PostObj(PingReq{1}, echo.Addr()) != 0) {
        }  // ring full: the service catches up
        ++posted;
    }
    // Outside the timing, waits until the service has handled as many messages as were accepted;
    // otherwise echo could be destroyed with messages still pending.
    while (echo.handled.load(std::memory_order_acquire) < posted) {
    }
    state.SetItemsProcessed(posted);
}
BENCHMARK(BM_PostIntoThreadService);

void BM_ConvertLandscapeToPortrait(benchmark::State& state) {
    const int outNumber = static_cast<int>(state.range(0));
    // A 4:2:0 picture takes 12 bits per pixel: 921,600 bytes of luma and two chroma planes of
    // 230,400 make 1,382,400.
    std::vector<uint8_t> src(1280 * 720 * 3 / 2, 120);
    FrameFormatConverter c;
    c.sourceWidth = 1280;
    c.sourceHeight = 720;
    c.sourceFourCC = FrameFormatConverter::ToFourCC(5);
    c.SetSource(0, 0, 0, 1280, 720);
    c.SetOutput(720, 1280, outNumber, 1);
    // Set up once before the loop, so the timing holds conversions alone.
    if (c.Prepare() != 0) return state.SkipWithError("prepare");
    std::vector<uint8_t> dst(c.OutputSize());
    for (auto _ : state) benchmark::DoNotOptimize(c.Convert(src.data(), dst.data()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertLandscapeToPortrait)->Arg(5)->Arg(3);  // I420, ARGB

/// The packet records of a 2 s 640x360 H.264 clip (parameter sets first).
struct Clip {
    std::vector<uint8_t> extradata;
    struct Pkt {
        std::vector<uint8_t> data;
        int64_t pts, dts;
        bool key;
    };
    std::vector<Pkt> packets;
};

const Clip& H264Clip() {
    // Built once and shared, so demuxing stays out of both timed loops and both decoders get
    // identical bytes.
    static const Clip clip = [] {
        mivora::test::MediaRecipe recipe;
        recipe.seconds = 2.0;
        recipe.width = 640;
        recipe.height = 360;
        recipe.audio = mivora::test::AudioCodec::None;
        Clip c;
        AVFormatContext* fmt = nullptr;
        avformat_open_input(&fmt, mivora::test::makeMedia(recipe).c_str(), nullptr, nullptr);
        avformat_find_stream_info(fmt, nullptr);
        const AVStream* st = fmt->streams[0];
        // Copied, because closing the input frees the stream's parameters.
        c.extradata.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            // Timestamps become microseconds: with a time base of 1/12800, a pts of 512 gives
            // 40000.
            const AVRational us{1, 1000000};
            // The payload is copied because the unref below gives up the packet's buffer.
            c.packets.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size),
                                 av_rescale_q(pkt->pts, st->time_base, us), av_rescale_q(pkt->dts, st->time_base, us),
                                 (pkt->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        avformat_close_input(&fmt);
        return c;
    }();
    return clip;
}

struct CountFrames : KorvaDecoderCallback {
    // The comma expression counts the picture, then returns 0.
    int onVideoFrame(VideoFrame*) override { return ++frames, 0; }
    void onDecoderState(int) override {}
    int frames = 0;
};

void BM_DecodeH264ThroughService(benchmark::State& state) {
    const Clip& clip = H264Clip();
    for (auto _ : state) {
        CountFrames cb;
        // Declared after the callback, so it is destroyed first and the callback outlives it.
        KorvaDecoderProxyService proxy;
        proxy.setCallback(&cb);
        VideoDecodeConfig config;
        // One thread, as in the reference; a different count would make the ratio compare
        // threading.
        config.threadCount = 1;
        proxy.init(config, kKorvaDecoderSoftware);
        Wk::common::PacketDescriptor rec;
        rec.kind = 9;
        // The cast only fits the field's type. The clip is shared between runs, so writing through
        // this pointer would change later input.
        rec.data = const_cast<uint8_t*>(clip.extradata.data());
        rec.size = uint32_t(clip.extradata.size());
        VideoPacket* p = VideoPacket::FromRecord(rec, Wk::common::kVideoCodecH264);
        proxy.addVideoPacket(p);
        p->Release();
        for (const auto& k : clip.packets) {
            // The record is reused: the parameter sets went as kind 9, key packets go as 5 and the
            // others as 1.
            rec.kind = k.key ? 5 : 1;
            rec.data = const_cast<uint8_t*>(k.data.data());
            rec.size = uint32_t(k.data.size());
            rec.pts = k.pts;
            rec.dts = k.dts;
            p = VideoPacket::FromRecord(rec, Wk::common::kVideoCodecH264);
            proxy.addVideoPacket(p);
            p->Release();
        }
        proxy.sendFlush();
        proxy.unInit(true);
        // The count is read only after the flush and unInit, since pictures may come out later
        // than their packets.
        if (cb.frames != int(clip.packets.size())) state.SkipWithError("pictures missing");
    }
    state.SetItemsProcessed(state.iterations() * int64_t(clip.packets.size()));
}
BENCHMARK(BM_DecodeH264ThroughService)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeH264Reference(benchmark::State& state) {
    const Clip& clip = H264Clip();
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        // Allocated with libavutil because avcodec_free_context frees it; the zeroed padding is
        // there for bitstream readers that run past the end.
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(clip.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(clip.extradata.begin(), clip.extradata.end(), ctx->extradata);
        ctx->extradata_size = int(clip.extradata.size());
        avcodec_open2(ctx, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int frames = 0;
        for (const auto& k : clip.packets) {
            av_new_packet(pkt, int(k.data.size()));
            std::copy(k.data.begin(), k.data.end(), pkt->data);
            pkt->pts = k.pts;
            pkt->dts = k.dts;
            // The loop below takes out every ready picture before the next send, so the decoder
            // has room for new input.
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(ctx, frame) >= 0) ++frames;
        }
        // A null packet starts draining, which brings out the pictures held back for reordering.
        avcodec_send_packet(ctx, nullptr);
        while (avcodec_receive_frame(ctx, frame) >= 0) ++frames;
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
        if (frames != int(clip.packets.size())) state.SkipWithError("pictures missing");
    }
    state.SetItemsProcessed(state.iterations() * int64_t(clip.packets.size()));
}
BENCHMARK(BM_DecodeH264Reference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    mivora::test::TimeKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.time("BM_DecodeH264ThroughService"), ref = reporter.time("BM_DecodeH264Reference");
    // Both times must be positive, so a run that selected only one of the two prints no ratio. For
    // example, 12 ms against 10 ms prints 1.20.
    if (ours > 0 && ref > 0) {
        std::printf("\nH.264 decoding through the decoder service %.2f ms, libavcodec directly %.2f ms: ratio %.2f\n", ours,
                    ref, ours / ref);
        mivora::test::BenchLine("korva_decode_service", ours, ref, "ms", ours / ref).print();
    }
    benchmark::Shutdown();
    return 0;
}
