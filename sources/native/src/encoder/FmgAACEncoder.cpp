/*
 * Turns queue slots of PCM into encoded audio packets through a libavcodec context and pushes them
 * to output_. encode() sends the configuration packet on its first use, has convert() fill the
 * single reused frame_, sends that frame and lets pushPackets() collect whatever the encoder has
 * ready. finish() starts the drain and collects the rest through the same loop, and sendEnd() then
 * marks the end of the stream. The output must be set before the first encode(), and ctx_ being
 * non-null is the sign that the packet and frame exist too.
 */
#include "encoder/FmgAACEncoder.h"

#include <algorithm>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "common/Log.h"
#include "ffcommon/CodecCodes.h"
#include "ffcommon/FFLog.h"
#include "encoder/EncoderPackets.h"

namespace Wk::encoder {
namespace {

// Uses the steady clock, so the differences added to encodeTimeUs_ cannot go negative when the
// system time is changed.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Samples of one channel that one slot of a queue with descriptor `d` can hold.
uint32_t SlotSamples(const common::SoundBufferDescriptor& d) {
    // Interleaved data packs every channel into plane 0, so 4096 bytes of 16-bit stereo hold 4096
    // / (2 * 2) = 1024 samples. Planar data is limited by the smaller of the first two planes. An
    // unknown format or zero channels gives 0, which also keeps the divisions valid.
    const uint32_t bps = common::BytesPerSample(static_cast<int32_t>(d.format));
    if (bps == 0 || d.channels == 0) return 0;
    const uint32_t perFrame = common::IsPlanar(static_cast<int32_t>(d.format)) ? bps : bps * d.channels;
    uint32_t n = d.plane0Bytes / perFrame;
    if (common::IsPlanar(static_cast<int32_t>(d.format)) && d.channels >= 2) n = std::min(n, d.plane1Bytes / bps);
    return n;
}

}  // namespace

FmgAACEncoder::FmgAACEncoder(const AudioParams& params) : ctx_(FmgCodecCtxFactory::CreateAudioContext(params)) {
    if (!ctx_) {
        WK_LOG("create audio codec faild!!!!!!!!!!!!\n");
        return;
    }
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    // av_frame_get_buffer() sizes its planes from format, nb_samples and ch_layout, so these are
    // set first.
    if (frame_) {
        frame_->format = ctx_->sample_fmt;
        frame_->nb_samples = std::max(ctx_->frame_size, 1024);
        frame_->sample_rate = ctx_->sample_rate;
        if (av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout) < 0 || av_frame_get_buffer(frame_.get(), 0) < 0)
            frame_.reset();
    }
    // Dropping the context here lets the other methods test ctx_ alone before they use packet_ and
    // frame_.
    if (!packet_ || !frame_) ctx_.reset();
}

FmgAACEncoder::~FmgAACEncoder() = default;

// Fills frame_ with n samples in the context's format. The caller has already limited n to what
// both the slot and the frame can hold; the copy below relies on that and checks no sizes itself.
bool FmgAACEncoder::convert(const common::SoundBufferDescriptor& d, const common::SoundElement& item, uint32_t n) {
    const int inFormat = ffcommon::SampleFormatFromCode(static_cast<int32_t>(d.format));
    // The encoder may still hold a reference to the buffers of the previous frame, and writing
    // into them would alter sound it has yet to encode.
    if (inFormat < 0 || av_frame_make_writable(frame_.get()) < 0) return false;
    const int capacity = frame_->nb_samples;
    const uint8_t* in[2] = {item.data[0], item.data[1]};
    if (inFormat == ctx_->sample_fmt && static_cast<int>(d.channels) == ctx_->ch_layout.nb_channels) {
        const int planes = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(inFormat)) ? ctx_->ch_layout.nb_channels : 1;
        // The size covers one plane: one channel for planar data, all channels for interleaved.
        // With 1024 samples of stereo, planar float gives 4096 bytes for each of two planes, and
        // interleaved 16-bit gives 4096 bytes once.
        const int bytes = av_samples_get_buffer_size(nullptr, planes == 1 ? ctx_->ch_layout.nb_channels : 1,
                                                     static_cast<int>(n), static_cast<AVSampleFormat>(inFormat), 1);
        for (int p = 0; p < planes && p < 2; ++p) std::memcpy(frame_->extended_data[p], in[p], static_cast<size_t>(bytes));
    } else {
        // The resampler is kept between calls and rebuilt when the input sample format changes.
        // Input and output rates are equal, so it changes format and layout but not the number of
        // samples.
        if (!swr_ || swrInFormat_ != inFormat) {
            swr_.reset();
            AVChannelLayout inLayout;
            av_channel_layout_default(&inLayout, static_cast<int>(d.channels));
            SwrContext* swr = nullptr;
            const int rv = swr_alloc_set_opts2(&swr, &ctx_->ch_layout, ctx_->sample_fmt, ctx_->sample_rate, &inLayout,
                                               static_cast<AVSampleFormat>(inFormat), ctx_->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&inLayout);
            // Ownership is taken before the result is checked, so a failed setup is released by
            // the reset below.
            swr_.reset(swr);
            if (rv < 0 || swr_init(swr_.get()) < 0) {
                swr_.reset();
                return false;
            }
            swrInFormat_ = inFormat;
        }
        if (swr_convert(swr_.get(), frame_->extended_data, capacity, in, static_cast<int>(n)) < 0) return false;
    }
    if (static_cast<int>(n) < capacity) {
        // Pad to a whole frame: the encoder takes short frames only at the end.
        av_samples_set_silence(frame_->extended_data, static_cast<int>(n), capacity - static_cast<int>(n),
                               ctx_->ch_layout.nb_channels, ctx_->sample_fmt);
    }
    return true;
}

