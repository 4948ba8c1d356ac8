/*
 * Loads a media file into a list of packets with libavformat and then plays that list back through
 * open, seek and getPacket, with results a test can script. Times are converted to microseconds on
 * loading. Playback keeps two cursors over the one list, configNext_ for configuration packets and
 * next_ for media, and lends out a single descriptor, current_, until releasePacket clears it.
 * open rewinds both cursors, seek moves only next_, and once the list is used up getPacket makes
 * end packets.
 */
#include "ScriptedInput.h"

#include <algorithm>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
}

namespace mivora::test {
namespace {

int VideoCode(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_H263: return 5;
    case AV_CODEC_ID_H264: return 6;
    case AV_CODEC_ID_HEVC: return 7;
    case AV_CODEC_ID_MPEG4: return 8;
    case AV_CODEC_ID_MJPEG: return 9;
    case AV_CODEC_ID_PNG: return 10;
    default: return -1;
    }
}

int AudioCode(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_AAC: return 0;
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S16LE_PLANAR:
    case AV_CODEC_ID_PCM_S32LE_PLANAR: return 1;
    case AV_CODEC_ID_PCM_S16BE: return 2;
    case AV_CODEC_ID_MP3: return 3;
    case AV_CODEC_ID_AMR_NB: return 4;
    default: return -1;
    }
}

int ImageCode(int f) {
    switch (f) {
    case AV_PIX_FMT_YUV420P: return 5;
    case AV_PIX_FMT_YUVJ420P: return 8;
    case AV_PIX_FMT_YUVJ444P: return 12;
    case AV_PIX_FMT_RGB24: return 1;
    case AV_PIX_FMT_BGR24: return 0;
    case AV_PIX_FMT_RGBA: return 4;
    case AV_PIX_FMT_BGRA: return 3;
    case AV_PIX_FMT_NV12: return 7;
    case AV_PIX_FMT_NV21: return 6;
    default: return -1;
    }
}

int SampleCode(int f) {
    switch (f) {
    case AV_SAMPLE_FMT_U8: return 0;
    case AV_SAMPLE_FMT_S16: return 1;
    case AV_SAMPLE_FMT_S32: return 2;
    case AV_SAMPLE_FMT_FLT: return 3;
    case AV_SAMPLE_FMT_U8P: return 4;
    case AV_SAMPLE_FMT_S16P: return 5;
    case AV_SAMPLE_FMT_S32P: return 6;
    case AV_SAMPLE_FMT_FLTP: return 7;
    default: return -1;
    }
}

// The missing-time marker is passed through, since scaling would turn it into an ordinary-looking
// number. Otherwise 512 in units of 1/12800 s becomes 40000.
int64_t Us(int64_t v, AVRational tb) { return v == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(v, tb, AVRational{1, 1000000}); }

int64_t StreamDuration(const AVStream* st) {
    if (st->duration == AV_NOPTS_VALUE || st->duration <= 0) return 0;
    return Us(st->duration, st->time_base);
}

}  // namespace

ScriptedInput ScriptedInput::fromFile(const std::filesystem::path& path, const LoadOptions& options) {
    AVFormatContext* fmt = nullptr;
    // On failure avformat_open_input frees the context itself, so only the later failure has to
    // close it.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path.string());
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        throw std::runtime_error("no stream info in " + path.string());
    }
    // -1 means no such stream and matches no packet's index below. When a file has several streams
    // of a type, the last one found is used.
    int vi = -1, ai = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (options.video && par->codec_type == AVMEDIA_TYPE_VIDEO) vi = static_cast<int>(i);
        else if (options.audio && par->codec_type == AVMEDIA_TYPE_AUDIO) ai = static_cast<int>(i);
    }
    ScriptedInput in;
    if (vi >= 0) {
        const AVStream* st = fmt->streams[vi];
        Wk::common::MediaStreamInfo info;
        info.videoCodec = VideoCode(st->codecpar->codec_id);
        info.width = st->codecpar->width;
        info.height = st->codecpar->height;
        info.profile = st->codecpar->profile;
        info.level = st->codecpar->level;
        info.imageFormat = ImageCode(st->codecpar->format);
        info.videoDuration = options.reportDurations ? StreamDuration(st) : 0;
        in.video = info;
        ScriptedPacket p;
        p.kind = 9;
        p.bytes.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
        in.packets.push_back(std::move(p));
    }
    if (ai >= 0) {
        const AVStream* st = fmt->streams[ai];
        Wk::common::MediaStreamInfo info;
        info.audioCodec = AudioCode(st->codecpar->codec_id);
        info.channels = st->codecpar->ch_layout.nb_channels;
        info.sampleRate = st->codecpar->sample_rate;
        info.sampleFormat = SampleCode(st->codecpar->format);
        int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : Us(st->start_time, st->time_base);
        info.audioDuration = options.reportDurations ? StreamDuration(st) - start : 0;
        in.audio = info;
        ScriptedPacket p;
        p.kind = 10;
        p.bytes.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
        in.packets.push_back(std::move(p));
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vi || pkt->stream_index == ai) {
            const bool isVideo = pkt->stream_index == vi;
            const AVRational tb = fmt->streams[pkt->stream_index]->time_base;
            ScriptedPacket p;
            const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            // Bit 1 marks video, 2 audio, 4 a key packet and 8 configuration: a video key packet
            // is 1 + 4 = 5, audio configuration 2 + 8 = 10. seek and primaryDuration test these
            // bits.
            p.kind = isVideo ? (key ? 5 : 1) : (key ? 6 : 2);
            p.bytes.assign(pkt->data, pkt->data + pkt->size);
            p.pts = Us(pkt->pts, tb);
            p.dts = Us(pkt->dts, tb);
            // Each time stands in for the other when one is missing. After these two steps pts is
            // still missing only if both were, and then both become 0.
            if (p.pts == AV_NOPTS_VALUE) p.pts = p.dts;
            if (p.dts == AV_NOPTS_VALUE) p.dts = p.pts;
            if (p.pts == AV_NOPTS_VALUE) p.pts = p.dts = 0;
            p.duration = Us(pkt->duration, tb);
            in.packets.push_back(std::move(p));
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return in;
}

