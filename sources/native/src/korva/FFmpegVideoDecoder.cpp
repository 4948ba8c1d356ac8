/*
 * Turns the service's packets into finished pictures through libavcodec. init() allocates the
 * reusable frame and packet and must succeed before decode() accepts anything; the codec context
 * comes later, when a parameter-set packet sends decode() into open(). Picture packets go to
 * sendAndDeliver(), which pulls out each picture that is ready and has deliver() copy it into a
 * VideoFrame for the handler. opened_ and waitKeyFrame_ tie the steps together: the first says
 * that ctx_ is usable, the second holds back delta packets until a key packet restarts the stream.
 */
#include "korva/FFmpegVideoDecoder.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "common/Log.h"
#include "common/PacketDescriptor.h"
#include "ffcommon/FFLog.h"
#include "ffcommon/NalParameterSets.h"
#include "korva/VideoFrame.h"
#include "korva/VideoPacket.h"

namespace korva {

namespace {

// AV_CODEC_ID_NONE marks an unknown type, and init() refuses the configuration on it.
AVCodecID CodecOf(int codecType) {
    switch (codecType) {
        case kKorvaCodecH264: return AV_CODEC_ID_H264;
        case kKorvaCodecMPEG4: return AV_CODEC_ID_MPEG4;
        case kKorvaCodecHEVC: return AV_CODEC_ID_HEVC;
        case kKorvaCodecH263: return AV_CODEC_ID_H263;
        default: return AV_CODEC_ID_NONE;
    }
}

// Only open() calls this, and only for H.264 or HEVC, so everything that is not HEVC can count as
// H.264.
int32_t KitCodecOf(int codecType) {
    return codecType == kKorvaCodecHEVC ? Wk::common::kVideoCodecHEVC : Wk::common::kVideoCodecH264;
}

}  // namespace

FFmpegVideoDecoder::FFmpegVideoDecoder() = default;
FFmpegVideoDecoder::~FFmpegVideoDecoder() { release(); }

// A result of -1 makes deliver() log and drop the picture, so a new format needs an entry here
// before it can reach the handler.
int32_t FFmpegVideoDecoder::MapPixelFormat(int f) {
    switch (f) {
        case AV_PIX_FMT_YUV420P: return kImageI420;
        case AV_PIX_FMT_RGB24: return kImageRGB24;
        case AV_PIX_FMT_BGR24: return kImageBGR24;
        case AV_PIX_FMT_YUV444P: return kImageYUV444P;
        case AV_PIX_FMT_YUVJ420P: return kImageYUVJ420P;
        case AV_PIX_FMT_YUVJ444P: return kImageYUVJ444P;
        case AV_PIX_FMT_NV12: return kImageNV12;
        case AV_PIX_FMT_NV21: return kImageNV21;
        case AV_PIX_FMT_ARGB: return kImageARGB;
        case AV_PIX_FMT_RGBA: return kImageRGBA;
        case AV_PIX_FMT_BGRA: return kImageBGRA;
        default: return -1;
    }
}

// Releasing first means a failed init() leaves frame_ and packet_ null, and decode() then returns
// -1 instead of working with the previous setup.
int FFmpegVideoDecoder::init(const VideoDecodeConfig* config) {
    release();
    if (!config || CodecOf(config->codecType) == AV_CODEC_ID_NONE) return -1;
    if (!avcodec_find_decoder(CodecOf(config->codecType))) return -1;
    codecType_ = config->codecType;
    threadCount_ = config->threadCount > 0 ? config->threadCount : 1;
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!frame_ || !packet_) {
        release();
        return -1;
    }
    waitKeyFrame_ = true;
    return 0;
}

