// Independent reading of media files: ffprobe's JSON turned into plain structs, and a small
// top-level ISO-BMFF box walker that shares no code with the library under test.
//
// Absent values: numbers are -1 (or an empty Rational / std::nullopt where 0 and negative values
// are meaningful), strings are empty. Nothing here crashes on a key ffprobe left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivora::test {

/// "30/1", "1/15360"; {0, 0} when absent. ffprobe writes "0/0" for unknown rates.
struct Rational {
    std::int64_t num = 0;
    std::int64_t den = 0;
    bool valid() const { return den != 0; }
    double value() const { return den != 0 ? static_cast<double>(num) / den : 0.0; }
};

using Tags = std::map<std::string, std::string>;

struct ProbeFormat {
    std::string formatName{};            ///< e.g. "mov,mp4,m4a,3gp,3g2,mj2", "mp3", "wav", "amr"
    int nbStreams = -1;
    std::optional<double> duration{};    ///< seconds
    std::int64_t size = -1;              ///< bytes
    std::int64_t bitRate = -1;           ///< bit/s
    Tags tags{};                         ///< major_brand, creation_time, encoder, ...
};

struct ProbeStream {
    int index = -1;
    std::string codecType{};             ///< "video", "audio", "data", ...
    std::string codecName{};             ///< "h264", "hevc", "aac", "amr_nb", "pcm_s16le", ...
    std::string codecTag{};              ///< the container's tag: "avc1", "hvc1", "hev1", "mp4a", ...
    std::string profile{};               ///< "High", "Main", "LC"; ffprobe says "unknown" for none
    int level = -1;
    int width = -1;
    int height = -1;
    std::string pixFmt{};
    /// The colour description as ffprobe names it ("bt709", "arib-std-b67", "tv"); empty where
    /// the stream has none.
    std::string colorPrimaries{};
    std::string colorTransfer{};
    std::string colorSpace{};
    std::string colorRange{};
    int hasBFrames = -1;                 ///< decoder reorder depth (0: no B-frame delay)
    Rational rFrameRate{};
    Rational avgFrameRate{};
    Rational timeBase{};
    std::string sampleFmt{};
    int sampleRate = -1;
    int channels = -1;
    std::optional<double> duration{};    ///< seconds
    std::optional<double> startTime{};   ///< seconds; where ffmpeg's decoded output begins
    std::int64_t bitRate = -1;
    std::int64_t nbFrames = -1;          ///< from the container index
    std::int64_t nbReadFrames = -1;      ///< decoded frames; only with ProbeOptions::countFrames
    /// Degrees to turn the picture clockwise for display, in [0, 360): from the display matrix
    /// side data (ffprobe's "rotation" is counter-clockwise: a phone's portrait video says -90,
    /// and this is 90) or else the legacy "rotate" tag, which is clockwise already.
    int rotation = 0;
    /// ffprobe's "rotation" of the display matrix as printed; empty without a matrix.
    std::optional<double> matrixRotation{};
    Tags tags{};
};

struct ProbePacket {
    int streamIndex = -1;
    std::optional<std::int64_t> pts{};   ///< in the stream's time base
    std::optional<std::int64_t> dts{};
    std::optional<std::int64_t> duration{};
    std::optional<double> ptsTime{};     ///< seconds
    std::optional<double> dtsTime{};
    std::optional<double> durationTime{};
    std::int64_t size = -1;              ///< bytes
    bool key = false;
};

struct ProbeResult {
    ProbeFormat format{};
    std::vector<ProbeStream> streams{};
    std::vector<ProbePacket> packets{};  ///< file order; only with ProbeOptions::packets

    /// The first stream of this codec_type ("video", "audio"), or nullptr.
    const ProbeStream* first(std::string_view codecType) const;
    const ProbeStream* video() const { return first("video"); }
    const ProbeStream* audio() const { return first("audio"); }
    /// The packets of one stream, in file order.
    std::vector<ProbePacket> packetsOf(int streamIndex) const;
};

struct ProbeOptions {
    bool packets = false;                ///< -show_packets
    bool countFrames = false;            ///< -count_frames: decode everything, fills nbReadFrames
};

/// Runs `ffprobe -v error -of json -show_format -show_streams` (plus the options) on path.
/// Throws std::runtime_error with ffprobe's standard error when ffprobe fails (missing,
/// empty or unreadable file) or prints JSON that cannot be parsed.
/// An image2 pattern such as pngSequencePattern(dir) is read as a sequence.
ProbeResult probe(const std::filesystem::path& path, const ProbeOptions& options = {});

/// One top-level ISO-BMFF box: its four-character type, where it starts and its full size.
struct Mp4Box {
    std::string type{};
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

/// Walks the top-level boxes of an MP4/MOV/3GP/M4A file (32-bit sizes, 64-bit largesize,
/// size 0 = to the end of the file). Throws std::runtime_error when the file cannot be read or
/// a box header is cut short, declares a size smaller than its header or runs past the end.
std::vector<Mp4Box> readTopLevelBoxes(const std::filesystem::path& path);
/// The types only, in file order: e.g. {"ftyp", "moov", "mdat"} for a faststart file.
std::vector<std::string> topLevelBoxes(const std::filesystem::path& path);

}  // namespace mivora::test
