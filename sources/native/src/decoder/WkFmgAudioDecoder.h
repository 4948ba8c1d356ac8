// WkFmgAudioDecoder: the software decoder of every audio codec of the kit (AAC, PCM, MP3,
// AMR-NB), on libavcodec.
//
// The codec opens on the stream's parameter-set packet (kind kPacketAudioConfig, its bytes become the codec
// extradata); sound packets (kinds kPacketAudio and kPacketAudioKey) are decoded one by one and every decoded frame
// goes
// to WkDecoderCB::onFrame as a type-1 DecodedFrame. Planar frames of more than two channels are
// handed over interleaved (a DecodedFrame carries at most two planes). The samples a packet says
// to drop (skipStart: the encoder's delay; skipEnd: the end padding) are dropped by libavcodec,
// and a frame's pts is that of its first sample kept; its duration is that of the samples held.
// A packet whose data does not decode gives kDecodeFailed and leaves the decoder usable.
//
// Threading: every operation takes the decoder's own mutex; all run on the Decoder's thread,
// which is also where onFrame is called.
#pragma once

#include <mutex>
#include <vector>

#include "decoder/WkDecoder.h"
#include "platform/av/AvHandles.h"

struct AVCodec;

namespace Wk::decoder {

class WkFmgAudioDecoder final : public WkDecoder {
public:
    static constexpr int kNoDecoder = -8;
    static constexpr int kUnknownKind = -5;
    static constexpr int kDecodeFailed = kPacketDecodeFailed;

    WkFmgAudioDecoder() : WkDecoder(false) {}
    ~WkFmgAudioDecoder() override { release(); }

    /// Chooses the decoder for the config's codec code (and, for PCM, its sample format);
    /// -8 when there is none. The codec is not opened here.
    int init(const DecoderConfig* config) override;
    /// Kinds 2/6: decode (-21 on failure); 10: open the codec (-8 on failure); 80: nothing;
    /// others: -5.
    int decode(Wk::common::PacketDescriptor* packet) override;
    void flush() override;
    /// -1 before the codec is open; 1 when a frame came out (call again); 0 when done.
    int drain() override;
    void release() override;

private:
    int decodeLocked(const Wk::common::PacketDescriptor& packet);
    void deliver(AVFrame* frame);

    std::mutex mu_;
    platform::av::AvCodecContextPtr ctx_;
    platform::av::AvPacketPtr packet_;
    platform::av::AvFramePtr frame_;
    const AVCodec* codec_ = nullptr;
    bool opened_ = false;
    bool draining_ = false;
    int64_t nextPts_ = 0;                  ///< for frames that carry no timestamp
    std::vector<uint8_t> padded_;          ///< packet bytes with the padding libavcodec reads
    std::vector<uint8_t> interleaved_;     ///< planar frames of more than two channels
};

}  // namespace Wk::decoder