// The parameter sets are checked before the current context is touched, so a malformed packet
// returns -1 and leaves an already opened codec running.
int FFmpegVideoDecoder::open(const VideoPacket& params) {
    const AVCodec* codec = avcodec_find_decoder(CodecOf(codecType_));
    if (!codec) return -1;
    std::vector<uint8_t> extradata;
    const auto* bytes = params.data;
    const size_t size = params.size > 0 ? static_cast<size_t>(params.size) : 0;
    if (codecType_ == kKorvaCodecH264 || codecType_ == kKorvaCodecHEVC) {
        // Packets come with start codes: the parameter sets must be Annex B too.
        if (Wk::ffcommon::ToAnnexBParamSets(KitCodecOf(codecType_), bytes, size, extradata) != 0) {
            WK_LOG("%s: malformed parameter sets (%zu bytes)\n", name(), size);
            return -1;
        }
    } else if (size > 0) {
        extradata.assign(bytes, bytes + size);
    }

    // From here the old context is given up, along with pictures still buffered in it. opened_
    // stays false on each failure below, so picture packets are refused until a later
    // parameter-set packet opens the codec.
    opened_ = false;
    ctx_.reset(avcodec_alloc_context3(codec));
    if (!ctx_) return -1;
    // Timestamps count microseconds: a pts of 40000 means 40 ms. decode() passes pts and dts on
    // without scaling them.
    ctx_->time_base = AVRational{1, 1000000};
    ctx_->pkt_timebase = AVRational{1, 1000000};
    ctx_->thread_count = threadCount_;
    if (!extradata.empty()) {
        // libavcodec frees extradata together with the context, so it must come from the av_malloc
        // family, and it wants zeroed padding behind the data because its bit readers may run past
        // the end. extradata_size leaves the padding out.
        ctx_->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx_->extradata) return -1;
        std::memcpy(ctx_->extradata, extradata.data(), extradata.size());
        ctx_->extradata_size = static_cast<int>(extradata.size());
    }
    platform::av::LimitPictureSize(ctx_.get());
    const int rv = avcodec_open2(ctx_.get(), codec, nullptr);
    if (rv < 0) {
        WK_LOG_AV(rv, "avcodec_open2");
        ctx_.reset();
        return -1;
    }
    opened_ = true;
    // A new context has no reference pictures, so delta packets cannot be decoded before a key
    // packet.
    waitKeyFrame_ = true;
    // Stored only after the codec has opened, so a failed open() does not replace the sets
    // reported by parameterSets().
    parameterSets_ = std::move(extradata);
    return 0;
}

int FFmpegVideoDecoder::decode(VideoPacket* packet) {
    if (!packet || !frame_ || !packet_) return -1;
    if (packet->kind == Wk::common::kPacketVideoConfig) return open(*packet);
    if (packet->kind != Wk::common::kPacketVideo && packet->kind != Wk::common::kPacketVideoKey) return -1;
    if (!opened_) {
        WK_LOG("%s: packet of kind %u before the parameter sets\n", name(), packet->kind);
        return -1;
    }
    // Skipping a delta packet while waiting is normal operation, hence 0 and not an error.
    if (packet->kind == Wk::common::kPacketVideo && waitKeyFrame_) return 0;
    if (packet->kind == Wk::common::kPacketVideoKey) waitKeyFrame_ = false;
    // An empty packet must not get through: libavcodec takes one without data as the end of the
    // stream and would start draining.
    if (packet->size <= 0 || !packet->data) return 0;

    // A padded copy: libavcodec may read past the end of what it is given.
    av_packet_unref(packet_.get());
    if (av_new_packet(packet_.get(), packet->size) < 0) return -1;
    std::memcpy(packet_->data, packet->data, static_cast<size_t>(packet->size));
    packet_->pts = packet->pts;
    packet_->dts = packet->dts;
    if (packet->kind == Wk::common::kPacketVideoKey) packet_->flags |= AV_PKT_FLAG_KEY;
    const int rv = sendAndDeliver(packet_.get());
    av_packet_unref(packet_.get());
    if (rv < 0) {
        // After an error the reference pictures may be incomplete, so delta packets are skipped
        // until the next key packet.
        waitKeyFrame_ = true;
        return -1;
    }
    return 0;
}

// One packet may yield no picture, one or several, because the codec can delay and reorder them.
// The loop therefore runs until EAGAIN (more input needed) or EOF (fully drained), which also
// makes room for the next send. A picture that deliver() drops does not end the loop.
int FFmpegVideoDecoder::sendAndDeliver(AVPacket* pkt) {
    int rv = avcodec_send_packet(ctx_.get(), pkt);
    if (rv < 0 && rv != AVERROR_EOF) {
        WK_LOG_AV(rv, "avcodec_send_packet");
        return rv;
    }
    for (;;) {
        rv = avcodec_receive_frame(ctx_.get(), frame_.get());
        if (rv == AVERROR(EAGAIN) || rv == AVERROR_EOF) return 0;
        if (rv < 0) {
            WK_LOG_AV(rv, "avcodec_receive_frame");
            return rv;
        }
        deliver(frame_.get());
        av_frame_unref(frame_.get());
    }
}

