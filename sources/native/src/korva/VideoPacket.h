// Compressed video packets carried by address to the video-decoder service.
//
// A Packet is a MediaBuffer (reference counted, carrying monitors) that points into a shared byte
// buffer: copies made for another service share the bytes (the service converts the NAL format in
// place, so the sender must not rely on the bytes afterwards). Kinds are those of the packet
// record: 1 picture, 5 key picture, 9 parameter sets; 2 at construction.
//
// Threading: fields are written by the creator before the packet is posted and read by the one
// service that handles it; references and monitors are thread-safe (MediaBuffer).
#pragma once

#include <cstdint>
#include <memory>

#include "common/PacketDescriptor.h"
#include "korva/MediaBuffer.h"

namespace korva {

class Packet : public MediaBuffer {
public:
    Packet() = default;

    int64_t pts = 0;  ///< microseconds
    int64_t dts = 0;
    uint8_t* data = nullptr;  ///< into `buffer`
    int32_t size = 0;
    uint32_t kind = Wk::common::kPacketAudio;  ///< a packet kind; the maker sets the real one
    std::shared_ptr<uint8_t[]> buffer;
    /// Constant attributes set by the packet's maker and copied with the packet: 0, 0, 5, 0 and 1.
    uint32_t attr[4] = {0, 0, 5, 0};
    uint32_t attrFlag = 1;

protected:
    ~Packet() override = default;
};

class VideoPacket : public Packet {
public:
    VideoPacket() = default;

    /// A packet owning a new buffer of `size` bytes (zero-filled); null when out of memory or
    /// `size` is negative.
    static VideoPacket* Create(int32_t size);
    /// The service's packet for one packet record of a `videoCodec` stream (a packet-record codec
    /// code): kinds kPacketVideo and kPacketVideoKey copied as they are (length-prefixed NAL units for H.264 / HEVC
    /// from
    /// MP4), kind kPacketVideoConfig converted to the service's parameter-set layout (an empty record gives an empty
    /// packet); pts and dts copied. Null for another kind, malformed parameter sets or no memory.
    static VideoPacket* FromRecord(const Wk::common::PacketDescriptor& record, int32_t videoCodec);
    /// A packet sharing `src`'s bytes, with its timestamps, size, kind and attributes (no monitors).
    static VideoPacket* ShareOf(const Packet& src);

protected:
    ~VideoPacket() override = default;
};

}  // namespace korva
