// Messages between the video-decoder service and its client, and the decoder configuration.
//
// Every message is a korva message (MdfMsg.h) whose body is the object below in a Boost text
// archive. Objects travel by address: a field that carries an object holds its address as a
// 64-bit integer, and the receiver uses that address directly (both sides live in one process).
// Ownership of a carried object passes with a delivered message: a VideoDecodeConfig to the
// service (which frees it), a packet reference to the service, a frame reference to the sink.
//
// Threading: plain values; any thread.
#pragma once

#include <cstdint>

#include "korva/MdfMsg.h"

namespace korva {

class VideoPacket;
class VideoFrame;

/// NAL formats of H.264 / HEVC packets.
enum NalFormat : int32_t {
    kNalStartCodes = 1,     ///< units behind 00 00 00 01
    kNalLengthPrefixed = 2, ///< units behind their 4-byte big-endian length
};

/// Codec types of VideoDecodeConfig::codecType.
enum KorvaCodecType : int32_t {
    kKorvaCodecH264 = 1,
    kKorvaCodecMPEG4 = 2,
    kKorvaCodecHEVC = 3,
    kKorvaCodecH263 = 4,
};

/// The codec type for a packet-record video codec code (H.264 6 -> 1, HEVC 7 -> 3, MPEG-4 8 -> 2,
/// H.263 5 -> 4); -1 for any other code.
int32_t KorvaCodecTypeOf(int32_t videoCodec);

/// Decoder modes of an init request (and of KorvaDecoderProxyService::init).
enum KorvaVideoCodecType : int32_t {
    kKorvaDecoderHardware0 = 0,
    kKorvaDecoderHardware = 1,
    kKorvaDecoderSoftware = 2,
};

struct VideoDecodeConfig {
    int32_t width = 0;
    int32_t height = 0;
    int32_t threadCount = 4;      ///< decoding threads of the software decoder
    int32_t reserved = 0;
    int32_t outputFormat = -1;    ///< -1: the decoder's own pixel format; else a pixel-format number
    int32_t copyOutput = 0;       ///< hardware decoder: copy pictures out of the platform buffers
    int32_t inputNalFormat = kNalLengthPrefixed;
    int32_t codecType = kKorvaCodecH264;
};

/// Base of the messages that carry one media object.
struct SerializeBuffer {
    uint64_t buffer = 0;  ///< the object's address
    template <class Ar>
    void serialize(Ar& ar, unsigned) { ar & buffer; }
};

struct VideoDecoderInitReq {
    static constexpr const char* kTypeName = "N5korva19VideoDecoderInitReqE";
    uint64_t config = 0;  ///< address of a heap VideoDecodeConfig
    int32_t mode = kKorvaDecoderSoftware;
    VideoDecodeConfig* configPtr() const { return reinterpret_cast<VideoDecodeConfig*>(config); }
    template <class Ar>
    void serialize(Ar& ar, unsigned) { ar & config & mode; }
};

struct AddVideoPacketReq : SerializeBuffer {
    static constexpr const char* kTypeName = "N5korva17AddVideoPacketReqE";
    VideoPacket* packet() const { return reinterpret_cast<VideoPacket*>(buffer); }
};

struct VideoDecoderFlushReq {
    static constexpr const char* kTypeName = "N5korva20VideoDecoderFlushReqE";
    template <class Ar>
    void serialize(Ar&, unsigned) {}
};

struct VideoDecoderClearReq {
    static constexpr const char* kTypeName = "N5korva20VideoDecoderClearReqE";
    template <class Ar>
    void serialize(Ar&, unsigned) {}
};

struct VideoDecoderUnInitReq {
    static constexpr const char* kTypeName = "N5korva21VideoDecoderUnInitReqE";
    bool flag = false;
    template <class Ar>
    void serialize(Ar& ar, unsigned) { ar & flag; }
};

struct VideoDecoderGetDecoderInfoReq {
    static constexpr const char* kTypeName = "N5korva29VideoDecoderGetDecoderInfoReqE";
    int32_t value = 0;
    template <class Ar>
    void serialize(Ar& ar, unsigned) { ar & value; }
};

struct VideoDecoderGetDecoderInfoRsp {
    static constexpr const char* kTypeName = "N5korva29VideoDecoderGetDecoderInfoRspE";
    int64_t value = 0;  ///< 0 when a decoder is initialised, -1 otherwise
    template <class Ar>
    void serialize(Ar& ar, unsigned) { ar & value; }
};

struct VideoDecoderStateRsp {
    static constexpr const char* kTypeName = "N5korva20VideoDecoderStateRspE";
    int32_t code = 0;
    int32_t value = 0;
    template <class Ar>
    void serialize(Ar& ar, unsigned) { ar & code & value; }
};

struct AddVideoFrameReq : SerializeBuffer {
    static constexpr const char* kTypeName = "N5korva16AddVideoFrameReqE";
    int32_t count = 1;
    bool last = false;
    VideoFrame* frame() const { return reinterpret_cast<VideoFrame*>(buffer); }
    template <class Ar>
    void serialize(Ar& ar, unsigned) { ar & buffer & count & last; }
};

}  // namespace korva
