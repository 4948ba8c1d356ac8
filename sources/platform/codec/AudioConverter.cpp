/*
 * Turns interleaved 16-bit PCM into AAC packets by pulling: the encoder is drained first, and the
 * caller's input procedure is asked for sound only when the encoder has no packet to give.
 * Incoming samples become planar float in one reusable frame, which goes to the encoder when it
 * holds 1024 frames or when the input ends. Partly filled input, a packet that found no room and
 * the progress of the flush are kept in the object, so a conversion can stop and resume across
 * calls.
 */
#include "platform/codec/AudioConverter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace platform::codec {
namespace {
constexpr uint32_t kFramesPerPacket = 1024;
}

int32_t AudioConverter::Create(const AudioStreamFormat& in, const AudioStreamFormat& out,
                               std::unique_ptr<AudioConverter>* converter) {
    if (!converter) return kCodecErrParameter;
    // Cleared before any check, so a failed call leaves the caller with null rather than an
    // earlier converter.
    converter->reset();
    const uint32_t ch = in.channelsPerFrame;
    // The sizes must agree with the channel count: 2 bytes per frame and per packet for mono, 4
    // for stereo. The packed flag itself is not looked at.
    const bool pcmOk = in.formatId == kAudioFormatLinearPCM && (in.formatFlags & kAudioFormatFlagIsSignedInteger) &&
                       !(in.formatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved)) &&
                       in.bitsPerChannel == 16 && (ch == 1 || ch == 2) && in.bytesPerFrame == 2 * ch &&
                       in.framesPerPacket == 1 && in.bytesPerPacket == 2 * ch;
    const bool aacOk = out.formatId == kAudioFormatMPEG4AAC && out.channelsPerFrame == ch &&
                       out.sampleRate == in.sampleRate &&
                       (out.framesPerPacket == 0 || out.framesPerPacket == kFramesPerPacket);
    // The range test is negated as a whole so that a NaN rate, for which both comparisons are
    // false, is refused too.
    if (!pcmOk || !aacOk || !(in.sampleRate >= 1 && in.sampleRate <= 192000)) return kCodecErrFormatNotSupported;

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return kCodecErrEncoderNotFound;
    std::unique_ptr<AudioConverter> c(new AudioConverter());
    c->channels_ = ch;
    c->ctx_.reset(avcodec_alloc_context3(codec));
    c->staging_.reset(av_frame_alloc());
    c->packet_.reset(av_packet_alloc());
    if (!c->ctx_ || !c->staging_ || !c->packet_) return kCodecErrAllocation;
    AVCodecContext* ctx = c->ctx_.get();
    ctx->sample_rate = static_cast<int>(in.sampleRate);
    av_channel_layout_default(&ctx->ch_layout, static_cast<int>(ch));
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->time_base = AVRational{1, ctx->sample_rate};
    ctx->bit_rate = 64000 * static_cast<int64_t>(ch);
    // Makes the encoder put its AudioSpecificConfig in extradata, where magicCookie() reads it; it
    // has to be set before avcodec_open2.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(ctx, codec, nullptr) < 0) return kCodecErrFormatNotSupported;

    c->staging_->format = AV_SAMPLE_FMT_FLTP;
    // Format, sample count and layout must be set before av_frame_get_buffer, which sizes the
    // planes from them.
    c->staging_->nb_samples = kFramesPerPacket;
    c->staging_->sample_rate = ctx->sample_rate;
    if (av_channel_layout_copy(&c->staging_->ch_layout, &ctx->ch_layout) < 0 ||
        av_frame_get_buffer(c->staging_.get(), 0) < 0)
        return kCodecErrAllocation;
    *converter = std::move(c);
    return kCodecNoErr;
}

AudioConverter::~AudioConverter() = default;

int32_t AudioConverter::magicCookie(const uint8_t** data, size_t* size) const {
    // The pointer handed out belongs to the codec context, so it lasts no longer than the
    // converter.
    if (!ctx_->extradata || ctx_->extradata_size <= 0) return kCodecErrFormatNotSupported;
    if (data) *data = ctx_->extradata;
    if (size) *size = static_cast<size_t>(ctx_->extradata_size);
    return kCodecNoErr;
}

uint32_t AudioConverter::primingFrames() const { return static_cast<uint32_t>(std::max(0, ctx_->initial_padding)); }

// 6144 bits are 768 bytes, so a stereo packet may need 1536.
uint32_t AudioConverter::maximumOutputPacketSize() const {
    // An AAC access unit holds at most 6144 bits per channel.
    return 768 * channels_;
}

