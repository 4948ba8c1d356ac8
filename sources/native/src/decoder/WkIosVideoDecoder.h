// Wk::decoder::WkIosVideoDecoder: the Decoder's hardware decoder of H.264, HEVC and MPEG-4
// part 2, on the platform's decompression session through the shared session driver
// (ffcommon/DecodeSessionDriver.h).
//
// The parameter-set packet (kind kPacketVideoConfig: an avcC or hvcC record, or the MPEG-4
// stream header) builds the session; video packets (kPacketVideo / kPacketVideoKey,
// length-prefixed NAL units) are decoded one by one. Decoded pictures arrive on the session's
// output thread as NV12 pixel buffers, wait in a short list ordered by presentation time (three
// pictures deep; equal times leave in arrival order) and are handed to onFrame as two-plane
// pictures that point into the locked pixel buffers, without copying. A picture the Decoder
// cannot queue yet (onFrame returns kFrameQueueFull) stays held and is offered again. After a
// decode error, non-key packets are dropped until the next key frame.
//
// Threading: init, decode, flush, drain and release come from the Decoder's thread. onFrame is
// called on the session's output thread and, from drain(), on the Decoder's thread, one call at
// a time and in presentation order.
#pragma once

#include <cstdint>
#include <memory>

#include "decoder/WkDecoder.h"
#include "ffcommon/DecodeSessionDriver.h"

namespace Wk::decoder {

class WkIosVideoDecoder final : public WkDecoder {
public:
    static constexpr int kSetupFailed = -1;
    static constexpr int kInvalidSession = -2;
    static constexpr int kUnknownKind = -4;
    /// Pictures kept for reordering once a new one arrives.
    static constexpr size_t kReorderDepth = 3;

    WkIosVideoDecoder();
    ~WkIosVideoDecoder() override { release(); }

    /// Codec codes kVideoCodecH264, kVideoCodecHEVC, kVideoCodecMPEG4; kSetupFailed for others.
    /// No session yet.
    int init(const DecoderConfig* config) override;
    /// kPacketVideo / kPacketVideoKey: decode (0, or kInvalidSession without a working session;
    /// other decode errors are absorbed); kPacketVideoConfig: build the session (kSetupFailed on
    /// failure); kPacketNudge: nothing; others: kUnknownKind.
    int decode(Wk::common::PacketDescriptor* packet) override;
    /// Waits for the session's pictures and drops them and the reorder list.
    void flush() override;
    /// Waits for every picture of the packets given so far, then delivers the held ones in order.
    /// 1 when some are still held (the Decoder's queue was full: call again), 0 when none is left.
    int drain() override;
    void release() override;

    /// Pictures waiting in the reorder list (for tests).
    size_t heldCount() { return driver_.heldCount(); }
    uint32_t codecType() const { return codecType_; }
    /// The session driver (tests wrap its session).
    Wk::ffcommon::DecodeSessionDriver& driver() { return driver_; }

private:
    bool deliver(const Wk::ffcommon::DecodeSessionDriver::Picture& picture);

    uint32_t codecType_ = 0;
    Wk::ffcommon::DecodeSessionDriver driver_;
};

}  // namespace Wk::decoder
