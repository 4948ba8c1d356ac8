#include "muxer/VideoStitcher.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/Log.h"
#include "common/PacketDescriptor.h"
#include "ffcommon/MediaInput.h"
#include "muxer/Demuxer.h"
#include "muxer/Muxer.h"

using Wk::common::PacketDescriptor;

VideoStitcher::VideoStitcher(Wk::muxer::Demuxer& d, Wk::muxer::Muxer& m) : demuxer(d), muxer(m) {}

int VideoStitcher::stitch(const char* const* paths, int32_t count, const char* outputPath) {
    if (!paths || count < 1) {
        WK_LOG("video stitcher get illegal input");
        return -1;
    }
    frameStepUs = 50000;
    maxVideoPtsUs = maxAudioPtsUs = offsetUs = 0;
    floorVideoDtsUs = floorAudioDtsUs = lastVideoDtsUs = lastAudioDtsUs = INT64_MIN;
    if (muxer.init(outputPath) < 0) {
        WK_LOG("muxer init error ");
        return -2;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (demuxer.init(paths[i]) != 0) {
            WK_LOG("demxuer init error");
            demuxer.close();
            muxer.close();
            return -1;
        }
        // A part cut short behind a whole index reads as if it simply ended there: joined, it
        // would make a file that passes for whole with the rest of that part missing.
        if (const auto dataEnd = Wk::ffcommon::SampleDataEnd(*demuxer.formatContext())) {
            WK_LOGE("stitch: input %s: its media data ends at %.2f s, before its end at %.2f s\n", paths[i], *dataEnd,
                    std::max(demuxer.getVideoDuration(), demuxer.getAudioDuration()) / 1e6);
            demuxer.close();
            muxer.close();
            return -2;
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
                return -2;
            }
            // The output's audio time base is 1 / the first part's sample rate.
            if (sound->sampleRate > 0) audioTickUs = (1000000 + sound->sampleRate - 1) / sound->sampleRate;
        }
        const int rv = copyPart(i == 0);
        if (rv != 0) return rv;
        offsetUs = std::max(maxVideoPtsUs, maxAudioPtsUs) + frameStepUs;
        floorVideoDtsUs = lastVideoDtsUs;
        floorAudioDtsUs = lastAudioDtsUs;
        demuxer.close();
    }
    // The file is whole only when the muxer finished it (its trailer and every write).
    if (const int closed = muxer.close(); closed != 0) {
        WK_LOGE("stitch: %s could not be finished (%d)\n", outputPath, closed);
        return -2;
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
            return -2;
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
        if (take && video && kind != Wk::common::kPacketVideoConfig && (in->pts < 0 || in->dts < 0)) take = false;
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
                int64_t& largest = video ? maxVideoPtsUs : maxAudioPtsUs;
                largest = std::max(largest, out->pts);
                int64_t& lastDts = video ? lastVideoDtsUs : lastAudioDtsUs;
                lastDts = std::max(lastDts, out->dts);
                rv = video ? muxer.commitVideoPacket() : muxer.commitAudioPacket();
            }
        }
        demuxer.releasePacket();
        if (rv != 0) {
            WK_LOGE("stitch: muxer write packet failed (%d)\n", rv);
            demuxer.close();
            muxer.close();
            return rv;
        }
    }
}

int videoStitch(const char* const* paths, int32_t count, const char* outputPath) {
    auto demuxer = std::make_unique<Wk::muxer::Demuxer>();
    auto muxer = std::make_unique<Wk::muxer::Muxer>();
    VideoStitcher stitcher(*demuxer, *muxer);
    return stitcher.stitch(paths, count, outputPath);
}
