/*
 * Puts encoded data and end markers into an output's packet records: a record is obtained for the
 * chosen stream, filled and committed, and the commit's result goes back to the caller.
 */
#include "encoder/EncoderPackets.h"

#include <climits>
#include <cstring>

namespace Wk::encoder {

int WritePacket(common::PktStreamOutput* output, PacketStream stream, uint32_t kind, const uint8_t* data, size_t size,
                int64_t pts, int64_t dts, int64_t duration) {
    // The upper limit keeps the cast to int32_t below from overflowing.
    if (!output || size == 0 || size > INT32_MAX) return -1;
    const auto n = static_cast<int32_t>(size);
    common::PacketDescriptor* p =
        stream == PacketStream::Video ? output->obtainVideoPacket(n) : output->obtainAudioPacket(n);
    if (!p || !p->data || p->size < size) {
        // A record obtained but unable to hold the data is dropped, as it will not be committed.
        if (p) stream == PacketStream::Video ? output->dropVideoPacket() : output->dropAudioPacket();
        return -1;
    }
    std::memcpy(p->data, data, size);
    p->kind = kind;
    p->pending = n;
    p->pts = pts;
    p->dts = dts;
    p->duration = duration;
    return stream == PacketStream::Video ? output->commitVideoPacket() : output->commitAudioPacket();
}

int WriteEndPacket(common::PktStreamOutput* output, PacketStream stream, uint32_t kind) {
    if (!output) return -1;
    // One byte is requested just to get a record; nothing is copied, so data is not checked.
    common::PacketDescriptor* p = stream == PacketStream::Video ? output->obtainVideoPacket(1) : output->obtainAudioPacket(1);
    if (!p) return -1;
    p->kind = kind;
    p->pending = 0;
    p->pts = p->dts = p->duration = 0;
    return stream == PacketStream::Video ? output->commitVideoPacket() : output->commitAudioPacket();
}

}  // namespace Wk::encoder
