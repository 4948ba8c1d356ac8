/*
 * Decodes still pictures and picture-per-packet streams with libavcodec in software and hands each
 * picture to the callback as a DecodedFrame. init() prepares a codec context, a config packet then
 * supplies the extradata and opens it, and picture packets after that are decoded. The last
 * picture stays in a held frame, so a packet with the same bytes is answered from it with new
 * timestamps and no decoding. Pixel formats the output has no code for are first converted to
 * RGBA. One mutex covers the public operations and stays locked during the callback, which
 * therefore must not call back into this decoder.
 */
#include "decoder/ImageSoftDecoder.h"

#include <cstring>

#include "common/BufferDescriptor.h"
#include "common/Log.h"
#include "ffcommon/CodecCodes.h"
#include "ffcommon/FFLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace korva {

using Wk::common::PacketDescriptor;
using Wk::decoder::DecodedFrame;

namespace {
const AVCodec* ChooseImageDecoder(int code) {
    // Still pictures only: HEVC streams go to the video decoders.
    if (code == Wk::common::kVideoCodecHEVC) return nullptr;
    // Null as well when libavcodec has no decoder for the codec; init() turns either null into
    // kNoDecoder.
    return avcodec_find_decoder(Wk::ffcommon::VideoCodecId(code));
}
}  // namespace

// Allocates and configures but does not open the codec: opening waits for the config packet in
// decode(), because extradata has to be in the context before avcodec_open2().
int ImageSoftDecoder::init(const Wk::decoder::DecoderConfig* config) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!config) return kNoDecoder;
    codec_ = ChooseImageDecoder(config->codec);
    if (!codec_) {
        WK_LOG("Can not find decoder! type %d id %d\n", config->codec,
               static_cast<int>(Wk::ffcommon::VideoCodecId(config->codec)));
        return kNoDecoder;
    }
    ctx_.reset(avcodec_alloc_context3(codec_));
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!ctx_ || !packet_ || !frame_) return kNoDecoder;
    // Timestamps are in microseconds: a pts of 2500000 is 2.5 seconds.
    ctx_->time_base = AVRational{1, 1000000};
    ctx_->pkt_timebase = AVRational{1, 1000000};
    if (config->width > 0 && config->height > 0) {
        ctx_->width = config->width;
        ctx_->height = config->height;
    }
    ctx_->pix_fmt = Wk::ffcommon::PixelFormatFromCode(config->imageFormat);
    // A single thread rules out the output delay of frame threading, which matters because
    // decode() asks for at most one picture after each packet it sends.
    ctx_->thread_count = 1;
    platform::av::LimitPictureSize(ctx_.get());
    opened_ = false;
    havePicture_ = false;
    held_ = nullptr;
    return 0;
}

