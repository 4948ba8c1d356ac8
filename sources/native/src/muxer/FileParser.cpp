#include "muxer/FileParser.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "ffcommon/CodecCodes.h"
#include "ffcommon/DisplayRotation.h"
#include "ffcommon/FFLog.h"
#include "ffcommon/MediaInput.h"

namespace Wk::muxer {

using ffcommon::ImageFormatCode;
using ffcommon::SampleFormatCode;
using ffcommon::ToMicroseconds;

namespace {


std::vector<uint8_t> CopyExtradata(const AVCodecParameters* par) {
    if (!par->extradata || par->extradata_size <= 0) return {};
    return std::vector<uint8_t>(par->extradata, par->extradata + par->extradata_size);
}

/// The stream's own duration; without one (every Matroska/WebM stream) the container's, unless
/// that is only libavformat's guess from the bit rate (a file written to a pipe has no length).
int64_t StreamDurationUs(const AVFormatContext* ctx, const AVStream* st) {
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) return ToMicroseconds(st->duration, st->time_base);
    if (ctx && ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0 &&
        ctx->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        return ctx->duration;
    }
    return 0;
}

int64_t StreamStartUs(const AVStream* st) {
    if (st->start_time == AV_NOPTS_VALUE) return 0;
    return ToMicroseconds(st->start_time, st->time_base);
}

// "90" -> 90, "180" -> 180, "270" -> 270, anything else -> 0.
int RotationFromTag(const char* value) {
    if (std::strcmp(value, "90") == 0) return 90;
    if (std::strcmp(value, "180") == 0) return 180;
    if (std::strcmp(value, "270") == 0) return 270;
    return 0;
}

// Longest run of frames from one key frame to the next in the stream's index.
int32_t GopFromIndex(AVStream* st) {
    const int count = avformat_index_get_entries_count(st);
    int32_t longest = 0;
    int lastKey = -1;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (!e || !(e->flags & AVINDEX_KEYFRAME)) continue;
        if (lastKey >= 0) longest = std::max(longest, i - lastKey);
        lastKey = i;
    }
    if (lastKey >= 0) longest = std::max(longest, count - lastKey);
    return longest;
}

