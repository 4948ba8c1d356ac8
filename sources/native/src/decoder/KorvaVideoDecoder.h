// Wk::decoder::KorvaVideoDecoder: the Decoder's codec decoder (a WkDecoder) that sends a video
// stream through the korva video-decoder service (korva/KorvaDecoderProxyService.h). (Not
// korva::KorvaVideoDecoder, the interface of the decoders inside that service.) Mode
// korva::kKorvaDecoderHardware uses the service's hardware decoder, korva::kKorvaDecoderSoftware
// its software decoder. WkDecoderFactory makes it for H.264 with hardware allowed (hardware
// mode) and for every H.263, H.264, HEVC and MPEG-4 stream in software (software mode).
//
// Packets: the parameter-set packet (kind kPacketVideoConfig) is converted to the service's layout (each set behind
// its 4-byte length; an empty one stays empty, a malformed one is refused); picture packets (kinds
// 1 and 5) go as they are. Decoded pictures come back through KorvaVideoDecoderCallback and reach
// the Decoder as DecodedFrames that point into the frame's block (valid during onFrame).
//
// Results: decode() is 0 once the service has handled the packet, -1 for a packet that cannot be
// sent (another kind, malformed parameter sets) and the service's code for parameter sets it
// could not use (the stream cannot decode without them); errors of single pictures are absorbed
// by the service's decoders (they wait for the next key frame). drain() is 0 after the service
// drained; flush() drops what the service holds.
//
// Threading: init, decode, flush, drain and release come from the Decoder's thread and block on
// the service. onFrame reaches the Decoder on the thread the service decodes on (its own thread,
// or the platform session's output thread in mode 1).
#pragma once

#include <cstdint>
#include <memory>

#include "decoder/WkDecoder.h"
#include "korva/KorvaDecoderProxyService.h"
#include "korva/VideoDecoderMsg.h"

namespace Wk::decoder {

class KorvaVideoDecoder;

/// Turns the service's frames into DecodedFrames for the adapter's Decoder.
class KorvaVideoDecoderCallback : public korva::KorvaDecoderCallback {
public:
    explicit KorvaVideoDecoderCallback(KorvaVideoDecoder* owner) : owner_(owner) {}
    int onVideoFrame(korva::VideoFrame* frame) override;
    void onDecoderState(int code) override;

private:
    KorvaVideoDecoder* owner_;
};

class KorvaVideoDecoder final : public WkDecoder {
public:
    /// korva::kKorvaDecoderHardware or korva::kKorvaDecoderSoftware.
    explicit KorvaVideoDecoder(int mode);
    ~KorvaVideoDecoder() override;

    /// Codec codes 5-8; -1 for others. Starts the service; its init result otherwise.
    int init(const DecoderConfig* config) override;
    int decode(Wk::common::PacketDescriptor* packet) override;
    void flush() override;
    int drain() override;
    void release() override;

    int mode() const { return mode_; }
    /// The frame as the Decoder gets it.
    static DecodedFrame ToDecodedFrame(const korva::VideoFrame& frame);

private:
    friend class KorvaVideoDecoderCallback;

    const int mode_;
    int32_t codec_ = -1;
    korva::VideoDecodeConfig config_;
    std::unique_ptr<korva::KorvaDecoderProxyService> proxy_;
    std::unique_ptr<KorvaVideoDecoderCallback> frameCallback_;
};

}  // namespace Wk::decoder
