/*
 * Translates libav codec, pixel-format and sample-format identifiers to the kit's codes and back
 * with plain switches, and rescales timestamps to and from microseconds. Video codecs, pixel
 * formats and sample formats each have a pair of switches that must be edited together: an entry
 * added to one side only no longer survives the round trip. Audio codecs are mapped in one
 * direction only. Unlisted values end in a default branch and yield a "none" value, so callers
 * have to check for it; nothing is logged or thrown.
 */
#include "ffcommon/CodecCodes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include "common/BufferDescriptor.h"
#include "common/PacketDescriptor.h"

namespace Wk::ffcommon {

using namespace Wk::common;

int32_t VideoCodecCode(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_H263: return kVideoCodecH263;
        case AV_CODEC_ID_H264: return kVideoCodecH264;
        case AV_CODEC_ID_HEVC: return kVideoCodecHEVC;
        case AV_CODEC_ID_MPEG4: return kVideoCodecMPEG4;
        case AV_CODEC_ID_MJPEG: return kVideoCodecMJPEG;
        case AV_CODEC_ID_PNG: return kVideoCodecPNG;
        default: return kVideoCodecNone;
    }
}

AVCodecID VideoCodecId(int32_t code) {
    switch (code) {
        case kVideoCodecH263: return AV_CODEC_ID_H263;
        case kVideoCodecH264: return AV_CODEC_ID_H264;
        case kVideoCodecHEVC: return AV_CODEC_ID_HEVC;
        case kVideoCodecMPEG4: return AV_CODEC_ID_MPEG4;
        case kVideoCodecMJPEG: return AV_CODEC_ID_MJPEG;
        case kVideoCodecPNG: return AV_CODEC_ID_PNG;
        default: return AV_CODEC_ID_NONE;
    }
}

int32_t AudioCodecCode(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_AAC: return kAudioCodecAAC;
        // Five PCM layouts share one code, so sample width and planarity cannot be read back from
        // it and have to travel separately, for instance as a sample-format code.
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_S16LE_PLANAR:
        case AV_CODEC_ID_PCM_S32LE_PLANAR: return kAudioCodecPCM;
        case AV_CODEC_ID_PCM_S16BE: return kAudioCodecPCMBE;
        case AV_CODEC_ID_MP3: return kAudioCodecMP3;
        case AV_CODEC_ID_AMR_NB: return kAudioCodecAMRNB;
        // The answer depends on the linked libavcodec: the same id gives kAudioCodecOther in a
        // build with a decoder for it and kAudioCodecNone in one without. The lookup accepts ids
        // of any media type, so pass only audio ids.
        default: return avcodec_find_decoder(id) ? kAudioCodecOther : kAudioCodecNone;
    }
}

int32_t ImageFormatCode(int pixelFormat) {
    switch (pixelFormat) {
        case AV_PIX_FMT_YUV420P: return kImageFormatI420;
        case AV_PIX_FMT_YUVJ420P: return kImageFormatJ420;
        // Only the full-range J variant of 4:4:4 is listed; AV_PIX_FMT_YUV444P falls through to
        // kImageFormatNone.
        case AV_PIX_FMT_YUVJ444P: return kImageFormatI444;
        case AV_PIX_FMT_RGB24: return kImageFormatRGB24;
        case AV_PIX_FMT_BGR24: return kImageFormatBGR24;
        case AV_PIX_FMT_RGBA: return kImageFormatRGBA;
        case AV_PIX_FMT_BGRA: return kImageFormatBGRA;
        case AV_PIX_FMT_NV12: return kImageFormatNV12;
        case AV_PIX_FMT_NV21: return kImageFormatNV21;
        default: return kImageFormatNone;
    }
}

AVPixelFormat PixelFormatFromCode(int32_t code) {
    switch (code) {
        case kImageFormatBGR24: return AV_PIX_FMT_BGR24;
        case kImageFormatRGB24: return AV_PIX_FMT_RGB24;
        case kImageFormatARGB: return AV_PIX_FMT_ARGB;
        case kImageFormatBGRA: return AV_PIX_FMT_BGRA;
        case kImageFormatRGBA: return AV_PIX_FMT_RGBA;
        case kImageFormatI420: return AV_PIX_FMT_YUV420P;
        case kImageFormatNV21: return AV_PIX_FMT_NV21;
        case kImageFormatNV12: return AV_PIX_FMT_NV12;
        case kImageFormatJ420: return AV_PIX_FMT_YUVJ420P;
        case kImageFormatI444: return AV_PIX_FMT_YUVJ444P;
        default: return AV_PIX_FMT_NONE;
    }
}

// Takes a plain int, as libav's own format fields are, so an unset format of -1 is valid input and
// reaches the default.
int32_t SampleFormatCode(int sampleFormat) {
    switch (sampleFormat) {
        case AV_SAMPLE_FMT_U8: return kSampleFormatU8;
        case AV_SAMPLE_FMT_S16: return kSampleFormatS16;
        case AV_SAMPLE_FMT_S32: return kSampleFormatS32;
        case AV_SAMPLE_FMT_FLT: return kSampleFormatFLT;
        case AV_SAMPLE_FMT_U8P: return kSampleFormatU8P;
        case AV_SAMPLE_FMT_S16P: return kSampleFormatS16P;
        case AV_SAMPLE_FMT_S32P: return kSampleFormatS32P;
        case AV_SAMPLE_FMT_FLTP: return kSampleFormatFLTP;
        default: return kSampleFormatNone;
    }
}

AVSampleFormat SampleFormatFromCode(int32_t code) {
    switch (code) {
        case kSampleFormatU8: return AV_SAMPLE_FMT_U8;
        case kSampleFormatS16: return AV_SAMPLE_FMT_S16;
        case kSampleFormatS32: return AV_SAMPLE_FMT_S32;
        case kSampleFormatFLT: return AV_SAMPLE_FMT_FLT;
        case kSampleFormatU8P: return AV_SAMPLE_FMT_U8P;
        case kSampleFormatS16P: return AV_SAMPLE_FMT_S16P;
        case kSampleFormatS32P: return AV_SAMPLE_FMT_S32P;
        case kSampleFormatFLTP: return AV_SAMPLE_FMT_FLTP;
        default: return AV_SAMPLE_FMT_NONE;
    }
}

int64_t ToMicroseconds(int64_t ts, AVRational timeBase) {
    // Tested before the time base, so a missing timestamp stays missing even when the time base is
    // 0/0.
    if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    if (timeBase.num == 0 || timeBase.den == 0) return 0;
    // Rounds to the nearest microsecond: 3003 at 1/90000 is 33366.67 and becomes 33367.
    return av_rescale_q(ts, timeBase, kMicroseconds);
}

int64_t FromMicroseconds(int64_t us, AVRational timeBase) {
    if (us == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    // Here num ends up in the divisor of the rescale, so a zero there must not reach it.
    if (timeBase.num == 0 || timeBase.den == 0) return 0;
    // A coarse time base loses precision: 33367 us at 1/1000 gives 33, which converts back to
    // 33000.
    return av_rescale_q(us, kMicroseconds, timeBase);
}

}  // namespace Wk::ffcommon
