#include "korva/VideoPacket.h"

#include <cstring>
#include <new>

namespace korva {

VideoPacket* VideoPacket::Create(int32_t size) {
    if (size < 0) return nullptr;
    auto* p = new (std::nothrow) VideoPacket();
    if (!p) return nullptr;
    p->buffer.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]());
    if (!p->buffer) {
        p->Release();
        return nullptr;
    }
    p->data = p->buffer.get();
    p->size = size;
    return p;
}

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
