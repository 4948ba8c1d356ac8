#include "muxer/Demuxer.h"

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "ffcommon/FFLog.h"
#include "ffcommon/CodecCodes.h"

namespace Wk::muxer {

using Wk::common::MediaStreamInfo;
using Wk::common::PacketDescriptor;
using ffcommon::AudioCodecCode;
using ffcommon::FromMicroseconds;
using ffcommon::ImageFormatCode;
using ffcommon::SampleFormatCode;
using ffcommon::ToMicroseconds;
using ffcommon::VideoCodecCode;

namespace {
constexpr int kSeekNegative = 1111;
constexpr int kSeekBeyondEnd = 2222;
constexpr int kSeekNotNeeded = 3333;
// How far before its target a seek in a stream without a key-frame index starts reading: longer
// than the key-frame distance of what phones and cameras write (0.5 to 2 s).
constexpr int64_t kUnindexedSeekLeadUs = 3000000;
}  // namespace

Demuxer::Demuxer() : avPacket(av_packet_alloc()) {}

Demuxer::~Demuxer() {
    releasePacket();
    FileParser::close();
}

int Demuxer::open(bool preferVideo) {
    if (openSource(preferVideo) != 0) return static_cast<int>(WkErrorCode::Report(WkErrorCode::kDemuxerOpenFailed));
    return 0;
}

int Demuxer::openSource(bool preferVideo) {
    const int rv = init(path);
    if (rv != 0) return rv;
    packet.data = nullptr;
    packet.pending = 0;
    primaryIndex = videoIndex >= 0 && preferVideo ? videoIndex : audioIndex;
    lastPrimaryPts = 0;  // the read position is the start of the new file
    audioLead = 0;
    lastVideoDts = AV_NOPTS_VALUE;
    videoFrameUs = 40000;
    if (const AVStream* st = videoStream()) {
        const AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) videoFrameUs = av_rescale(1000000, rate.den, rate.num);
    }
    if (const AVStream* st = audioStream();
        st && std::strcmp(inputContext->iformat->name, "mp3") == 0 && st->start_time != AV_NOPTS_VALUE &&
        st->start_time > 0) {
        audioLead = ToMicroseconds(st->start_time, st->time_base);
    }
    return 0;
}

void Demuxer::close() {
    releasePacket();  // a packet still handed out points into what is closed here
    FileParser::close();
    configState = 0;
}

MediaStreamInfo* Demuxer::videoInfo() {
    const AVStream* st = videoStream();
    if (!st) return nullptr;
    const AVCodecParameters* par = st->codecpar;
    info.videoCodec = VideoCodecCode(par->codec_id);
    info.rotation = getRotation();
    info.width = par->width;
    info.height = par->height;
    info.imageFormat = ImageFormatCode(par->format);
    info.videoDuration = getVideoDuration();
    info.profile = par->profile;
    info.level = par->level;
    return &info;
}

MediaStreamInfo* Demuxer::audioInfo() {
    const AVStream* st = audioStream();
    if (!st) return nullptr;
    const AVCodecParameters* par = st->codecpar;
    info.audioCodec = AudioCodecCode(par->codec_id);
    info.audioCodecId = par->codec_id;
    info.channels = par->ch_layout.nb_channels;
    info.sampleRate = par->sample_rate;
    info.sampleFormat = SampleFormatCode(par->format);
    info.audioDuration = getAudioDuration() - (st->start_time == AV_NOPTS_VALUE
                                                   ? 0
                                                   : ToMicroseconds(st->start_time, st->time_base) - originUs());
    return &info;
}

PacketDescriptor* Demuxer::pollPacket() { return getPacket(); }

