#include "muxer/VideoStitcher.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include "common/Log.h"
#include "common/PacketDescriptor.h"
#include "common/WkErrorCode.h"
#include "ffcommon/MediaInput.h"
#include "muxer/Demuxer.h"
#include "muxer/Muxer.h"

using Wk::common::PacketDescriptor;

/// What decides whether a part can follow the first one by copying: its codecs, picture size and
/// the decoder set-up a track carries once (SPS/PPS or hvcC, AudioSpecificConfig), and how its
/// video begins.
struct StitchPartFacts {
    bool readable = false;
    bool video = false, audio = false;
    AVCodecID videoCodec = AV_CODEC_ID_NONE, audioCodec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    int sampleRate = 0, channels = 0;
    std::vector<uint8_t> videoConfig, audioConfig;
    int rotation = 0;             ///< clockwise display turn of the pictures
    int frameSamples = 1024;      ///< samples one sound packet decodes to
    int64_t firstVideoDtsUs = 0;  ///< decoding time of the first video packet
    int hiddenPictures = 0;       ///< leading pictures its edit list hides (presentation time below 0)
    /// Presentation time of the first sound packet a later part keeps (StitchDroppedPriming):
    /// the encoder priming frame just before its start, if it has one; INT64_MAX without sound.
    int64_t firstSoundUs = INT64_MAX;
    /// Decoding times for the video packets, in their order, when the container does not give
    /// them (Matroska keeps presentation times only); empty when the file's own are used.
    std::vector<int64_t> videoDtsUs;
    /// Where its pictures and its sound begin and end in its own time (INT64_MAX / INT64_MIN:
    /// unknown): from every packet where all of them are read, else from the container's index.
    int64_t picturesStartUs = INT64_MAX, picturesEndUs = INT64_MIN;
    int64_t soundStartUs = INT64_MAX, soundEndUs = INT64_MIN;
};

