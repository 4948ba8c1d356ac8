/*
 * Turns compressed audio packets into DecodedFrame records through libavcodec. init picks a
 * decoder and prepares a context, the config packet opens it, and each sound packet is then sent
 * and its frames pulled out at once; drain fetches what the codec still holds at the end. Both
 * roads end in deliver, which describes the samples and calls onFrame. The public operations hold
 * mu_ throughout, so onFrame runs under that non-recursive mutex and must not call back into the
 * decoder.
 */
#include "decoder/WkFmgAudioDecoder.h"

#include <cstring>

#include "common/BufferDescriptor.h"
#include "common/Log.h"
#include "ffcommon/CodecCodes.h"
#include "ffcommon/FFLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/samplefmt.h>
}

namespace Wk::decoder {

using Wk::common::PacketDescriptor;

namespace {

// Goes through the descriptor's name, such as "pcm_s16le", so the decoder of exactly that name is
// taken rather than whichever one libavcodec lists first for the id.
const AVCodec* FindByDescriptorName(AVCodecID id) {
    const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
    return desc ? avcodec_find_decoder_by_name(desc->name) : nullptr;
}

const AVCodec* ChooseAudioDecoder(const DecoderConfig& c) {
    switch (c.codec) {
    case Wk::common::kAudioCodecAAC:
        // The built-in AAC decoder.
        return avcodec_find_decoder_by_name("aac");
    case Wk::common::kAudioCodecPCM:
        // The container's own PCM kind (unsigned 8-bit, 32-bit) when it is known.
        if (c.codecId > 0) return avcodec_find_decoder(static_cast<AVCodecID>(c.codecId));
        // Reached only without a container codec id, so the sample format alone decides between
        // the interleaved and the planar kind.
        if (c.sampleFormat == Wk::common::kSampleFormatS16) return FindByDescriptorName(AV_CODEC_ID_PCM_S16LE);
        // Code 1 carries little-endian PCM only, so its planar 16-bit kind is little-endian too.
        if (c.sampleFormat == Wk::common::kSampleFormatS16P) return FindByDescriptorName(AV_CODEC_ID_PCM_S16LE_PLANAR);
        return nullptr;
    case Wk::common::kAudioCodecPCMBE:
        // Big-endian PCM is accepted as interleaved 16-bit only; codecId is not consulted here,
        // unlike in the case above.
        if (c.sampleFormat == Wk::common::kSampleFormatS16) return FindByDescriptorName(AV_CODEC_ID_PCM_S16BE);
        return nullptr;
    case Wk::common::kAudioCodecMP3: return FindByDescriptorName(AV_CODEC_ID_MP3);
    case Wk::common::kAudioCodecAMRNB: return avcodec_find_decoder(AV_CODEC_ID_AMR_NB);
    case Wk::common::kAudioCodecOther:
        return c.codecId > 0 ? avcodec_find_decoder(static_cast<AVCodecID>(c.codecId)) : nullptr;
    default: return nullptr;
    }
}

}  // namespace

// Leaves the context allocated but unopened: the extradata arrives later with the config packet.
// The config's rate, channels and format are filled in beforehand because raw PCM carries no
// header to read them from. Values that are zero or unknown leave the context's defaults in place.
int WkFmgAudioDecoder::init(const DecoderConfig* config) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!config) return kNoDecoder;
    codec_ = ChooseAudioDecoder(*config);
    if (!codec_) {
        WK_LOG("Can not find decoder! type %d id %d\n", config->codec, static_cast<int>(ffcommon::VideoCodecId(config->codec)));
        return kNoDecoder;
    }
    ctx_.reset(avcodec_alloc_context3(codec_));
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!ctx_ || !packet_ || !frame_) return kNoDecoder;
    if (config->sampleRate > 0) ctx_->sample_rate = config->sampleRate;
    if (config->channels > 0 && config->channels <= 64) av_channel_layout_default(&ctx_->ch_layout, config->channels);
    const AVSampleFormat fmt = ffcommon::SampleFormatFromCode(config->sampleFormat);
    if (fmt != AV_SAMPLE_FMT_NONE) ctx_->sample_fmt = fmt;
    ctx_->time_base = AVRational{1, 1000000};
    // libavcodec converts skipped samples to timestamp units with this base, so it must match the
    // microseconds of the packets' pts. Skipping 1024 samples at 44100 Hz moves the pts by about
    // 23220.
    ctx_->pkt_timebase = AVRational{1, 1000000};
    // With one thread there is no frame threading, which would hold frames back by several
    // packets.
    ctx_->thread_count = 1;
    ctx_->flags2 |= AV_CODEC_FLAG2_FAST;
    opened_ = false;
    draining_ = false;
    nextPts_ = 0;
    return 0;
}

