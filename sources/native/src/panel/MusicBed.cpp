#include "panel/MusicBed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "platform/av/AvHandles.h"
#include "platform/av/MediaInput.h"

namespace Wk::panel {
namespace {

constexpr int kBedRate = 44100;
/// How far before the window's start a pass begins to decode.
constexpr int64_t kPreRollUs = 200000;

/// The failure's code, reported, with its words in `reason`.
int32_t Fail(uint32_t code, std::string& reason, std::string words) {
    reason = std::move(words);
    WK_LOGW("music bed: %s\n", reason.c_str());
    return WkErrorCode::ReportAsInt32(code);
}

struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct OutputFree {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};

/// The encoder and the M4A it writes; samples go in as planar float at `rate`.
class BedWriter {
public:
    BedWriter(int channels, std::string& reason, int rate = kBedRate)
        : channels_(channels), rate_(rate), reason_(reason) {}
    ~BedWriter() {
        if (out_ && out_->pb) platform::av::FinishMediaOutput(out_.get(), false);
    }

    int32_t open(const std::string& path) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        enc_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!enc_) return Fail(WkErrorCode::kAudioEncoderOpenFailed, reason_, "no AAC encoder");
        enc_->sample_rate = rate_;
        enc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&enc_->ch_layout, channels_);
        enc_->bit_rate = 128000;
        enc_->time_base = AVRational{1, rate_};
        AVFormatContext* ctx = nullptr;
        if (avformat_alloc_output_context2(&ctx, nullptr, "ipod", path.c_str()) < 0 || !ctx)
            return Fail(WkErrorCode::kOutputFileOpenFailed, reason_, "the bed " + path + " cannot be set up");
        out_.reset(ctx);
        if (out_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(enc_.get(), codec, nullptr) < 0)
            return Fail(WkErrorCode::kAudioEncoderOpenFailed, reason_, "the AAC encoder cannot be opened");
        AVStream* st = avformat_new_stream(out_.get(), nullptr);
        if (!st || avcodec_parameters_from_context(st->codecpar, enc_.get()) < 0)
            return Fail(WkErrorCode::kOutputFileOpenFailed, reason_, "the bed " + path + " cannot be set up");
        st->time_base = enc_->time_base;
        if (const int rv = platform::av::OpenMediaOutput(path.c_str(), &out_->pb, nullptr); rv < 0)
            return Fail(WkErrorCode::kOutputFileOpenFailed, reason_,
                        "cannot write " + path + ": " + platform::av::AvErrorText(rv));
        if (const int rv = avformat_write_header(out_.get(), nullptr); rv < 0)
            return Fail(WkErrorCode::kOutputFileOpenFailed, reason_,
                        "cannot write " + path + ": " + platform::av::AvErrorText(rv));
        headerWritten_ = true;
        fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels_, enc_->frame_size * 2));
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!fifo_ || !frame_ || !packet_) return Fail(WkErrorCode::kAudioEncoderOpenFailed, reason_, "out of memory");
        return 0;
    }

    /// Queues `count` samples of each plane and encodes every whole frame.
    int32_t write(float* const* planes, int count) {
        if (count <= 0) return 0;
        if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(const_cast<float**>(planes)), count) < count)
            return Fail(WkErrorCode::kAudioEncoderOpenFailed, reason_, "out of memory");
        while (av_audio_fifo_size(fifo_.get()) >= enc_->frame_size)
            if (const int32_t rv = encodeFrame(enc_->frame_size); rv != 0) return rv;
        return 0;
    }

    /// Encodes what is queued, drains the encoder and finishes the file.
    int32_t finish(const std::string& path) {
        if (const int n = av_audio_fifo_size(fifo_.get()); n > 0)
            if (const int32_t rv = encodeFrame(n); rv != 0) return rv;
        if (const int32_t rv = send(nullptr); rv != 0) return rv;
        const int rv = platform::av::FinishMediaOutput(out_.get(), headerWritten_);
        if (rv < 0)
            return Fail(WkErrorCode::kAudioPacketWriteFailed, reason_,
                        "cannot write " + path + ": " + platform::av::AvErrorText(rv));
        return 0;
    }

