/*
 * Writes the sound of a media file to a new audio file whose type is picked from a table keyed by
 * extension. The export opens the input, chooses its audio stream, then either copies the packets
 * as they are or decodes, resamples and encodes them. On the coding path, samples go from decoder
 * to resampler to a FIFO, which cuts them into frames of the size the encoder wants. Each stage is
 * emptied before the next input packet is read, and at the end they are flushed in that same
 * order. Errors travel up as negative FFmpeg codes to one place, which sets the reason and removes
 * an unfinished output.
 */
#include "platform/asset/AudioFileExport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "platform/av/AvHandles.h"
#include "platform/av/MediaInput.h"

namespace platform::asset {

namespace audio_file_export {

// One row per file extension, so a type with two extensions has two rows.
struct Kind {
    const char* extension;
    AudioFileType type;
    const char* muxer;     ///< libavformat's name; null: the kit's own muxer
    AVCodecID codec;
};

// Extensions are lower case with their dot, because AudioFileTypeOf compares them with a lowered
// suffix. Rows of one type must agree in muxer and codec, since KindOf returns the first match.
constexpr Kind kKinds[] = {
    {".m4a", AudioFileType::kIsoAac, nullptr, AV_CODEC_ID_AAC},
    {".mp4", AudioFileType::kIsoAac, nullptr, AV_CODEC_ID_AAC},
    {".wav", AudioFileType::kWav, "wav", AV_CODEC_ID_PCM_S16LE},
    {".mp3", AudioFileType::kMp3, "mp3", AV_CODEC_ID_MP3},
    {".aac", AudioFileType::kAdts, "adts", AV_CODEC_ID_AAC},
    {".flac", AudioFileType::kFlac, "flac", AV_CODEC_ID_FLAC},
};

const Kind* KindOf(AudioFileType type) {
    for (const Kind& k : kKinds)
        if (k.type == type) return &k;
    return nullptr;
}

/// The type is known here when the kit writes it itself or this FFmpeg has its muxer and encoder.
bool Available(const Kind& k) {
    return !k.muxer || (av_guess_format(k.muxer, nullptr, nullptr) && avcodec_find_encoder(k.codec));
}

// avformat_free_context does not close the I/O context, so it is closed first.
struct OutputCloser {
    void operator()(AVFormatContext* ctx) const {
        if (!ctx) return;
        if (ctx->pb) avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

/// A rate the encoder takes: `rate` itself, else the nearest above it, else its highest.
int RateFor(const AVCodec* codec, int rate) {
    // An encoder without a list sets no limit here.
    if (!codec->supported_samplerates) return rate;
    int best = 0;
    int highest = 0;
    // The list ends with a zero and need not be sorted, so it is read to the end unless the exact
    // rate turns up. With 44100, 48000 and 32000 listed, 22050 gives 32000 and 96000 gives 48000.
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == rate) return rate;
        if (*r > rate && (best == 0 || *r < best)) best = *r;
        highest = std::max(highest, *r);
    }
    return best ? best : highest;
}

/// One export's state: the input, its decoder, the output and its encoder (or the copied stream).
class Export {
public:
    // The row is kept by reference and must outlive the export; rows of kKinds do.
    Export(const std::string& path, const Kind& type, const std::atomic<bool>* stopFlag)
        : output(path), kind(type), stop(stopFlag) {}

