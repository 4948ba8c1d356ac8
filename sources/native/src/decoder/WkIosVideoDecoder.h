// Wk::decoder::WkIosVideoDecoder: the hardware decoder of H.264, HEVC and MPEG-4 part 2, on the
// platform's decompression session (platform/codec/VideoDecodeSession.h).
//
// The parameter-set packet (kind 9: an avcC or hvcC record, or the MPEG-4 stream header) builds
// the session; video packets (kinds 1 and 5, length-prefixed NAL units) are decoded one by one.
// Decoded pictures arrive on the session's output thread as NV12 pixel buffers, wait in a short
// list ordered by presentation time (three pictures deep) and are handed to onFrame as two-plane
// pictures that point into the locked pixel buffers, without copying. After a decode error,
// non-key packets are dropped until the next key frame.
//
// Threading: init, decode, flush, drain and release come from the Decoder's thread and take the
// operation mutex. onFrame is called on the session's output thread (from the output callback)
// and, from drain(), on the Decoder's thread; the reorder list has its own mutex, which is never
// held while waiting for the session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "decoder/WkDecoder.h"
#include "platform/codec/VideoDecodeSession.h"

namespace Wk::decoder {

class WkIosVideoDecoder final : public WkDecoder {
public:
    static constexpr int kSetupFailed = -1;
    static constexpr int kInvalidSession = -2;
    static constexpr int kUnknownKind = -4;
    /// Pictures kept for reordering once a new one arrives.
    static constexpr size_t kReorderDepth = 3;

    WkIosVideoDecoder() : WkDecoder(true) {}
    ~WkIosVideoDecoder() override { release(); }

    /// Codec codes 6 (H.264), 7 (HEVC), 8 (MPEG-4); -1 for others. No session yet.
    int init(const DecoderConfig* config) override;
    /// Kinds 1/5: decode (0, or -2 for an invalid session; other decode errors are absorbed);
    /// 9: build the session (-1 on failure); 80: nothing; others: -4.
    int decode(Wk::common::PacketDescriptor* packet) override;
    /// Waits for the session's pictures and drops them and the reorder list.
    void flush() override;
    /// Waits for the session's pictures; delivers the earliest held picture and returns 1, or 0
    /// when none is left.
    int drain() override;
    void release() override;

    /// Pictures waiting in the reorder list (for tests).
    size_t heldCount();
    uint32_t codecType() const { return codecType_; }

private:
    struct Held {
        DecodedFrame frame;
        std::shared_ptr<platform::media::PixelBuffer> buffer;
    };

    int buildSession(const Wk::common::PacketDescriptor& packet);
    int decodeSample(const Wk::common::PacketDescriptor& packet);
    void onOutput(int32_t status, uint32_t flags, std::shared_ptr<platform::media::PixelBuffer> image,
                  platform::media::MediaTime pts, platform::media::MediaTime duration);
    void deliverFront();  // under listMu_
    void dropList();
    void teardownSession();

    std::atomic<bool> accepting_{true};
    std::mutex mu_;
    int32_t width_ = 0, height_ = 0;
    uint32_t codecType_ = 0;
    std::shared_ptr<platform::codec::VideoFormatDescription> format_;
    std::unique_ptr<platform::codec::VideoDecodeSession> session_;
    bool waitKeyFrame_ = false;

    std::mutex listMu_;
    std::vector<Held> list_;  ///< ascending pts; equal pts in arrival order
};

}  // namespace Wk::decoder