private:
    int32_t encodeFrame(int count) {
        AVFrame* f = frame_.get();
        av_frame_unref(f);
        f->nb_samples = count;
        f->format = AV_SAMPLE_FMT_FLTP;
        f->sample_rate = rate_;
        av_channel_layout_copy(&f->ch_layout, &enc_->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0) return Fail(WkErrorCode::kAudioEncoderOpenFailed, reason_, "out of memory");
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(f->data), count);
        f->pts = next_;
        next_ += count;
        return send(f);
    }

    int32_t send(AVFrame* f) {
        if (avcodec_send_frame(enc_.get(), f) < 0)
            return Fail(WkErrorCode::kAudioPacketWriteFailed, reason_, "the AAC encoder refused the sound");
        for (;;) {
            const int rv = avcodec_receive_packet(enc_.get(), packet_.get());
            if (rv == AVERROR(EAGAIN) || rv == AVERROR_EOF) return 0;
            if (rv < 0) return Fail(WkErrorCode::kAudioPacketWriteFailed, reason_, "the AAC encoder failed");
            packet_->stream_index = 0;
            av_packet_rescale_ts(packet_.get(), enc_->time_base, out_->streams[0]->time_base);
            if (const int w = av_interleaved_write_frame(out_.get(), packet_.get()); w < 0)
                return Fail(WkErrorCode::kAudioPacketWriteFailed, reason_,
                            "cannot write the bed: " + platform::av::AvErrorText(w));
        }
    }

    int channels_;
    int rate_;
    std::string& reason_;
    platform::av::AvCodecContextPtr enc_;
    std::unique_ptr<AVFormatContext, OutputFree> out_;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo_;
    platform::av::AvFramePtr frame_;
    platform::av::AvPacketPtr packet_;
    int64_t next_ = 0;
    bool headerWritten_ = false;
};

/// A decoder for `st`'s sound; null when there is none for its codec or it does not open.
platform::av::AvCodecContextPtr OpenSoundDecoder(const AVStream& st) {
    const AVCodec* codec = avcodec_find_decoder(st.codecpar->codec_id);
    platform::av::AvCodecContextPtr dec(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!dec || avcodec_parameters_to_context(dec.get(), st.codecpar) < 0 ||
        (dec->pkt_timebase = st.time_base, avcodec_open2(dec.get(), codec, nullptr) < 0) ||
        dec->ch_layout.nb_channels <= 0 || dec->sample_rate <= 0)
        return nullptr;
    return dec;
}

/// Decodes the next frame of stream `index` of `input` into `frame`: 1 when there is one, 0 at the
/// stream's end, -1 after more than 64 decoding errors. `inputEnded` and `errors` carry over
/// from call to call.
int NextSoundFrame(AVFormatContext& input, int index, AVCodecContext& dec, AVPacket& packet, AVFrame& frame,
                   bool& inputEnded, int& errors) {
    for (;;) {
        const int rv = avcodec_receive_frame(&dec, &frame);
        if (rv == 0) return 1;
        if (rv == AVERROR_EOF) return 0;
        if (rv != AVERROR(EAGAIN)) {
            if (++errors > 64) return -1;
            continue;
        }
        if (inputEnded) return 0;
        if (av_read_frame(&input, &packet) < 0) {
            inputEnded = true;
            avcodec_send_packet(&dec, nullptr);
            continue;
        }
        const bool refused = packet.stream_index == index && avcodec_send_packet(&dec, &packet) < 0;
        av_packet_unref(&packet);
        if (refused && ++errors > 64) return -1;
    }
}

