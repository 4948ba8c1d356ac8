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
}

#include "common/Log.h"
#include "common/PacketDescriptor.h"
#include "ffcommon/MediaInput.h"
#include "muxer/Demuxer.h"
#include "muxer/Muxer.h"

using Wk::common::PacketDescriptor;

namespace {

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
    int64_t firstVideoDtsUs = 0;  ///< decoding time of the first video packet
    int hiddenPictures = 0;       ///< leading pictures its edit list hides (presentation time below 0)
};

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
    }
    bool firstSeen = false;
    while (facts.video) {
        PacketDescriptor* p = demuxer.getPacket();
        if (!p || p->kind == Wk::common::kPacketEnd) break;
        const bool media = p->kind == Wk::common::kPacketVideo || p->kind == Wk::common::kPacketVideoKey;
        const int64_t pts = p->pts, dts = p->dts;
        demuxer.releasePacket();
        if (!media) continue;
        if (!firstSeen) facts.firstVideoDtsUs = dts;
        firstSeen = true;
        if (dts >= 0) break;
        if (pts < 0) ++facts.hiddenPictures;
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

}  // namespace

VideoStitcher::VideoStitcher(Wk::muxer::Demuxer& d, Wk::muxer::Muxer& m) : demuxer(d), muxer(m) {}

