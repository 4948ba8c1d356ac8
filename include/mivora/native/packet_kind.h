// Kinds of compressed packets, as the kit's demuxer yields them and as a korva::VideoPacket
// (<mivora/native/korva_decoder.h>) carries them to the video decoder.
//
// Threading: plain values.
#pragma once

#include <cstdint>

namespace Wk::common {

/// Packet kinds: bit 0 video, bit 1 audio, bit 2 key frame, bit 3 parameter set, bit 4 end.
enum PacketKind : uint32_t {
    kPacketVideo = 1,
    kPacketVideoKey = 5,
    kPacketVideoConfig = 9,   ///< the video stream's codec extradata (SPS/PPS)
    kPacketAudio = 2,
    kPacketAudioKey = 6,
    kPacketAudioConfig = 10,  ///< the audio stream's codec extradata (AudioSpecificConfig)
    kPacketVideoEnd = 17,
    kPacketAudioEnd = 18,
    kPacketEnd = 19,          ///< end of all streams
};
inline constexpr uint32_t kPacketKeyBit = 4;

}  // namespace Wk::common