/// The time of the pictures a program stream holds after its last stamped one, which
/// libavformat's length (taken from the stamps) leaves out: its packs stamp only the pictures
/// that begin in them. The stream's end is worked out from the file's last 512 KiB: the latest
/// stamped picture's end, or, for pictures read after the last stamped one, that one's decoding
/// time plus a picture for each of them and the stream's reordering delay (the largest
/// presentation-after-decoding distance seen there), whichever is later. Returns how far that
/// end lies past libavformat's, then goes back to the file's start. 0 when every picture there is
/// stamped or the file cannot be read so.
int64_t UnstampedTailUs(AVFormatContext* ctx, int videoIndex) {
    const AVStream* st = ctx->streams[videoIndex];
    const AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    const int64_t size = ctx->pb ? avio_size(ctx->pb) : -1;
    if (rate.num <= 0 || rate.den <= 0 || size <= 0) return 0;
    const int64_t knownEnd = StreamStartUs(st) + StreamDurationUs(ctx, st);
    if (av_seek_frame(ctx, -1, std::max<int64_t>(0, size - (512 << 10)), AVSEEK_FLAG_BYTE) < 0) return 0;
    const int64_t frameUs = av_rescale(1000000, rate.den, rate.num);
    int unstamped = 0;
    int64_t lastDtsUs = AV_NOPTS_VALUE, latestEndUs = AV_NOPTS_VALUE, reorderUs = 0;
    AVPacket* pkt = av_packet_alloc();
    while (pkt && av_read_frame(ctx, pkt) >= 0) {
        if (pkt->stream_index == videoIndex) {
            if (pkt->pts == AV_NOPTS_VALUE) {
                ++unstamped;
            } else {
                const int64_t ptsUs = ToMicroseconds(pkt->pts, st->time_base);
                const int64_t dtsUs = pkt->dts == AV_NOPTS_VALUE ? ptsUs : ToMicroseconds(pkt->dts, st->time_base);
                unstamped = 0;
                lastDtsUs = dtsUs;
                reorderUs = std::max(reorderUs, ptsUs - dtsUs);
                latestEndUs = latestEndUs == AV_NOPTS_VALUE ? ptsUs + frameUs : std::max(latestEndUs, ptsUs + frameUs);
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE);
    if (unstamped == 0 || lastDtsUs == AV_NOPTS_VALUE) return 0;
    const int64_t end = std::max(latestEndUs, lastDtsUs + (unstamped + 1) * frameUs + reorderUs);
    return std::max<int64_t>(0, end - knownEnd);
}

/// One picture's time at the stream's frame rate; 40 ms when the rate is unknown.
int64_t FrameUs(const AVStream* st) {
    const AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? av_rescale(1000000, rate.den, rate.num) : 40000;
}

/// Where the file's time 0 lies on its streams' clock (see originUs()).
int64_t OriginOf(const AVFormatContext* ctx) {
    if (!ctx->iformat || !(ctx->iformat->flags & AVFMT_TS_DISCONT) || ctx->start_time == AV_NOPTS_VALUE) return 0;
    return ctx->start_time;
}

/// The AudioSpecificConfig an ADTS header describes (object type, sampling frequency index,
/// channel configuration); empty when the bytes are no ADTS header or name their channels in a
/// program config element (channel configuration 0), which a two-byte config cannot carry.
std::vector<uint8_t> ConfigFromAdts(const uint8_t* d, int size) {
    if (FileParser::AdtsHeaderSize(d, size) == 0) return {};
    const int objectType = ((d[2] >> 6) & 3) + 1;
    const int frequencyIndex = (d[2] >> 2) & 0xF;
    const int channels = ((d[2] & 1) << 2) | (d[3] >> 6);
    if (frequencyIndex > 12 || channels == 0) return {};
    return {static_cast<uint8_t>((objectType << 3) | (frequencyIndex >> 1)),
            static_cast<uint8_t>(((frequencyIndex & 1) << 7) | (channels << 3))};
}

/// The first packet of stream `index` read from byte `pos` on, its stamp in microseconds
/// (decoding time, else presentation time); INT64_MIN when none comes within 512 packets.
int64_t StampAt(AVFormatContext* ctx, int index, int64_t pos, AVPacket* pkt) {
    if (av_seek_frame(ctx, -1, pos, AVSEEK_FLAG_BYTE) < 0) return INT64_MIN;
    const AVRational tb = ctx->streams[index]->time_base;
    for (int n = 0; n < 512 && av_read_frame(ctx, pkt) >= 0; ++n) {
        const int64_t t = pkt->stream_index != index ? AV_NOPTS_VALUE : pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
        av_packet_unref(pkt);
        if (t != AV_NOPTS_VALUE) return ToMicroseconds(t, tb);
    }
    return INT64_MIN;
}

/// Whether the clock of stream `index` starts again somewhere in the file (recordings end to
/// end): its stamps read at 16 places and near the end step back. Cheap: one packet or a few at
/// each place. A recording appended whose clock runs on past the first one's is not seen here
/// (its packets still join on one clock while they are read; only the length misses the jump).
bool ClockStartsAgain(AVFormatContext* ctx, int index) {
    const int64_t size = ctx->pb ? avio_size(ctx->pb) : -1;
    if (size <= 0) return false;
    AVPacket* pkt = av_packet_alloc();
    bool again = false;
    int64_t last = INT64_MIN;
    constexpr int kPlaces = 16;
    for (int i = 0; pkt && i <= kPlaces && !again; ++i) {
        // The last place lies past the one before it, near the end (within 256 KiB of it).
        const int64_t pos = i == kPlaces ? size - std::min<int64_t>(size / (2 * kPlaces), 256 << 10) : size / kPlaces * i;
        const int64_t t = StampAt(ctx, index, pos, pkt);
        if (t == INT64_MIN) continue;
        again = last != INT64_MIN && t < last - FileParser::StreamClocks::kBackStepUs;
        last = t;
    }
    av_packet_free(&pkt);
    av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE);
    return again;
}

}  // namespace

int FileParser::AdtsHeaderSize(const uint8_t* d, int size) {
    if (!d || size < 7 || d[0] != 0xFF || (d[1] & 0xF6) != 0xF0) return 0;
    const int header = (d[1] & 1) ? 7 : 9;  // protection_absent, else a CRC follows
    return size > header ? header : 0;
}