/// Decoded sound converted to planar float at the bed's rate and channels (1 or 2).
class SoundConverter {
public:
    /// False when `dec`'s sound cannot be converted.
    bool open(AVCodecContext& dec, int rate, int channels) {
        channels_ = channels;
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, channels);
        SwrContext* raw = nullptr;
        if (swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLTP, rate, &dec.ch_layout, dec.sample_fmt,
                                dec.sample_rate, 0, nullptr) < 0 ||
            swr_init(raw) < 0) {
            swr_free(&raw);
            return false;
        }
        swr_.reset(raw);
        return true;
    }
    /// Drops what it holds. False when it cannot start again.
    bool restart() { return swr_init(swr_.get()) >= 0; }
    /// Converts `count` samples at `in` (null: what it still holds); the samples converted, in
    /// planes(), or a negative number on failure.
    int convert(const uint8_t** in, int count) {
        const int cap = swr_get_out_samples(swr_.get(), count);
        if (cap <= 0) return 0;
        for (int c = 0; c < channels_; ++c) buffers_[c].resize(size_t(cap));
        planes_[0] = buffers_[0].data();
        planes_[1] = channels_ > 1 ? buffers_[1].data() : nullptr;
        return swr_convert(swr_.get(), reinterpret_cast<uint8_t**>(planes_), cap, in, count);
    }
    float* const* planes() const { return planes_; }

private:
    platform::av::SwrContextPtr swr_;
    int channels_ = 1;
    std::vector<float> buffers_[2];
    float* planes_[2] = {};
};

}  // namespace

