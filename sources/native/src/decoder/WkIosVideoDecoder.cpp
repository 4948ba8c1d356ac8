/*
 * Adapts the shared session driver to the WkDecoder interface. Packets go down to the driver,
 * whose platform statuses are narrowed to this class's codes, and finished pictures come back
 * through deliver, whose result tells the driver whether a picture was taken. The class itself
 * keeps only the codec type; session and held pictures live in the driver.
 */
#include "decoder/WkIosVideoDecoder.h"

#include <algorithm>

#include "common/BufferDescriptor.h"
#include "common/Log.h"

namespace Wk::decoder {

using Wk::common::PacketDescriptor;
namespace vt = platform::codec;

// The callback captures this, so the object must stay at its address while the driver can still
// deliver.
WkIosVideoDecoder::WkIosVideoDecoder()
    : WkDecoder(true),
      driver_(Wk::ffcommon::DecodeSessionDriver::ReorderPolicy{kReorderDepth, false, false},
              [this](const Wk::ffcommon::DecodeSessionDriver::Picture& p) { return deliver(p); }) {}

int WkIosVideoDecoder::init(const DecoderConfig* config) {
    if (!config) return kSetupFailed;
    switch (config->codec) {
    case Wk::common::kVideoCodecH264: codecType_ = platform::media::kCodecTypeH264; break;
    case Wk::common::kVideoCodecHEVC: codecType_ = platform::media::kCodecTypeHEVC; break;
    case Wk::common::kVideoCodecMPEG4: codecType_ = platform::media::kCodecTypeMPEG4Video; break;
    default: return kSetupFailed;
    }
    // Only records the stream's parameters; the session needs the config packet.
    driver_.configure(codecType_, config->width, config->height);
    return 0;
}

int WkIosVideoDecoder::decode(PacketDescriptor* packet) {
    if (!packet) return kUnknownKind;
    switch (packet->kind) {
    case Wk::common::kPacketVideo:
    case Wk::common::kPacketVideoKey: {
        const int32_t status = driver_.decode(packet->data, packet->size, packet->kind == Wk::common::kPacketVideoKey,
                                              packet->pts, packet->dts, packet->duration);
        // Just these two statuses reach the caller as errors.
        if (status == vt::kVTParameterErr) return kSetupFailed;
        if (status == vt::kVTInvalidSessionErr) return kInvalidSession;
        return 0;  // a bad sample is absorbed: decoding resumes at the next key frame
    }
    case Wk::common::kPacketVideoConfig:
        // Null data is passed with size 0, so the driver never sees a length without bytes behind
        // it.
        return driver_.buildSession(packet->data, packet->data ? packet->size : 0) == vt::kNoErr ? 0 : kSetupFailed;
    case kPacketNudge:
        return 0;
    default:
        WK_LOG("decoder decode packet with unknown type %d\n", static_cast<int>(packet->kind));
        return kUnknownKind;
    }
}

// False keeps the picture held. Without a callback the answer is true, otherwise pictures would
// pile up and drain could never report 0.
bool WkIosVideoDecoder::deliver(const Wk::ffcommon::DecodeSessionDriver::Picture& picture) {
    if (!callback_) return true;
    const auto& image = picture.image;
    // The lock has to span onFrame, because the plane addresses are valid only while it is held.
    // The receiver must not use them after returning.
    image->lock();
    DecodedFrame f;
    f.type = 0;
    // A session may hand over full-range pictures ('420f'): the output manager converts them.
    f.imageFormat = image->pixelFormat() == platform::media::kPixelFormatNV12Full
                        ? kImageFormatNV12Full
                        : static_cast<uint32_t>(Wk::common::kImageFormatNV12);
    const size_t planes = std::min<size_t>(image->planeCount(), 4);
    for (size_t i = 0; i < planes; ++i) {
        f.data[i] = image->baseAddressOfPlane(i);
        f.stride[i] = static_cast<int32_t>(image->bytesPerRowOfPlane(i));
    }
    f.width = static_cast<int32_t>(image->width());
    f.height = static_cast<int32_t>(image->height());
    f.pts = picture.pts;
    f.duration = picture.duration;
    const int rv = callback_->onFrame(&f);
    image->unlock();
    // Only a full queue asks for another offer; any other result counts as taken, so a picture
    // refused for a different reason is not offered again.
    return rv != kFrameQueueFull;
}

void WkIosVideoDecoder::flush() { driver_.flush(); }

// The driver returns how many pictures are still held; this reduces it to the 1 or 0 of the
// interface.
int WkIosVideoDecoder::drain() { return driver_.drain() > 0 ? 1 : 0; }

void WkIosVideoDecoder::release() { driver_.release(); }

}  // namespace Wk::decoder