namespace {

/// Samples at `rate` in `us` microseconds, to the nearest (as the muxer converts them), and back.
int64_t StitchUsToSamples(int64_t us, int rate) { return av_rescale(us, rate, 1000000); }
int64_t StitchSamplesToUs(int64_t samples, int rate) { return av_rescale(samples, 1000000, rate); }

/// True when the sound packet at `pts` (microseconds) is encoder priming that a later part leaves
/// out: it decodes wholly before the part's start, and is not the frame just before the start.
/// That one is kept: the first frame of sound decodes right only after it (its first half is
/// overlapped with the frame before), and it sounds over the previous part's last frame's fading
/// end, both nearly silent.
bool StitchDroppedPriming(int64_t pts, int rate, int frameSamples) {
    return rate > 0 && StitchUsToSamples(pts, rate) + 2 * int64_t(frameSamples) <= 0;
}

/// MP4, MOV and 3GP store every packet's decoding time, and so does a transport stream (each
/// picture's PES header); other containers (Matroska) may not.
bool StitchStoresDecodingTimes(const AVFormatContext* fc) {
    return fc && fc->iformat &&
           (std::strstr(fc->iformat->name, "mov") != nullptr || std::strcmp(fc->iformat->name, "mpegts") == 0);
}

/// Where `st` ends by its container's index (start plus length), microseconds; INT64_MIN when the
/// index does not say.
int64_t StitchIndexedEndUs(const AVStream* st) {
    if (!st || st->duration == AV_NOPTS_VALUE || st->duration <= 0) return INT64_MIN;
    const int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    return av_rescale_q(start + st->duration, st->time_base, AVRational{1, 1000000});
}

/// Opens `path` with `demuxer`, reads its facts and closes it again. False when it does not open.
/// The video packets are read up to the first one decoded at or after 0: a picture presented
/// before 0 is decoded before 0 too, so every hidden picture is among them.
bool ReadStitchPartFacts(Wk::muxer::Demuxer& demuxer, const char* path, StitchPartFacts& facts) {
    facts = StitchPartFacts{};
    if (demuxer.init(path) != 0) {
        demuxer.close();
        return false;
    }
    facts.readable = true;
    if (const AVStream* st = demuxer.videoStream()) {
        facts.video = true;
        facts.videoCodec = st->codecpar->codec_id;
        facts.width = st->codecpar->width;
        facts.height = st->codecpar->height;
        facts.videoConfig = demuxer.videoExtradata();
    }
    if (const AVStream* st = demuxer.audioStream()) {
        facts.audio = true;
        facts.audioCodec = st->codecpar->codec_id;
        facts.sampleRate = st->codecpar->sample_rate;
        facts.channels = st->codecpar->ch_layout.nb_channels;
        facts.audioConfig = demuxer.audioExtradata();
        if (st->codecpar->frame_size > 0) facts.frameSamples = st->codecpar->frame_size;
    }
    if (facts.video) facts.rotation = demuxer.getRotation();
    // Without stored decoding times every video packet's presentation time is read first.
    const bool ownDts = StitchStoresDecodingTimes(demuxer.formatContext());
    std::vector<int64_t> videoPts;
    bool firstSeen = false, videoDone = !facts.video, soundDone = !facts.audio;
    while (!videoDone || !soundDone || (!ownDts && facts.video)) {
        PacketDescriptor* p = demuxer.getPacket();
        if (!p || p->kind == Wk::common::kPacketEnd) break;
        const bool media = p->kind == Wk::common::kPacketVideo || p->kind == Wk::common::kPacketVideoKey;
        const bool sound = p->kind == Wk::common::kPacketAudio || p->kind == Wk::common::kPacketAudioKey;
        const int64_t pts = p->pts, dts = p->dts, duration = std::max<int64_t>(p->duration, 0);
        demuxer.releasePacket();
        if (sound && pts != -1) {
            facts.soundStartUs = std::min(facts.soundStartUs, pts);
            facts.soundEndUs = std::max(facts.soundEndUs, pts + duration);
        }
        if (media && pts != -1) {
            facts.picturesStartUs = std::min(facts.picturesStartUs, pts);
            facts.picturesEndUs = std::max(facts.picturesEndUs, pts + duration);
        }
        if (sound && !soundDone && !StitchDroppedPriming(pts, facts.sampleRate, facts.frameSamples)) {
            facts.firstSoundUs = pts;
            soundDone = true;
        }
        if (!media || (pts == -1 && dts == -1)) continue;
        if (!ownDts) videoPts.push_back(pts);
        if (videoDone) continue;
        if (!firstSeen) facts.firstVideoDtsUs = dts;
        firstSeen = true;
        if (dts >= 0) videoDone = true;
        else if (pts < 0) ++facts.hiddenPictures;
    }
    if (ownDts) {
        // Only the first packets were read: the index says where the streams end.
        facts.picturesEndUs = std::max(facts.picturesEndUs, StitchIndexedEndUs(demuxer.videoStream()));
        facts.soundEndUs = std::max(facts.soundEndUs, StitchIndexedEndUs(demuxer.audioStream()));
    }
    if (!ownDts && !videoPts.empty()) {
        facts.videoDtsUs = StitchDecodingTimes(videoPts);
        facts.firstVideoDtsUs = facts.videoDtsUs.front();
        facts.hiddenPictures = 0;
        for (const int64_t pts : videoPts) facts.hiddenPictures += pts < 0;
    }
    demuxer.close();
    return true;
}

/// Why `part` cannot follow `first` in one track without re-encoding; empty when it can. A stream
/// that one of them lacks is no conflict: the other's packets are simply absent for that part.
std::string StitchConflict(const StitchPartFacts& first, const StitchPartFacts& part) {
    char text[160];
    if (first.video && part.video) {
        if (first.videoCodec != part.videoCodec) {
            std::snprintf(text, sizeof text, "video codec %s against %s", avcodec_get_name(first.videoCodec),
                          avcodec_get_name(part.videoCodec));
            return text;
        }
        if (first.width != part.width || first.height != part.height) {
            std::snprintf(text, sizeof text, "picture size %dx%d against %dx%d", first.width, first.height,
                          part.width, part.height);
            return text;
        }
        if (first.videoConfig != part.videoConfig) {
            return std::string("video decoder configuration (") + avcodec_get_name(first.videoCodec) +
                   " parameter sets) differs";
        }
        if (first.rotation != part.rotation) {
            std::snprintf(text, sizeof text, "display turn %d against %d degrees", first.rotation, part.rotation);
            return text;
        }
        if (part.hiddenPictures > 0) {
            std::snprintf(text, sizeof text,
                          "the second's edit list hides its first %d pictures, which a joined track can only "
                          "do at its start",
                          part.hiddenPictures);
            return text;
        }
    }
    if (first.audio && part.audio) {
        if (first.audioCodec != part.audioCodec) {
            std::snprintf(text, sizeof text, "audio codec %s against %s", avcodec_get_name(first.audioCodec),
                          avcodec_get_name(part.audioCodec));
            return text;
        }
        if (first.sampleRate != part.sampleRate || first.channels != part.channels) {
            std::snprintf(text, sizeof text, "audio %d Hz / %d ch against %d Hz / %d ch", first.sampleRate,
                          first.channels, part.sampleRate, part.channels);
            return text;
        }
        if (first.audioConfig != part.audioConfig) return "audio decoder configuration (AudioSpecificConfig) differs";
    }
    return {};
}

/// Why the times of `part` make no sense for a join, whatever part it is; empty when they do.
/// Its sound and its pictures must meet (sound that begins after the pictures end, or ends before
/// they begin, is on none of them, and a join would fill the time between with a held picture or
/// silence), and it must not begin with a wait longer than itself and than a second (a clock
/// that starts days in): either would make the joined file hours or days long for seconds of
/// media.
std::string StitchTimesNonsense(const StitchPartFacts& part) {
    char text[200];
    const bool pictures = part.picturesStartUs != INT64_MAX && part.picturesEndUs != INT64_MIN;
    const bool sound = part.soundStartUs != INT64_MAX && part.soundEndUs != INT64_MIN;
    if (pictures && sound &&
        (part.soundStartUs >= part.picturesEndUs || part.picturesStartUs >= part.soundEndUs)) {
        std::snprintf(text, sizeof text, "its sound (%.3f s to %.3f s) and its pictures (%.3f s to %.3f s) never meet",
                      part.soundStartUs / 1e6, part.soundEndUs / 1e6, part.picturesStartUs / 1e6,
                      part.picturesEndUs / 1e6);
        return text;
    }
    if (!pictures && !sound) return {};
    const int64_t begin = std::min(pictures ? part.picturesStartUs : INT64_MAX, sound ? part.soundStartUs : INT64_MAX);
    const int64_t end = std::max(pictures ? part.picturesEndUs : INT64_MIN, sound ? part.soundEndUs : INT64_MIN);
    if (begin > 1000000 && end > begin && begin > end - begin) {
        std::snprintf(text, sizeof text, "its media (%.3f s of it) begins only at %.3f s", (end - begin) / 1e6,
                      begin / 1e6);
        return text;
    }
    return {};
}

}  // namespace