int32_t WriteMusicBed(const std::string& music, int64_t startUs, int64_t durationUs, int64_t lengthUs,
                      const std::string& bed, std::string& reason) {
    if (startUs < 0 || durationUs <= 0 || lengthUs <= 0)
        return Fail(WkErrorCode::kAudioInputParamsInvalid, reason,
                    "the window of " + music + " (start " + std::to_string(startUs) + " us, duration " +
                        std::to_string(durationUs) + " us) holds no sound");
    int openError = 0;
    platform::av::MediaInputPtr input = platform::av::OpenMediaInputWithInfo(music, &openError);
    if (!input)
        return Fail(WkErrorCode::kFileOpenFailed, reason,
                    "the music " + music + " cannot be read: " + platform::av::MediaInputFailure(music, openError));
    const int index = platform::av::ChooseMediaStream(*input, AVMEDIA_TYPE_AUDIO);
    if (index < 0)
        return Fail(WkErrorCode::kNoAudioStreamFound, reason, "the music " + music + " has no sound");
    AVStream* st = input->streams[index];
    if (!avcodec_find_decoder(st->codecpar->codec_id))
        return Fail(WkErrorCode::kAudioDecoderCreateFailed, reason,
                    "the music " + music + " is in " + avcodec_get_name(st->codecpar->codec_id) +
                        ", which cannot be decoded here");
    platform::av::AvCodecContextPtr dec = OpenSoundDecoder(*st);
    if (!dec)
        return Fail(WkErrorCode::kAudioDecoderCreateFailed, reason,
                    "the music " + music + " cannot be decoded (" + avcodec_get_name(st->codecpar->codec_id) + ")");

    // Where the stream's first sample lies in its own time (an MP3's encoder delay, an MP4's
    // edit), and the stream's own length when the container knows it: a pass ends there.
    const int64_t origin = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    const int64_t streamUs =
        st->duration != AV_NOPTS_VALUE && st->duration > 0 ? av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q)
                                                            : 0;
    // The ISO family's edit list and Ogg's last granule say where the sound ends; the decoder
    // does not trim an AAC's or a Vorbis stream's end padding itself.
    const bool exactLength =
        std::strstr(input->iformat->name, "mov") != nullptr || std::strcmp(input->iformat->name, "ogg") == 0;
    int64_t windowEndUs = startUs + std::min<int64_t>(durationUs, INT64_MAX - startUs);
    if (exactLength && streamUs > 0) windowEndUs = std::min(windowEndUs, streamUs);
    const int channels = dec->ch_layout.nb_channels >= 2 ? 2 : 1;
    SoundConverter converter;
    if (!converter.open(*dec, kBedRate, channels))
        return Fail(WkErrorCode::kAudioDecoderCreateFailed, reason, "the music " + music + "'s sound cannot be converted");

    BedWriter writer(channels, reason);
    if (const int32_t rv = writer.open(bed); rv != 0) return rv;

    const int64_t bedSamples = av_rescale(lengthUs, kBedRate, 1000000);
    const int64_t windowSamples =
        windowEndUs >= INT64_MAX / kBedRate ? INT64_MAX : av_rescale(windowEndUs - startUs, kBedRate, 1000000);
    int64_t written = 0;      // samples of the bed written
    int64_t passWritten = 0;  // of them, samples of the pass under way

    auto emit = [&](float* const* planes, int count) -> int32_t {
        // Converted samples of a pass: cut at the window's end and the bed's.
        const int64_t room = std::min(windowSamples - passWritten, bedSamples - written);
        count = int(std::min<int64_t>(count, std::max<int64_t>(room, 0)));
        if (count <= 0) return 0;
        written += count;
        passWritten += count;
        return writer.write(planes, count);
    };
    auto convert = [&](const uint8_t** in, int inCount) -> int32_t {
        const int got = converter.convert(in, inCount);
        if (got < 0) return Fail(WkErrorCode::kAudioDecoderCreateFailed, reason, "the music's sound cannot be converted");
        return emit(converter.planes(), got);
    };

    platform::av::AvPacketPtr packet(av_packet_alloc());
    platform::av::AvFramePtr frame(av_frame_alloc());
    if (!packet || !frame) return Fail(WkErrorCode::kAudioDecoderCreateFailed, reason, "out of memory");
    const int64_t windowStartSample = av_rescale(startUs, dec->sample_rate, 1000000);
    const int64_t decoderWindowEnd = windowEndUs >= INT64_MAX / dec->sample_rate
                                         ? INT64_MAX
                                         : av_rescale(windowEndUs, dec->sample_rate, 1000000);
    int decodeErrors = 0;

    // One pass: the window decoded from its start, up to its end, the end of the file or the
    // bed's, whichever comes first. Each pass after the first seeks back and decodes again, so
    // that nothing of the music is held whatever its length.
    auto pass = [&](bool first) -> int32_t {
        passWritten = 0;
        // A little before the window, so that the decoder is warm at its first sample (an AAC
        // frame overlaps the one before it, an MP3 frame takes from earlier ones).
        const int64_t fromUs = std::max<int64_t>(0, startUs - kPreRollUs);
        if (!first && fromUs == 0) {
            // From the top the file is opened again rather than sought: a seek to 0 lands past
            // the packets before the stream's time 0 (an AAC track's priming), and the pass would
            // start with the decoder's warm-up instead of the first pass's sound.
            int reopenError = 0;
            platform::av::MediaInputPtr again = platform::av::OpenMediaInputWithInfo(music, &reopenError);
            if (!again || index >= int(again->nb_streams))
                return Fail(WkErrorCode::kFileOpenFailed, reason,
                            "the music " + music + " cannot be read again for the next pass of its window");
            input = std::move(again);
            st = input->streams[index];
            avcodec_flush_buffers(dec.get());
        } else if (fromUs > 0) {
            const int64_t target = av_rescale_q(fromUs, AV_TIME_BASE_Q, st->time_base) + origin;
            if (av_seek_frame(input.get(), index, target, AVSEEK_FLAG_BACKWARD) < 0 &&
                av_seek_frame(input.get(), -1, 0, AVSEEK_FLAG_BACKWARD) < 0 && !first)
                return Fail(WkErrorCode::kFileOpenFailed, reason,
                            "the music " + music + " cannot be read again from " + std::to_string(double(startUs) / 1e6) +
                                " s for the next pass of its window");
            avcodec_flush_buffers(dec.get());
        }
        // What the converter held of the pass before lies past that pass's end.
        if (!first && !converter.restart())
            return Fail(WkErrorCode::kAudioDecoderCreateFailed, reason, "the music " + music + "'s sound cannot be converted");
        bool inputEnded = false;
        int64_t decodedUpTo = -1;  // the position (decoder samples) reached
        while (passWritten < windowSamples && written < bedSamples) {
            const int got = NextSoundFrame(*input, index, *dec, *packet, *frame, inputEnded, decodeErrors);
            if (got < 0)
                return Fail(WkErrorCode::kAudioDecoderCreateFailed, reason, "the music " + music + " cannot be decoded");
            if (got == 0) break;
            // This frame's place: its time when the first frame of the pass, then counted on.
            int64_t at = decodedUpTo;
            if (at < 0) {
                const int64_t ts = frame->best_effort_timestamp;
                at = ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts - origin, st->time_base, AVRational{1, dec->sample_rate});
                // From the file's start every sample the decoder keeps counts (its priming is
                // already gone), in every pass alike.
                if (startUs == 0 || at < 0) at = 0;
            }
            const int64_t frameEnd = at + frame->nb_samples;
            decodedUpTo = frameEnd;
            const int64_t from = std::max<int64_t>(0, windowStartSample - at);
            const int64_t to = std::min<int64_t>(frame->nb_samples, decoderWindowEnd - at);
            if (from < to) {
                const int bps = av_get_bytes_per_sample(AVSampleFormat(frame->format));
                const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
                const uint8_t* in[AV_NUM_DATA_POINTERS] = {};
                for (int c = 0; c < (planar ? frame->ch_layout.nb_channels : 1) && c < AV_NUM_DATA_POINTERS; ++c)
                    in[c] = frame->extended_data[c] +
                            size_t(from) * size_t(bps) * size_t(planar ? 1 : frame->ch_layout.nb_channels);
                if (const int32_t e = convert(in, int(to - from)); e != 0) return e;
            }
            av_frame_unref(frame.get());
            if (frameEnd >= decoderWindowEnd) break;
        }
        // What the converter still holds ends the pass.
        if (passWritten < windowSamples && written < bedSamples)
            if (const int32_t e = convert(nullptr, 0); e != 0) return e;
        return 0;
    };

    // The passes follow one another, each right after the last sample of the one before, until
    // the bed is as long as asked: what counts is what was decoded, not the length the
    // container claims.
    for (bool first = true; written < bedSamples; first = false) {
        if (const int32_t e = pass(first); e != 0) return e;
        if (passWritten == 0)
            return Fail(first ? WkErrorCode::kAudioInputParamsInvalid : WkErrorCode::kFileOpenFailed, reason,
                        first ? "the music " + music + " has no sound from " + std::to_string(double(startUs) / 1e6) + " s"
                              : "the music " + music + " gave no sound when read again from " +
                                    std::to_string(double(startUs) / 1e6) + " s");
    }
    return writer.finish(bed);
}

