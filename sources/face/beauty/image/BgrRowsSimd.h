// Hand-written SSSE3 and AVX2 paths of the two BGR24 -> YUV 4:2:0 row kernels (two packed rows
// into two luma rows and one chroma row), for the x86 paths of ai_image_color_space.cpp and
// YccConvert.cpp. Each converts a leading run of whole blocks and returns how many pixels it
// did (even, at most `width`, possibly 0); the caller's plain loop does the rest. The bytes are
// those of the plain loops: the same integer sums, split so that they fit the 8 and 16-bit
// multiplies. No function reads a source byte at or past pixel `width` of either row.
// Internal to the image helpers.
//
// Threading: stateless; any thread. Call a path only where BestSimdLevel() allows it.
#pragma once

namespace face_image_detail {

/// BT.601 limited range: luma per pixel, U and V from each 2 x 2 block's rounded mean colour.
int Bt601RowsSsse3(const unsigned char* p0, const unsigned char* p1, unsigned char* y0, unsigned char* y1,
                   unsigned char* u, unsigned char* v, int width);
int Bt601RowsAvx2(const unsigned char* p0, const unsigned char* p1, unsigned char* y0, unsigned char* y1,
                  unsigned char* u, unsigned char* v, int width);

/// Full-range YCbCr: luma per pixel, each chroma pair the truncated mean of the block's four
/// per-pixel values, written Cb first when `cbFirst`.
int YccRowsSsse3(const unsigned char* p0, const unsigned char* p1, unsigned char* y0, unsigned char* y1,
                 unsigned char* pairs, int width, bool cbFirst);
int YccRowsAvx2(const unsigned char* p0, const unsigned char* p1, unsigned char* y0, unsigned char* y1,
                unsigned char* pairs, int width, bool cbFirst);

}  // namespace face_image_detail
