// Mapping of libav identifiers to the kit's own codes (common/PacketDescriptor.h and
// common/BufferDescriptor.h) and back, and the microsecond time conversion every container
// reader uses. The one table for the demuxer, muxer, decoders and encoders.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

namespace Wk::ffcommon {

/// H.263 5, H.264 6, HEVC 7, MPEG-4 part 2 8, MJPEG 9, PNG 10; anything else -1.
int32_t VideoCodecCode(AVCodecID id);
/// The libavcodec id of a video codec code 5-10 (the inverse of VideoCodecCode);
/// AV_CODEC_ID_NONE (0) for any other code.
AVCodecID VideoCodecId(int32_t code);
/// AAC 0; PCM s16le, u8, s32le, s16le planar, s32le planar 1; PCM s16be 2; MP3 3; AMR-NB 4;
/// any other sound this FFmpeg has a decoder for 32 (kAudioCodecOther); anything else -1.
int32_t AudioCodecCode(AVCodecID id);
/// Image-format code of a libavutil pixel format (I420 5, J420 8, J444 12, RGB24 1, BGR24 0,
/// RGBA 4, BGRA 3, NV12 7, NV21 6); -1 for every other format.
int32_t ImageFormatCode(int pixelFormat);
/// The libavutil pixel format of an image-format code: the inverse of ImageFormatCode, plus
/// ARGB for code 2 (a format pictures are asked for but never reported in); AV_PIX_FMT_NONE
/// for any other code.
AVPixelFormat PixelFormatFromCode(int32_t code);
/// Sample-format code of a libavutil sample format (U8 0, S16 1, S32 2, FLT 3, U8P 4, S16P 5,
/// S32P 6, FLTP 7); -1 for DBL, DBLP and anything else.
int32_t SampleFormatCode(int sampleFormat);
/// The libavutil sample format of a sample-format code 0-7; AV_SAMPLE_FMT_NONE otherwise.
AVSampleFormat SampleFormatFromCode(int32_t code);

inline constexpr AVRational kMicroseconds{1, 1000000};

/// `ts` in `timeBase` as microseconds (exact rational rescaling). AV_NOPTS_VALUE stays
/// AV_NOPTS_VALUE; a time base with a zero term gives 0.
int64_t ToMicroseconds(int64_t ts, AVRational timeBase);
/// Microseconds in `timeBase` (the inverse of ToMicroseconds).
int64_t FromMicroseconds(int64_t us, AVRational timeBase);

}  // namespace Wk::ffcommon