    // Returns 0 or a negative error with `why` set. Stream setup comes before the output is
    // opened, so an input that cannot be converted leaves the output path untouched.
    int run(const std::string& input, std::string& why) {
        int error = 0;
        in = platform::av::OpenMediaInputWithInfo(input, &error);
        // The fallback code keeps a failed open from being returned as 0, which means success.
        if (!in) return fail(error ? error : AVERROR_INVALIDDATA, why, "the input cannot be read: " +
                                                                          platform::av::MediaInputFailure(input, error));
        const int index = platform::av::ChooseMediaStream(*in, AVMEDIA_TYPE_AUDIO);
        if (index < 0) return fail(AVERROR_STREAM_NOT_FOUND, why, "the input has no sound");
        source = in->streams[index];
        AVFormatContext* raw = nullptr;
        if (int rv = avformat_alloc_output_context2(&raw, nullptr, kind.muxer, nullptr); rv < 0 || !raw)
            return fail(rv < 0 ? rv : AVERROR(ENOMEM), why, std::string("no ") + kind.muxer + " writer");
        out.reset(raw);
        // Only AAC going to an AAC type is copied; an MP3 input for an MP3 output is still decoded
        // and encoded again.
        copying = source->codecpar->codec_id == kind.codec && kind.codec == AV_CODEC_ID_AAC;
        if (int rv = copying ? setUpCopy() : setUpCoding(); rv < 0)
            return fail(rv, why, "the " + std::string(kind.muxer) + " stream cannot be set up: " + platform::av::AvErrorText(rv));
        if (int rv = platform::av::OpenMediaOutput(output.c_str(), &out->pb, nullptr); rv < 0)
            return fail(rv, why, "the output cannot be created: " + platform::av::AvErrorText(rv));
        // From here on a failure deletes the output file; before this point fail() must not, as
        // the file there would not be this export's.
        created = true;
        if (int rv = avformat_write_header(out.get(), nullptr); rv < 0)
            return fail(rv, why, "the header cannot be written: " + platform::av::AvErrorText(rv));
        int rv = copying ? copyAll() : codeAll();
        if (rv < 0) {
            // The result is dropped so that the first error, the one in `rv`, is the one reported.
            platform::av::FinishMediaOutput(out.get(), false);
            return fail(rv, why, rv == AVERROR_EXIT ? "stopped" : "the sound cannot be written: " + platform::av::AvErrorText(rv));
        }
        if (rv = platform::av::FinishMediaOutput(out.get(), true); rv < 0)
            return fail(rv, why, "the output cannot be finished: " + platform::av::AvErrorText(rv));
        return 0;
    }

private:
    // The file is closed before it is removed, since some systems refuse to delete an open file.
    int fail(int rv, std::string& why, std::string what) {
        why = std::move(what);
        if (out && out->pb) avio_closep(&out->pb);
        if (created) std::remove(output.c_str());
        return rv;
    }

    // Polled once per packet read, so a stop takes effect between packets. A null flag means the
    // export cannot be stopped.
    bool stopped() const { return stop && stop->load(); }

    int setUpCopy() {
        target = avformat_new_stream(out.get(), nullptr);
        if (!target) return AVERROR(ENOMEM);
        if (int rv = avcodec_parameters_copy(target->codecpar, source->codecpar); rv < 0) return rv;
        // The tag belongs to the input's container; zero lets the muxer choose its own.
        target->codecpar->codec_tag = 0;
        // This is only a request: avformat_write_header may replace it, which is why packets are
        // rescaled to the target's value when written.
        target->time_base = source->time_base;
        return 0;
    }

    int setUpCoding() {
        const AVCodec* decoder = avcodec_find_decoder(source->codecpar->codec_id);
        const AVCodec* encoder = avcodec_find_encoder(kind.codec);
        if (!decoder || !encoder) return AVERROR_DECODER_NOT_FOUND;
        dec.reset(avcodec_alloc_context3(decoder));
        enc.reset(avcodec_alloc_context3(encoder));
        if (!dec || !enc) return AVERROR(ENOMEM);
        if (int rv = avcodec_parameters_to_context(dec.get(), source->codecpar); rv < 0) return rv;
        // Packets reach the decoder in the stream's time base, and it needs this to read their
        // times.
        dec->pkt_timebase = source->time_base;
        if (int rv = avcodec_open2(dec.get(), decoder, nullptr); rv < 0) return rv;
        // Some inputs give a channel count without an arrangement. The resampler needs a real
        // layout, so the default one for that count is used: two channels become stereo.
        if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            const int n = std::max(dec->ch_layout.nb_channels, 1);
            av_channel_layout_uninit(&dec->ch_layout);
            av_channel_layout_default(&dec->ch_layout, n);
        }

