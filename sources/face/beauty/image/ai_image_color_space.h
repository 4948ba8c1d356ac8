// BGR24 <-> planar YUV 4:2:0 conversion of ai_ images (integer, BT.601 limited range), used by
// the skin filters and by the image writer.
//
// Threading: no shared state; any thread.
#pragma once

#include "face/beauty/matrix/ai_matrix_core.h"

/// code 9: dst BGR24 (colour space 0) from src YUV 4:2:0 (5); code 8: dst YUV 4:2:0 (luma stride
/// twice its chroma stride) from src BGR24. 1 for missing images, unequal sizes, the same data in
/// both or colour spaces that do not fit the code; 4 for any other code; 0 on success.
int ai_image_color_space_convert(ai_matrix* dst, ai_matrix* src, int code);

/// Planes Y, U, V with their strides into packed B, G, R rows. 1 for null buffers, bgrStride
/// below width x 3, strides[0] below width or sizes below 1. Odd sizes: the extra row and column
/// repeat the last converted ones.
int ai_image_yuv420p_to_bgr24_convert(unsigned char* bgr, int bgrStride, unsigned char* planes[3], int width,
                                      int height, const int strides[3]);

/// Packed B, G, R rows into planes Y, U, V (luma stride strides[0], chroma half of it). Odd
/// sizes: the extra luma row and column repeat their neighbours; the extra chroma column repeats
/// the last computed one. No chroma is written for an odd height's last row (a 4:2:0 buffer of
/// that height has no room for it). 1 for null buffers or sizes below 1.
int ai_image_bgr24_to_yuv420p_convert(unsigned char* planes[3], const int strides[3], unsigned char* bgr, int width,
                                      int height, int bgrStride);
