// Video dub: replaces the sound of a video file with a window of an audio file's sound and writes
// the result to a new file over one native dub job (<mivora/native/dub.h>): the pictures are
// copied as they are, the window's sound starts with them and each pass of a repeated window is
// exactly the window (it is decoded, cut at the sample and encoded once more as AAC, unless it is
// the file's sound from its start and covers the video, which is copied). The camera recorder
// dubs the cut background music into a finished recording with it.
//
// The video's pictures are copied with their own codec and times (variable frame rates kept):
// H.264, HEVC and MPEG-4 part 2 into an MP4, MOV or 3GP output, AV1 and VP9 into MP4 only; the
// video may come in MP4, MOV, Matroska, WebM or an MPEG transport or program stream (read on one
// clock from its first stamp, across a 33-bit clock that wraps and across recordings end to end;
// its start-code parameter sets carried into the output's own form). The dub file's AAC may come
// in any container the kit reads, ADTS frames (a transport stream's, an .aac file's) included; AAC
// whose set-up no MP4 track can hold (ADTS frames naming their channels in a program config
// element) is refused with 0x40003065 like other sound that cannot be copied. A start that writes
// none of the pictures or none of the sound fails (0x40003069 / 0x40003070, one error line).
//
// Call order: setVideoPath, setDubPath, start. Times are seconds, given to the job as value *
// 1000000, truncated; the window repeats until the video ends.
//
// An object dubs as often as it is started: each start() writes its output from the video and
// the window set (and accepted) last, opening the files again; either may be set anew between
// two starts. A path that was refused stays refused until it is set again.
//
// What setDubPath refuses, before anything is written (one error to the error receiver and a log
// line; a start() after it returns -2 and leaves no file):
//   0x40003049  a window outside the dub file's sound: a duration that is not finite or shorter
//               than one sound packet of the file (1024 samples: 23 ms at 44.1 kHz), a start that
//               is not finite or negative, or one that leaves less than a packet before the end;
//   0x40003065  a dub file whose sound is not AAC (MP3, PCM as in WAV, FLAC, Vorbis, Opus ... are
//               refused);
//   0x40003090  a dub file without sound.
// A duration past the end of the sound is allowed: the window then runs to the end.
//
// What setVideoPath refuses, the same way (start() then returns -2 and leaves no file):
//   0x40003055  pictures no output carries as they are (ProRes, DNxHD, ... : the line names the
//               codec).
// What start refuses before anything is written: 0x40003055 when the output's container does not
// carry the pictures (AV1 or VP9 into a .mov or .3gp output; one error line).
//
// Results: each call returns the native code: 0, the codes above, the parser's code for a file
// that cannot be opened (0x40003023, for either file), and for start a negative code when the
// output cannot be written or -2 when a path was not set, could not be opened or was refused, or
// the code of a window whose sound could not be cut (<mivora/native/dub.h>). The
// output is written under a hidden temporary beside it and takes its name only when whole: a start
// that fails leaves the path as it was.
//
// Threading: every call runs on the caller's thread, one at a time; start() runs the whole dub
// before it returns.
//
// Ownership: the object owns its native job and frees it when dropped; the output file belongs
// to the caller.
#pragma once

#include <mivora/MivoraExport.h>

#include <cstdint>
#include <memory>
#include <string>

class MIVORA_EXPORT MivoraVideoDub {
public:
    static std::shared_ptr<MivoraVideoDub> create();
    ~MivoraVideoDub();
    MivoraVideoDub(const MivoraVideoDub&) = delete;
    MivoraVideoDub& operator=(const MivoraVideoDub&) = delete;

    int64_t handle() const { return handle_; }
    int32_t setVideoPath(const std::string& path);
    /// The sound of `path` from `start` for `duration` seconds.
    int32_t setDubPath(const std::string& path, double start, double duration);
    /// Writes `outputPath`; may be called again (see above).
    int32_t start(const std::string& outputPath);
    /// Has no effect (a running start is not interrupted).
    void cancel();

private:
    MivoraVideoDub() = default;
    int64_t handle_ = 0;
};