        int channels = dec->ch_layout.nb_channels > 0 ? dec->ch_layout.nb_channels : 1;
        // MP3 frames carry at most two channels; the resampler mixes down any others.
        if (kind.codec == AV_CODEC_ID_MP3) channels = std::min(channels, 2);
        av_channel_layout_default(&enc->ch_layout, channels);
        enc->sample_rate = RateFor(encoder, dec->sample_rate > 0 ? dec->sample_rate : 44100);
        // The encoder's first listed format is taken, whatever the decoder gives, as the resampler
        // converts between them.
        enc->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        enc->time_base = AVRational{1, enc->sample_rate};
        // Scales with the channels: 64000 for mono, 128000 for stereo.
        if (kind.codec == AV_CODEC_ID_MP3 || kind.codec == AV_CODEC_ID_AAC) enc->bit_rate = 64000 * channels;
        // Such containers keep the codec's setup data in their header. The flag only counts if set
        // before the encoder is opened.
        if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int rv = avcodec_open2(enc.get(), encoder, nullptr); rv < 0) return rv;
        target = avformat_new_stream(out.get(), nullptr);
        if (!target) return AVERROR(ENOMEM);
        // Must follow avcodec_open2, which fills in the frame size and setup data copied here.
        if (int rv = avcodec_parameters_from_context(target->codecpar, enc.get()); rv < 0) return rv;
        target->time_base = enc->time_base;

