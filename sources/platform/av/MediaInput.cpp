#include "platform/av/MediaInput.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace platform::av {

namespace {

/// The path as a URL of the file protocol, so that no part of it is read as another protocol.
std::string FileUrl(const char* path) { return std::string("file:") + path; }

struct DictGuard {
    AVDictionary* dict = nullptr;
    ~DictGuard() { av_dict_free(&dict); }
};

}  // namespace

int OpenMediaInput(const char* path, AVFormatContext** ctx) {
    return OpenMediaInput(path, ctx, kMediaFormatWhitelist);
}

int OpenMediaInput(const char* path, AVFormatContext** ctx, const char* formatWhitelist) {
    if (!ctx) return AVERROR(EINVAL);
    *ctx = nullptr;
    if (!path || !*path) return AVERROR(EINVAL);
    struct stat st {};
    if (::stat(path, &st) != 0) return AVERROR(errno);
    if (!S_ISREG(st.st_mode)) return AVERROR(EINVAL);
    DictGuard options;
    av_dict_set(&options.dict, "protocol_whitelist", kMediaProtocolWhitelist, 0);
    av_dict_set(&options.dict, "format_whitelist", formatWhitelist ? formatWhitelist : kMediaFormatWhitelist, 0);
    const std::string url = FileUrl(path);
    const int rv = avformat_open_input(ctx, url.c_str(), nullptr, &options.dict);
    if (rv < 0) *ctx = nullptr;  // libavformat frees the context on failure
    return rv;
}

int OpenMediaOutput(const char* path, AVIOContext** pb, const AVIOInterruptCB* interrupt) {
    if (!pb) return AVERROR(EINVAL);
    *pb = nullptr;
    if (!path || !*path) return AVERROR(EINVAL);
    struct stat st {};
    if (::stat(path, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISDIR(st.st_mode)))
        return AVERROR(EINVAL);
    DictGuard options;
    av_dict_set(&options.dict, "protocol_whitelist", kMediaProtocolWhitelist, 0);
    const std::string url = FileUrl(path);
    return avio_open2(pb, url.c_str(), AVIO_FLAG_WRITE, interrupt, &options.dict);
}

void MediaInputCloser::operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }

MediaInputPtr OpenMediaInputWithInfo(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    if (OpenMediaInput(path.c_str(), &ctx) < 0) return nullptr;
    MediaInputPtr input(ctx);
    if (avformat_find_stream_info(ctx, nullptr) < 0) return nullptr;
    return input;
}

}  // namespace platform::av