PacketDescriptor* Demuxer::getPacket() {
    if (packet.pending > 0) return &packet;
    if (!inputContext) {
        WK_LOG("have not opened file");
        return nullptr;
    }
    if (configState == 0) {
        // A file opened by init alone (not open()) reads on the clock init found too.
        reading = clocks;
        configState = audioIndex >= 0 ? 1 : 2;
        if (videoIndex >= 0) {
            packet.kind = Wk::common::kPacketVideoConfig;
            packet.data = videoExtra.empty() ? nullptr : videoExtra.data();
            packet.size = static_cast<uint32_t>(videoExtra.size());
            packet.pending = static_cast<int32_t>(packet.size);
            packet.pts = packet.dts = packet.duration = 0;
            return &packet;
        }
    }
    if (configState == 1) {
        configState = 2;
        packet.kind = Wk::common::kPacketAudioConfig;
        packet.data = audioExtra.empty() ? nullptr : audioExtra.data();
        packet.size = static_cast<uint32_t>(audioExtra.size());
        packet.pending = static_cast<int32_t>(packet.size);
        packet.pts = packet.dts = packet.duration = 0;
        return &packet;
    }
    AVPacket* pkt = avPacket.get();
    for (;;) {
        av_packet_unref(pkt);
        if (av_read_frame(inputContext, pkt) < 0) {
            av_packet_unref(pkt);
            packet.kind = Wk::common::kPacketEnd;
            return &packet;
        }
        const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        if (pkt->stream_index == videoIndex) {
            packet.kind = key ? Wk::common::kPacketVideoKey : Wk::common::kPacketVideo;
        } else if (pkt->stream_index == audioIndex) {
            const bool repeatsConfig = pkt->size >= 0 && static_cast<size_t>(pkt->size) == audioExtra.size() &&
                                       (pkt->size == 0 || std::memcmp(pkt->data, audioExtra.data(), audioExtra.size()) == 0);
            if (repeatsConfig) continue;
            packet.kind = key ? Wk::common::kPacketAudioKey : Wk::common::kPacketAudio;
        } else {
            continue;
        }
        const AVRational tb = inputContext->streams[pkt->stream_index]->time_base;
        packet.pts = ToMicroseconds(pkt->pts, tb);
        packet.dts = ToMicroseconds(pkt->dts, tb);
        packet.duration = ToMicroseconds(pkt->duration, tb);
        // Unknown times read as -1, so writers that drop negative times drop them too.
        if (pkt->pts == AV_NOPTS_VALUE) packet.pts = pkt->dts == AV_NOPTS_VALUE ? -1 : packet.dts;
        if (pkt->dts == AV_NOPTS_VALUE) packet.dts = packet.pts;
        // One clock from the file's start: the origin taken off, each recording of a file that
        // holds several going on where the one before ended.
        const int64_t shift = clockShift(reading, *pkt, pkt->stream_index == videoIndex ? videoFrameUs : 0);
        if (pkt->pts != AV_NOPTS_VALUE || pkt->dts != AV_NOPTS_VALUE) {
            packet.pts += shift - origin;
            packet.dts += shift - origin;
        }
        if (pkt->stream_index == videoIndex) {
            if (pkt->pts == AV_NOPTS_VALUE && pkt->dts == AV_NOPTS_VALUE) {
                // A picture without times (a program stream stamps only the packs a picture
                // begins in): its decoding time follows the last one by a frame; its presentation
                // time stays unknown (-1), and the decoder reckons it from the decoding times, in
                // display order.
                if (lastVideoDts != AV_NOPTS_VALUE) packet.dts = lastVideoDts + videoFrameUs;
            }
            if (packet.dts != -1 || pkt->dts != AV_NOPTS_VALUE) lastVideoDts = packet.dts;
        }
        packet.skipStart = packet.skipEnd = 0;
        if (pkt->stream_index == audioIndex) {
            if (audioLead != 0 && pkt->pts != AV_NOPTS_VALUE) {
                packet.pts -= audioLead;
                packet.dts -= audioLead;
            }
            size_t sideSize = 0;
            const uint8_t* side = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
            if (side && sideSize >= 8) {
                packet.skipStart = AV_RL32(side);
                packet.skipEnd = AV_RL32(side + 4);
            }
        }
        packet.data = pkt->data;
        packet.size = static_cast<uint32_t>(pkt->size);
        if (pkt->stream_index == audioIndex && adtsAudio) {
            // The frame without its ADTS header: its set-up went out as the config packet.
            const int header = AdtsHeaderSize(pkt->data, pkt->size);
            packet.data += header;
            packet.size -= static_cast<uint32_t>(header);
        }
        packet.pending = static_cast<int32_t>(packet.size);
        if (pkt->stream_index == primaryIndex) lastPrimaryPts = packet.pts;
        return &packet;
    }
}

