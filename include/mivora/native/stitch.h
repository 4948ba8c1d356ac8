// Stitching: joins the segments of a recording into one MP4/MOV/3GP file (chosen by the output's
// extension) without re-encoding. The output's streams come from the first file (H.264 or HEVC
// video, AAC sound); later files contribute their media packets only, so every part must be
// encoded with the same settings: parts with another codec, picture size or decoder
// configuration are refused before anything is written, with an error line in the log naming
// the two files and what differs. Each part starts where the previous one's pictures end (each
// picture keeps its own duration; sound running on by more than one AAC frame moves it to the
// sound's end); B-frames, key frames and the first file's edit list are kept. HEVC is tagged
// "hvc1".
//
// Ownership: the paths are read during the call only; the output file belongs to the caller.
//
// Threading: runs entirely on the caller's thread; calls on different outputs may run on
// different threads at once.
#pragma once

#include <cstdint>

#include <mivora/MivoraExport.h>

/// Stitches `count` files from `paths` into `outputPath`. 0 success; -1 no path list, a count below
/// 1 or a file that cannot be opened; -3 the files cannot be joined without re-encoding (nothing
/// is written); -2 the output cannot be created, the first file lacks a video or audio stream, a
/// stream cannot be set up, a read fails, a file was cut short inside its media data (one error
/// line names it and where its data ends) or the output cannot be finished;
/// otherwise the native error code of the failed write. After a failure past the output's creation
/// what was written stays a finished file (an output with nothing written is removed).
MIVORA_EXPORT int videoStitch(const char* const* paths, int32_t count, const char* outputPath);