namespace {

/// One piece's sound, decoded from its start and converted to the bed's planar float, handed to
/// `place` with the bed position of its first sample; stops once `place` returns false (the
/// piece's end is reached). 0, or the failure's code with `reason` set.
template <typename Place>
int32_t DecodePieceSound(const BedPiece& piece, int rate, int channels, int64_t at, std::string& reason,
                         Place&& place) {
    int openError = 0;
    platform::av::MediaInputPtr input = platform::av::OpenMediaInputWithInfo(piece.path, &openError);
    if (!input)
        return Fail(WkErrorCode::kFileOpenFailed, reason,
                    piece.path + " cannot be read: " + platform::av::MediaInputFailure(piece.path, openError));
    const int index = platform::av::ChooseMediaStream(*input, AVMEDIA_TYPE_AUDIO);
    if (index < 0) return 0;  // no sound: silence under its pictures
    const AVStream* st = input->streams[index];
    platform::av::AvCodecContextPtr dec = OpenSoundDecoder(*st);
    if (!dec)
        return Fail(WkErrorCode::kAudioDecoderCreateFailed, reason,
                    "the sound of " + piece.path + " cannot be decoded (" +
                        avcodec_get_name(st->codecpar->codec_id) + ")");
    SoundConverter converter;
    if (!converter.open(*dec, rate, channels))
        return Fail(WkErrorCode::kAudioDecoderCreateFailed, reason, "the sound of " + piece.path + " cannot be converted");
    platform::av::AvPacketPtr packet(av_packet_alloc());
    platform::av::AvFramePtr frame(av_frame_alloc());
    if (!packet || !frame) return Fail(WkErrorCode::kAudioDecoderCreateFailed, reason, "out of memory");
    int64_t next = INT64_MIN;  // bed position of the next converted sample
    bool more = true;
    auto convert = [&](const uint8_t** in, int count) -> int32_t {
        const int got = converter.convert(in, count);
        if (got < 0)
            return Fail(WkErrorCode::kAudioDecoderCreateFailed, reason, "the sound of " + piece.path + " cannot be converted");
        if (got > 0) more = place(converter.planes(), got, next);
        next += got;
        return 0;
    };
    int decodeErrors = 0;
    bool inputEnded = false;
    while (more) {
        const int got = NextSoundFrame(*input, index, *dec, *packet, *frame, inputEnded, decodeErrors);
        if (got < 0)
            return Fail(WkErrorCode::kAudioDecoderCreateFailed, reason, "the sound of " + piece.path + " cannot be decoded");
        if (got == 0) break;
        if (next == INT64_MIN) {
            // The first sample's place: its time in the piece (the same clock as its pictures;
            // the decoder has dropped the priming its edit list hides), from the piece's place.
            const int64_t ts = frame->best_effort_timestamp;
            next = at + (ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts, st->time_base, AVRational{1, rate}));
        }
        if (const int32_t e = convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples); e != 0)
            return e;
        av_frame_unref(frame.get());
    }
    if (more && next != INT64_MIN)
        if (const int32_t e = convert(nullptr, 0); e != 0) return e;
    return 0;
}

}  // namespace