int64_t FileParser::StreamClocks::place(Clock& c, int64_t raw, int64_t durationUs) {
    if (c.lastRaw != INT64_MIN) {
        const int64_t step = raw - c.lastRaw;
        if (step < -kBackStepUs || step > kForwardStepUs) {
            ++c.epoch;
            if (c.epoch >= offsets.size()) {
                // The first stream into this recording goes on where it left off.
                offsets.push_back(c.nextOut - raw);
                c.epoch = offsets.size() - 1;
            }
        }
    }
    c.lastRaw = raw;
    const int64_t offset = offsets[c.epoch];
    c.nextOut = std::max(c.nextOut, raw + offset + std::max<int64_t>(durationUs, 0));
    return offset;
}

int64_t FileParser::clockShift(StreamClocks& on, const AVPacket& pkt, int64_t fallbackDurationUs) const {
    if (!inputContext || !(inputContext->iformat->flags & AVFMT_TS_DISCONT)) return 0;
    const bool video = pkt.stream_index == videoIndex;
    if (!video && pkt.stream_index != audioIndex) return 0;
    const int64_t stamp = pkt.dts != AV_NOPTS_VALUE ? pkt.dts : pkt.pts;
    if (stamp == AV_NOPTS_VALUE) return on.offsets[(video ? on.video : on.audio).epoch];
    const AVRational tb = inputContext->streams[pkt.stream_index]->time_base;
    const int64_t duration = pkt.duration > 0 ? ToMicroseconds(pkt.duration, tb) : fallbackDurationUs;
    return on.place(video ? on.video : on.audio, ToMicroseconds(stamp, tb) - origin, duration);
}

