// The media-file parser: a media file described as text, thirty properties of its video stream,
// audio stream and container, read by key.
//
// Keys: 0 video stream index; 1 video codec name ("h263", "mpeg4", "h264"; "hevc" for HEVC, MJPEG
// and PNG; a codec the kit cannot decode by its own name, e.g. "vp9"); 2 video start time (us); 3 video duration (us); 4 video frame count (as the container
// states it); 5 video bit rate; 6 width; 7 height; 8 coded width; 9 coded height; 10 pixel format
// name; 11 GOP size; 12 maximum B-frame (reorder) depth; 13 frames per second; 14 rotation;
// 15 audio stream index; 16 audio codec name ("pcm", "mp3", "aac"; no value for other codecs;
// "no_audio" without an audio stream); 17 audio start time (us); 18 audio duration (us);
// 19 audio frame count; 20 audio bit rate; 21 channels; 22 sample rate; 23 sample format name;
// 24 samples per frame; 25 the path opened; 26 container format name; 27 container start time
// (us); 28 container duration (us); 29 container bit rate. Bit rates are the low 32 bits.
//
// Ownership: the handle is an opaque parser owned by the caller from fileParserCreate until
// fileParserDestroy. A string returned by fileParserValueForKey belongs to the parser and stays
// valid until the next fileParserClose, fileParserOpen or fileParserDestroy of that handle.
//
// Threading: one thread uses a handle at a time; different handles are independent.
#pragma once

#include <cstdint>

#include <mivora/MivoraExport.h>

/// A new parser with nothing opened; its handle. The caller owns it (fileParserDestroy).
MIVORA_EXPORT int64_t fileParserCreate();
/// Opens `path` and reads its properties: 0; 0x40003020 for a null path; 0x40003021 for a 0
/// handle; or the parser's code (0x40003022 when a file is already open, 0x40003023 when it
/// cannot be opened, 0x40003024 when its streams cannot be read), the parser then as it was.
MIVORA_EXPORT int fileParserOpen(int64_t handle, const char* path);
/// The value of `key` (0-29), or "unkown" when the key is out of range, has no value, or the
/// handle is 0.
MIVORA_EXPORT const char* fileParserValueForKey(int64_t handle, int32_t key);
/// Forgets the values and closes the file; the handle stays usable.
MIVORA_EXPORT void fileParserClose(int64_t handle);
/// Frees the parser. Nothing for a 0 handle; the handle is invalid afterwards.
MIVORA_EXPORT void fileParserDestroy(int64_t handle);
