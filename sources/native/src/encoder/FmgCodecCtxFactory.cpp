/*
 * Chooses an audio encoder from the type and sample format in the parameters, then configures and
 * opens a context for it. FindEncoder() picks the codec by id or by name, and CreateAudioContext()
 * sets the fields that must be in place before opening. A failure at any of these steps gives a
 * null context.
 */
#include "encoder/FmgCodecCtxFactory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "common/BufferDescriptor.h"
#include "common/Log.h"

namespace Wk::encoder {

namespace {

const char* DescriptorName(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d ? d->name : nullptr;
}

// Float planar input is looked up by codec id, other formats by encoder name, except AAC, which
// goes by id in both cases. Null means no encoder matches.
const AVCodec* FindEncoder(uint32_t type, int32_t sampleFormat) {
    if (sampleFormat == common::kSampleFormatFLTP) {
        AVCodecID id = AV_CODEC_ID_NONE;
        if (type == 0 || type == 1) id = AV_CODEC_ID_AAC;
        else if (type == 3) id = AV_CODEC_ID_MP3;
        else if (type == 4) id = AV_CODEC_ID_AMR_NB;
        // Type 2 and unknown types leave the id at NONE, which skips the lookup and ends in the
        // logged failure.
        const AVCodec* c = id != AV_CODEC_ID_NONE ? avcodec_find_encoder(id) : nullptr;
        if (!c) {
            WK_LOG("avcodec_find_encoder return NULL, so create audio codec failed, audio_codec_id = %d!!!!!!!!!\n",
                   static_cast<int>(id));
            WK_LOG("Can not find encoder!   \n");
        }
        return c;
    }
    if (type == 0 || type == 1) {
        // The built-in AAC encoder stands where a named AAC library would be looked up.
        const AVCodec* c = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!c) {
            WK_LOG("avcodec_find_encoder return NULL, so create audio codec failed, audio_codec_id = %d!!!!!!!!!\n",
                   static_cast<int>(AV_CODEC_ID_AAC));
            WK_LOG("Can not find encoder!   \n");
        }
        return c;
    }
    // The name stays null for an unknown type, or for type 2 with a format other than the two
    // 16-bit ones.
    const char* name = nullptr;
    if (type == 2) {
        if (sampleFormat == common::kSampleFormatS16) name = DescriptorName(AV_CODEC_ID_PCM_S16LE);
        else if (sampleFormat == common::kSampleFormatS16P) name = DescriptorName(AV_CODEC_ID_PCM_S16BE_PLANAR);
    } else if (type == 3) {
        name = DescriptorName(AV_CODEC_ID_MP3);
    } else if (type == 4) {
        name = DescriptorName(AV_CODEC_ID_AMR_NB);
    }
    // This matches the encoder's own name, not the codec's, so it succeeds only where an encoder
    // is named exactly like its descriptor, as the PCM ones are.
    const AVCodec* c = name ? avcodec_find_encoder_by_name(name) : nullptr;
    if (!c) {
        WK_LOG("avcodec_find_encoder_by_name return NULL, so create audio codec failed, audio codec name=%s!!!!!!!!!\n",
               name ? name : "(none)");
        WK_LOG("Can not find encoder!   \n");
    }
    return c;
}

}  // namespace

platform::av::AvCodecContextPtr FmgCodecCtxFactory::CreateAudioContext(const AudioParams& params) {
    const uint32_t type = params.encoder;
    const auto rate = static_cast<int32_t>(params.sampleRate);
    const auto channels = static_cast<int32_t>(params.channels);
    const int32_t sampleFormat = params.sampleFormat;
    const uint32_t bitRate = params.bitRate;

    const AVCodec* codec = FindEncoder(type, sampleFormat);
    if (!codec) return nullptr;
    platform::av::AvCodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return nullptr;
    ctx->codec_type = AVMEDIA_TYPE_AUDIO;
    ctx->sample_rate = rate;
    av_channel_layout_default(&ctx->ch_layout, channels);
    // Microsecond units let the queue's timestamps pass into frames unchanged.
    ctx->time_base = AVRational{1, 1000000};
    // Asks for the codec headers in extradata, which is where FmgAACEncoder takes its
    // configuration packet from.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ctx->bit_rate = bitRate;
    ctx->frame_size = 1024;
    if (codec->id == AV_CODEC_ID_AAC) {
        ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;  // the built-in encoder's only format
    } else {
        ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_NONE;
    }
    const int rv = avcodec_open2(ctx.get(), codec, nullptr);
    if (rv < 0) {
        WK_LOG("Failed to open audio encoder! rv = %d   \n", rv);
        return nullptr;
    }
    // Opening can overwrite frame_size (PCM encoders set it to 0), so it is set again for
    // FmgAACEncoder, which sizes its frame from it.
    ctx->frame_size = 1024;
    return ctx;
}

}  // namespace Wk::encoder
