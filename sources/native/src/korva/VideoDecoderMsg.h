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

#include <mivora/native/korva_decoder.h>  // VideoDecodeConfig and its codes

#include "korva/MdfMsg.h"

namespace korva {

class VideoPacket;
class VideoFrame;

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
