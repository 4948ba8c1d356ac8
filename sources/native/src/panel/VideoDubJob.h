// VideoDubJob: replaces the sound of a video file with a window of another file's sound. The
// video's compressed pictures are copied into a new MP4/MOV/3GP file by a Muxer; the window's sound
// is made a file of its own beside the output by panel/MusicBed.h (decoded, cut at the sample,
// repeated without a gap, encoded once) and its packets are copied with their own times, the
// encoder's priming before 0, so that the sound starts with the pictures (moved to where the first
// picture shows when the video's pictures start after 0). A window from 0 of a file whose sound
// covers the video is copied as it is. With `loop` the window repeats until the video ends;
// without it it is written once (a file that ends before the window does is read again from the
// window's start until the window's length is written).
//
// The entry functions below are the job's whole interface; the handle is the job's address.
//
// The pictures are copied with their codec's own description (any codec the output container
// carries as it is: H.264, HEVC and MPEG-4 part 2 in MP4/MOV/3GP; AV1 and VP9 in MP4 only), under
// their own times: variable rates are kept, and a container that stores no decoding times
// (Matroska) has them derived from the presentation times (see kLookahead). Pictures no output
// can carry as they are (ProRes, DNxHD, ...) are refused when the video is set.
//
// Results: setVideoPath and setDubPath return 0 or the parser's code (kParserInitTwice to
// kStreamInfoFailed) for the same bad file; setVideoPath kVideoFormatUnsupported (one error line
// naming the file and the codec; the file is closed again) for pictures no output carries.
// start returns 0; the Muxer's negative result when the output cannot be created; -2 when the video file has no video or the dub file was not set or
// was refused (no file is created), when a source stops yielding packets, when the window's
// sound cannot be written beside the output, or when the output cannot be finished; the music
// bed's code when the window's sound could not be cut (panel/MusicBed.h); the first failed
// commit's code (or the code of sound the muxer could not write, held back until the pictures
// went without it); kVideoFormatUnsupported, before anything is written, when the output's
// container does not carry the pictures' codec (AV1 or VP9 into MOV or 3GP; one error line);
// kVideoPacketWriteFailed / kAudioPacketWriteFailed (one error line) when none of the pictures or
// none of the sound was written. A start that fails after creating the output removes it.
//
// A job runs as often as it is started: start() opens the files set (and accepted) last again
// when an earlier start closed them, with the same window.
//
// Threading: every call runs on the caller's thread; start runs the whole job before it returns.
// One thread uses a job at a time; cancel has no effect (a running start is not interrupted).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <mivora/native/dub.h>

namespace Wk::muxer {
class Demuxer;
class Muxer;
}  // namespace Wk::muxer

class VideoDubJob {
public:
    VideoDubJob();
    ~VideoDubJob();
    VideoDubJob(const VideoDubJob&) = delete;
    VideoDubJob& operator=(const VideoDubJob&) = delete;

    /// Opens the video file (video stream only). A file opened earlier is closed first.
    int setVideoPath(const char* path);
    /// Opens the dub file, audio governing seeks, checks it and the window (see
    /// <mivora/native/dub.h>: a refusal is reported once and closes the file again) and seeks it
    /// to `startUs`.
    int setDubPath(const char* path, int64_t startUs, int64_t durationUs, bool loop);
    /// Runs the job to the end; closes both sources and the output.
    int start(const char* outputPath);
    /// After a failed start(): what failed, in words (a write or the finish with the system's
    /// reason, a source that stopped, a missing stream). Empty after a success.
    const std::string& failureReason() const { return failure; }

private:
    /// A video packet read ahead, its data copied, with the times it is written with.
    struct Picture {
        uint32_t kind = 0;
        int64_t pts = 0;
        int64_t dts = 0;
        int64_t duration = 0;
        std::vector<uint8_t> bytes;
    };
    /// Pictures read ahead of the one written: a decoding time the container did not store comes
    /// back as the presentation time (Matroska's first pictures before the reordering delay is
    /// known), which is at or after a later picture's; it is put before that picture. Seventeen
    /// pictures: the deepest reordering H.264 and HEVC allow (16 pictures) and one.
    static constexpr size_t kLookahead = 17;

    /// Opens the video file set last and checks its pictures (see setVideoPath).
    int openVideo();
    /// Opens the dub file set last, checks it and the window and seeks it (see setDubPath).
    int openDub();
    /// The next picture to write, its times mended (see kLookahead); false at the end of the
    /// pictures or when the file stops yielding packets (`*stopped`).
    bool nextPicture(Picture& out, bool* stopped);
    /// Keeps `reason`, closes the sources, discards the output, and gives -2.
    int failureEnd(std::string reason);
    /// Closes the output and removes what was written of it (see `written`).
    void discardOutput();
    void closeSources();
    /// The muxer's reason for its failure, or `otherwise`.
    std::string muxerReason(const char* otherwise) const;

    std::unique_ptr<Wk::muxer::Muxer> muxer;
    std::unique_ptr<Wk::muxer::Demuxer> videoSource;  ///< video stream only
    std::string videoPath;                            ///< as given to setVideoPath
    bool videoAccepted = false;                       ///< the last setVideoPath succeeded
    std::unique_ptr<Wk::muxer::Demuxer> dubSource;    ///< default stream choice
    std::string dubPath;                              ///< as given to setDubPath
    bool dubAccepted = false;                         ///< the last setDubPath succeeded
    std::deque<Picture> ahead;                        ///< see kLookahead
    bool picturesEnded = false;                       ///< the video's end was read into `ahead`
    bool picturesStopped = false;                     ///< the video file stopped yielding packets
    int64_t lastDts = INT64_MIN;                      ///< decoding time of the last picture written
    int64_t lastGap = 0;                              ///< the last positive step between two of them
    int64_t dubStartUs = 0;
    int64_t dubDurationUs = 0;
    bool loop = false;
    std::string failure;  ///< see failureReason()
    std::string written;  ///< the output while start() writes it: a failure removes it
};

// The entry functions (videoDubCreate ... videoDubDestroy) are declared in the public
// <mivora/native/dub.h>; the handle is the job's address.
