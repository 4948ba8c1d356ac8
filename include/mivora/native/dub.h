// The dub job: replaces the sound of a video file with a window of another file's sound. The
// video's compressed pictures are copied as they are, with their own times (variable frame rates
// kept), into a new MP4/MOV/3GP file (chosen by the output's extension): H.264, HEVC and MPEG-4
// part 2 into any of them, AV1 and VP9 into MP4 only, each under its codec's own tag; the video
// may come in any container the kit reads (MP4, MOV, Matroska, WebM ...). Pictures of another
// codec (ProRes, DNxHD, ...) are refused when the video is set. The sound starts with the pictures: the window is decoded from its start,
// cut at the sample at its end and, where it repeats, each pass follows the one before without a
// gap or overlap; that sound is encoded once as AAC (44.1 kHz, mono or stereo as the file) into a
// hidden file of the job's own beside the output (removed when the start returns) and copied in,
// the encoder's priming before time 0 (the container's edit list describes it). A window that
// starts at 0 of a file whose sound covers the video is copied as it is, its priming before 0
// likewise. A video whose first picture is stamped after 0 (reordered pictures without an edit
// list) has its sound moved by as much, so that it still starts with that picture (its priming
// packet then plays, near silent, just before it). When the dub file ends before the window does,
// the window ends there; with `loop` the window repeats until the video ends, without it it is
// written once, and a file that ends before the window does is read again from the window's start
// until the window's length is written.
//
// Calling order: videoDubCreate, videoDubSetVideoPath, videoDubSetDubPath, videoDubStart,
// videoDubDestroy. A job dubs as often as it is started: each start opens again the files set
// (and accepted) last, with the same window; either may be set anew between starts.
//
// Ownership: the handle is an opaque job owned by the caller from videoDubCreate until
// videoDubDestroy; the job owns the files it opened and closes them. Paths are read during the
// call only.
//
// Threading: every call runs on the caller's thread; videoDubStart runs the whole job before it
// returns. One thread uses a job at a time; videoDubCancel does not interrupt a running start.
//
// Handles: 0 is no job; the functions then return -1 and do nothing.
#pragma once

#include <cstdint>

#include <mivora/MivoraExport.h>

/// A new job; its handle. The caller owns it and frees it with videoDubDestroy.
MIVORA_EXPORT int64_t videoDubCreate();
/// Opens the video file (its video stream only); a file opened earlier is closed first. 0, the
/// parser's code (0x40003022-0x40003024), or 0x40003055 when no output carries its pictures as
/// they are (one error line naming the file and the codec; the file is closed again, so that a
/// start writes nothing).
MIVORA_EXPORT int videoDubSetVideoPath(int64_t handle, const char* path);
/// Opens the dub file and seeks it to `startUs`; the window is `durationUs` long (past the end of
/// the sound: to the end). 0, the parser's code as for the video file (0x40003023 when it cannot
/// be opened), or a refusal (one error reported, the file closed again, so that a start writes
/// nothing): 0x40003049 when the window
/// lies outside the sound (`durationUs` shorter than one sound packet of the file, 1024 samples;
/// `startUs` negative or leaving less than a packet before the end), 0x40003065 when the sound
/// cannot be copied as it is (the output takes AAC only), 0x40003090 when the file has no sound.
MIVORA_EXPORT int videoDubSetDubPath(int64_t handle, const char* path, int64_t startUs, int64_t durationUs, bool loop);
/// Writes `outputPath` and closes both sources: 0; 0x40003055 when the output's container does
/// not carry the pictures' codec (AV1 or VP9 into MOV or 3GP: one error line, no file is
/// created); a negative result when the output cannot be created; -2 when the video file has no video or the dub file was not set or was refused (no
/// file is created), when a source stops yielding packets, when the window's sound cannot be
/// written beside the output, or when the output cannot be finished; the code of a window whose
/// sound could not be cut (0x40003023 the dub file cannot be read again, 0x40003049 it holds no
/// sound from the window's start, 0x40003080 its sound cannot be decoded, 0x40003051 or 0x40003070
/// the AAC encoder failed, 0x40003062 the cut cannot be written); or a native error code of the
/// failed write (0x40003070 when the dub's sound could not be carried, or none of it was written;
/// 0x40003069 when none of the pictures was). 0 only for a file holding the pictures and the
/// sound under them: a start that fails after creating the output removes it again, so that no
/// partial file is left at the path.
MIVORA_EXPORT int videoDubStart(int64_t handle, const char* outputPath);
/// Returns 0; has no effect.
MIVORA_EXPORT int videoDubCancel(int64_t handle);
/// Frees the job with its sources and output. Nothing for a 0 handle; the handle is invalid
/// afterwards.
MIVORA_EXPORT void videoDubDestroy(int64_t handle);
