// Colour helpers of the makeup stages: 8-bit-coefficient RGB <-> YCbCr, the two masked colour
// fills of a semi-planar 4:2:0 frame and the packed / planar BGR converters.
//
// These compute differently from the same-named helpers of the BMP toolkit (namespace simple_bmp,
// 10-bit coefficients) and from the codec converters (zelko_codec): the makeup templates were made
// with these, so keep them apart.
//
// `yuv` is a luma plane of width x height bytes followed by height / 2 rows of width bytes of
// interleaved chroma pairs; `mask` is width x height bytes, non-zero inside the region. The fills
// take `cbFirst` non-zero for the cb-first (NV12) pair order; the converters take `crFirst`
// non-zero for the cr-first (NV21) order. Null buffers or non-positive sizes do nothing.
//
// Threading: pure functions over the caller's buffers.
#pragma once

namespace zelko_face_library {

/// y = min((77r + 150g + 29b) >> 8, 255); cb = ((128b - 85g - 43r) + 32768) >> 8;
/// cr = ((128r - 107g - 21b) + 32768) >> 8; each clamped to 0..255.
void rgb_to_ycc_color(unsigned char r, unsigned char g, unsigned char b, unsigned char* y, unsigned char* cb,
                      unsigned char* cr);
/// r = y + ((179cr) >> 7) - 179; g = y + 135 - ((91cr + 44cb) >> 7); b = y + ((227cb) >> 7) - 227;
/// each clamped to 0..255.
void ycc_to_rgb_color(unsigned char y, unsigned char cb, unsigned char cr, unsigned char* r, unsigned char* g,
                      unsigned char* b);

/// Flat fill: masked luma becomes the colour's y; every 2 x 2 block with a masked pixel gets the
/// colour's chroma pair (no chroma for height below 2).
void ResetColorLineLash(unsigned char* yuv, const unsigned char* mask, int width, int height, unsigned char r,
                        unsigned char g, unsigned char b, int cbFirst);
/// Brightness-matched fill: masked luma v becomes 255 * (v / 255)^gamma with
/// gamma = ln(y / 255) / ln(mean / 255) limited to 0.5 .. 2.0, so the region keeps its shading
/// while its mean moves to the colour's y; chroma as ResetColorLineLash. An empty mask changes
/// nothing; a region whose mean luma is 0 or 255 (no exponent can be told) keeps its luma and
/// still gets the colour's chroma.
void ResetColor(unsigned char* yuv, const unsigned char* mask, int width, int height, unsigned char r,
                unsigned char g, unsigned char b, int cbFirst);

/// Packed B, G, R to semi-planar: y per pixel, chroma the mean (>> 2) of each 2 x 2 block. Whole
/// blocks only: an odd last row or column is left alone.
void BGR24_to_YUV420SP(const unsigned char* bgr, int width, int height, unsigned char* yuv, int crFirst);
/// Semi-planar to packed B, G, R, every pixel of a block with the block's chroma; whole blocks only.
void YUV420SP_to_BGR24(const unsigned char* yuv, int width, int height, unsigned char* bgr, int crFirst);
/// The same conversions with three separate width x height colour planes.
void BGR24_to_YUV420SP(const unsigned char* b, const unsigned char* g, const unsigned char* r, int width, int height,
                       unsigned char* yuv, int crFirst);
void YUV420SP_to_BGR24(const unsigned char* yuv, int width, int height, unsigned char* b, unsigned char* g,
                       unsigned char* r, int crFirst);

/// Mirrors each luma row and each chroma row left to right, keeping chroma pairs together. dst and
/// src are whole frames; they may be the same buffer.
void YUV420SP_image_right_left_flip(unsigned char* dst, const unsigned char* src, int width, int height);

}  // namespace zelko_face_library
