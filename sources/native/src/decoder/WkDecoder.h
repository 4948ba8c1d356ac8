// The codec-decoder interface of the decoder, and the records that cross it.
//
// A Wk::decoder::Decoder owns one WkDecoder per decoded stream (made by WkDecoderFactory) and
// feeds it compressed packets; the codec decoder hands every decoded picture or sound frame back
// through WkDecoderCB::onFrame.
//
// Threading: init, decode, flush, drain and release are called from one thread (the Decoder's
// decode thread), never concurrently. onFrame is called on the decode thread by the software
// decoders, and on the codec's own output thread by the hardware decoders; the receiver must
// serialise it itself. The planes a DecodedFrame points to are valid only during onFrame.
#pragma once

#include <cstdint>

#include "common/PacketDescriptor.h"

namespace Wk::decoder {

/// Packet kind that carries nothing: a nudge to a video decoder while sound waits for room.
inline constexpr uint32_t kPacketNudge = 80;

/// Image-format code of NV12 in full range (a platform decode session's '420f' pictures); the
/// output manager turns it into video range.
inline constexpr uint32_t kImageFormatNV12Full = 9;

/// WkDecoder::decode: this packet's data did not decode (damaged or missing data); the decoder
/// stays usable and takes the next packet.
inline constexpr int kPacketDecodeFailed = -21;

/// Decoder's onError: pictures of the pass were lost on the way (their packets did not decode, or
/// the codec dropped what referred to them) while others came out. Said once per pass, before its
/// end items are queued.
inline constexpr int kPicturesLost = -22;

/// WkDecoderCB::onFrame: the picture queue has no free slot now; the picture was not taken.
inline constexpr int kFrameQueueFull = -2;

/// What a codec decoder is set up from. Built by Decoder::init per stream: a video config from the
/// input's videoInfo() (codec, width, height, profile, level, imageFormat), an audio config from
/// audioInfo() (codec, sampleRate, channels, sampleFormat).
struct DecoderConfig {
    int32_t codec = -1;         ///< codec code (PacketDescriptor.h); -1 before it is known
    int32_t codecId = 0;        ///< sound: libavcodec's AVCodecID (0: unknown), for kAudioCodecOther and PCM
    int32_t width = 0;
    int32_t height = 0;
    int32_t profile = 0;
    int32_t level = 0;
    int32_t imageFormat = -1;   ///< image-format code of the decoded pictures
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t sampleFormat = -1;  ///< sample-format code
};

/// One decoded picture (type 0) or sound frame (type 1). Planes belong to the codec decoder.
struct DecodedFrame {
    uint32_t type = 0;           ///< 0 picture, 1 sound
    uint32_t imageFormat = 5;    ///< image-format code (pictures); 8, 9 and 12 are full range
    uint32_t sampleFormat = 1;   ///< sample-format code (sound)
    uint32_t sampleRate = 44100;
    uint32_t channels = 1;
    uint8_t* data[4] = {};       ///< planes; sound uses data[0] and, when planar, data[1]
    int64_t pts = 0;             ///< microseconds
    uint32_t samples = 1024;     ///< sound samples per channel
    int64_t duration = 0;        ///< microseconds
    int32_t stride[4] = {};      ///< bytes per row of each plane (sound: bytes of each plane)
    int32_t width = 0;
    int32_t height = 0;
};

/// What a codec decoder reports to.
class WkDecoderCB {
public:
    virtual ~WkDecoderCB() = default;
    /// One decoded frame. Returns 0 when the frame was taken or dropped by design,
    /// kFrameQueueFull when a picture found its queue full (a decoder that holds pictures keeps
    /// it and offers it again later), other negative values when it could not be queued; codec
    /// decoders go on either way.
    virtual int onFrame(DecodedFrame* frame) = 0;
    /// A picture's packet did not decode on a codec that decodes on a thread of its own (the
    /// decoder service): that picture, and those that refer to it, are lost. Any thread.
    virtual void onPictureLost() {}
};

/// Base of every codec decoder.
class WkDecoder {
public:
    explicit WkDecoder(bool hardware) : hardware_(hardware) {}
    virtual ~WkDecoder() = default;
    WkDecoder(const WkDecoder&) = delete;
    WkDecoder& operator=(const WkDecoder&) = delete;

    virtual void setCallback(WkDecoderCB* callback) { callback_ = callback; }
    virtual bool isHardware() const { return hardware_; }
    /// 0 on success.
    virtual int init(const DecoderConfig* config) = 0;
    /// 0 = packet consumed, 1 = not accepted now (offer the same packet again later),
    /// kPacketDecodeFailed = the packet's data did not decode (the next packet is taken as usual),
    /// other negative values = failure.
    virtual int decode(Wk::common::PacketDescriptor* packet) = 0;
    /// Drops everything buffered (after a seek).
    virtual void flush() = 0;
    /// Delivers what is buffered at the end of the stream: 0 = done, positive = call again,
    /// negative = failure.
    virtual int drain() = 0;
    /// Frees the codec resources. Harmless when nothing was set up.
    virtual void release() = 0;

protected:
    WkDecoderCB* callback_ = nullptr;
    bool hardware_ = false;
};

}  // namespace Wk::decoder
