// FmgAACEncoder: AAC (or the PCM encoder of type 2) over a libavcodec context made by
// FmgCodecCtxFactory.
//
// Packets pushed: the context's extradata (the AudioSpecificConfig) as the audio configuration
// packet (kind kPacketAudioConfig) on the first encode(), then one packet per encoded frame (kind kPacketAudioKey
// when libavcodec
// marks it a key packet, else 2) with pts, dts and duration in microseconds (the first AAC packet
// starts one frame before the first sound: the encoder's priming). The queue's samples are
// converted to the context's format (planar float for AAC) into one frame allocated at
// construction; a buffer with fewer than 1024 samples is padded with silence.
//
// Threading: every operation runs on the Encoder's worker thread.
#pragma once

#include <cstdint>

#include "encoder/AudioEncoder.h"
#include "encoder/EncoderParams.h"
#include "encoder/FmgCodecCtxFactory.h"
#include "platform/av/AvHandles.h"

namespace Wk::encoder {

class FmgAACEncoder final : public AudioEncoder {
public:
    explicit FmgAACEncoder(const AudioParams& params);
    ~FmgAACEncoder() override;

    void setOutput(common::PktStreamOutput* output) override { output_ = output; }
    int encode(const common::SoundBufferDescriptor& descriptor, common::SoundElement* item) override;
    void finish() override;
    int sendEnd() override;
    int lastError() const override { return lastError_; }

    bool hasContext() const { return ctx_ != nullptr; }
    int64_t framesIn() const { return framesIn_; }
    int64_t packetsOut() const { return packetsOut_; }
    int64_t encodeTimeUs() const { return encodeTimeUs_; }

private:
    int pushPackets();
    bool convert(const common::SoundBufferDescriptor& d, const common::SoundElement& item, uint32_t samples);

    platform::av::AvCodecContextPtr ctx_;
    int64_t encodeTimeUs_ = 0;
    int64_t framesIn_ = 0;
    int64_t packetsOut_ = 0;
    bool configSent_ = false;
    common::PktStreamOutput* output_ = nullptr;
    platform::av::AvPacketPtr packet_;
    platform::av::AvFramePtr frame_;    ///< in the context's format, 1024 samples, reused
    platform::av::SwrContextPtr swr_;   ///< queue format -> context format
    int swrInFormat_ = -1;
    int lastError_ = 0;
};

}  // namespace Wk::encoder