std::vector<int64_t> StitchDecodingTimes(const std::vector<int64_t>& pts) {
    std::vector<int64_t> sorted = pts;
    std::sort(sorted.begin(), sorted.end());
    // Equal presentation times are spread first: the lead must cover the spread ones too.
    for (size_t i = 1; i < sorted.size(); ++i) sorted[i] = std::max(sorted[i], sorted[i - 1] + 1);
    int64_t lead = 0;
    for (size_t i = 0; i < pts.size(); ++i) lead = std::max(lead, sorted[i] - pts[i]);
    for (int64_t& t : sorted) t -= lead;
    return sorted;
}

VideoStitcher::VideoStitcher(Wk::muxer::Demuxer& d, Wk::muxer::Muxer& m) : demuxer(d), muxer(m) {}

int VideoStitcher::stitch(const char* const* paths, int32_t count, const char* outputPath) {
    if (!paths || count < 1) {
        WK_LOG("video stitcher get illegal input");
        return fail(-1, "no input files");
    }
    failure.clear();
    output.clear();
    videoWritten = soundWritten = 0;
    partStarts.clear();
    sampleRate = 44100;
    frameSamples = 1024;
    videoEndUs = soundEndSamples = INT64_MIN;
    silentFrames = 0;
    silence.clear();
    firstAudioConfig.clear();
    pictureUs = 0;
    offsetUs = 0;
    floorVideoDtsUs = floorAudioDtsUs = lastVideoDtsUs = lastAudioDtsUs = INT64_MIN;
    // Every part is looked at before anything is written, so that parts which cannot share one
    // track leave no output. A part that does not open fails below, where it is reached.
    std::vector<StitchPartFacts> facts(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        if (!paths[i] || !ReadStitchPartFacts(demuxer, paths[i], facts[size_t(i)])) {
            if (i == 0) {
                WK_LOG("demxuer init error");
                return fail(-1, std::string(paths[0] ? paths[0] : "the first input") + " cannot be opened");
            }
            continue;
        }
    }
    const StitchPartFacts& first = facts[0];
    if (first.video && first.videoCodec != AV_CODEC_ID_H264 && first.videoCodec != AV_CODEC_ID_HEVC) {
        WK_LOGE("stitch: %s cannot be copied into %s: video codec %s (H.264 or HEVC only)\n", paths[0],
                outputPath ? outputPath : "", avcodec_get_name(first.videoCodec));
        return fail(kStitchCannotCopy, std::string(paths[0]) + " cannot be copied: video codec " +
                                           avcodec_get_name(first.videoCodec) + " (H.264 or HEVC only)");
    }
    if (first.audio && first.audioCodec != AV_CODEC_ID_AAC) {
        WK_LOGE("stitch: %s cannot be copied into %s: audio codec %s (AAC only)\n", paths[0],
                outputPath ? outputPath : "", avcodec_get_name(first.audioCodec));
        return fail(kStitchCannotCopy, std::string(paths[0]) + " cannot be copied: audio codec " +
                                           avcodec_get_name(first.audioCodec) + " (AAC only)");
    }
    if (first.audio && !soundLeftOut && first.audioConfig.empty()) {
        // AAC whose set-up the container does not give (ADTS frames that name their channels in a
        // program config element): the output's sound track could not be set up.
        WK_LOGE("stitch: %s cannot be copied into %s: its AAC sound carries no set-up an MP4 track can hold\n",
                paths[0], outputPath ? outputPath : "");
        return fail(kStitchCannotCopy, std::string(paths[0]) + " cannot be copied: its AAC sound carries no set-up");
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!facts[size_t(i)].readable) continue;
        if (const std::string why = StitchTimesNonsense(facts[size_t(i)]); !why.empty()) {
            WK_LOGE("stitch: %s cannot be joined: %s\n", paths[i], why.c_str());
            return fail(kStitchCannotCopy, std::string(paths[i]) + " cannot be joined: " + why);
        }
    }
    for (int32_t i = 1; i < count; ++i) {
        if (!facts[size_t(i)].readable) continue;
        StitchPartFacts part = facts[size_t(i)];
        if (soundLeftOut) part.audio = false;  // the parts' sound is not copied: any will do
        if (const std::string why = StitchConflict(first, part); !why.empty()) {
            WK_LOGE("stitch: %s and %s cannot be joined without re-encoding: %s\n", paths[0], paths[i],
                    why.c_str());
            return fail(kStitchCannotCopy, std::string(paths[0]) + " and " + paths[i] +
                                               " cannot be joined without re-encoding: " + why);
        }
    }
    if (muxer.init(outputPath) < 0) {
        WK_LOG("muxer init error ");
        return fail(-2, muxer.failureReason().empty() ? "the output cannot be created" : muxer.failureReason());
    }
    output = outputPath;  // from here on a failure leaves nothing at the path
    for (int32_t i = 0; i < count; ++i) {
        if (demuxer.init(paths[i]) != 0) {
            WK_LOG("demxuer init error");
            demuxer.close();
            return fail(-1, std::string(paths[i] ? paths[i] : "an input") + " cannot be opened");
        }
        partPath = paths[i];
        // A part cut short behind a whole index reads as if it simply ended there: joined, it
        // would make a file that passes for whole with the rest of that part missing.
        if (const auto dataEnd = Wk::ffcommon::SampleDataEnd(*demuxer.formatContext())) {
            const double endS = std::max(demuxer.getVideoDuration(), demuxer.getAudioDuration()) / 1e6;
            WK_LOGE("stitch: input %s: its media data ends at %.2f s, before its end at %.2f s\n", paths[i], *dataEnd,
                    endS);
            char text[96];
            std::snprintf(text, sizeof text, ": its media data ends at %.2f s, before its end at %.2f s", *dataEnd,
                          endS);
            demuxer.close();
            return fail(-2, std::string("input ") + paths[i] + text);
        }
        const StitchPartFacts& part = facts[size_t(i)];
        if (i == 0) {
            // The output's streams are the first part's.
            Wk::common::MediaStreamInfo* video = demuxer.videoInfo();
            Wk::common::MediaStreamInfo* sound = demuxer.audioInfo();
            if (soundLeftOut) muxer.setStreams(false, true);
            if (!video || !sound || muxer.setVideoParams(*video) != 0 ||
                (!soundLeftOut && muxer.setAudioParams(*sound) != 0)) {
                demuxer.close();
                return fail(-2, std::string(paths[0]) + (!video || !sound ? " lacks a video or an audio stream"
                                                                         : ": its streams cannot be set up"));
            }
            // The output's audio time base is 1 / the first part's sample rate.
            sampleRate = sound->sampleRate > 0 ? sound->sampleRate : 44100;
            frameSamples = part.frameSamples;
            audioTickUs = (1000000 + sampleRate - 1) / sampleRate;
        } else {
            placePart(part);
        }
        partStarts.push_back(offsetUs);
        const int rv = copyPart(part, i == 0);
        if (rv != 0) return rv;
        floorVideoDtsUs = lastVideoDtsUs;
        floorAudioDtsUs = lastAudioDtsUs;
        demuxer.close();
    }
    // The file is whole only when the muxer finished it (its trailer and every write).
    if (const int closed = muxer.close(); closed != 0) {
        const std::string why = muxer.failureReason().empty() ? "the muxer failed" : muxer.failureReason();
        WK_LOGE("stitch: %s could not be finished: %s (%d)\n", outputPath, why.c_str(), closed);
        if (closed == -3) output.clear();  // the path holds another file now: it stays
        return fail(-2, "the output could not be finished: " + why);
    }
    // Sound the muxer took but could not write once its header was out (held back while the
    // stream had no set-up), or a stream of the output of which nothing was written, is a failure:
    // never a success for a file without its sound or its pictures.
    const bool picturesLost = facts[0].video && videoWritten == 0;
    const bool soundLost = facts[0].audio && !soundLeftOut && soundWritten == 0;
    if (const int unwritten = muxer.unwrittenMediaCode(); unwritten != 0 || soundLost || picturesLost) {
        const std::string why = std::string(picturesLost ? "no picture" : soundLost ? "no sound" : "not all the sound") +
                                " of " + paths[0] + " could be written";
        if (!picturesLost && !soundLost) {
            WK_LOGE("stitch: %s: %s\n", outputPath, why.c_str());
            return fail(unwritten, why);
        }
        const uint32_t code = picturesLost ? WkErrorCode::kVideoPacketWriteFailed : WkErrorCode::kAudioPacketWriteFailed;
        return fail(static_cast<int>(WkErrorCode::Report(code, std::string("stitch: ") + outputPath + ": " + why)), why);
    }
    output.clear();
    return 0;
}

