// The video-decoder service's software decoder, on libavcodec: H.264, MPEG-4 part 2, HEVC, H.263.
//
// It takes H.264 and HEVC packets with start codes (decoderType() kNalStartCodes), and opens the codec on the
// parameter-set packet (kind kPacketVideoConfig) with those sets as Annex-B extradata, so the form of the
// extradata and of the packets always agree; an avcC / hvcC record or length-prefixed sets are
// rewritten to Annex B first. An empty parameter-set packet opens the codec without extradata
// (the stream carries its sets in band). MPEG-4 and H.263 extradata is used as it is.
//
// Packets: kind kPacketVideoKey (key) and 1 are decoded; kind kPacketVideo is dropped while waiting for a key frame (at
// the start, after a decode error, a drain or a flush). Packets before the codec is open, and
// other kinds, give -1. A yuv420p picture flagged full range is delivered as kImageYUVJ420P.
// Every picture is copied into a new VideoFrame (planar 4:2:0 pictures
// with chroma strides of half the luma stride, so the frame's planes are one packed block) and
// handed to the handler on the calling thread.
//
// Threading: one thread at a time (the service's).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/av/AvHandles.h"
#include "platform/av/SdrConversion.h"
#include "korva/KorvaVideoDecoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace korva {

class FFmpegVideoDecoder : public KorvaVideoDecoder {
public:
    FFmpegVideoDecoder();
    ~FFmpegVideoDecoder() override;

    const char* name() const override { return "FFmpegVideoDecoder"; }
    /// -1 for a codec type other than 1 H.264, 2 MPEG-4, 3 HEVC, 4 H.263.
    int init(const VideoDecodeConfig* config) override;
    int decoderType() const override { return kNalStartCodes; }
    int decode(VideoPacket* packet) override;
    void drain() override;
    void flush() override;
    void release() override;

    /// libavutil pixel format -> ImageFormat number (-1 for formats without one).
    static int32_t MapPixelFormat(int avPixelFormat);

    bool opened() const { return opened_; }
    /// The extradata the codec was opened with (Annex B for H.264 / HEVC; empty: none).
    const std::vector<uint8_t>& parameterSets() const { return parameterSets_; }
    bool waitingForKeyFrame() const { return waitKeyFrame_; }

private:
    int open(const VideoPacket& params);
    /// Sends one packet (null: end of stream) and delivers every picture that comes out.
    int sendAndDeliver(AVPacket* pkt);
    void deliver(const AVFrame* frame);

    int codecType_ = 0;
    int threadCount_ = 1;
    bool opened_ = false;
    bool waitKeyFrame_ = true;
    std::vector<uint8_t> parameterSets_;
    platform::av::AvCodecContextPtr ctx_;
    platform::av::AvFramePtr frame_;
    platform::av::SdrConversion sdr_;  ///< HDR (PQ, HLG) pictures to BT.709 SDR
    platform::av::AvPacketPtr packet_;
};

}  // namespace korva
