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
// Results: setVideoPath and setDubPath return 0 or the parser's code (kParserInitTwice to
// kStreamInfoFailed) for the same bad file. start returns 0; the Muxer's negative result when the
// output cannot be created; -2 when the video file has no video or the dub file was not set or
// was refused (no file is created), when a source stops yielding packets, when the window's
// sound cannot be written beside the output, or when the output cannot be finished; the music
// bed's code when the window's sound could not be cut (panel/MusicBed.h); the first failed
// commit's code (or the code of sound the muxer could not write, held back until the pictures
// went without it).
//
// Threading: every call runs on the caller's thread; start runs the whole job before it returns.
// One thread uses a job at a time; cancel has no effect (a running start is not interrupted).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
    /// Keeps `reason`, closes the sources and the output, and gives -2.
    int failureEnd(std::string reason);
    void closeSources();
    /// The muxer's reason for its failure, or `otherwise`.
    std::string muxerReason(const char* otherwise) const;

    std::unique_ptr<Wk::muxer::Muxer> muxer;
    std::unique_ptr<Wk::muxer::Demuxer> videoSource;  ///< video stream only
    std::string videoPath;                            ///< as given to setVideoPath
    std::unique_ptr<Wk::muxer::Demuxer> dubSource;    ///< default stream choice
    int64_t dubStartUs = 0;
    int64_t dubDurationUs = 0;
    bool loop = false;
    std::string failure;  ///< see failureReason()
};

// The entry functions (videoDubCreate ... videoDubDestroy) are declared in the public
// <mivora/native/dub.h>; the handle is the job's address.