        SwrContext* s = nullptr;
        if (int rv = swr_alloc_set_opts2(&s, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &dec->ch_layout,
                                         dec->sample_fmt, dec->sample_rate, 0, nullptr);
            rv < 0)
            return rv;
        resampler.reset(s);
        if (int rv = swr_init(resampler.get()); rv < 0) return rv;
        // 4096 is only the starting size; av_audio_fifo_write grows the FIFO when needed.
        fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, channels, 4096));
        // A frame size of 0 means the encoder takes any length, as PCM does, so blocks of 1024
        // samples are used.
        frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
        // True only for encoders with a fixed frame size that do not accept a shorter final frame.
        padLast = enc->frame_size > 0 &&
                  !(encoder->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
        decoded.reset(av_frame_alloc());
        packet.reset(av_packet_alloc());
        if (!fifo || !decoded || !packet) return AVERROR(ENOMEM);
        return 0;
    }

    // Moves the chosen stream's packets across without touching the sound, dropping those of other
    // streams.
    int copyAll() {
        packet.reset(av_packet_alloc());
        if (!packet) return AVERROR(ENOMEM);
        for (;;) {
            if (stopped()) return AVERROR_EXIT;
            int rv = av_read_frame(in.get(), packet.get());
            if (rv == AVERROR_EOF) return 0;
            if (rv < 0) return rv;
            if (packet->stream_index == source->index) {
                av_packet_rescale_ts(packet.get(), source->time_base, target->time_base);
                packet->stream_index = target->index;
                // The byte position refers to the input file and means nothing in the output.
                packet->pos = -1;
                rv = av_interleaved_write_frame(out.get(), packet.get());
            }
            // A written packet is already blank, as the writer takes over its data; this frees
            // packets of the other streams.
            av_packet_unref(packet.get());
            if (rv < 0) return rv;
        }
    }

    // Runs the coding path. The decoder is drained after each packet sent, so it has room for the
    // next one and EAGAIN is not expected from the send.
    int codeAll() {
        AVPacket* in_packet = av_packet_alloc();
        std::unique_ptr<AVPacket, platform::av::AvFree> holder(in_packet);
        if (!in_packet) return AVERROR(ENOMEM);
        bool inputDone = false;
        while (!inputDone) {
            if (stopped()) return AVERROR_EXIT;
            int rv = av_read_frame(in.get(), in_packet);
            if (rv == AVERROR_EOF) {
                inputDone = true;
                // A null packet tells the decoder that the input is over, so the drain below also
                // gets the frames it was holding back.
                rv = avcodec_send_packet(dec.get(), nullptr);
            } else if (rv < 0) {
                return rv;
            } else if (in_packet->stream_index == source->index) {
                rv = avcodec_send_packet(dec.get(), in_packet);
                av_packet_unref(in_packet);
                // A damaged packet is skipped, as players do.
                if (rv == AVERROR_INVALIDDATA) rv = 0;
            } else {
                av_packet_unref(in_packet);
                // Nothing new went to the decoder, so there is nothing to drain.
                continue;
            }
            if (rv < 0) return rv;
            if ((rv = drainDecoder()) < 0) return rv;
        }
        // What the resampler holds, then whatever is left in the FIFO as a last, short frame.
        if (int rv = resample(nullptr); rv < 0) return rv;
        if (int rv = encodeFromFifo(true); rv < 0) return rv;
        // The null frame makes the encoder release its delayed packets. No frame may be sent after
        // it, so the FIFO has to be empty by now.
        if (int rv = avcodec_send_frame(enc.get(), nullptr); rv < 0) return rv;
        return drainEncoder();
    }

    // Both EAGAIN (more input needed) and EOF (fully flushed) are normal ends and return 0.
    int drainDecoder() {
        for (;;) {
            int rv = avcodec_receive_frame(dec.get(), decoded.get());
            if (rv == AVERROR(EAGAIN) || rv == AVERROR_EOF) return 0;
            if (rv < 0) return rv;
            rv = resample(decoded.get());
            av_frame_unref(decoded.get());
            if (rv < 0) return rv;
            if ((rv = encodeFromFifo(false)) < 0) return rv;
        }
    }

    // Converts one decoded frame to the encoder's format and appends it to the FIFO. A null frame
    // flushes the samples held back by rate conversion.
    int resample(const AVFrame* frame) {
        const int inSamples = frame ? frame->nb_samples : 0;
        // An upper bound that includes samples still buffered inside the resampler, so the output
        // always fits. Going from 22050 to 44100, a frame of 1024 samples needs room for at least
        // 2048.
        const int room = swr_get_out_samples(resampler.get(), inSamples);
        if (room <= 0) return 0;
        uint8_t** planes = nullptr;
        if (int rv = av_samples_alloc_array_and_samples(&planes, nullptr, enc->ch_layout.nb_channels, room,
                                                        enc->sample_fmt, 0);
            rv < 0)
            return rv;
        const int got = swr_convert(resampler.get(), planes, room, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                                    inSamples);
        // Carries either a conversion error or, below, a write error past the two frees, so the
        // buffer is released in both cases.
        int rv = got;
        if (got > 0) rv = av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(planes), got);
        // All planes share one block that starts at planes[0]; the pointer array is a separate
        // allocation.
        av_freep(&planes[0]);
        av_freep(&planes);
        return rv < 0 ? rv : 0;
    }

    // Encodes whole frames and leaves the remainder for later, unless `last` is set. With 2500
    // samples and a frame size of 1024, two frames go out and 452 samples stay. The last call
    // sends those as 452 samples, or as 1024 with 572 of silence when padLast is set.
    int encodeFromFifo(bool last) {
        while (av_audio_fifo_size(fifo.get()) >= frameSize || (last && av_audio_fifo_size(fifo.get()) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo.get()));
            platform::av::AvFramePtr frame(av_frame_alloc());
            if (!frame) return AVERROR(ENOMEM);
            // An encoder that takes whole frames only gets the last one filled with silence.
            frame->nb_samples = padLast ? frameSize : n;
            frame->format = enc->sample_fmt;
            frame->sample_rate = enc->sample_rate;
            if (int rv = av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout); rv < 0) return rv;
            if (int rv = av_frame_get_buffer(frame.get(), 0); rv < 0) return rv;
            if (frame->nb_samples > n)
                av_samples_set_silence(frame->extended_data, n, frame->nb_samples - n, enc->ch_layout.nb_channels,
                                       enc->sample_fmt);
            // `n` never exceeds what the FIFO holds, so a short read means an internal error.
            if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->extended_data), n) != n) return AVERROR_BUG;
            // The encoder's time base is one sample, so the running sample count is the timestamp:
            // 0, 1024, 2048 and so on. The input's own times are not used.
            frame->pts = samplesOut;
            samplesOut += frame->nb_samples;
            if (int rv = avcodec_send_frame(enc.get(), frame.get()); rv < 0) return rv;
            if (int rv = drainEncoder(); rv < 0) return rv;
        }
        return 0;
    }

    // Must run after each frame sent, because an encoder with unread packets may refuse the next
    // frame.
    int drainEncoder() {
        for (;;) {
            int rv = avcodec_receive_packet(enc.get(), packet.get());
            if (rv == AVERROR(EAGAIN) || rv == AVERROR_EOF) return 0;
            if (rv < 0) return rv;
            // The muxer may have changed the stream's time base when the header was written.
            av_packet_rescale_ts(packet.get(), enc->time_base, target->time_base);
            packet->stream_index = target->index;
            rv = av_interleaved_write_frame(out.get(), packet.get());
            av_packet_unref(packet.get());
            if (rv < 0) return rv;
        }
    }

    const std::string output;
    const Kind& kind;
    // Owned by the caller and may be null; it must stay valid until run() returns.
    const std::atomic<bool>* stop;
    platform::av::MediaInputPtr in;
    // Belongs to `in`, as `target` belongs to `out`; neither is freed here.
    AVStream* source = nullptr;
    OutputPtr out;
    AVStream* target = nullptr;
    bool created = false;
    bool copying = false;
    platform::av::AvCodecContextPtr dec, enc;
    platform::av::SwrContextPtr resampler;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo;
    platform::av::AvFramePtr decoded;
    // Holds outgoing packets when coding, and each packet read when copying.
    platform::av::AvPacketPtr packet;
    int frameSize = 1024;
    bool padLast = false;
    // Samples per channel sent to the encoder so far, padding included.
    int64_t samplesOut = 0;
};

}  // namespace audio_file_export