// Returns 0 also when the packet gave no picture, so success does not mean that the callback ran.
int ImageSoftDecoder::decode(PacketDescriptor* packet) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!packet) return kUnknownKind;
    switch (packet->kind) {
    case Wk::common::kPacketVideo:
    case Wk::common::kPacketVideoKey:
        break;
    case Wk::common::kPacketVideoConfig:
        if (!ctx_) return kNoDecoder;
        // These settings trade quality for speed: no loop filter, and non-reference frames are
        // skipped.
        ctx_->skip_loop_filter = AVDISCARD_ALL;
        ctx_->skip_frame = AVDISCARD_NONREF;
        ctx_->flags2 |= AV_CODEC_FLAG2_FAST;
        if (!platform::av::SetExtradata(ctx_.get(), packet->data, packet->size) ||
            avcodec_open2(ctx_.get(), codec_, nullptr) < 0) {
            WK_LOG("Could not open codec\n");
            return kNoDecoder;
        }
        opened_ = true;
        return 0;
    case Wk::decoder::kPacketNudge:
        return 0;
    default:
        WK_LOG("decoder decode packet with unknown type %d\n", static_cast<int>(packet->kind));
        return kUnknownKind;
    }

    // A still picture repeated packet after packet is decoded once; a picture stream whose
    // pictures change (an MJPEG or PNG video track) has every picture decoded.
    if (havePicture_ && SamePacket(packet)) {
        deliver(packet->pts, packet->duration);
        return 0;
    }
    if (!ctx_ || !packet_ || (packet->size > 0 && !packet->data)) return kDecodeFailed;
    // The old picture is given up before decoding starts, so after a failure a repeat of the
    // earlier packet is decoded again instead of being answered from a frame already overwritten.
    havePicture_ = false;
    held_ = nullptr;
    paddedSize_ = packet->size;
    // libavcodec may read past the end of the input, hence the zeroed padding. The copy also
    // outlives the caller's packet and is what SamePacket() compares the next one with.
    padded_.assign(static_cast<size_t>(packet->size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    if (packet->size > 0) std::memcpy(padded_.data(), packet->data, packet->size);
    av_packet_unref(packet_.get());
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(packet->size);
    packet_->flags = (packet->kind & Wk::common::kPacketKeyBit) ? AV_PKT_FLAG_KEY : 0;
    packet_->pts = packet->pts;
    packet_->dts = packet->dts;
    packet_->duration = packet->duration;
    int rv = avcodec_send_packet(ctx_.get(), packet_.get());
    // The bytes belong to padded_, not to the AVPacket, so the pointer is dropped as soon as the
    // send returns and cannot dangle when padded_ is next resized.
    packet_->data = nullptr;
    packet_->size = 0;
    if (rv < 0) {
        WK_LOG_AV(rv, "avcodec decode pkt failed");
        return kDecodeFailed;
    }
    av_frame_unref(frame_.get());
    rv = avcodec_receive_frame(ctx_.get(), frame_.get());
    // The decoder wants more input or has ended: not an error, and havePicture_ stays false so the
    // next packet is decoded even if its bytes are the same.
    if (rv == AVERROR(EAGAIN) || rv == AVERROR_EOF) return 0;
    if (rv < 0) {
        WK_LOG_AV(rv, "avcodec decode pkt failed");
        return kDecodeFailed;
    }
    if (!holdPicture(frame_.get())) {
        WK_LOG("change format failed\n");
        return kDecodeFailed;
    }
    havePicture_ = true;
    deliver(packet->pts, packet->duration);
    return 0;
}

// The size is compared first, which keeps memcmp within the copied bytes and leaves the padding
// out. Null data with a nonzero size never matches, and decode() then rejects that packet.
bool ImageSoftDecoder::SamePacket(const PacketDescriptor* packet) const {
    if (packet->size != paddedSize_) return false;
    return packet->size == 0 || (packet->data && std::memcmp(packet->data, padded_.data(), packet->size) == 0);
}

// Points held_ at a frame the decoder owns: the decoded frame itself, without a copy, when its
// format has a code, otherwise converted_. On false held_ is left as it was, which decode() has
// already set to null.
bool ImageSoftDecoder::holdPicture(AVFrame* decoded) {
    if (decoded->width <= 0 || decoded->height <= 0) return false;
    if (Wk::ffcommon::ImageFormatCode(decoded->format) != -1) {
        held_ = decoded;
        return true;
    }
    // A format without an image-format code: hand it over as RGBA.
    if (!converted_) converted_.reset(av_frame_alloc());
    if (!converted_) return false;
    // The frame is reused between pictures; its old buffers must go before av_frame_get_buffer()
    // allocates for the new size.
    av_frame_unref(converted_.get());
    converted_->format = AV_PIX_FMT_RGBA;
    converted_->width = decoded->width;
    converted_->height = decoded->height;
    if (av_frame_get_buffer(converted_.get(), 0) < 0) return false;
    const platform::av::SwsContextPtr sws(sws_getContext(decoded->width, decoded->height,
                                                         static_cast<AVPixelFormat>(decoded->format), decoded->width,
                                                         decoded->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                                                         nullptr, nullptr));
    if (!sws) return false;
    // Read the source with its own range and matrix (RGBA output is full range by nature).
    const bool fullRange = decoded->color_range == AVCOL_RANGE_JPEG ||
                           decoded->format == AV_PIX_FMT_YUVJ422P || decoded->format == AV_PIX_FMT_YUVJ440P;
    // swscale's matrix numbers follow the AVCOL_SPC values, so the cast is enough: BT.709 is 1 in
    // both. Unspecified and RGB name no usable YUV matrix and take the default.
    const int space = decoded->colorspace == AVCOL_SPC_UNSPECIFIED || decoded->colorspace == AVCOL_SPC_RGB
                          ? SWS_CS_DEFAULT
                          : static_cast<int>(decoded->colorspace);
    // The last three arguments are brightness, contrast and saturation; the latter two are 16.16
    // fixed point, so 1 << 16 is 1.0 and nothing is altered.
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(space), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    const int rows = sws_scale(sws.get(), decoded->data, decoded->linesize, 0, decoded->height, converted_->data,
                               converted_->linesize);
    if (rows != decoded->height) return false;
    held_ = converted_.get();
    return true;
}

// Timestamps come from the current packet, not from the held frame, so a repeated picture moves
// forward in time. The plane pointers are borrowed from held_ and hold good only until the next
// decode or release.
void ImageSoftDecoder::deliver(int64_t pts, int64_t duration) {
    if (!held_) return;
    DecodedFrame out;
    out.type = 0;
    int32_t code = Wk::ffcommon::ImageFormatCode(held_->format);
    // yuv420p flagged full range is full range all the same.
    if (code == Wk::common::kImageFormatI420 && held_->color_range == AVCOL_RANGE_JPEG) code = Wk::common::kImageFormatJ420;
    out.imageFormat = static_cast<uint32_t>(code);
    for (int i = 0; i < 4; ++i) {
        out.data[i] = held_->data[i];
        out.stride[i] = held_->linesize[i];
    }
    out.width = held_->width;
    out.height = held_->height;
    out.pts = pts;
    out.duration = duration;
    if (callback_) callback_->onFrame(&out);
}

// Makes the next picture packet go through the codec even if its bytes equal the last one's; the
// context stays open.
void ImageSoftDecoder::flush() {
    std::lock_guard<std::mutex> lock(mu_);
    havePicture_ = false;
}

void ImageSoftDecoder::release() {
    std::lock_guard<std::mutex> lock(mu_);
    // held_ is a raw pointer into frame_ or converted_, so it is cleared before they are freed.
    // Until init() runs again, a picture packet fails with kDecodeFailed and a config packet with
    // kNoDecoder.
    held_ = nullptr;
    ctx_.reset();
    frame_.reset();
    converted_.reset();
    packet_.reset();
    opened_ = false;
    havePicture_ = false;
}

}  // namespace korva
