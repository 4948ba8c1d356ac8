/*
 * Opens media files through libavformat under protocol and format lists, picks streams, fits
 * stream parameters to MP4 and finishes outputs so that a late write error still reaches the
 * caller. Both OpenMediaInput overloads end in Open; OpenMediaInputWithInfo adds FindStreamInfo
 * and hands back an owning pointer. The code of a failed open can go to MediaInputFailure with the
 * same path for a readable reason. On the writing side OpenMediaOutput comes first and
 * FinishMediaOutput last.
 */
#include "platform/av/MediaInput.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
}

#include "platform/av/AnnexB.h"
#include "platform/av/AvLog.h"
#include "platform/media/PictureLimit.h"

namespace platform::av {

namespace {

/// The path as a URL of the file protocol, so that no part of it is read as another protocol.
std::string FileUrl(const char* path) { return std::string("file:") + path; }

// libav's open calls take the options they recognise out of the dictionary and leave the rest in
// it, so what remains is freed here on each return path.
struct DictGuard {
    AVDictionary* dict = nullptr;
    ~DictGuard() { av_dict_free(&dict); }
};

/// The input format the contents of `url` name, into *format (the probe is given no file name, so
/// the name cannot choose); 0, or libav's error when none does.
int ProbeByContents(const std::string& url, const AVInputFormat** format) {
    *format = nullptr;
    DictGuard options;
    av_dict_set(&options.dict, "protocol_whitelist", kMediaProtocolWhitelist, 0);
    AVIOContext* pb = nullptr;
    int rv = avio_open2(&pb, url.c_str(), AVIO_FLAG_READ, nullptr, &options.dict);
    if (rv < 0) return rv;
    rv = av_probe_input_buffer2(pb, format, "", nullptr, 0, 0);
    avio_closep(&pb);
    // A successful probe returns its score, a positive number, which is folded to 0 here.
    return rv < 0 ? rv : 0;
}

// With `byContents` the format is settled by a separate probe and handed to libavformat; otherwise
// `format` stays null and libavformat picks it, the file name included in its guess, and applies
// the whitelist itself.
int Open(const char* path, AVFormatContext** ctx, const char* formatWhitelist, bool byContents) {
    InstallLogForwarding();
    if (!ctx) return AVERROR(EINVAL);
    *ctx = nullptr;
    if (!path || !*path) return AVERROR(EINVAL);
    struct stat st {};
    // Checked before anything is opened, since opening a FIFO for reading can block until a writer
    // appears. stat follows symbolic links, so a link to a regular file passes.
    if (::stat(path, &st) != 0) return AVERROR(errno);
    if (!S_ISREG(st.st_mode)) return AVERROR(EINVAL);
    const std::string url = FileUrl(path);
    const AVInputFormat* format = nullptr;
    if (byContents) {
        const int rv = ProbeByContents(url, &format);
        if (rv < 0) return rv;
        // A demuxer's name may itself be a comma-separated list, such as
        // "mov,mp4,m4a,3gp,3g2,mj2"; one name in common with the whitelist is enough.
        if (!format || av_match_list(format->name, formatWhitelist, ',') <= 0) return AVERROR_INVALIDDATA;
    }
    DictGuard options;
    av_dict_set(&options.dict, "protocol_whitelist", kMediaProtocolWhitelist, 0);
    av_dict_set(&options.dict, "format_whitelist", formatWhitelist, 0);
    const int rv = avformat_open_input(ctx, url.c_str(), format, &options.dict);
    if (rv < 0) *ctx = nullptr;  // libavformat frees the context on failure
    return rv;
}

}  // namespace

int OpenMediaInput(const char* path, AVFormatContext** ctx) { return Open(path, ctx, kMediaFormatWhitelist, false); }

int OpenMediaInput(const char* path, AVFormatContext** ctx, const char* formatWhitelist) {
    return Open(path, ctx, formatWhitelist ? formatWhitelist : kMediaFormatWhitelist, true);
}

// The first stream of the type marked default wins, else the first of the type, else -1. Cover art
// counts as a video stream in libavformat and is passed over: with cover art at 0, plain video at
// 1 and default video at 2, the result is 2.
int ChooseMediaStream(const AVFormatContext& input, AVMediaType type) {
    int first = -1;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream* st = input.streams[i];
        if (st->codecpar->codec_type != type) continue;
        if (type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        if (st->disposition & AV_DISPOSITION_DEFAULT) return static_cast<int>(i);
        if (first < 0) first = static_cast<int>(i);
    }
    return first;
}

int FindStreamInfo(AVFormatContext* ctx) {
    if (!ctx) return AVERROR(EINVAL);
    // One dictionary per stream, for the decoders the probing opens.
    std::vector<AVDictionary*> options(ctx->nb_streams, nullptr);
    for (auto& o : options) av_dict_set_int(&o, "max_pixels", media::kMaxPicturePixels, 0);
    const int rv = avformat_find_stream_info(ctx, options.empty() ? nullptr : options.data());
    // Walks the vector rather than ctx->nb_streams, because probing may add streams that have no
    // dictionary here.
    for (auto& o : options) av_dict_free(&o);
    return rv;
}

int OpenMediaOutput(const char* path, AVIOContext** pb, const AVIOInterruptCB* interrupt) {
    InstallLogForwarding();
    if (!pb) return AVERROR(EINVAL);
    *pb = nullptr;
    if (!path || !*path) return AVERROR(EINVAL);
    struct stat st {};
    // A path that does not exist yet passes, as stat fails for it and the open below creates the
    // file.
    if (::stat(path, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISDIR(st.st_mode)))
        return AVERROR(EINVAL);
    DictGuard options;
    av_dict_set(&options.dict, "protocol_whitelist", kMediaProtocolWhitelist, 0);
    const std::string url = FileUrl(path);
    return avio_open2(pb, url.c_str(), AVIO_FLAG_WRITE, interrupt, &options.dict);
}

int FinishMediaOutput(AVFormatContext* ctx, bool trailer) {
    if (!ctx) return AVERROR(EINVAL);
    int result = 0;
    // Keeps the first failure while the later steps still run: if the trailer fails and the close
    // fails too, the trailer's code is returned and the file is closed all the same.
    const auto keep = [&result](int rv) {
        if (result == 0 && rv < 0) result = rv;
    };
    if (trailer) keep(av_write_trailer(ctx));
    if (ctx->pb) {
        // What is still buffered is written first; a write that failed at any time stays
        // recorded in the context's error, whatever the calls around it returned.
        avio_flush(ctx->pb);
        keep(ctx->pb->error);
        // A muxer flagged AVFMT_NOFILE does its own I/O, so `pb` is left alone. avio_closep nulls
        // ctx->pb, which lets a second call skip this block.
        if (!(ctx->oformat && (ctx->oformat->flags & AVFMT_NOFILE))) keep(avio_closep(&ctx->pb));
    }
    return result;
}

std::string AvErrorText(int averror) {
    char text[256] = {0};
    if (av_strerror(averror, text, sizeof text) < 0 || !text[0])
        std::snprintf(text, sizeof text, "Error number %d occurred", averror);
    return text;
}

// Gives the earliest time, in seconds, at which a stream's indexed samples run past the end of the
// file; unset when the size is unknown or no indexed sample does. With a 1000-byte file, a sample
// at 900 of 200 bytes, timestamp 3000 and time base 1/1000 gives 3.0; another stream stopping at
// 2.5 lowers the result to 2.5.
std::optional<double> SampleDataEnd(const AVFormatContext& input) {
    if (!input.pb) return std::nullopt;
    const int64_t fileSize = avio_size(input.pb);
    if (fileSize <= 0) return std::nullopt;
    std::optional<double> end;
    for (unsigned s = 0; s < input.nb_streams; ++s) {
        AVStream* st = input.streams[s];
        const int count = avformat_index_get_entries_count(st);
        // The index is in decoding order; the first sample past the end is where this stream's
        // data stops (a sample's bytes may also start inside the file and run past its end).
        for (int i = 0; i < count; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(st, i);
            // A sample ending exactly at the file size is whole and does not count as cut.
            if (!e || e->pos < 0 || e->pos + e->size <= fileSize) continue;
            const double t = e->timestamp == AV_NOPTS_VALUE ? 0.0 : std::max(0.0, e->timestamp * av_q2d(st->time_base));
            end = end ? std::min(*end, t) : t;
            break;
        }
    }
    return end;
}

void MediaInputCloser::operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }

MediaInputPtr OpenMediaInputWithInfo(const std::string& path, int* error) {
    AVFormatContext* ctx = nullptr;
    int rv = OpenMediaInput(path.c_str(), &ctx);
    if (error) *error = rv < 0 ? rv : 0;
    if (rv < 0) return nullptr;
    // From here the handle owns the context, so the failure return below closes the input.
    MediaInputPtr input(ctx);
    if ((rv = FindStreamInfo(ctx)) < 0) {
        if (error) *error = rv;
        return nullptr;
    }
    return input;
}

// The file's own state is looked at before the code, because Open answers EINVAL for a directory
// or FIFO just as libavformat does for a refused format. The file is examined anew, so the text
// describes it as it is now.
std::string MediaInputFailure(const std::string& path, int error) {
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        if (S_ISFIFO(st.st_mode)) return "a FIFO, not a regular file";
        if (!S_ISREG(st.st_mode)) return "not a regular file";
        if (st.st_size == 0) return "the file is empty";
    }
    if (error == AVERROR(EINVAL) && !path.empty()) {
        // libavformat refuses a format off the list with this code: name the container instead.
        const AVInputFormat* format = nullptr;
        // Compared with the default list, so a container refused just by a caller's narrower list
        // falls through to libav's text.
        if (ProbeByContents(FileUrl(path.c_str()), &format) == 0 && format &&
            av_match_list(format->name, kMediaFormatWhitelist, ',') <= 0) {
            return std::string("it is ") + (format->long_name ? format->long_name : format->name) + " (" + format->name +
                   "), a container the kit does not read";
        }
    }
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    // A code that is not negative is no libav error and is worded as EINVAL.
    av_strerror(error < 0 ? error : AVERROR(EINVAL), text, sizeof text);
    return text;
}