void VideoStitcher::placePart(const StitchPartFacts& part) {
    // The pictures follow the previous part's last one; without pictures, its sound.
    int64_t start = videoEndUs != INT64_MIN        ? videoEndUs
                    : soundEndSamples != INT64_MIN ? StitchSamplesToUs(soundEndSamples, sampleRate)
                                                   : offsetUs;
    if (floorVideoDtsUs != INT64_MIN && part.video) {
        // A part with B-frames decodes its first pictures before it presents them: its first
        // decoding time lies below its start, and must still come after the previous part's
        // last (a picture's time later, so that the track's steps stay pictures' steps).
        const int64_t step = pictureUs > 0 ? pictureUs : 1;
        start = std::max(start, floorVideoDtsUs + step - part.firstVideoDtsUs);
    }
    silentFrames = 0;
    if (!soundLeftOut && part.audio && part.firstSoundUs != INT64_MAX && soundEndSamples != INT64_MIN) {
        // A player decodes a track's sound as one unbroken run of whole frames, whatever times the
        // packets carry: this part's first sound must follow the previous part's last frame
        // (decoded whole, past its pictures and its edit list's end), and its pictures start where
        // that puts this part's time 0. Sound ending before the pictures leaves a hole, which
        // frames of silence fill, whole frames, the part starting up to one frame later.
        int64_t frames = 0;
        auto aligned = [&] {
            return StitchSamplesToUs(soundEndSamples + frames * frameSamples, sampleRate) - part.firstSoundUs;
        };
        if (aligned() < start) {
            const int64_t hole = StitchUsToSamples(start - aligned(), sampleRate);
            frames = (hole + frameSamples - 1) / frameSamples;
            while (aligned() < start) ++frames;
            if (!makeSilence()) frames = 0;
        }
        if (frames > 0 || aligned() >= start) {
            silentFrames = frames;
            start = aligned();
        }
    }
    offsetUs = start;
}

