/*
 * Describes a media file as a table of strings and serves lookups from it. A successful parse()
 * borrows the container and the chosen streams from the parser, then the fill methods format each
 * known property once into a numbered slot. getValue() only reads those slots, so lookups never
 * touch the file again. The handle functions at the end wrap the same object for outside callers
 * and turn a missing value into a fixed text. codecNames() stands apart: it names the codecs of an
 * input that is already open, without a table.
 */
#include "muxer/MediaInfoTable.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "common/WkErrorCode.h"
#include "ffcommon/CodecCodes.h"
#include "ffcommon/SpsParser.h"

namespace {


// Never returns null, since avcodec_get_name answers even for an id it does not know, so the
// result can go straight into "%s".
const char* VideoCodecName(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_H263: return "h263";
        case AV_CODEC_ID_MPEG4: return "mpeg4";
        case AV_CODEC_ID_H264: return "h264";
        // The other codecs the kit decodes read "hevc", as they always have.
        case AV_CODEC_ID_HEVC:
        case AV_CODEC_ID_MJPEG:
        case AV_CODEC_ID_PNG: return "hevc";
        // A codec the kit cannot decode goes by its own name, so that no caller takes it for one
        // it can.
        default: return avcodec_get_name(id);
    }
}

// Null for a codec outside the list; callers must test for it before formatting.
const char* AudioCodecName(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_S16LE_PLANAR:
        case AV_CODEC_ID_PCM_S32LE_PLANAR: return "pcm";
        case AV_CODEC_ID_MP3: return "mp3";
        case AV_CODEC_ID_AAC: return "aac";
        case AV_CODEC_ID_AMR_NB:
        case AV_CODEC_ID_AMR_WB: return "amr";
        default: return nullptr;
    }
}

// Rates above the signed range wrap: 3000000000 reads as -1294967296.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFF)); }

// Key 16 without an audio stream; what a key without a value reads.
constexpr const char kNoAudio[] = "no_audio";
constexpr const char kUnknownValue[] = "unkown";

// Callers rule out AV_NOPTS_VALUE first, as it is no time to convert. With a time base of 1/90000,
// 90000 ticks give 1000000.
long Us(int64_t ts, AVRational tb) { return static_cast<long>(Wk::ffcommon::ToMicroseconds(ts, tb)); }

}  // namespace

MediaInfoTable::MediaInfoTable() { scratch[0] = '\0'; }

MediaInfoTable::~MediaInfoTable() { close(); }

// Text longer than 1023 characters is cut to fit the scratch buffer. The key is not range-checked,
// so it must lie within 0 to 29.
void MediaInfoTable::set(int key, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(scratch, sizeof scratch, fmt, args);
    va_end(args);
    slots[static_cast<size_t>(key)] = std::string(scratch);
}

int MediaInfoTable::parse(const char* file) {
    const int rv = parser.init(file);
    if (rv != 0) {
        // A file whose stream information could not be read stays open in the parser; only the
        // table's own file (kParserInitTwice) is kept.
        if (!path) parser.close();
        return rv;
    }
    // Reached only once the parser has accepted the file, so a failed open does not disturb
    // earlier values.
    for (auto& slot : slots) slot.reset();
    slotCount = kSlotCount;
    // Marks the table as owning an open file, and must be set before fillContainer(), which
    // dereferences it.
    path = std::string(file);
    formatContext = parser.formatContext();
    videoStream = parser.videoStream();
    audioStream = parser.audioStream();
    fillVideo();
    fillAudio();
    fillContainer();
    return 0;
}

void MediaInfoTable::fillVideo() {
    if (!videoStream) return;
    const AVStream* st = videoStream;
    const AVCodecParameters* par = st->codecpar;
    set(0, "%d", st->index);
    if (st->start_time != AV_NOPTS_VALUE) set(2, "%ld", Us(st->start_time, st->time_base));
    if (st->duration != AV_NOPTS_VALUE) set(3, "%ld", Us(st->duration, st->time_base));
    set(4, "%ld", static_cast<long>(st->nb_frames));
    // Without codec parameters, only the index, times and frame count are filled.
    if (!par) return;
    set(1, "%s", VideoCodecName(par->codec_id));
    set(5, "%d", Low32(par->bit_rate));
    set(6, "%d", par->width);
    set(7, "%d", par->height);
    // Coded size: H.264 codes whole macroblocks (and field pairs); others code the picture size.
    int codedWidth = par->width, codedHeight = par->height;
    if (par->codec_id == AV_CODEC_ID_H264 && par->extradata && par->extradata_size > 0) {
        Wk::ffcommon::SpsParser sps;
        // If the SPS cannot be read, the picture size stands in for the coded size.
        if (sps.parse(par->extradata, static_cast<size_t>(par->extradata_size)) == 0) {
            const auto& s = sps.sps();
            codedWidth = static_cast<int>(16 * s.mbWidth);
            // Without frameMbsOnly the height counts pairs of macroblock rows. For 1080 lines, 68
            // rows give 16 * 1 * 68 = 1088, and 34 pairs give 16 * 2 * 34 = 1088.
            codedHeight = static_cast<int>(16 * (s.frameMbsOnly ? 1 : 2) * s.mbHeight);
        }
    }
    set(8, "%d", codedWidth);
    set(9, "%d", codedHeight);
    if (const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format))) set(10, "%s", name);
    Wk::muxer::ParserVideoInfo info;
    parser.getVideoInfo(&info);
    set(11, "%d", info.gopSize);
    set(12, "%d", par->video_delay);
    // The average rate wins; r_frame_rate serves only when the average has a zero or negative
    // part.
    const AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    // The fraction is dropped, not rounded: 30000/1001 reads as 29.
    if (rate.num > 0 && rate.den > 0) set(13, "%d", static_cast<int>(static_cast<float>(rate.num) / static_cast<float>(rate.den)));
    set(14, "%d", parser.getRotation());
}

