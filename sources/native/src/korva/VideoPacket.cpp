/*
 * Builds packets whose bytes sit in a shared buffer, either copied from a demuxed record or shared
 * with an existing packet. FromRecord goes through Create; ShareOf copies only the fields and the
 * buffer reference.
 */
#include "korva/VideoPacket.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "ffcommon/NalParameterSets.h"

namespace korva {

VideoPacket* VideoPacket::Create(int32_t size) {
    if (size < 0) return nullptr;
    auto* p = new (std::nothrow) VideoPacket();
    if (!p) return nullptr;
    // At least one byte is allocated, so `data` is not null even for an empty packet.
    p->buffer.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]());
    if (!p->buffer) {
        p->Release();
        return nullptr;
    }
    p->data = p->buffer.get();
    p->size = size;
    return p;
}

// Returns null for kinds other than video, for sizes above INT32_MAX and when conversion or
// allocation fails. A record without data counts as empty.
VideoPacket* VideoPacket::FromRecord(const Wk::common::PacketDescriptor& record, int32_t videoCodec) {
    const uint32_t kind = record.kind;
    if (kind != Wk::common::kPacketVideo && kind != Wk::common::kPacketVideoKey && kind != Wk::common::kPacketVideoConfig)
        return nullptr;
    const size_t size = record.data ? record.size : 0;
    if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
    VideoPacket* p = nullptr;
    if (kind == Wk::common::kPacketVideoConfig) {
        std::vector<uint8_t> params;
        if (Wk::ffcommon::ToServiceParamSets(videoCodec, record.data, size, params) != 0) return nullptr;
        // Sized from the converted parameter sets, whose length can differ from the record's.
        p = Create(static_cast<int32_t>(params.size()));
        if (p && !params.empty()) std::memcpy(p->data, params.data(), params.size());
    } else {
        p = Create(static_cast<int32_t>(size));
        if (p && size) std::memcpy(p->data, record.data, size);
    }
    if (!p) return nullptr;
    p->kind = kind;
    p->pts = record.pts;
    p->dts = record.dts;
    return p;
}

// An in-place change to the bytes shows in both packets. Monitors are not carried over.
VideoPacket* VideoPacket::ShareOf(const Packet& src) {
    auto* p = new (std::nothrow) VideoPacket();
    if (!p) return nullptr;
    p->pts = src.pts;
    p->dts = src.dts;
    p->data = src.data;
    p->size = src.size;
    p->kind = src.kind;
    p->buffer = src.buffer;
    std::memcpy(p->attr, src.attr, sizeof p->attr);
    p->attrFlag = src.attrFlag;
    return p;
}

}  // namespace korva
