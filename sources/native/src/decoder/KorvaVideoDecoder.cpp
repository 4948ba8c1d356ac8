/*
 * Sends compressed video packets to the korva decoder service and turns the pictures it returns
 * into DecodedFrames. init() creates the service together with the callback object it reports to,
 * and decode() wraps each packet record in a VideoPacket for it. Pictures come back through
 * onVideoFrame(), which forwards them to the callback_ set on the owner and drops them while none
 * is set.
 */
#include "decoder/KorvaVideoDecoder.h"

#include "common/Log.h"
#include "korva/VideoFrame.h"
#include "korva/VideoPacket.h"

namespace Wk::decoder {

int KorvaVideoDecoderCallback::onVideoFrame(korva::VideoFrame* frame) {
    if (!frame || !owner_->callback_) return 0;
    DecodedFrame decoded = KorvaVideoDecoder::ToDecodedFrame(*frame);
    // imageFormat is unsigned, so a negative "no code" result is held as a huge value; the cast
    // brings the sign back (0xFFFFFFFF reads as -1).
    if (static_cast<int32_t>(decoded.imageFormat) < 0 || !decoded.data[0]) {
        WK_LOG("picture of format %d not passed on\n", frame->format);
        return 0;
    }
    owner_->callback_->onFrame(&decoded);
    return 0;
}

void KorvaVideoDecoderCallback::onDecoderState(int code) {
    // The service's own states (its queue backed up or drained) are positive; a failure is the
    // decoder's negative code for a packet it could not decode (a parameter-set packet's failure
    // also comes back from decode() itself and ends the decode).
    if (code < 0 && owner_->callback_) owner_->callback_->onPictureLost();
}

KorvaVideoDecoder::KorvaVideoDecoder(int mode) : WkDecoder(mode == korva::kKorvaDecoderHardware), mode_(mode) {}

KorvaVideoDecoder::~KorvaVideoDecoder() { release(); }

DecodedFrame KorvaVideoDecoder::ToDecodedFrame(const korva::VideoFrame& frame) {
    DecodedFrame d;
    d.type = 0;
    d.imageFormat = static_cast<uint32_t>(korva::VideoFrame::ToImageFormatCode(frame.format));
    d.width = frame.width;
    d.height = frame.height;
    d.pts = frame.pts;
    d.duration = 30000;
    d.samples = 1024;
    for (int i = 0; i < 4; ++i) {
        d.stride[i] = frame.stride[i];
        // Plane 0 is taken whatever its size; a later plane of size 0 becomes null, so receivers
        // can tell which planes exist.
        d.data[i] = (i == 0 || frame.planeSize[i] > 0) ? frame.plane(i) : nullptr;
    }
    return d;
}

int KorvaVideoDecoder::init(const DecoderConfig* config) {
    release();
    if (!config) return -1;
    const int32_t type = korva::KorvaCodecTypeOf(config->codec);
    if (type < 0) return -1;
    codec_ = config->codec;
    config_ = korva::VideoDecodeConfig{};
    config_.width = config->width;
    config_.height = config->height;
    config_.codecType = type;
    config_.copyOutput = 1;
    proxy_ = std::make_unique<korva::KorvaDecoderProxyService>();
    frameCallback_ = std::make_unique<KorvaVideoDecoderCallback>(this);
    proxy_->setCallback(frameCallback_.get());
    const uint32_t rc = proxy_->init(config_, static_cast<korva::KorvaVideoCodecType>(mode_));
    if (rc != 0) {
        // A null proxy_ marks the decoder as not set up: decode() then answers -1 for a picture,
        // while flush() and drain() do nothing.
        proxy_.reset();
        frameCallback_.reset();
    }
    return static_cast<int>(rc);
}

int KorvaVideoDecoder::decode(Wk::common::PacketDescriptor* packet) {
    if (!packet) return -1;
    // Answered before the proxy_ check, so a nudge succeeds even without a service.
    if (packet->kind == kPacketNudge) return 0;
    if (!proxy_) return -1;
    korva::VideoPacket* p = korva::VideoPacket::FromRecord(*packet, codec_);
    if (!p) {
        WK_LOG("video packet of kind %u not sent\n", packet->kind);
        return -1;
    }
    const uint32_t rc = proxy_->addVideoPacket(p);
    p->Release();
    // Only parameter sets report the service's code, made negative: 5 becomes -5, and a value too
    // large for an int, such as 0xFFFFFFFF, becomes -1.
    if (packet->kind == Wk::common::kPacketVideoConfig && rc != 0) return rc > 0x7FFFFFFFu ? -1 : -static_cast<int>(rc);
    return 0;
}

void KorvaVideoDecoder::flush() {
    if (proxy_) proxy_->sendClear();
}

int KorvaVideoDecoder::drain() {
    if (proxy_) proxy_->sendFlush();
    return 0;
}

void KorvaVideoDecoder::release() {
    if (!proxy_) return;
    // The service holds a plain pointer to frameCallback_, so it is shut down and destroyed before
    // the callback object.
    proxy_->unInit(true);
    proxy_.reset();
    frameCallback_.reset();
}

}  // namespace Wk::decoder