int CopyStreamParametersForMp4(AVCodecParameters& out, const AVCodecParameters& source) {
    if (const int rv = avcodec_parameters_copy(&out, &source); rv < 0) return rv;
    out.codec_tag = Mp4SampleEntryTag(out.codec_id, source.codec_tag);
    const bool nal = out.codec_id == AV_CODEC_ID_H264 || out.codec_id == AV_CODEC_ID_HEVC;
    // The copy has its own extradata, so the source keeps its bytes. The test also guarantees more
    // than 3 bytes, so byte 0 exists. libavformat's MP4 muxer takes a first byte other than 1 as
    // Annex B; 00 64 00 1F therefore becomes 01 64 00 1F.
    if (nal && out.extradata && IsConfigurationRecord(out.extradata, static_cast<size_t>(out.extradata_size)))
        out.extradata[0] = 1;  // configurationVersion
    return 0;
}

bool Mp4CarriesCodec(const std::string& codecName) {
    const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
    const AVCodecDescriptor* codec = avcodec_descriptor_get_by_name(codecName.c_str());
    // The query may also answer 0 or a negative "not known"; both count as no.
    return mp4 && codec && avformat_query_codec(mp4, codec->id, FF_COMPLIANCE_NORMAL) == 1;
}

uint32_t Mp4SampleEntryTag(int codecId, uint32_t sourceTag) {
    const auto id = static_cast<AVCodecID>(codecId);
    const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
    // The source's tag stays when the MP4 table maps it to this same codec, so HEVC tagged hev1
    // keeps it. HEVC with no fitting tag gets hvc1; other codecs get 0, which leaves the choice to
    // the muxer.
    if (sourceTag && mp4 && mp4->codec_tag && av_codec_get_id(mp4->codec_tag, sourceTag) == id) return sourceTag;
    return id == AV_CODEC_ID_HEVC ? MKTAG('h', 'v', 'c', '1') : 0;
}

}  // namespace platform::av