int ScriptedInput::open(bool preferVideo) {
    ++opens;
    preferVideo_ = preferVideo;
    // After a scripted failure getPacket returns null, although the cursors are rewound all the
    // same.
    open_ = openResult == 0;
    next_ = 0;
    configNext_ = 0;
    ends_ = 0;
    current_ = {};
    return openResult;
}

int64_t ScriptedInput::primaryDuration() const {
    // The real length from the packets (infos may say 0 on purpose).
    const bool byVideo = video && preferVideo_;
    // Keeps the largest end, not the last one: packets come in decoding order, so pts 80000 may
    // precede 40000, and with durations of 40000 the end must stay 120000.
    int64_t end = 0;
    for (const auto& p : packets) {
        const bool isVideo = (p.kind & 1) != 0;
        if ((p.kind & 8) || p.kind > 16 || isVideo != byVideo) continue;
        end = std::max(end, p.pts + p.duration);
    }
    return end;
}

int ScriptedInput::seek(int64_t ts) {
    if (onSeek) onSeek();
    ++seeks;
    seekTargets.push_back(ts);
    // A scripted answer leaves the position alone, even if it is 0; the call has been counted and
    // recorded by then.
    if (seekAnswer) return *seekAnswer;
    if (ts < 0) return 1111;
    if (ts >= primaryDuration()) return 2222;
    const bool byVideo = video && preferVideo_;
    size_t first = packets.size(), target = packets.size();
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& p = packets[i];
        if ((p.kind & 8) || p.kind > 16) continue;
        if (first == packets.size()) first = i;
        const bool isVideo = (p.kind & 1) != 0;
        // Overwritten until the last match: with key packets at 0, 1000000 and 2000000, a seek to
        // 1500000 lands on 1000000. If none is early enough, playback starts at the first media
        // packet.
        if (isVideo == byVideo && (p.kind & 4) && p.pts <= ts) target = i;
    }
    next_ = target != packets.size() ? target : first;
    // configNext_ stays, so configuration already sent is not repeated. A packet still on loan is
    // handed out once more before the new position takes effect.
    ends_ = 0;
    return 0;
}

Wk::common::PacketDescriptor* ScriptedInput::getPacket() {
    if (current_.pending > 0) return &current_;
    if (!open_) return nullptr;
    ScriptedPacket* chosen = nullptr;
    // Configuration goes first wherever it sits in the list: this cursor runs past media packets,
    // and the loop below runs past configuration.
    while (configNext_ < packets.size() && !chosen) {
        ScriptedPacket& p = packets[configNext_++];
        if (p.kind == 9 || p.kind == 10) chosen = &p;
    }
    while (!chosen && next_ < packets.size()) {
        ScriptedPacket& p = packets[next_++];
        if (p.kind != 9 && p.kind != 10) chosen = &p;
    }
    if (chosen) {
        ScriptedPacket& p = *chosen;
        current_.kind = p.kind;
        current_.size = static_cast<uint32_t>(p.bytes.size());
        // Points into the stored packet, not a copy, so its bytes must stay unchanged while it is
        // on loan.
        current_.data = p.bytes.empty() ? nullptr : p.bytes.data();
        current_.pending = static_cast<int32_t>(p.bytes.size());
        current_.pts = p.pts;
        current_.dts = p.dts;
        current_.duration = p.duration;
        return &current_;
    }
    // With two entries in endKinds the calls yield the first, then the second from there on; ends_
    // restarts at open and at a successful seek.
    const uint32_t kind = endKinds.empty() ? 19 : endKinds[std::min(ends_, endKinds.size() - 1)];
    ++ends_;
    current_ = {};
    current_.kind = kind;
    return &current_;
}

void ScriptedInput::releasePacket() {
    ++releases;
    current_.data = nullptr;
    current_.pending = 0;
}

}  // namespace mivora::test
