// Stitching: joins the segments of a recording into one MP4/MOV/3GP file (chosen by the output's
// extension) without re-encoding. The parts may be MP4, MOV, 3GP, Matroska (whose missing
// decoding times are worked out from the presentation times) or MPEG transport streams (each
// read on one clock from its first stamp, across a 33-bit clock that wraps and across recordings
// end to end; start-code parameter sets and AAC in ADTS frames carried into the output's form).
// A first part whose AAC carries no set-up an MP4 track can hold (ADTS frames naming their
// channels in a program config element) is refused before anything is written (-3, one error
// line). The output's streams come from the
// first file (H.264 or HEVC video, AAC sound); later files contribute their media packets only, so
// every part must be encoded with the same settings: parts with another codec, picture size,
// display turn or decoder configuration are refused before anything is written, with an error
// line in the log naming the two files and what differs. Every part's sound stays with its
// pictures (to the sample): a player decodes the track's sound as one run of whole frames, so each
// part starts where the previous part's sound, decoded whole, ends, plus the part's own last AAC
// priming frame (which its first sound needs to decode right); the previous part's last picture
// lasts until then, under two frames of sound longer than its own duration when its sound ends
// with its pictures. Sound ending before the pictures is followed by frames of silence, never past
// the pictures around it: a file whose sound and pictures never meet (its sound begins after its
// pictures end, or ends before they begin), or whose media begins later than its own length and
// a second after its time 0 (a clock that starts days in), is refused before anything is written,
// with one error line naming it and its times. B-frames, key frames and the first file's edit
// list are kept. HEVC is tagged "hvc1".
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
/// is written; one error line names the two files and what differs, e.g. "display turn 0 against
/// 90 degrees") or a file's times make no sense (nothing is written; one error line names it,
/// e.g. "its sound (...) and its pictures (...) never meet"); -2 the output cannot be created, the first file lacks a video or audio stream, a
/// stream cannot be set up, a read fails, a file was cut short inside its media data (one error
/// line names it and where its data ends) or the output cannot be finished;
/// otherwise the native error code of the failed write: 0x40003069 (0x40003070) with one error
/// line when none of the first file's pictures (sound) could be written. A failure past the
/// output's creation removes it: no partial file is left at the path.
MIVORA_EXPORT int videoStitch(const char* const* paths, int32_t count, const char* outputPath);
