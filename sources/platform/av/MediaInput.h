// The one way the kit opens media files with libavformat (the native codecs and the platform
// stand-ins alike).
//
// A media path is a local file name, never a URL: libavformat would otherwise treat
// "tcp://host:port?listen=1" as a server to start, a local file holding an HLS playlist as a
// reason to fetch other files, and a FIFO as something to wait on for ever. So every open here
//  - accepts only existing regular files for reading (checked before libavformat sees the path),
//  - hands libavformat the path as a "file:" URL with protocol_whitelist "file",
//  - reads only the containers the kit handles (kMediaFormatWhitelist).
// Output files get the same protocol restriction, and an existing FIFO, socket or directory is
// refused instead of being opened.
//
// Threading: every function may be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/avutil.h>
struct AVCodecParameters;
struct AVFormatContext;
struct AVIOContext;
struct AVIOInterruptCB;
}

namespace platform::av {

/// Input formats the kit reads: the ISO family (MP4, MOV, 3GP, M4A), MP3, WAV, ADTS AAC, AMR,
/// Matroska/WebM, MPEG program and transport streams (what phones and cameras write as .mpg,
/// .vob, .ts, .mts, .m2ts), and Ogg and FLAC for music. Not AVI.
inline constexpr const char kMediaFormatWhitelist[] = "mov,mp3,wav,aac,amr,matroska,mpeg,mpegts,ogg,flac";
/// The media formats plus single still pictures and GIF, for the photo library's files: only the
/// pipe demuxers, which read the one file named (never a numbered sequence beside it).
inline constexpr const char kLibraryFormatWhitelist[] =
    "mov,mp3,wav,aac,amr,matroska,mpeg,mpegts,ogg,flac,gif,png_pipe,jpeg_pipe,bmp_pipe,webp_pipe,tiff_pipe";
/// The only libavformat protocol a media path may use.
inline constexpr const char kMediaProtocolWhitelist[] = "file";

/// avformat_open_input for a caller's path under the rules above. 0 with *ctx set, or a negative
/// AVERROR with *ctx null: AVERROR(EINVAL) for a null or empty path or one that is not a regular
/// file, the stat error for a path that does not exist, else libavformat's result.
int OpenMediaInput(const char* path, AVFormatContext** ctx);
/// The same with another list of input formats (kLibraryFormatWhitelist, say), the format chosen
/// by the file's contents alone: a picture's name would otherwise pick libavformat's image
/// sequence demuxer over the one-picture pipes, and that demuxer is not on the list. A file whose
/// contents name a format off the list gives AVERROR_INVALIDDATA, quietly.
int OpenMediaInput(const char* path, AVFormatContext** ctx, const char* formatWhitelist);

/// avformat_find_stream_info whose probing decoders refuse pictures beyond the kit's limit
/// (platform/media/PictureLimit.h) from their headers, before they allocate them.
int FindStreamInfo(AVFormatContext* ctx);

/// avio_open2 for writing `path` under the rules above. 0 with *pb set, or a negative AVERROR.
int OpenMediaOutput(const char* path, AVIOContext** pb, const AVIOInterruptCB* interrupt);

/// Finishes an output whose I/O context the caller opened: writes the trailer when `trailer` is
/// set (the header was written), then closes the I/O context (ctx->pb is null afterwards; the
/// format context stays the caller's to free). 0 when the file is whole; otherwise the first
/// failure, as a negative AVERROR, of the trailer, of the writes before it (the I/O context's
/// error, which libavformat's write calls may have left unreported) and of the close, which
/// writes what is still buffered. Every step runs whatever an earlier one gave, so the context
/// is always closed. A file is whole only when this said so.
int FinishMediaOutput(AVFormatContext* ctx, bool trailer);

/// Sets up `out`, a stream of an MP4 being written, to carry the packets of `source` unchanged, as
/// every copying road does (the crop's copy, the dub): its codec parameters, with the source's own
/// sample entry tag where MP4 carries that tag for the codec ("hvc1" or "hev1", "avc1" or "avc3",
/// "mp4a"), else "hvc1" for HEVC (which phones' players need; libavformat's default is "hev1") and
/// MP4's own tag for the rest. H.264 / HEVC set-up data that is a decoder configuration record
/// stating another version than 1 (older muxers wrote 0) is written as version 1: libavformat's
/// writer copies only such a record and leaves an empty one otherwise. A negative AVERROR when the
/// parameters cannot be copied.
int CopyStreamParametersForMp4(AVCodecParameters& out, const AVCodecParameters& source);

/// True when an MP4 carries a stream of the codec libavcodec names `codecName` ("h264", "h263")
/// as it is.
bool Mp4CarriesCodec(const std::string& codecName);

/// The sample entry tag that CopyStreamParametersForMp4 gives a stream of `codecId` (an AVCodecID)
/// whose source was tagged `sourceTag` (0: none, the stream written by the kit's own encoder).
uint32_t Mp4SampleEntryTag(int codecId, uint32_t sourceTag);

/// libav's words for a negative AVERROR ("No space left on device"); never empty.
std::string AvErrorText(int averror);

/// Where the sample data of an opened input ends, in seconds, when its index lists samples whose
/// bytes lie past the end of the file (a fast-start MP4 whose index is whole but whose media data
/// was cut short: a copy or download that stopped, a full disk): the earliest decoding time of
/// such a sample over all streams, never below 0. Reading such a file meets the end of its data
/// there without an error. Nothing when every sample the index lists is in the file, or the
/// container's index gives no sample positions.
std::optional<double> SampleDataEnd(const AVFormatContext& input);

/// The stream of `type` (video or audio) the kit reads from an opened input, on every road, as
/// players choose it: the first stream of that type marked default (an MP4 track's "enabled" flag,
/// Matroska's FlagDefault), else the first of that type. An attached picture (an MP3's or M4A's
/// artwork) is never the video. -1 when the input holds no such stream. Every reader that takes
/// one stream of a kind from a file (the demuxer, the copying export, the audio export, the music
/// bed, thumbnails) chooses with this, so they all read the same track.
int ChooseMediaStream(const AVFormatContext& input, AVMediaType type);

/// Closes an input opened by OpenMediaInput (avformat_close_input; accepts null).
struct MediaInputCloser {
    void operator()(AVFormatContext* ctx) const;
};
using MediaInputPtr = std::unique_ptr<AVFormatContext, MediaInputCloser>;

/// OpenMediaInput followed by FindStreamInfo: null when either fails, its AVERROR then in *error
/// when given (0 on success).
MediaInputPtr OpenMediaInputWithInfo(const std::string& path, int* error = nullptr);

/// Why a media file could not be opened, in words for an error line: "Is a directory", "a FIFO,
/// not a regular file", "the file is empty", for a file in a container off kMediaFormatWhitelist
/// (an AVI, say) "it is <libavformat's name of the format> (<its short name>), a container the kit
/// does not read", or libav's text for `error` ("No such file or directory", "Invalid data found
/// when processing input").
std::string MediaInputFailure(const std::string& path, int error);

}  // namespace platform::av
