/*
 * Adapts the shared session driver to the decoder interface: packets are routed into the driver by
 * kind, and its pictures come back through the callback given in the constructor, which wraps each
 * as a VideoFrame for the handler. init only passes on codec and size; the parameter-set packet
 * given to decode then builds the session, so it has to precede the pictures. makeFrame either
 * borrows the pixel buffer's memory or copies it, depending on copyOutput_ and on how the planes
 * lie in memory.
 */
#include "korva/KorvaiOSHardDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/Log.h"
#include "common/PacketDescriptor.h"
#include "korva/VideoFrame.h"
#include "korva/VideoPacket.h"

namespace korva {

namespace vt = platform::codec;
namespace pm = platform::media;

KorvaiOSHardDecoder::KorvaiOSHardDecoder()
    : driver_(Wk::ffcommon::DecodeSessionDriver::ReorderPolicy{kKeep, true, true},
              [this](const Wk::ffcommon::DecodeSessionDriver::Picture& p) {
                  VideoFrame* frame = makeFrame(p.image, p.pts);
                  if (!frame) {
                      // Not a picture this decoder can hand out (or no memory for its copy).
                      WK_LOG("picture at %lld not handed on\n", static_cast<long long>(p.pts));
                      // A picture that cannot be handed on is logged and skipped; the driver gets
                      // the same answer as for a delivered one.
                      return true;
                  }
                  if (handler_) handler_->onDecodedFrame(frame);
                  frame->Release();
                  return true;
              }) {}

// Waits for pending pictures while the members that the driver's callback uses, handler_ and
// copyOutput_, still exist.
KorvaiOSHardDecoder::~KorvaiOSHardDecoder() { release(); }

int KorvaiOSHardDecoder::init(const VideoDecodeConfig* config) {
    if (!config) return -1;
    uint32_t codecType = 0;
    switch (config->codecType) {
        case kKorvaCodecH264: codecType = platform::media::kCodecTypeH264; break;
        case kKorvaCodecMPEG4: codecType = platform::media::kCodecTypeMPEG4Video; break;
        case kKorvaCodecHEVC: codecType = platform::media::kCodecTypeHEVC; break;
        default: return -1;
    }
    copyOutput_ = config->copyOutput != 0;
    driver_.configure(codecType, config->width, config->height);
    return 0;
}

int KorvaiOSHardDecoder::decode(VideoPacket* packet) {
    if (!packet) return -1;
    switch (packet->kind) {
        case Wk::common::kPacketVideo:
        case Wk::common::kPacketVideoKey: {
            // A negative size becomes 0 here; cast directly, -1 would turn into the largest size_t
            // value.
            const size_t size = packet->size > 0 ? static_cast<size_t>(packet->size) : 0;
            const int32_t status = driver_.decode(packet->data, size, packet->kind == Wk::common::kPacketVideoKey,
                                                  packet->pts, packet->dts, 0);
            // A parameter error joins the -1 used for unusable input; other statuses pass through
            // unchanged.
            return status == vt::kVTParameterErr ? -1 : status;
        }
        case Wk::common::kPacketVideoConfig: {
            const size_t size = (packet->data && packet->size > 0) ? static_cast<size_t>(packet->size) : 0;
            return driver_.buildSession(packet->data, size) == vt::kNoErr ? 0 : -1;
        }
        default:
            WK_LOG("decoder decode packet with unknown type %d\n", static_cast<int>(packet->kind));
            return -1;
    }
}

VideoFrame* KorvaiOSHardDecoder::makeFrame(const std::shared_ptr<pm::PixelBuffer>& image, int64_t pts) {
    if (!image || image->planeCount() != 2) return nullptr;  // the session's output is NV12
    const int32_t w = static_cast<int32_t>(image->width()), h = static_cast<int32_t>(image->height());
    const int32_t strides[4] = {static_cast<int32_t>(image->bytesPerRowOfPlane(0)),
                                static_cast<int32_t>(image->bytesPerRowOfPlane(1)), 0, 0};
    VideoFrame* frame = nullptr;
    // A borrowed frame gets one base address plus strides, so the second plane must start right
    // where the first ends. With strides of 1920 and a height of 1080 that is byte 2073600; a
    // buffer padded to 1088 rows puts it at 2088960 and is copied instead.
    const bool packedPlanes = strides[0] == strides[1] &&
                              image->baseAddressOfPlane(1) == image->baseAddressOfPlane(0) + size_t(strides[0]) * h &&
                              image->heightOfPlane(1) == static_cast<uint32_t>(VideoFrame::PlaneHeight(kImageNV12, 1, h));
    if (!copyOutput_ && packedPlanes) {
        // The frame refers to the pixel buffer's planes and keeps the buffer alive.
        image->lock();
        frame = new (std::nothrow) VideoFrame(std::static_pointer_cast<void>(image), image->baseAddressOfPlane(0), w, h,
                                              strides, kImageNV12, pts, 0);
        image->unlock();
    } else {
        // A plane with more rows than its place in the block would not fit, so the picture is
        // refused; a shorter one is accepted and padded below.
        for (int i = 0; i < 2; ++i)
            if (image->heightOfPlane(i) > static_cast<uint32_t>(VideoFrame::PlaneHeight(kImageNV12, i, h))) return nullptr;
        // Every byte of the block is written below: no zeroed allocation first.
        const size_t bytes = VideoFrame::PictureBytes(kImageNV12, h, strides);
        auto* block = bytes > 0 ? static_cast<uint8_t*>(std::malloc(bytes)) : nullptr;
        if (block) frame = new (std::nothrow) VideoFrame(block, bytes, w, h, strides, kImageNV12, pts, 0);
        // Until a frame exists the block belongs to this function: a failed nothrow new runs no
        // constructor that could take it over.
        if (block && !frame) std::free(block);
        if (frame && frame->data) {
            // A picture the session has not written into the buffer yet goes straight into the
            // block: one pass over it instead of two.
            uint8_t* planes[2] = {frame->plane(0), frame->plane(1)};
            const size_t rowBytes[2] = {size_t(strides[0]), size_t(strides[1])};
            if (!image->copyPlanes(planes, rowBytes)) {
                frame->Release();
                return nullptr;
            }
            for (int i = 0; i < 2; ++i) {
                const size_t planeRows = VideoFrame::PlaneHeight(kImageNV12, i, h);
                const size_t rows = image->heightOfPlane(i);
                // The block came from malloc, so rows the image does not supply hold arbitrary
                // bytes until cleared. If 530 rows arrive for a plane of 540 at stride 1920, the
                // last 10 rows, 19200 bytes, are zeroed.
                if (rows < planeRows) std::memset(frame->plane(i) + rows * size_t(strides[i]), 0, (planeRows - rows) * size_t(strides[i]));
            }
        }
    }
    // A frame without data counts as a failure, so the caller has only the pointer to test.
    if (frame && !frame->data) {
        frame->Release();
        frame = nullptr;
    }
    return frame;
}

void KorvaiOSHardDecoder::drain() { driver_.drain(); }

void KorvaiOSHardDecoder::flush() { driver_.flush(); }

void KorvaiOSHardDecoder::release() { driver_.release(); }

}  // namespace korva