void FileParser::countRecordings() {
    // Joined recordings are read once, as a Demuxer will read them, to learn each one's offset
    // and where each stream ends on the one clock.
    StreamClocks scan;
    const int64_t frameUs = videoIndex >= 0 ? FrameUs(inputContext->streams[videoIndex]) : 0;
    AVPacket* pkt = av_packet_alloc();
    while (pkt && av_read_frame(inputContext, pkt) >= 0) {
        const bool video = pkt->stream_index == videoIndex;
        if ((video || pkt->stream_index == audioIndex) && (pkt->dts != AV_NOPTS_VALUE || pkt->pts != AV_NOPTS_VALUE)) {
            const AVRational tb = inputContext->streams[pkt->stream_index]->time_base;
            const int64_t shift = clockShift(scan, *pkt, video ? frameUs : 0);
            const int64_t pts = ToMicroseconds(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, tb) - origin + shift;
            const int64_t end = pts + (pkt->duration > 0 ? ToMicroseconds(pkt->duration, tb) : video ? frameUs : 0);
            int64_t& streamEnd = video ? videoEndUs : audioEndUs;
            streamEnd = std::max(streamEnd, end);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_seek_frame(inputContext, -1, 0, AVSEEK_FLAG_BYTE);
    clocks.offsets = scan.offsets;
}

void FileParser::readTailEnds() {
    // libavformat's length of a transport stream ends at the last packet's first stamp (a packet
    // of sound holds several frames): the frames of the file's last 256 KiB, each with its own
    // time, tell where each stream really ends.
    const int64_t size = inputContext->pb ? avio_size(inputContext->pb) : -1;
    if (size <= 0 || av_seek_frame(inputContext, -1, std::max<int64_t>(0, size - (256 << 10)), AVSEEK_FLAG_BYTE) < 0)
        return;
    const int64_t frameUs = videoIndex >= 0 ? FrameUs(inputContext->streams[videoIndex]) : 0;
    AVPacket* pkt = av_packet_alloc();
    while (pkt && av_read_frame(inputContext, pkt) >= 0) {
        const bool video = pkt->stream_index == videoIndex;
        if ((video || pkt->stream_index == audioIndex) && pkt->pts != AV_NOPTS_VALUE) {
            const AVStream* st = inputContext->streams[pkt->stream_index];
            const int64_t end = ToMicroseconds(pkt->pts, st->time_base) - origin +
                                (pkt->duration > 0 ? ToMicroseconds(pkt->duration, st->time_base) : video ? frameUs : 0);
            int64_t& streamEnd = video ? videoEndUs : audioEndUs;
            streamEnd = std::max(streamEnd, std::max(end, StreamStartUs(st) - origin + StreamDurationUs(inputContext, st)));
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_seek_frame(inputContext, -1, 0, AVSEEK_FLAG_BYTE);
}

FileParser::FileParser() = default;

FileParser::~FileParser() { close(); }

int FileParser::init(const char* path) {
    if (inputContext) {
        WK_LOG("init mul times ");
        return static_cast<int>(WkErrorCode::Report(WkErrorCode::kParserInitTwice));
    }
    ffcommon::InstallLogForwarding();
    const char* name = path ? path : "";
    AVFormatContext* ctx = nullptr;
    // Regular local files only, and only the containers the kit reads.
    int rv = ffcommon::OpenMediaInput(path, &ctx);
    if (rv < 0) {
        WK_LOG("open file %s failed!!", name);
        WK_LOG_AV(rv, name);
        return static_cast<int>(WkErrorCode::Report(WkErrorCode::kFileOpenFailed));
    }
    inputContext = ctx;
    rv = avformat_find_stream_info(inputContext, nullptr);
    if (rv < 0) {
        WK_LOG("Failed to retrieve input stream information");
        return static_cast<int>(WkErrorCode::Report(WkErrorCode::kStreamInfoFailed));
    }
    ChooseStreams(inputContext, wantVideo, wantAudio, &videoIndex, &audioIndex);
    origin = OriginOf(inputContext);
    clocks = StreamClocks{};
    videoEndUs = audioEndUs = INT64_MIN;
    adtsAudio = false;
    videoTail = 0;
    if (videoIndex >= 0 && std::strcmp(inputContext->iformat->name, "mpeg") == 0 &&
        inputContext->duration_estimation_method == AVFMT_DURATION_FROM_PTS) {
        videoTail = UnstampedTailUs(inputContext, videoIndex);
    }
    if (videoIndex >= 0) videoExtra = CopyExtradata(inputContext->streams[videoIndex]->codecpar);
    if (audioIndex >= 0) audioExtra = CopyExtradata(inputContext->streams[audioIndex]->codecpar);
    if (audioIndex >= 0 && audioExtra.empty() && inputContext->streams[audioIndex]->codecpar->codec_id == AV_CODEC_ID_AAC) {
        // ADTS frames carry their set-up in every header: the first one gives the config that
        // muxers and decoders take once.
        AVPacket* pkt = av_packet_alloc();
        for (int n = 0; pkt && n < 4096 && av_read_frame(inputContext, pkt) >= 0; ++n) {
            const bool sound = pkt->stream_index == audioIndex;
            if (sound) audioExtra = ConfigFromAdts(pkt->data, pkt->size);
            av_packet_unref(pkt);
            if (sound) break;
        }
        av_packet_free(&pkt);
        av_seek_frame(inputContext, -1, 0, AVSEEK_FLAG_BYTE);
        adtsAudio = !audioExtra.empty();
    }
    if (std::strcmp(inputContext->iformat->name, "mpegts") == 0) {
        // A transport stream is read from packet starts wherever it is entered; a program stream
        // read from the middle of a pack would make the picture parser complain.
        const int index = videoIndex >= 0 ? videoIndex : audioIndex;
        if (index >= 0 && ClockStartsAgain(inputContext, index)) countRecordings();
        else readTailEnds();
    }
    return 0;
}

void FileParser::ChooseStreams(const AVFormatContext* input, bool wantVideo, bool wantAudio, int32_t* video,
                               int32_t* audio) {
    // One choice for every road of the kit (platform::av::ChooseMediaStream): the default track of
    // each kind, else the first; a cover picture is never the video.
    *video = wantVideo ? platform::av::ChooseMediaStream(*input, AVMEDIA_TYPE_VIDEO) : -1;
    *audio = wantAudio ? platform::av::ChooseMediaStream(*input, AVMEDIA_TYPE_AUDIO) : -1;
}

AVStream* FileParser::videoStream() const {
    return inputContext && videoIndex >= 0 ? inputContext->streams[videoIndex] : nullptr;
}

AVStream* FileParser::audioStream() const {
    return inputContext && audioIndex >= 0 ? inputContext->streams[audioIndex] : nullptr;
}

int FileParser::getVideoInfo(ParserVideoInfo* info) const {
    AVStream* st = videoStream();
    if (!info || !st) return -1;
    const AVCodecParameters* par = st->codecpar;
    info->codec = par->codec_id == AV_CODEC_ID_H264 ? 0 : -1;
    info->width = par->width;
    info->height = par->height;
    info->imageFormat = ImageFormatCode(par->format);
    info->gopSize = GopFromIndex(st);
    info->bitRate = static_cast<int32_t>(static_cast<uint32_t>(par->bit_rate & 0xFFFFFFFF));
    info->fps = st->r_frame_rate.den != 0 ? st->r_frame_rate.num / st->r_frame_rate.den : 0;
    return 0;
}

int FileParser::getAudioInfo(ParserAudioInfo* info) const {
    AVStream* st = audioStream();
    if (!info || !st) return -1;
    const AVCodecParameters* par = st->codecpar;
    info->codec = par->codec_id == AV_CODEC_ID_AAC ? 0 : par->codec_id == AV_CODEC_ID_PCM_S16LE ? 2 : -1;
    info->sampleRate = par->sample_rate;
    info->channels = par->ch_layout.nb_channels;
    info->sampleFormat = SampleFormatCode(par->format);
    info->bitRate = static_cast<int32_t>(static_cast<uint32_t>(par->bit_rate & 0xFFFFFFFF));
    return 0;
}

int64_t FileParser::getVideoDuration() const {
    const AVStream* st = videoStream();
    if (st && videoEndUs != INT64_MIN) return videoEndUs - (StreamStartUs(st) - origin);
    return st ? StreamDurationUs(inputContext, st) + videoTail : -1;
}

int64_t FileParser::getAudioDuration() const {
    const AVStream* st = audioStream();
    if (st && audioEndUs != INT64_MIN) return audioEndUs - (StreamStartUs(st) - origin);
    return st ? StreamDurationUs(inputContext, st) : -1;
}

int64_t FileParser::originUs() const { return inputContext ? origin : 0; }

int64_t FileParser::getStartTime() const {
    if (!inputContext) return -1;
    const AVStream* video = videoStream();
    if (!video) return audioStream() ? 0 : -1;
    const int64_t start = video->start_time == AV_NOPTS_VALUE ? 0 : StreamStartUs(video) - originUs();
    return start >= 0 && start < getVideoDuration() ? start : 0;
}

int64_t FileParser::getDuration() const {
    const bool video = videoStream() != nullptr;
    const bool audio = audioStream() != nullptr;
    if (video && audio && wantVideo && wantAudio) return getVideoDuration();
    if (audio && wantAudio) return getAudioDuration();
    if (!video) return -1;
    return wantVideo ? getVideoDuration() : -1;
}

int FileParser::getRotation() const {
    const AVStream* st = videoStream();
    if (!st) return 0;
    const AVDictionaryEntry* tag = av_dict_get(st->metadata, "rotate", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (!tag) tag = av_dict_get(inputContext->metadata, "rotate", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (tag) return RotationFromTag(tag->value);
    // This libavformat no longer exports the tag: the track's display matrix holds the turn.
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < ffcommon::kDisplayMatrixSize * sizeof(int32_t)) return 0;
    int32_t values[ffcommon::kDisplayMatrixSize];
    std::memcpy(values, matrix, sizeof values);
    const int angle = ffcommon::ClockwiseFromDisplayMatrix(values);
    return angle == 90 || angle == 180 || angle == 270 ? angle : 0;
}

void FileParser::close() {
    if (inputContext) avformat_close_input(&inputContext);
    inputContext = nullptr;
    videoExtra.clear();
    videoExtra.shrink_to_fit();
    audioExtra.clear();
    audioExtra.shrink_to_fit();
    videoIndex = -1;
    audioIndex = -1;
    videoTail = 0;
    origin = 0;
    adtsAudio = false;
    clocks = StreamClocks{};
    videoEndUs = audioEndUs = INT64_MIN;
}

}  // namespace Wk::muxer