bool VideoStitcher::makeSilence() {
    if (!silence.empty()) return true;
    // Frames of digital silence from the kit's AAC encoder, for the output's sound set-up: the
    // same profile, sample rate and channels, which a frame's bytes depend on (its
    // AudioSpecificConfig's first 13 bits).
    const AVStream* st = demuxer.audioStream();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!st || !codec || firstAudioConfig.size() < 2) return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool made = false;
    if (ctx && frame && pkt) {
        ctx->sample_rate = sampleRate;
        ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
        ctx->bit_rate = 32000;
        if (av_channel_layout_copy(&ctx->ch_layout, &st->codecpar->ch_layout) < 0 ||
            ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&ctx->ch_layout, st->codecpar->ch_layout.nb_channels);
        if (avcodec_open2(ctx, codec, nullptr) == 0 && ctx->frame_size == frameSamples && ctx->extradata_size >= 2 &&
            ctx->extradata[0] == firstAudioConfig[0] && (ctx->extradata[1] & 0xF8) == (firstAudioConfig[1] & 0xF8)) {
            frame->format = ctx->sample_fmt;
            frame->nb_samples = ctx->frame_size;
            frame->sample_rate = ctx->sample_rate;
            if (av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) == 0 && av_frame_get_buffer(frame, 0) == 0) {
                // The first frames out carry the encoder's priming; later ones are silence alone.
                for (int i = 0; i < 8 && !made; ++i) {
                    av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, frame->ch_layout.nb_channels,
                                           AV_SAMPLE_FMT_FLTP);
                    frame->pts = int64_t(i) * ctx->frame_size;
                    if (avcodec_send_frame(ctx, frame) < 0) break;
                    while (avcodec_receive_packet(ctx, pkt) == 0) {
                        if (pkt->pts >= int64_t(2) * ctx->frame_size && pkt->size > 0) {
                            silence.assign(pkt->data, pkt->data + pkt->size);
                            made = true;
                        }
                        av_packet_unref(pkt);
                    }
                }
                // Drained before it is closed: the frames still queued in it are let out and dropped.
                if (avcodec_send_frame(ctx, nullptr) == 0)
                    while (avcodec_receive_packet(ctx, pkt) == 0) av_packet_unref(pkt);
            }
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    if (!made) WK_LOG("stitch: no silent frame for the output's sound set-up; a hole in the sound stays\n");
    return made;
}

