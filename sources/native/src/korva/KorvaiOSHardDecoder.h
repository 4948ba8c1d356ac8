// The video-decoder service's hardware decoder, on the platform's decompression session through
// the shared session driver (ffcommon/DecodeSessionDriver.h): H.264, MPEG-4 part 2 and HEVC.
//
// It takes packets with 4-byte length prefixes (decoderType() kNalLengthPrefixed). The
// parameter-set packet (kind kPacketVideoConfig) holds the sets in the service's layout (each
// behind its 4-byte length; an avcC / hvcC record is read too) and builds the session; MPEG-4
// takes its stream header as it is. Pictures (kPacketVideo / kPacketVideoKey) are decoded one by
// one; a decode status other than a dropped frame is returned as it is (-12909 bad data, -12903
// invalid session, ...) and, except for an invalid session, makes the decoder drop non-key
// packets until the next key frame. Other kinds give -1.
//
// Output: the session's pictures arrive on its output thread as NV12 pixel buffers and become
// VideoFrames of format kImageNV12: with copyOutput set, frames with their own block (a picture the
// session has not written into its buffer yet is written straight into the block); otherwise
// frames that refer to the pixel buffer's planes (written at the lock) and keep it alive. The first picture after the
// session is made is delivered at once; later ones wait in a list ordered by pts (a new picture
// leaves before held ones of equal pts), and when one arrives while five or more wait, the
// earliest are delivered until four are left.
//
// Threading: init, decode, drain, flush and release come from the service's thread. Deliveries
// happen on the session's output thread, and in drain() on the service's thread, one at a time
// and in order. drain(), flush() and release() wait for the session's pending pictures first.
#pragma once

#include <cstdint>
#include <memory>

#include "ffcommon/DecodeSessionDriver.h"
#include "korva/KorvaVideoDecoder.h"

namespace korva {

class KorvaiOSHardDecoder : public KorvaVideoDecoder {
public:
    /// Pictures kept once more arrive.
    static constexpr size_t kKeep = 4;

    KorvaiOSHardDecoder();
    ~KorvaiOSHardDecoder() override;

    const char* name() const override { return "KorvaiOSHardDecoder"; }
    /// -1 for a codec type other than kKorvaCodecH264, kKorvaCodecMPEG4, kKorvaCodecHEVC.
    int init(const VideoDecodeConfig* config) override;
    int decoderType() const override { return kNalLengthPrefixed; }
    int decode(VideoPacket* packet) override;
    void drain() override;
    void flush() override;
    void release() override;

    size_t heldCount() { return driver_.heldCount(); }
    bool hasSession() { return driver_.hasSession(); }
    /// The session driver (tests wrap its session).
    Wk::ffcommon::DecodeSessionDriver& driver() { return driver_; }

private:
    VideoFrame* makeFrame(const std::shared_ptr<platform::media::PixelBuffer>& image, int64_t pts);

    bool copyOutput_ = false;
    Wk::ffcommon::DecodeSessionDriver driver_;
};

}  // namespace korva