void FFmpegVideoDecoder::deliver(const AVFrame* f) {
    // PQ or HLG: tone-mapped to the BT.709 SDR every reader takes the pictures for.
    platform::av::AvFramePtr sdr;
    // sdr is declared outside this block because f points into the converted frame for the rest of
    // the method.
    if (platform::av::IsHdrTransfer(f->color_trc)) {
        sdr = sdr_.convert(f, AV_PIX_FMT_YUV420P);
        if (!sdr) return;
        f = sdr.get();
    }
    int32_t format = MapPixelFormat(f->format);
    // A stream flagged full range (an H.264 or HEVC stream encoded with -color_range pc) decodes
    // to yuv420p with full-range samples: its format says so, as yuvj420p's does.
    if (format == kImageI420 && f->color_range == AVCOL_RANGE_JPEG) format = kImageYUVJ420P;
    if (format < 0 || f->width <= 0 || f->height <= 0) {
        WK_LOG("%s: picture of pixel format %d not delivered\n", name(), f->format);
        return;
    }
    const int planes = VideoFrame::PlaneCount(format);
    const bool planar420 = format == kImageI420 || format == kImageYUVJ420P;
    int32_t strides[4] = {0, 0, 0, 0};
    for (int i = 0; i < planes && i < AV_NUM_DATA_POINTERS; ++i) {
        if (!f->data[i]) break;
        // The two chroma strides follow from the luma stride, not from the codec's own: a luma
        // linesize of 1344 gives 672 for each. The plane copy below takes separate source and
        // destination strides, so the two may differ.
        strides[i] = (planar420 && i > 0) ? (f->linesize[0] + 1) / 2 : f->linesize[i];
    }
    const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    // The block is not zeroed up front: each plane is either copied whole or cleared below.
    const size_t bytes = VideoFrame::PictureBytes(format, f->height, strides);
    // A layout of zero bytes gives no block, and the picture is dropped without a log line.
    auto* block = bytes > 0 ? static_cast<uint8_t*>(std::malloc(bytes)) : nullptr;
    if (!block) return;
    auto* out = new (std::nothrow) VideoFrame(block, bytes, f->width, f->height, strides, format, pts, 0);
    if (!out) {
        std::free(block);
        return;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    bool copying = true;
    // copying is sticky: once a plane is missing or does not fit, rowBytes becomes 0 for the
    // planes after it, and they are cleared instead of copied.
    for (int i = 0; i < planes && i < 4; ++i) {
        if (out->planeSize[i] == 0) continue;
        const int rowBytes = copying && i < AV_NUM_DATA_POINTERS && f->data[i]
                                 ? av_image_get_linesize(static_cast<AVPixelFormat>(f->format), f->width, i)
                                 : 0;
        // Chroma rows round up: with vertical subsampling by two, a height of 1081 has 541 chroma
        // rows.
        const int rows = (i > 0 && desc) ? AV_CEIL_RSHIFT(f->height, desc->log2_chroma_h) : f->height;
        const int planeRows = VideoFrame::PlaneHeight(format, i, f->height);
        copying = rowBytes > 0 && rowBytes <= strides[i] && rows <= planeRows;
        // Clearing comes before the copy so that stride padding and spare rows hold zeros, not old
        // heap contents. A 1280-wide row in a 1344-byte stride leaves 64 such bytes.
        if (!copying || rowBytes < strides[i] || rows < planeRows) std::memset(out->plane(i), 0, out->planeSize[i]);
        if (copying) av_image_copy_plane(out->plane(i), strides[i], f->data[i], f->linesize[i], rowBytes, rows);
    }
    if (handler_) handler_->onDecodedFrame(out);
    out->Release();
}

// The null packet makes the codec hand out the pictures it still holds, and the handler gets them
// before this returns. Flushing first would throw them away.
void FFmpegVideoDecoder::drain() {
    if (!opened_) return;
    waitKeyFrame_ = true;
    sendAndDeliver(nullptr);
    avcodec_flush_buffers(ctx_.get());  // ready for packets after the end
}

// Unlike drain(), this discards buffered pictures. The context and its parameter sets stay, so
// decoding resumes with the next key packet and needs no new parameter-set packet.
void FFmpegVideoDecoder::flush() {
    if (!opened_) return;
    waitKeyFrame_ = true;
    avcodec_flush_buffers(ctx_.get());
}

// The frame and packet go too, so decoding again takes a new init() followed by a parameter-set
// packet.
void FFmpegVideoDecoder::release() {
    opened_ = false;
    parameterSets_.clear();
    ctx_.reset();
    frame_.reset();
    packet_.reset();
}

}  // namespace korva