int VideoStitcher::stitch(const char* const* paths, int32_t count, const char* outputPath) {
    if (!paths || count < 1) {
        WK_LOG("video stitcher get illegal input");
        return fail(-1, "no input files");
    }
    failure.clear();
    frameStepUs = 50000;
    videoEndUs = audioEndUs = INT64_MIN;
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
    for (int32_t i = 1; i < count; ++i) {
        if (!facts[size_t(i)].readable) continue;
        if (const std::string why = StitchConflict(first, facts[size_t(i)]); !why.empty()) {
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
    for (int32_t i = 0; i < count; ++i) {
        if (demuxer.init(paths[i]) != 0) {
            WK_LOG("demxuer init error");
            demuxer.close();
            muxer.close();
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
            muxer.close();
            return fail(-2, std::string("input ") + paths[i] + text);
        }
        Wk::muxer::ParserAudioInfo audio{0, 44100, 1, 1, 64000};
        if (demuxer.getAudioInfo(&audio) == 0 && audio.sampleRate > 0) {
            frameStepUs = static_cast<int64_t>(1024.0 / audio.sampleRate * 1000000.0);
        }
        if (i == 0) {
            // The output's streams are the first part's.
            Wk::common::MediaStreamInfo* video = demuxer.videoInfo();
            Wk::common::MediaStreamInfo* sound = demuxer.audioInfo();
            if (!video || !sound || muxer.setVideoParams(*video) != 0 || muxer.setAudioParams(*sound) != 0) {
                demuxer.close();
                muxer.close();
                return fail(-2, std::string(paths[0]) + (!video || !sound ? " lacks a video or an audio stream"
                                                                         : ": its streams cannot be set up"));
            }
            // The output's audio time base is 1 / the first part's sample rate.
            if (sound->sampleRate > 0) audioTickUs = (1000000 + sound->sampleRate - 1) / sound->sampleRate;
        } else if (floorVideoDtsUs != INT64_MIN && facts[size_t(i)].video) {
            // A part with B-frames decodes its first pictures before it presents them: its first
            // decoding time lies below its start, and must still come after the previous part's
            // last (a picture's time later, so that the track's steps stay pictures' steps).
            const int64_t step = pictureUs > 0 ? pictureUs : 1;
            const int64_t needed = floorVideoDtsUs + step - facts[size_t(i)].firstVideoDtsUs;
            if (needed > offsetUs) offsetUs = needed;
        }
        const int rv = copyPart(i == 0);
        if (rv != 0) return rv;
        offsetUs = nextPartStart();
        floorVideoDtsUs = lastVideoDtsUs;
        floorAudioDtsUs = lastAudioDtsUs;
        demuxer.close();
    }
    // The file is whole only when the muxer finished it (its trailer and every write).
    if (const int closed = muxer.close(); closed != 0) {
        const std::string why = muxer.failureReason().empty() ? "the muxer failed" : muxer.failureReason();
        WK_LOGE("stitch: %s could not be finished: %s (%d)\n", outputPath, why.c_str(), closed);
        return fail(-2, "the output could not be finished: " + why);
    }
    return 0;
}

int VideoStitcher::copyPart(bool first) {
    for (;;) {
        PacketDescriptor* in = demuxer.getPacket();
        if (!in) {
            WK_LOG("demuxer read null packet , skip cur part");
            demuxer.close();
            muxer.close();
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
        bool take = video || audio;
        if (kind == Wk::common::kPacketVideoConfig || kind == Wk::common::kPacketAudioConfig) take = first;
        // Unknown times read as -1 on both; a picture presented before 0 (hidden by the first
        // part's edit list, or a B-frame stream's early decoding times) is kept: the output's own
        // edit list hides it again, and the pictures after it need it to decode.
        if (take && video && kind != Wk::common::kPacketVideoConfig && in->pts == -1 && in->dts == -1) take = false;
        // A later part's sound presented before its start (the encoder's priming, which that
        // part's edit list hides) would sound inside the previous part: a joined track can hide
        // only its own start.
        if (take && !first && audio && kind != Wk::common::kPacketAudioConfig && in->pts < 0) take = false;
        if (take && !first) {
            // Nothing may go back behind what the earlier parts wrote.
            const int64_t floor = video ? floorVideoDtsUs : floorAudioDtsUs;
            const int64_t step = video ? 1 : audioTickUs;
            if (floor != INT64_MIN && in->dts + offsetUs < floor + step) {
                WK_LOG("drop packet kind %u dts %lld behind the previous part\n", kind,
                       static_cast<long long>(in->dts + offsetUs));
                take = false;
            }
        }
        int rv = 0;
        if (take) {
            const int32_t size = static_cast<int32_t>(in->size);
            PacketDescriptor* out = video ? muxer.obtainVideoPacket(size) : muxer.obtainAudioPacket(size);
            if (out) {
                out->kind = kind;
                out->pending = size;
                out->duration = in->duration;
                std::memcpy(out->data, in->data, in->size);
                out->pts = in->pts + offsetUs;
                out->dts = in->dts + offsetUs;
                if (kind != Wk::common::kPacketVideoConfig && kind != Wk::common::kPacketAudioConfig)
                    noteEnd(video, out->pts, in->duration);
                int64_t& lastDts = video ? lastVideoDtsUs : lastAudioDtsUs;
                lastDts = std::max(lastDts, out->dts);
                rv = video ? muxer.commitVideoPacket() : muxer.commitAudioPacket();
            }
        }
        demuxer.releasePacket();
        if (rv != 0) {
            const std::string why = muxer.failureReason().empty() ? "the muxer refused it" : muxer.failureReason();
            WK_LOGE("stitch: muxer write packet failed: %s (%d)\n", why.c_str(), rv);
            demuxer.close();
            muxer.close();
            return fail(rv, "a write failed: " + why);
        }
    }
}

void VideoStitcher::noteEnd(bool video, int64_t pts, int64_t durationUs) {
    int64_t& end = video ? videoEndUs : audioEndUs;
    // A packet without a duration lasts as long as the step before it (a picture) or one frame
    // of sound.
    if (durationUs <= 0) durationUs = video ? (pictureUs > 0 ? pictureUs : 0) : frameStepUs;
    if (video && durationUs > 0) pictureUs = durationUs;
    end = std::max(end, pts + durationUs);
}

int64_t VideoStitcher::nextPartStart() const {
    // Each picture keeps its own duration: the next part's first picture follows the last one's
    // end. Sound that runs on past the pictures by less than one frame of it (a recorder's
    // segment cuts its sound at the last picture, in whole frames) does not move the join; sound
    // that runs on longer does, so that none of it is dropped.
    if (videoEndUs == INT64_MIN) return audioEndUs == INT64_MIN ? offsetUs : audioEndUs;
    if (audioEndUs != INT64_MIN && audioEndUs - videoEndUs > frameStepUs) return audioEndUs;
    return videoEndUs;
}

int VideoStitcher::fail(int result, std::string reason) {
    failure = std::move(reason);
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
