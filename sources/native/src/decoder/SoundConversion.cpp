/*
 * Converts sound between sample formats, rates and channel counts through one libswresample
 * context. init() builds the context and records the input side, which accepts() compares with
 * later sound. convert() feeds new samples, and takeBuffered() fetches those that did not fit into
 * an earlier output.
 */
#include "decoder/SoundConversion.h"

#include <utility>

#include "ffcommon/CodecCodes.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace Wk::decoder {

int SoundConversion::init(int inChannels, int inRate, int inFormat, int outChannels, int outRate, int outFormat) {
    release();
    const AVSampleFormat inAv = ffcommon::SampleFormatFromCode(inFormat);
    const AVSampleFormat outAv = ffcommon::SampleFormatFromCode(outFormat);
    if (inAv == AV_SAMPLE_FMT_NONE || outAv == AV_SAMPLE_FMT_NONE) return -1;
    // The limit of 64 matches the size of kNoInput in takeBuffered(), which needs one entry per
    // channel for planar input; raise both together.
    if (inChannels < 1 || inChannels > 64 || outChannels < 1 || outChannels > 64) return -1;
    if (inRate < 1 || outRate < 1) return -1;
    AVChannelLayout inLayout{}, outLayout{};
    av_channel_layout_default(&inLayout, inChannels);
    av_channel_layout_default(&outLayout, outChannels);
    SwrContext* allocated = nullptr;
    int rv = swr_alloc_set_opts2(&allocated, &outLayout, outAv, outRate, &inLayout, inAv, inRate, 0, nullptr);
    // Owned from here on, so the failure return below frees the context too.
    platform::av::SwrContextPtr swr(allocated);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rv < 0 || !swr || swr_init(swr.get()) != 0) return -1;
    // Stored only once swr_init() has succeeded; after a failure valid() stays false.
    swr_ = std::move(swr);
    inChannels_ = inChannels;
    inRate_ = inRate;
    inFormat_ = inFormat;
    return 0;
}

int SoundConversion::convert(uint8_t* const* out, int outCount, const uint8_t* const* in, int inCount) {
    if (!swr_) return -1;
    // For 1024 samples from 44100 to 48000 Hz about 1114 are due; with outCount 1024 the remainder
    // stays buffered.
    return swr_convert(swr_.get(), const_cast<uint8_t**>(out), outCount, const_cast<const uint8_t**>(in), inCount);
}

int SoundConversion::takeBuffered(uint8_t* const* out, int outCount) {
    if (!swr_) return -1;
    // A non-null input of zero samples drains the internal buffer; a null input would also flush
    // the resampling filter as at the end of the stream.
    static const uint8_t* const kNoInput[64] = {};
    return swr_convert(swr_.get(), const_cast<uint8_t**>(out), outCount, const_cast<const uint8_t**>(kNoInput), 0);
}

void SoundConversion::release() {
    swr_.reset();
    inChannels_ = inRate_ = 0;
    inFormat_ = -1;
}

}  // namespace Wk::decoder