int VideoStitcher::writeSilence() {
    const int64_t firstSample = soundEndSamples;
    for (int64_t i = 0; i < silentFrames; ++i) {
        const int32_t size = static_cast<int32_t>(silence.size());
        PacketDescriptor* out = muxer.obtainAudioPacket(size);
        if (!out) return 0;
        out->kind = Wk::common::kPacketAudioKey;
        out->pending = size;
        std::memcpy(out->data, silence.data(), silence.size());
        const int64_t at = firstSample + i * frameSamples;
        out->pts = out->dts = StitchSamplesToUs(at, sampleRate);
        out->duration = StitchSamplesToUs(at + frameSamples, sampleRate) - out->pts;
        soundEndSamples = at + frameSamples;
        lastAudioDtsUs = std::max(lastAudioDtsUs, out->dts);
        if (const int rv = muxer.commitAudioPacket(); rv != 0) return rv;
    }
    silentFrames = 0;
    return 0;
}

int VideoStitcher::copyPart(const StitchPartFacts& part, bool first) {
    int rv = silentFrames > 0 ? writeSilence() : 0;
    size_t videoIndex = 0;
    for (;;) {
        if (rv != 0) {
            const std::string why = muxer.failureReason().empty() ? "the muxer refused it" : muxer.failureReason();
            WK_LOGE("stitch: muxer write packet failed: %s (%d)\n", why.c_str(), rv);
            demuxer.close();
            return fail(rv, "a write failed: " + why);
        }
        PacketDescriptor* in = demuxer.getPacket();
        if (!in) {
            WK_LOG("demuxer read null packet , skip cur part");
            demuxer.close();
            return fail(-2, std::string(partPath) + " could not be read");
        }
        const uint32_t kind = in->kind;
        if (kind == Wk::common::kPacketEnd) {
            demuxer.releasePacket();
            return 0;
        }
        const bool video = kind == Wk::common::kPacketVideo || kind == Wk::common::kPacketVideoKey ||
                           kind == Wk::common::kPacketVideoConfig;
        const bool audio = kind == Wk::common::kPacketAudio || kind == Wk::common::kPacketAudioKey ||
                           kind == Wk::common::kPacketAudioConfig;
        const bool config = kind == Wk::common::kPacketVideoConfig || kind == Wk::common::kPacketAudioConfig;
        bool take = video || (audio && !soundLeftOut);
        if (config) take = take && first;
        if (first && kind == Wk::common::kPacketAudioConfig) firstAudioConfig.assign(in->data, in->data + in->size);
        // Unknown times read as -1 on both; a picture presented before 0 (hidden by the first
        // part's edit list, or a B-frame stream's early decoding times) is kept: the output's own
        // edit list hides it again, and the pictures after it need it to decode.
        if (take && video && !config && in->pts == -1 && in->dts == -1) take = false;
        int64_t dts = in->dts;
        if (take && video && !config && !part.videoDtsUs.empty()) {
            // The container's own decoding times are missing: those worked out from the pictures'.
            dts = videoIndex < part.videoDtsUs.size() ? part.videoDtsUs[videoIndex] : in->dts;
            ++videoIndex;
        }
        // A later part's encoder priming (frames decoded before its start, which that part's edit
        // list hides) sounds in the joined track: a track can hide only its own start. Only its
        // last frame is kept, so that the part's first sound decodes right (placePart starts
        // the part one frame later for it).
        if (take && !first && audio && !config && StitchDroppedPriming(in->pts, sampleRate, frameSamples)) take = false;
        if (take && !first) {
            // Nothing may go back behind what the earlier parts wrote.
            const int64_t floor = video ? floorVideoDtsUs : floorAudioDtsUs;
            const int64_t step = video ? 1 : audioTickUs;
            if (floor != INT64_MIN && dts + offsetUs < floor + step) {
                WK_LOG("drop packet kind %u dts %lld behind the previous part\n", kind,
                       static_cast<long long>(dts + offsetUs));
                take = false;
            }
        }
        if (take) {
            const int32_t size = static_cast<int32_t>(in->size);
            PacketDescriptor* out = video ? muxer.obtainVideoPacket(size) : muxer.obtainAudioPacket(size);
            if (out) {
                out->kind = kind;
                out->pending = size;
                out->duration = in->duration;
                std::memcpy(out->data, in->data, in->size);
                out->pts = in->pts + offsetUs;
                out->dts = dts + offsetUs;
                if (!config) noteEnd(video, out->pts, in->duration);
                int64_t& lastDts = video ? lastVideoDtsUs : lastAudioDtsUs;
                lastDts = std::max(lastDts, out->dts);
                rv = video ? muxer.commitVideoPacket() : muxer.commitAudioPacket();
                if (rv == 0 && !config) ++(video ? videoWritten : soundWritten);
            }
        }
        demuxer.releasePacket();
    }
}

