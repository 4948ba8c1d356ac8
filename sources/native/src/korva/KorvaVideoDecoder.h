// korva::KorvaVideoDecoder: the interface of the decoders the video-decoder service drives, and
// the handler they deliver to. (Not Wk::decoder::KorvaVideoDecoder in decoder/, which is the
// Decoder's codec decoder that sends a stream through this service.)
//
// A KorvaVideoDecoder decodes the packets of one stream. The service sets its handler, calls
// init(config) once, then decode(packet) for every packet (parameter sets first, kind kPacketVideoConfig), drain()
// at the end of a stream, flush() to drop everything held (after a seek) and release() last.
// decoderType() says which decoder it is by the NAL format its H.264 / HEVC packets must carry
// (kNalStartCodes: the software decoder, kNalLengthPrefixed: the hardware decoder).
//
// Each decoded picture goes to handler()->onDecodedFrame(frame) as a VideoFrame with one reference
// held by the decoder for the duration of the call: the handler takes references of its own and
// the decoder drops its reference afterwards. Decoder events go to handler()->onState(code).
//
// Decoders are made by CreateKorvaVideoDecoder(mode): kKorvaDecoderSoftware the software decoder
// (FFmpegVideoDecoder), kKorvaDecoderHardware0 or kKorvaDecoderHardware the platform decoder
// (KorvaiOSHardDecoder). A process-wide maker can be installed in its
// place (for a test double).
//
// Threading: the service calls every operation on its own thread; a decoder may deliver pictures
// from another thread of its own (the platform decoder does), and must then finish every delivery
// before drain(), flush() and release() return.
#pragma once

#include <functional>
#include <memory>

#include "korva/VideoDecoderMsg.h"

namespace korva {

class VideoFrame;
class VideoPacket;

/// decode() result: not accepted now, call again with the same packet.
inline constexpr int kKorvaDecoderBusy = 0x10003007;

class DecodedVideoHandler {
public:
    virtual ~DecodedVideoHandler() = default;
    /// A decoded picture; the caller keeps its own reference for the duration of the call.
    virtual void onDecodedFrame(VideoFrame* frame) = 0;
    /// A decoder event.
    virtual void onState(int code) = 0;
};

class KorvaVideoDecoder {
public:
    virtual ~KorvaVideoDecoder() = default;

    /// Name for log lines (the service does not call it otherwise).
    virtual const char* name() const = 0;
    /// 0 on success.
    virtual int init(const VideoDecodeConfig* config) = 0;
    /// kNalStartCodes (software) or kNalLengthPrefixed (hardware).
    virtual int decoderType() const = 0;
    /// 0, kKorvaDecoderBusy (call again) or an error code.
    virtual int decode(VideoPacket* packet) = 0;
    /// Delivers every picture held.
    virtual void drain() = 0;
    /// Drops every picture held.
    virtual void flush() = 0;
    virtual void release() = 0;

    void setHandler(DecodedVideoHandler* handler) { handler_ = handler; }
    DecodedVideoHandler* handler() const { return handler_; }

protected:
    DecodedVideoHandler* handler_ = nullptr;
};

using KorvaVideoDecoderMaker = std::function<std::unique_ptr<KorvaVideoDecoder>(int mode)>;

/// The decoder for a mode (kKorvaDecoderSoftware; kKorvaDecoderHardware0 or kKorvaDecoderHardware
/// the platform decoder), or null.
std::unique_ptr<KorvaVideoDecoder> CreateKorvaVideoDecoder(int mode);

/// Installs a maker used by CreateKorvaVideoDecoder in place of the built-in choice (an empty
/// function restores it). Returns the previous maker.
KorvaVideoDecoderMaker SetKorvaVideoDecoderMaker(KorvaVideoDecoderMaker maker);

}  // namespace korva