int WkFmgAudioDecoder::decode(PacketDescriptor* packet) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!packet) return kUnknownKind;
    switch (packet->kind) {
    case Wk::common::kPacketAudio:
    case Wk::common::kPacketAudioKey:
        return decodeLocked(*packet);
    case Wk::common::kPacketAudioConfig:
        // The extradata has to be in place before avcodec_open2, since decoders parse it while
        // opening. After release there is no context, and the packet gives kNoDecoder.
        if (!ctx_ || !platform::av::SetExtradata(ctx_.get(), packet->data, packet->size) ||
            avcodec_open2(ctx_.get(), codec_, nullptr) < 0) {
            WK_LOG("Could not open codec\n");
            return kNoDecoder;
        }
        opened_ = true;
        return 0;
    case kPacketNudge:
        return 0;
    default:
        WK_LOG("decoder decode packet with unknown type %d\n", static_cast<int>(packet->kind));
        return kUnknownKind;
    }
}

// Expects mu_ to be held. One packet may yield no frame, one or several; 0 means that it was
// accepted, not that sound came out.
int WkFmgAudioDecoder::decodeLocked(const PacketDescriptor& p) {
    if (!ctx_ || !packet_) return kDecodeFailed;
    if (p.size > 0 && !p.data) return kDecodeFailed;
    // Our own padded copy: libavcodec may read past the payload.
    padded_.assign(static_cast<size_t>(p.size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    if (p.size > 0) std::memcpy(padded_.data(), p.data, p.size);
    // The packet object is reused, so skip data left from the previous packet must go first, or it
    // would trim this one too.
    av_packet_unref(packet_.get());
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(p.size);
    packet_->flags = (p.kind & Wk::common::kPacketKeyBit) ? AV_PKT_FLAG_KEY : 0;
    packet_->pts = p.pts;
    packet_->dts = p.dts;
    packet_->duration = p.duration;
    if (p.skipStart > 0 || p.skipEnd > 0) {
        // libavcodec drops these samples itself and moves the frame's pts past the skipped start.
        uint8_t* side = av_packet_new_side_data(packet_.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (side) {
            AV_WL32(side, p.skipStart);
            AV_WL32(side + 4, p.skipEnd);
            side[8] = side[9] = 0;
        }
    }
    int rv = avcodec_send_packet(ctx_.get(), packet_.get());
    // The bytes belong to padded_, not to the packet. Clearing the pointer keeps the packet from
    // referring to storage that the next assign may move.
    packet_->data = nullptr;
    packet_->size = 0;
    if (rv < 0) {
        WK_LOG("decode audio pkt failed\n");
        WK_LOG_AV(rv, "avcodec decode pkt failed");
        return kDecodeFailed;
    }
    // Reads until the codec asks for more input, so that the next packet is not refused because
    // output is still waiting. Frames delivered before an error stay delivered.
    for (;;) {
        rv = avcodec_receive_frame(ctx_.get(), frame_.get());
        if (rv == AVERROR(EAGAIN) || rv == AVERROR_EOF) break;
        if (rv < 0) {
            WK_LOG("decode audio pkt failed\n");
            WK_LOG_AV(rv, "avcodec decode pkt failed");
            return kDecodeFailed;
        }
        deliver(frame_.get());
        av_frame_unref(frame_.get());
    }
    return 0;
}

// Expects mu_ to be held. The record only borrows its samples, from the frame or from
// interleaved_: the caller unrefs the frame right afterwards and the next frame may overwrite the
// buffer, so the pointers hold only until onFrame returns.
void WkFmgAudioDecoder::deliver(AVFrame* f) {
    DecodedFrame out;
    out.type = 1;
    const int channels = f->ch_layout.nb_channels;
    int code = ffcommon::SampleFormatCode(f->format);
    out.sampleRate = f->sample_rate > 0 ? static_cast<uint32_t>(f->sample_rate) : 0;
    out.channels = channels > 0 ? static_cast<uint32_t>(channels) : 0;
    out.samples = f->nb_samples > 0 ? static_cast<uint32_t>(f->nb_samples) : 0;
    out.data[0] = f->extended_data ? f->extended_data[0] : f->data[0];
    out.stride[0] = f->linesize[0];
    // Codes 4 to 7 are the planar formats. For audio libavcodec fills linesize[0] alone, as all
    // planes have the same size, hence its use for the second plane too.
    if (code >= 4 && code <= 7 && channels == 2) {
        out.data[1] = f->extended_data[1];
        out.stride[1] = f->linesize[0];
    } else if (code >= 4 && code <= 7 && channels > 2) {
        // Interleave: a frame record has room for two planes only.
        const int bps = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format));
        // Six channels of 1024 four-byte samples make 4 * 6 * 1024 = 24576 bytes.
        const size_t total = static_cast<size_t>(bps) * channels * f->nb_samples;
        interleaved_.resize(total);
        uint8_t* dst = interleaved_.data();
        for (int i = 0; i < f->nb_samples; ++i) {
            for (int c = 0; c < channels; ++c) {
                std::memcpy(dst, f->extended_data[c] + static_cast<size_t>(i) * bps, bps);
                dst += bps;
            }
        }
        // Each planar code lies four above its interleaved counterpart, so the record now names
        // the layout actually handed over.
        code -= 4;
        out.data[0] = interleaved_.data();
        out.stride[0] = static_cast<int32_t>(total);
    }
    out.sampleFormat = static_cast<uint32_t>(code);
    // The frame's own pts comes first, then libavcodec's estimate, and last the end of the frame
    // delivered before.
    int64_t pts = f->pts;
    if (pts == AV_NOPTS_VALUE) pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = nextPts_;
    // The samples held, not the packet's duration: a frame with skipped samples is shorter.
    int64_t duration = f->sample_rate > 0 ? static_cast<int64_t>(f->nb_samples) * 1000000 / f->sample_rate : 0;
    if (duration <= 0) duration = f->pkt_duration;
    out.pts = pts;
    out.duration = duration;
    nextPts_ = pts + duration;
    out.width = out.height = 360;
    if (callback_) callback_->onFrame(&out);
}

void WkFmgAudioDecoder::flush() {
    std::lock_guard<std::mutex> lock(mu_);
    // Only an opened codec has buffers to flush, hence the check on opened_.
    if (ctx_ && opened_) avcodec_flush_buffers(ctx_.get());
    draining_ = false;
}

// Gives at most one frame per call, so the caller repeats it while it returns 1.
int WkFmgAudioDecoder::drain() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!ctx_ || !opened_) return -1;
    // The null packet that starts draining is sent once; draining_ remembers this across the
    // repeated calls.
    if (!draining_) {
        avcodec_send_packet(ctx_.get(), nullptr);
        draining_ = true;
    }
    // Any result but a frame ends the drain, errors as well as the end of the stream.
    const int rv = avcodec_receive_frame(ctx_.get(), frame_.get());
    if (rv == 0) {
        deliver(frame_.get());
        av_frame_unref(frame_.get());
        return 1;
    }
    // Drained: ready for packets again (a loop or a later seek goes on decoding).
    avcodec_flush_buffers(ctx_.get());
    draining_ = false;
    return 0;
}

// May be called repeatedly, as the destructor does after an explicit release. codec_ is left alone
// because libavcodec owns that static table; init has to run again before anything can be decoded.
void WkFmgAudioDecoder::release() {
    std::lock_guard<std::mutex> lock(mu_);
    ctx_.reset();
    frame_.reset();
    packet_.reset();
    opened_ = false;
    draining_ = false;
}

}  // namespace Wk::decoder