int32_t AudioConverter::sendStaged(bool flush) {
    if (staged_ > 0) {
        // A short last frame is padded with silence by the encoder.
        staging_->nb_samples = static_cast<int>(staged_);
        staging_->pts = framesIn_;
        framesIn_ += staged_;
        // Cleared before the send, so frames the encoder refuses are dropped and not sent again.
        staged_ = 0;
        const int rv = avcodec_send_frame(ctx_.get(), staging_.get());
        // av_frame_make_writable sizes a replacement buffer from nb_samples, so the full count is
        // put back after a short frame.
        staging_->nb_samples = kFramesPerPacket;
        if (rv < 0) return kCodecErrEncodeFailed;
    }
    if (flush && avcodec_send_frame(ctx_.get(), nullptr) < 0) return kCodecErrEncodeFailed;
    return kCodecNoErr;
}

int32_t AudioConverter::fillComplexBuffer(InputDataProc proc, void* userData, uint32_t* ioOutputDataPacketSize,
                                          AudioBufferList* outData, AudioPacketDescription* outPacketDescriptions) {
    if (!ioOutputDataPacketSize || !outData || outData->numberBuffers < 1 || !outData->buffers[0].data || !proc)
        return kCodecErrParameter;
    const uint32_t wanted = *ioOutputDataPacketSize;
    const uint32_t room = outData->buffers[0].dataByteSize;
    auto* dst = static_cast<uint8_t*>(outData->buffers[0].data);
    uint32_t produced = 0, used = 0;
    int32_t status = kCodecNoErr;

    while (produced < wanted && !ended_) {
        // A packet kept from the last call goes out first; receiving another into packet_ would
        // discard it.
        if (!packetPending_) {
            const int rv = avcodec_receive_packet(ctx_.get(), packet_.get());
            if (rv == 0) {
                packetPending_ = true;
            } else if (rv == AVERROR_EOF) {
                ended_ = true;
                break;
            } else if (rv != AVERROR(EAGAIN)) {
                status = kCodecErrEncodeFailed;
                break;
            }
        }
        if (packetPending_) {
            const auto size = static_cast<uint32_t>(packet_->size);
            // With 1000 bytes of room and 700 used, a 400-byte packet exceeds the 300 left and
            // waits in packet_.
            if (size > room - used) break;  // stays for the next call
            std::memcpy(dst + used, packet_->data, size);
            if (outPacketDescriptions) outPacketDescriptions[produced] = {used, 0, size};
            used += size;
            ++produced;
            av_packet_unref(packet_.get());
            packetPending_ = false;
            continue;
        }
        if (ending_) break;  // flushed: EAGAIN cannot come again, but do not spin

        // The encoder wants input: stage up to one packet's worth of frames.
        if (av_frame_make_writable(staging_.get()) < 0) {
            // The encoder may still hold the buffer last sent, hence the need for a writable one.
            // No input has been asked for yet at this point.
            status = kCodecErrAllocation;
            break;
        }
        // Only the free part of the frame is asked for: with 600 frames staged, 424.
        uint32_t n = kFramesPerPacket - staged_;
        AudioBufferList in;
        in.numberBuffers = 1;
        const int32_t st = proc(this, &n, &in, nullptr, userData);
        // Frames already staged stay for the next call, and packets already written are still
        // reported below.
        if (st != kCodecNoErr) {
            status = st;
            break;
        }
        if (n == 0) {
            ending_ = true;
            if (const int32_t s = sendStaged(true); s != kCodecNoErr) {
                status = s;
                break;
            }
            continue;
        }
        // Never read past what the procedure says its buffer holds, nor take more than asked.
        const uint32_t avail = in.buffers[0].data ? in.buffers[0].dataByteSize / (2 * channels_) : 0;
        // If the procedure claims 1024 stereo frames but gives 2000 bytes, 2000 / 4 = 500 are
        // taken.
        n = std::min({n, avail, kFramesPerPacket - staged_});
        const auto* s16 = static_cast<const int16_t*>(in.buffers[0].data);
        for (uint32_t c = 0; c < channels_; ++c) {
            auto* plane = reinterpret_cast<float*>(staging_->extended_data[c]) + staged_;
            // Picks channel c out of the interleaved input and scales it to -1.0 up to just under
            // 1.0 (-32768 becomes -1.0).
            for (uint32_t i = 0; i < n; ++i) plane[i] = static_cast<float>(s16[i * channels_ + c]) * (1.0f / 32768.0f);
        }
        staged_ += n;
        if (staged_ == kFramesPerPacket) {
            if (const int32_t s = sendStaged(false); s != kCodecNoErr) {
                status = s;
                break;
            }
        } else if (n == 0) {
            status = kCodecInputExhausted;  // an empty buffer: nothing more to be had now
            break;
        }
    }
    *ioOutputDataPacketSize = produced;
    outData->buffers[0].dataByteSize = used;
    return status;
}

}  // namespace platform::codec