AudioFileType AudioFileTypeOf(const std::string& path) {
    // Searching for either character finds a dot only if it lies in the last path component:
    // "a.b/song" stops at the slash and is unknown, while "a.b/song.WAV" gives ".wav".
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return AudioFileType::kUnknown;
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& k : audio_file_export::kKinds)
        if (extension == k.extension) return audio_file_export::Available(k) ? k.type : AudioFileType::kUnknown;
    return AudioFileType::kUnknown;
}

// Uses the same availability test as AudioFileTypeOf, so each extension listed is one that
// function accepts.
std::string KnownAudioFileExtensions() {
    std::string list;
    for (const auto& k : audio_file_export::kKinds) {
        if (!audio_file_export::Available(k)) continue;
        if (!list.empty()) list += ", ";
        list += k.extension;
    }
    return list;
}

int ExportAudioFile(const std::string& input, const std::string& output, AudioFileType type, std::string& why,
                    const std::atomic<bool>* stop) {
    const audio_file_export::Kind* kind = audio_file_export::KindOf(type);
    // Types with a null muxer are turned away here, since run() passes the name to libavformat and
    // builds messages from it.
    if (!kind || !kind->muxer || !audio_file_export::Available(*kind)) {
        why = "no writer for this type here";
        return AVERROR(EINVAL);
    }
    // Blocks until the export ends. The job's destructor releases the codecs, buffers and both
    // files' contexts on each way out.
    audio_file_export::Export job(output, *kind, stop);
    return job.run(input, why);
}

}  // namespace platform::asset
