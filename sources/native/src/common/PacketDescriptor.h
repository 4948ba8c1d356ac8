// The vocabulary shared by every producer and consumer of compressed packets: the packet record,
// packet kinds, codec codes and the stream-information record.
//
// Threading: plain values; no shared state.
#pragma once

#include <cstdint>

#include <mivora/native/packet_kind.h>

namespace Wk::common {

// Packet kinds (PacketKind, kPacketVideo ...) are public: <mivora/native/packet_kind.h>.

/// Video codec codes (the kit's numbering; libavcodec ids map to them, anything else is -1).
enum VideoCodecCode : int32_t {
    kVideoCodecNone = -1,
    kVideoCodecH263 = 5,
    kVideoCodecH264 = 6,
    kVideoCodecHEVC = 7,
    kVideoCodecMPEG4 = 8,
    kVideoCodecMJPEG = 9,
    kVideoCodecPNG = 10,
};

/// Audio codec codes.
enum AudioCodecCode : int32_t {
    kAudioCodecNone = -1,
    kAudioCodecAAC = 0,
    kAudioCodecPCM = 1,     ///< s16le, u8, s32le, s16le planar, s32le planar
    kAudioCodecPCMBE = 2,   ///< s16be
    kAudioCodecMP3 = 3,
    kAudioCodecAMRNB = 4,
    /// Any other sound this FFmpeg decodes (Vorbis, Opus, FLAC, 24-bit or float PCM, ...):
    /// MediaStreamInfo::audioCodecId names libavcodec's codec. Clear of the video codes, which
    /// the decoder factory tells sound from by their range.
    kAudioCodecOther = 32,
};

/// One compressed packet. Times are microseconds.
///
/// Reading (PktStreamInput): `size` is the payload size and `pending` is non-zero (equal to
/// `size`) while the packet is handed out and not released.
/// Writing (PktStreamOutput): the record is handed out by an obtain call with a buffer; `size` is
/// the buffer's capacity and `pending` the number of bytes the writer put in it.
struct PacketDescriptor {
    uint32_t kind = 0;
    uint32_t size = 0;
    uint8_t* data = nullptr;
    int32_t pending = 0;
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    /// Sound only: samples the decoder drops from the start (the encoder's delay) and from the end
    /// (the stream's end padding) of what this packet decodes to, as the container announces them.
    uint32_t skipStart = 0;
    uint32_t skipEnd = 0;
};

/// Description of the chosen video and audio streams of an input. Defaults are the values at
/// construction.
struct MediaStreamInfo {
    int32_t videoCodec = kVideoCodecH264;
    int32_t rotation = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t profile = -99;   ///< codec context profile (libavcodec's "unknown" until set)
    int32_t level = -99;
    int64_t videoDuration = -1;
    int32_t imageFormat = 5;  ///< image-format code of the decoded pictures
    int32_t audioCodec = kAudioCodecAAC;
    int32_t audioCodecId = 0;   ///< libavcodec's AVCodecID of the sound (0: unknown)
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t sampleFormat = -1;  ///< sample-format code
    int64_t audioDuration = -1;
};

}  // namespace Wk::common
