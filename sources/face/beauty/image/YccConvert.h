// Full-range YCbCr 4:2:0 semi-planar <-> packed B, G, R in 10-bit fixed point: the one
// implementation behind the BMP helpers' and the codec's converters, which differ only in their
// chroma row stride and their pair-order flag. Whole 2 x 2 blocks only; nothing for sizes below 2.
// Internal to the image helpers.
#pragma once

#include <cstdint>

#include "face/beauty/image/SimdLevel.h"

namespace face_image_detail {

/// Two packed rows of n (even) pixels into two luma rows and one row of n / 2 chroma pairs, on
/// the path `level` (lowered to what the processor runs); every path gives the same bytes.
/// `sums`: scratch of 2 x n values.
void BgrRowsToYcc420sp(SimdLevel level, const unsigned char* p0, const unsigned char* p1, unsigned char* y0,
                       unsigned char* y1, unsigned char* pairs, int n, bool cbFirst, uint16_t* sums);

void BgrToYcc420sp(const unsigned char* bgr, int width, int height, unsigned char* yuv, int chromaStride, bool cbFirst);
void Ycc420spToBgr(const unsigned char* yuv, int width, int height, unsigned char* bgr, int chromaStride, bool cbFirst);

}  // namespace face_image_detail
