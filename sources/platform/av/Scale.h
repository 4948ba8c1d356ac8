// Whole-picture conversion with libswscale into memory sized for the picture alone.
//
// swscale's vector code reads and writes rows in whole blocks, so it may write past the last pixel
// of a row (and past the end of a buffer that holds exactly the picture) when the width is not a
// multiple of its block. Every conversion therefore writes into a frame that libavutil allocates
// with the alignment and padding it asks for, and only the picture is copied out from there.
//
// Threading: plain functions; a scaler context belongs to one caller at a time.
#pragma once

#include <cstdint>

#include "platform/av/AvHandles.h"

namespace platform::av {

/// Alignment of the rows of the frames conversions write into.
inline constexpr int kScaleAlign = 64;

/// Converts `srcH` rows of the source planes with `sws` into a new frame of `dstFormat` (an
/// AVPixelFormat), `dstW` x `dstH`, allocated by libavutil with rows aligned to kScaleAlign. Null
/// when the frame cannot be allocated or swscale does not write all `dstH` rows.
AvFramePtr ScaleToFrame(SwsContext* sws, const uint8_t* const src[4], const int srcStride[4], int srcH, int dstFormat,
                        int dstW, int dstH);

/// ScaleToFrame, then the picture copied into the caller's planes `dst` with `dstStride` bytes per
/// row, which need hold the picture only (no padding). `dst` may be the source planes themselves.
/// False (and `dst` untouched) when the conversion fails.
bool ScalePicture(SwsContext* sws, const uint8_t* const src[4], const int srcStride[4], int srcH, int dstFormat,
                  int dstW, int dstH, uint8_t* const dst[4], const int dstStride[4]);

}  // namespace platform::av
