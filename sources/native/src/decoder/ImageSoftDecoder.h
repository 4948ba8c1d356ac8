// korva::ImageSoftDecoder: the software decoder of picture streams whose frames are still
// images (MJPEG, PNG; H.263, H.264 and MPEG-4 part 2 are accepted too), on libavcodec.
//
// The still-image rule: a stream is decoded once per flush; every later packet repeats the
// picture already held with its own timestamp and duration. A seek (which flushes) decodes again.
// Pictures whose pixel format has no image-format code (grey, palette, 4:2:2 ...) are handed over
// as RGBA, converted with the picture's own range and matrix; a yuv420p picture flagged full
// range is handed over as J420 (code 8), as yuvj420p is.
//
// Threading: every operation takes the decoder's own mutex; all run on the Decoder's thread,
// which is also where onFrame is called.
#pragma once

#include <mutex>
#include <vector>

#include "decoder/WkDecoder.h"
#include "platform/av/AvHandles.h"

struct AVCodec;

namespace korva {

class ImageSoftDecoder final : public Wk::decoder::WkDecoder {
public:
    static constexpr int kNoDecoder = -7;
    static constexpr int kUnknownKind = -4;
    static constexpr int kDecodeFailed = Wk::decoder::kPacketDecodeFailed;

    ImageSoftDecoder() : WkDecoder(false) {}
    ~ImageSoftDecoder() override { release(); }

    /// -7 when the codec code has no decoder here.
    int init(const Wk::decoder::DecoderConfig* config) override;
    /// Kinds 1/5: decode, or repeat the held picture for a packet equal to the one it came from
    /// (-21 on failure); 9: open the codec (-7 on failure);
    /// 80: nothing; others: -4.
    int decode(Wk::common::PacketDescriptor* packet) override;
    /// The next packet is decoded again.
    void flush() override;
    int drain() override { return 0; }
    void release() override;

private:
    void deliver(int64_t pts, int64_t duration);
    bool holdPicture(AVFrame* decoded);
    /// The packet holds the same bytes as the one the held picture was decoded from.
    bool SamePacket(const Wk::common::PacketDescriptor* packet) const;

    std::mutex mu_;
    platform::av::AvCodecContextPtr ctx_;
    platform::av::AvPacketPtr packet_;
    platform::av::AvFramePtr frame_;
    platform::av::AvFramePtr converted_;  ///< RGBA copy of a picture in a format without a code
    AVFrame* held_ = nullptr;            ///< the picture delivered again (frame_ or converted_)
    const AVCodec* codec_ = nullptr;
    bool opened_ = false;
    bool havePicture_ = false;
    std::vector<uint8_t> padded_;        ///< the last packet sent to the codec, padded
    int64_t paddedSize_ = -1;            ///< its size without the padding
};

}  // namespace korva