void VideoStitcher::noteEnd(bool video, int64_t pts, int64_t durationUs) {
    if (!video) {
        // Whatever its stored duration (the last one's is cut to the part's end), a frame of
        // sound decodes whole.
        soundEndSamples = std::max(soundEndSamples, StitchUsToSamples(pts, sampleRate) + frameSamples);
        return;
    }
    // A picture without a duration lasts as long as the one before it.
    if (durationUs <= 0) durationUs = pictureUs > 0 ? pictureUs : 0;
    if (durationUs > 0) pictureUs = durationUs;
    videoEndUs = std::max(videoEndUs, pts + durationUs);
}

int VideoStitcher::fail(int result, std::string reason) {
    failure = std::move(reason);
    if (!output.empty()) {
        // What was written is no whole join: the output is closed and removed (unless the muxer
        // found another file at its path, which stays).
        if (muxer.isOpen() && muxer.close() == -3) output.clear();
        if (!output.empty()) std::remove(output.c_str());
        output.clear();
    }
    return result;
}

std::vector<std::string> videoStitchConflicts(const std::vector<std::string>& paths) {
    std::vector<std::string> out(paths.size());
    if (paths.empty()) return out;
    Wk::muxer::Demuxer demuxer;
    StitchPartFacts first;
    if (!ReadStitchPartFacts(demuxer, paths[0].c_str(), first)) return out;
    for (size_t i = 1; i < paths.size(); ++i) {
        StitchPartFacts part;
        if (ReadStitchPartFacts(demuxer, paths[i].c_str(), part)) out[i] = StitchConflict(first, part);
    }
    return out;
}

int videoStitch(const char* const* paths, int32_t count, const char* outputPath, std::string& reason) {
    auto demuxer = std::make_unique<Wk::muxer::Demuxer>();
    auto muxer = std::make_unique<Wk::muxer::Muxer>();
    VideoStitcher stitcher(*demuxer, *muxer);
    const int rv = stitcher.stitch(paths, count, outputPath);
    reason = stitcher.failureReason();
    return rv;
}

int videoStitch(const char* const* paths, int32_t count, const char* outputPath) {
    std::string reason;
    return videoStitch(paths, count, outputPath, reason);
}
