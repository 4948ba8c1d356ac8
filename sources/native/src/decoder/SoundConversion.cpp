#include "decoder/SoundConversion.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace Wk::decoder {

int SampleFormatToAv(int code) {
    switch (code) {
    case 0: return AV_SAMPLE_FMT_U8;
    case 1: return AV_SAMPLE_FMT_S16;
    case 2: return AV_SAMPLE_FMT_S32;
    case 3: return AV_SAMPLE_FMT_FLT;
    case 4: return AV_SAMPLE_FMT_U8P;
    case 5: return AV_SAMPLE_FMT_S16P;
    case 6: return AV_SAMPLE_FMT_S32P;
    case 7: return AV_SAMPLE_FMT_FLTP;
    default: return AV_SAMPLE_FMT_NONE;
    }
}

int SampleFormatFromAv(int avFormat) {
    switch (avFormat) {
    case AV_SAMPLE_FMT_U8: return 0;
    case AV_SAMPLE_FMT_S16: return 1;
    case AV_SAMPLE_FMT_S32: return 2;
    case AV_SAMPLE_FMT_FLT: return 3;
    case AV_SAMPLE_FMT_U8P: return 4;
    case AV_SAMPLE_FMT_S16P: return 5;
    case AV_SAMPLE_FMT_S32P: return 6;
    case AV_SAMPLE_FMT_FLTP: return 7;
    default: return -1;
    }
}

int SoundConversion::init(int inChannels, int inRate, int inFormat, int outChannels, int outRate, int outFormat) {
    release();
    const int inAv = SampleFormatToAv(inFormat), outAv = SampleFormatToAv(outFormat);
    if (inAv == AV_SAMPLE_FMT_NONE || outAv == AV_SAMPLE_FMT_NONE) return -1;
    if (inChannels < 1 || inChannels > 64 || outChannels < 1 || outChannels > 64) return -1;
    if (inRate < 1 || outRate < 1) return -1;
    AVChannelLayout inLayout{}, outLayout{};
    av_channel_layout_default(&inLayout, inChannels);
    av_channel_layout_default(&outLayout, outChannels);
    SwrContext* swr = nullptr;
    int rv = swr_alloc_set_opts2(&swr, &outLayout, static_cast<AVSampleFormat>(outAv), outRate, &inLayout,
                                 static_cast<AVSampleFormat>(inAv), inRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rv < 0 || !swr) {
        swr_free(&swr);
        return -1;
    }
    if (swr_init(swr) != 0) {
        swr_free(&swr);
        return -1;
    }
    swr_ = swr;
    inChannels_ = inChannels;
    inRate_ = inRate;
    inFormat_ = inFormat;
    return 0;
}

int SoundConversion::convert(uint8_t* const* out, int outCount, const uint8_t* const* in, int inCount) {
    if (!swr_) return -1;
    return swr_convert(swr_, const_cast<uint8_t**>(out), outCount, const_cast<const uint8_t**>(in), inCount);
}

int SoundConversion::takeBuffered(uint8_t* const* out, int outCount) {
    if (!swr_) return -1;
    // A non-null input of zero samples drains the internal buffer; a null input would also flush
    // the resampling filter as at the end of the stream.
    static const uint8_t* const kNoInput[64] = {};
    return swr_convert(swr_, const_cast<uint8_t**>(out), outCount, const_cast<const uint8_t**>(kNoInput), 0);
}

void SoundConversion::release() {
    if (swr_) swr_free(&swr_);
    inChannels_ = inRate_ = 0;
    inFormat_ = -1;
}

}  // namespace Wk::decoder
