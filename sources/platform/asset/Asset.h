// Stands in for the platform's media assets: probing a file's tracks (sizes, display rotation,
// time ranges, rates, metadata, key frames) and the passthrough export of a time range, both
// over libavformat.
//
// Threading: probe() and estimatedKeyframeInterval() run on the caller's thread and may be
// called from any thread. An ExportSession runs on a thread of its own; its methods may be
// called from any thread and its completion function runs once, on the export's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/av/MediaInput.h"

namespace platform::asset {

struct Track {
    int index = -1;                 ///< stream index in the file
    int naturalWidth = 0;           ///< stored picture size (video)
    int naturalHeight = 0;
    int rotation = 0;               ///< clockwise display turn in degrees: 0, 90, 180 or 270
    double start = 0;               ///< time range start, seconds
    double duration = 0;            ///< time range length, seconds
    double nominalFrameRate = 0;    ///< frames per second (video)
    double estimatedDataRate = 0;   ///< bits per second
    std::string codecName;
    double end() const { return start + duration; }
    /// A quarter or three-quarter turn: display width and height are swapped.
    bool quarterTurn() const { return rotation == 90 || rotation == 270; }
};

struct AssetInfo {
    double duration = 0;            ///< seconds
    /// libavformat's short name of the container ("mov,mp4,m4a,3gp,3g2,mj2", "mpeg", "mpegts").
    std::string formatName;
    /// Each kind's tracks in file order, except that the one the kit reads
    /// (platform::av::ChooseMediaStream: the default one, else the first) comes first.
    std::vector<Track> videoTracks;
    std::vector<Track> audioTracks;
    std::map<std::string, std::string> metadata;  ///< container tags ("title", "artist", ...)
};

/// Null when the file cannot be opened or read as media.
std::optional<AssetInfo> probe(const std::string& path);
/// What probe() gives for an input already opened with platform::av::OpenMediaInputWithInfo
/// (so that one open can serve several readers). Reads the context only.
AssetInfo describe(const AVFormatContext& input);

/// Frames / key frames over the first video track's first `maxSamples` packets; 0 when the file
/// has no video, cannot be read, or no key frame was seen.
float estimatedKeyframeInterval(const std::string& path, int maxSamples = 600);

/// Failure codes of an export.
enum ExportError : int32_t {
    kExportFailed = -11800,          ///< a read or write failed, the output could not be finished,
                                     ///< the input's media data ends before the range does, or a
                                     ///< track cannot be copied into an MP4 (PCM sound)
    kExportCannotReadInput = -11828, ///< the input is missing or not media
    kExportCannotWrite = -11823,     ///< the output cannot be created
    kExportInvalidRange = -11838,    ///< empty range, range past the end, or nothing to copy
};

enum class ExportStatus { kWaiting, kExporting, kCompleted, kFailed, kCancelled };

/// Copies [start, start + duration) of the input's first video and/or audio track, without
/// re-encoding, into an MP4 whose index comes first. The video keeps its display rotation; it
/// starts at the key frame at or before the range, and an edit list hides what lies before. It
/// also keeps every picture past the end that comes before a picture of the range in decoding
/// order (with B-frames, the references that follow in presentation order), and its edit ends
/// with the range, so the file shows exactly the range's pictures and each decodes whole.
/// A start between two pictures moves back to the picture on screen there (less than a picture),
/// since not every reader can begin an edit between pictures: the file shows that picture at 0
/// and its sound starts at the same instant (from the packet before the one that holds it, so
/// that an overlapping decoder gives it whole; the sound's edit list hides the rest), keeping its
/// time against the pictures; the sound ends with the first packet that reaches the end.
/// A track the MP4 cannot hold as it is (PCM sound, say) fails with kExportFailed before
/// anything is written, its reason naming the input and the track's format.
/// The export completes only when every write, the trailer and the close of the file succeeded;
/// an input whose index lists samples past the end of the file fails before anything is written
/// when the range reaches them.
class ExportSession {
public:
    struct Options {
        std::string inputPath;
        std::string outputPath;    ///< an existing file is replaced
        int64_t startMs = 0;
        int64_t durationMs = 0;
        bool video = true;
        bool audio = true;
    };
    using Completion = std::function<void(ExportStatus status, int32_t errorCode)>;

    explicit ExportSession(Options options);
    /// As above, copying from `input`: options.inputPath opened by the caller with
    /// platform::av::OpenMediaInputWithInfo and not read since (null: the export opens the path).
    ExportSession(Options options, platform::av::MediaInputPtr input);
    /// Cancels a running export and waits for its thread (unless called on it).
    ~ExportSession();
    ExportSession(const ExportSession&) = delete;
    ExportSession& operator=(const ExportSession&) = delete;

    /// Starts the export; `done` runs once on the export thread. A second call does nothing.
    void exportAsynchronously(Completion done);
    /// 0.0 to 1.0.
    float progress() const;
    ExportStatus status() const;
    /// Why a failed export failed, in words for a log line: the system's reason for a write that
    /// failed ("No space left on device"), or what is wrong with the input (naming it, and where
    /// its media data ends when the file was cut short). Empty unless the status is kFailed; set
    /// before the completion runs.
    std::string failureReason() const;
    /// Stops the export: the output is removed and the status becomes cancelled.
    void cancel();

    /// Test seam: with a factor f > 0 every export copies at most 1/f media seconds per wall
    /// second, so progress can be observed and a cancel can land mid-way. 0 = full speed.
    static void setPacingForTesting(double factor);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::asset
