// Decoded pictures carried by address from the video-decoder service to its client.
//
// A VideoFrame is a MediaBuffer holding one picture in one block: its planes one after another,
// plane i being stride[i] x planeHeight(i) bytes (planeSize[i]). Which planes a pixel format has
// and their heights:
//   0, 1, 11, 12 (BGR24, RGB24, YUVJ444P, YUV444P)  3 planes, full height
//   5, 6, 9 (I420, YV12, YUVJ420P)                   3 planes, luma full height, chroma half
//   2, 3, 4, 13 (ARGB, BGRA, RGBA, ...)              4 planes, full height
//   7, 8, 10 (NV21, NV12, ...)                       2 planes, luma full height, chroma half
// A half height is rounded up (an odd picture height still has room for its last chroma row).
// Other formats have no planes; planes whose stride is 0 have size 0.
//
// A frame either owns its block (allocated by the constructor, or taken over and released with
// `free`) or refers to a platform pixel buffer's planes, which it keeps alive.
//
// Threading: written by its producer before it is posted; read by whoever holds a reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <mivora/native/korva_decoder.h>  // MediaFrame, VideoFrame

#include "korva/MediaBuffer.h"