void MediaInfoTable::fillAudio() {
    if (!audioStream) {
        set(16, "%s", kNoAudio);
        return;
    }
    const AVStream* st = audioStream;
    const AVCodecParameters* par = st->codecpar;
    set(15, "%d", st->index);
    // An unlisted codec leaves the key empty, which keeps it distinct from a file without sound.
    if (const char* name = AudioCodecName(par->codec_id)) set(16, "%s", name);
    if (st->start_time != AV_NOPTS_VALUE) set(17, "%ld", Us(st->start_time, st->time_base));
    if (st->duration != AV_NOPTS_VALUE) set(18, "%ld", Us(st->duration, st->time_base));
    set(19, "%ld", static_cast<long>(st->nb_frames));
    set(20, "%d", Low32(par->bit_rate));
    set(21, "%d", par->ch_layout.nb_channels);
    set(22, "%d", par->sample_rate);
    if (const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(par->format))) set(23, "%s", name);
    set(24, "%d", par->frame_size);
}

void MediaInfoTable::fillContainer() {
    slots[25] = *path;  // the whole path, however long: the scratch buffer is for numbers and names
    if (formatContext->iformat && formatContext->iformat->name) set(26, "%s", formatContext->iformat->name);
    // Container times are already in microseconds (AV_TIME_BASE), so unlike stream times they need
    // no conversion.
    if (formatContext->start_time != AV_NOPTS_VALUE) set(27, "%ld", static_cast<long>(formatContext->start_time));
    if (formatContext->duration != AV_NOPTS_VALUE) set(28, "%ld", static_cast<long>(formatContext->duration));
    set(29, "%d", Low32(formatContext->bit_rate));
}

MediaInfoTable::CodecNames MediaInfoTable::codecNames(const AVFormatContext* input) {
    CodecNames names{kUnknownValue, kUnknownValue};
    if (!input) return names;
    int32_t video = -1, audio = -1;
    Wk::muxer::FileParser::ChooseStreams(input, true, true, &video, &audio);
    // A negative index means no stream was chosen. Missing video keeps the unknown text, while
    // missing audio has a text of its own.
    if (video >= 0) names.video = VideoCodecName(input->streams[video]->codecpar->codec_id);
    if (audio < 0) {
        names.audio = kNoAudio;
    } else if (const char* name = AudioCodecName(input->streams[audio]->codecpar->codec_id)) {
        names.audio = name;
    }
    return names;
}

const char* MediaInfoTable::getValue(int32_t key) const {
    // slotCount is 0 until a parse succeeds and again after close(), so every key is refused then.
    if (key < 0 || key >= slotCount) return nullptr;
    const auto& slot = slots[static_cast<size_t>(key)];
    return slot ? slot->c_str() : nullptr;
}

void MediaInfoTable::close() {
    if (path) {
        path.reset();
        for (auto& slot : slots) slot.reset();
        slotCount = 0;
    }
    // The borrowed pointers are dropped before the parser that lent them closes.
    formatContext = nullptr;
    videoStream = audioStream = nullptr;
    parser.close();
}

namespace {
MediaInfoTable* Table(int64_t handle) { return reinterpret_cast<MediaInfoTable*>(handle); }
}  // namespace

// The caller owns the table and must hand the handle to fileParserDestroy() once.
int64_t fileParserCreate() { return reinterpret_cast<int64_t>(new MediaInfoTable()); }

int fileParserOpen(int64_t handle, const char* path) {
    // The path is checked first, so a call lacking both path and handle reports the path.
    if (!path) return static_cast<int>(WkErrorCode::Report(WkErrorCode::kParsePathInvalid));
    if (!handle) return static_cast<int>(WkErrorCode::Report(WkErrorCode::kParserInitFailed));
    return Table(handle)->parse(path);
}

// Never returns null: a zero handle, an out-of-range key and an empty slot all read the same.
const char* fileParserValueForKey(int64_t handle, int32_t key) {
    const char* value = handle ? Table(handle)->getValue(key) : nullptr;
    return value ? value : kUnknownValue;
}

// The table object outlives this call, so the handle still has to be destroyed.
void fileParserClose(int64_t handle) {
    if (handle) Table(handle)->close();
}

// The destructor closes a file still open; a zero handle does nothing.
void fileParserDestroy(int64_t handle) { delete Table(handle); }