void Demuxer::releasePacket() {
    if (avPacket) av_packet_unref(avPacket.get());
    packet.data = nullptr;
    packet.pending = 0;
}

int Demuxer::seek(int64_t timestampUs) {
    if (timestampUs < 0) {
        WK_LOG("seek_ts %lld  failed to seek", static_cast<long long>(timestampUs));
        return kSeekNegative;
    }
    if (!inputContext || primaryIndex < 0) {
        WK_LOG("have not opened file");
        return -1;
    }
    const int64_t duration = primaryIndex == videoIndex ? getVideoDuration() : getAudioDuration();
    if (timestampUs >= duration) {
        WK_LOG("seek_ts %lld failed to seek,duration %lld", static_cast<long long>(timestampUs),
               static_cast<long long>(duration));
        return kSeekBeyondEnd;
    }
    AVStream* st = inputContext->streams[primaryIndex];
    if (inputContext->iformat->flags & AVFMT_TS_DISCONT) {
        // A program or transport stream has no index of its key frames: a seek by time lands on
        // a pack at or before that time, usually after the key frame the pictures there need.
        // Reading starts far enough before it (from the first byte for a target near the start),
        // and the decoder drops what lies before the target.
        // A file of recordings end to end has no one clock to seek by: it is read from its start.
        const int64_t from = joinedRecordings() ? 0 : timestampUs - kUnindexedSeekLeadUs;
        reading.rewind();
        const int rv = from <= 0 ? av_seek_frame(inputContext, -1, 0, AVSEEK_FLAG_BYTE)
                                 : av_seek_frame(inputContext, primaryIndex, FromMicroseconds(from + origin, st->time_base),
                                                 AVSEEK_FLAG_BACKWARD);
        if (rv < 0) {
            WK_LOG("seek failed");
            WK_LOG_AV(rv, "av_seek_frame");
            return -1;
        }
        lastPrimaryPts = from <= 0 ? 0 : from;
        lastVideoDts = AV_NOPTS_VALUE;
        return 0;
    }
    // The stream's own time (an MP3's includes its encoder delay; a program stream's begins at
    // its origin).
    const int64_t lead = (primaryIndex == audioIndex ? audioLead : 0) + origin;
    int64_t target = FromMicroseconds(timestampUs + lead, st->time_base);
    if (seekStartToFirstPacket && timestampUs == 0 && primaryIndex == audioIndex &&
        avformat_index_get_entries_count(st) > 0) {
        if (const AVIndexEntry* first = avformat_index_get_entry(st, 0); first && first->timestamp < target)
            target = first->timestamp;
    }
    const int current = av_index_search_timestamp(st, FromMicroseconds(lastPrimaryPts + lead, st->time_base),
                                                  AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    const int targetKey = av_index_search_timestamp(st, target, AVSEEK_FLAG_BACKWARD);
    if (current >= 0 && targetKey >= 0 && targetKey < current && timestampUs > lastPrimaryPts) {
        return kSeekNotNeeded;
    }
    const int rv = av_seek_frame(inputContext, primaryIndex, target, AVSEEK_FLAG_BACKWARD);
    if (rv < 0) {
        WK_LOG("seek failed");
        WK_LOG_AV(rv, "av_seek_frame");
        return -1;
    }
    // Reading resumes at the target's key frame: remember that position, so a second seek
    // before any read compares against where reading really is.
    const AVIndexEntry* entry = targetKey >= 0 ? avformat_index_get_entry(st, targetKey) : nullptr;
    lastPrimaryPts = entry ? ToMicroseconds(entry->timestamp, st->time_base) - lead : 0;
    return 0;
}

}  // namespace Wk::muxer
