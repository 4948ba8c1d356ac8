// Test-side reading of a media file's video stream with libavformat, and an independent decode of
// it with libavcodec (the original extradata and packets, no kit code), for comparison.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace korva::test {

// Holds copies of everything it takes from the file, so it stays usable after the demuxer is
// closed.
struct DemuxedStream {
    struct Pkt {
        std::vector<uint8_t> data;
        int64_t pts = 0, dts = 0;  // microseconds
        bool key = false;
    };
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    std::vector<uint8_t> extradata;
    std::vector<Pkt> packets;
};

/// One decoded picture: timestamp and its planes packed without padding.
struct PlainPicture {
    int64_t pts = 0;
    int width = 0, height = 0, format = -1;
    std::vector<std::vector<uint8_t>> planes;
};

// Failures are thrown, so a test stops here instead of comparing an empty stream.
inline DemuxedStream DemuxVideo(const std::filesystem::path& path) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open " + path.string());
    DemuxedStream out;
    if (avformat_find_stream_info(fmt, nullptr) < 0) throw std::runtime_error("stream info");
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) throw std::runtime_error("no video");
    const AVStream* st = fmt->streams[index];
    out.codec = st->codecpar->codec_id;
    out.width = st->codecpar->width;
    out.height = st->codecpar->height;
    out.extradata.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index) {
            DemuxedStream::Pkt p;
            p.data.assign(pkt->data, pkt->data + pkt->size);
            const AVRational us{1, 1000000};
            // Timestamps go from the stream's time base to microseconds, rounded to the nearest:
            // at 1/90000, 3003 becomes 33367.
            p.pts = av_rescale_q(pkt->pts, st->time_base, us);
            p.dts = av_rescale_q(pkt->dts, st->time_base, us);
            p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            out.packets.push_back(std::move(p));
        }
        // Runs for packets of other streams too, since each one read holds a reference that has to
        // be released before the next read.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

// Copies three planes at one byte per sample, so the frame must be planar 8-bit YUV.
inline PlainPicture Plain(const AVFrame* f) {
    PlainPicture p;
    p.pts = f->best_effort_timestamp;
    p.width = f->width;
    p.height = f->height;
    p.format = f->format;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    for (int i = 0; i < 3; ++i) {
        // Chroma sizes round up: a width of 5 at half resolution has 3 chroma samples, not 2.
        const int w = i ? AV_CEIL_RSHIFT(f->width, d->log2_chroma_w) : f->width;
        const int h = i ? AV_CEIL_RSHIFT(f->height, d->log2_chroma_h) : f->height;
        std::vector<uint8_t> plane;
        // Rows are linesize bytes apart but only w bytes are kept, so pictures from decoders with
        // different padding compare equal.
        for (int r = 0; r < h; ++r) plane.insert(plane.end(), f->data[i] + r * f->linesize[i], f->data[i] + r * f->linesize[i] + w);
        p.planes.push_back(std::move(plane));
    }
    return p;
}

/// Decodes the stream's packets with its own extradata; pictures in output order.
inline std::vector<PlainPicture> ReferenceDecode(const DemuxedStream& s) {
    const AVCodec* codec = avcodec_find_decoder(s.codec);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->pkt_timebase = AVRational{1, 1000000};
    if (!s.extradata.empty()) {
        // Has to be set before the decoder is opened. It comes from FFmpeg's allocator because
        // avcodec_free_context releases it, and the zeroed padding is there because FFmpeg's bit
        // readers may read beyond the end.
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(s.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(s.extradata.begin(), s.extradata.end(), ctx->extradata);
        ctx->extradata_size = static_cast<int>(s.extradata.size());
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("reference open");
    std::vector<PlainPicture> out;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes pictures until the decoder has none ready. Running it after every packet keeps the
    // output from filling up, which would make the decoder refuse the next packet.
    auto receive = [&] {
        while (avcodec_receive_frame(ctx, frame) >= 0) {
            out.push_back(Plain(frame));
            av_frame_unref(frame);
        }
    };
    for (const auto& p : s.packets) {
        av_new_packet(pkt, static_cast<int>(p.data.size()));
        std::copy(p.data.begin(), p.data.end(), pkt->data);
        pkt->pts = p.pts;
        pkt->dts = p.dts;
        if (p.key) pkt->flags |= AV_PKT_FLAG_KEY;
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        receive();
    }
    // A null packet begins draining: pictures held back for reordering come out only now, so
    // without this step the last ones would be missing.
    avcodec_send_packet(ctx, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

}  // namespace korva::test
