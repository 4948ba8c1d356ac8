// The samplers behind gray_image_resizer_bilinear, fast_bilinear_resizer's 8-bit single-channel
// mode and the rotation, with the path to take, for the tests of every path. Internal to the image helpers.
//
// Threading: stateless; any thread.
#pragma once

#include <cstdint>

#include "face/beauty/image/SimdLevel.h"

namespace face_image_detail {

/// Two weights below 32768 as the word pair (lo, hi) of a dword, as the wide paths read them.
inline int32_t WordPair(int32_t lo, int32_t hi) {
    return static_cast<int32_t>(static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16));
}

/// n destination pixels from source rows s0 and s1: per column x the taps off0[x], off1[x] with
/// Q14 weights w0[x], w1[x] (wpair[x] = w0 | w1 << 16), then the rows with weights b0, b1;
/// out = (h0 b0 + h1 b1 + 2^27) >> 28 clamped, h the horizontal sums. The first `paired` columns
/// must have off1 = off0 + 1; the wide path (`level`, lowered to what the processor runs) takes
/// only those.
void BilinearRow8(SimdLevel level, const unsigned char* s0, const unsigned char* s1, const int32_t* off0,
                  const int32_t* off1, const int32_t* w0, const int32_t* w1, const int32_t* wpair, int paired,
                  int32_t b0, int32_t b1, unsigned char* out, int n);

/// One row of gray_image_resizer_bilinear from source rows s0 and s1 with row weight wy (of
/// 2048): `table` holds per column 2048 - w, w and the left tap. The first `paired` columns must
/// have their right tap inside the row, with off[x] the left tap and wpair[x] = (2048 - w) |
/// w << 16; the wide path (`level`, lowered to what the processor runs) takes only those.
void GrayRow(SimdLevel level, const unsigned char* s0, const unsigned char* s1, const uint16_t* table,
             const int32_t* off, const int32_t* wpair, int paired, int wy, unsigned char* out, int n);

/// CRotateBaseImageCls::AffineTransformImage_Sam_Bilinear_gray on the path `level` (lowered to
/// what the processor runs); every path gives the same bytes.
void AffineSampleGray(SimdLevel level, float a, float b, float tx, float ty, unsigned char* dst, int dstHeight,
                      int dstWidth, const unsigned char* src, int srcHeight, int srcWidth);

}  // namespace face_image_detail