int32_t WriteJoinedSoundBed(const std::vector<BedPiece>& pieces, int64_t lengthUs, const std::string& bed,
                            std::string& reason) {
    if (lengthUs <= 0)
        return Fail(WkErrorCode::kAudioInputParamsInvalid, reason,
                    "a joined sound of " + std::to_string(lengthUs) + " us holds no sound");
    // The bed's format: the first piece that has sound.
    int rate = 0, channels = 0;
    for (const BedPiece& piece : pieces) {
        platform::av::MediaInputPtr input = platform::av::OpenMediaInputWithInfo(piece.path);
        const int index = input ? platform::av::ChooseMediaStream(*input, AVMEDIA_TYPE_AUDIO) : -1;
        if (index < 0) continue;
        const AVCodecParameters* par = input->streams[index]->codecpar;
        if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) continue;
        rate = par->sample_rate;
        channels = par->ch_layout.nb_channels >= 2 ? 2 : 1;
        break;
    }
    if (rate == 0) return Fail(WkErrorCode::kNoAudioStreamFound, reason, "none of the joined files has sound");

    BedWriter writer(channels, reason, rate);
    if (const int32_t rv = writer.open(bed); rv != 0) return rv;
    const int64_t total = av_rescale(lengthUs, rate, 1000000);
    int64_t written = 0;
    std::vector<float> zeros(4096, 0.0f);
    auto silenceTo = [&](int64_t to) -> int32_t {
        while (written < to) {
            const int n = int(std::min<int64_t>(to - written, int64_t(zeros.size())));
            float* planes[2] = {zeros.data(), zeros.data()};
            if (const int32_t rv = writer.write(planes, n); rv != 0) return rv;
            written += n;
        }
        return 0;
    };
    const auto toSamples = [&](int64_t us) { return std::clamp<int64_t>(av_rescale(us, rate, 1000000), 0, total); };
    for (const BedPiece& piece : pieces) {
        const int64_t from = toSamples(piece.atUs), until = std::max(from, toSamples(piece.untilUs));
        if (const int32_t rv = silenceTo(from); rv != 0) return rv;
        int32_t failed = 0;
        const int32_t rv = DecodePieceSound(piece, rate, channels, from, reason,
                                            [&](float* const* planes, int count, int64_t at) {
                                                // What lies before the written end (before the
                                                // piece's time 0) or past the piece's end is cut.
                                                const int64_t end = std::min(at + count, until);
                                                if (end <= written) return at + count < until;
                                                if (at > written && (failed = silenceTo(std::min(at, end))) != 0)
                                                    return false;
                                                if (at >= end) return false;
                                                const int64_t skip = written - at;
                                                float* const shifted[2] = {planes[0] + skip,
                                                                           channels > 1 ? planes[1] + skip : nullptr};
                                                if ((failed = writer.write(shifted, int(end - written))) != 0)
                                                    return false;
                                                written = end;
                                                return end < until;
                                            });
        if (rv != 0) return rv;
        if (failed != 0) return failed;
        if (const int32_t e = silenceTo(until); e != 0) return e;
    }
    if (const int32_t rv = silenceTo(total); rv != 0) return rv;
    return writer.finish(bed);
}

}  // namespace Wk::panel