// Returns 0 on success or for an empty slot, -2 when the configuration packet cannot be written,
// and -1 for other failures.
int FmgAACEncoder::encode(const common::SoundBufferDescriptor& d, common::SoundElement* item) {
    if (!ctx_) {
        WK_LOG("FmgAACEncoder ctx is null\n");
        return -1;
    }
    if (!item) return -1;
    if (!configSent_) {
        // Set before the write, so the configuration packet is attempted once; finish() also reads
        // this flag to learn whether encoding began.
        configSent_ = true;
        if (WritePacket(output_, PacketStream::Audio, common::kPacketAudioConfig, ctx_->extradata,
                        ctx_->extradata ? static_cast<size_t>(ctx_->extradata_size) : 0, 0, 0, 0) != 0) {
            WK_LOG("FmgAACEncoder failed to write audio sps\n");
            return -2;
        }
    }
    // Never read past the slot, whatever the item claims.
    const uint32_t n = std::min({item->samples, SlotSamples(d), static_cast<uint32_t>(frame_->nb_samples)});
    if (n == 0) return 0;
    if (!convert(d, *item, n)) {
        WK_LOG("FmgAACEncoder failed to convert samples\n");
        return -1;
    }
    // No rescaling is needed, because the factory gives the context a time base of one
    // microsecond.
    frame_->pts = item->pts;
    ++framesIn_;
    const int64_t t0 = NowUs();
    const int rv = avcodec_send_frame(ctx_.get(), frame_.get());
    encodeTimeUs_ += NowUs() - t0;
    if (rv < 0) {
        WK_LOG_AV(rv, "FmgAACEncoder failed to encode packet");
        return -1;
    }
    return pushPackets();
}

// One frame sent may yield no packet or several, so this loops until the encoder asks for more
// input (EAGAIN) or is fully drained (EOF). Both are normal ends and return 0.
int FmgAACEncoder::pushPackets() {
    for (;;) {
        const int64_t t0 = NowUs();
        const int rv = avcodec_receive_packet(ctx_.get(), packet_.get());
        encodeTimeUs_ += NowUs() - t0;
        if (rv == AVERROR(EAGAIN) || rv == AVERROR_EOF) return 0;
        if (rv < 0) {
            WK_LOG_AV(rv, "FmgAACEncoder failed to encode packet");
            return -1;
        }
        const AVRational us{1, 1000000};
        const uint32_t kind = (packet_->flags & AV_PKT_FLAG_KEY) ? common::kPacketAudioKey : common::kPacketAudio;
        WritePacket(output_, PacketStream::Audio, kind, packet_->data, static_cast<size_t>(packet_->size),
                    av_rescale_q(packet_->pts, ctx_->time_base, us), av_rescale_q(packet_->dts, ctx_->time_base, us),
                    av_rescale_q(packet_->duration, ctx_->time_base, us));
        ++packetsOut_;
        av_packet_unref(packet_.get());
    }
}

void FmgAACEncoder::finish() {
    if (!ctx_ || !configSent_) return;  // nothing was ever encoded
    // A null frame switches the encoder to draining, after which it accepts no more sound. EOF
    // means it was drained already, so a repeated call is not treated as an error.
    const int rv = avcodec_send_frame(ctx_.get(), nullptr);
    if (rv < 0 && rv != AVERROR_EOF) {
        WK_LOG_AV(rv, "FmgAACEncoder failed to encode packet");
        lastError_ = -1;
        return;
    }
    if (pushPackets() != 0) lastError_ = -1;
}

int FmgAACEncoder::sendEnd() { return WriteEndPacket(output_, PacketStream::Audio, common::kPacketAudioEnd); }

}  // namespace Wk::encoder
