// ai_ images and the BMP codec of the face library, with the integer BGR <-> YCbCr converters
// (full range, 10-bit fixed point) used by the lip colouring.
//
// An ai_ image is an ai_matrix of kind 8 whose colour space is the image type: 0 BGR24, 2 gray,
// 5 planar YUV 4:2:0 (Y, then U and V planes of half width and height, row stride = width rounded
// up to 4), 12 and 13 4:2:0 layouts in one buffer without chroma plane pointers.
//
// Ownership: images from ai_create_image / ai_create_image_from_file are released with
// ai_release_matrix. Threading: no shared state; any thread.
#pragma once

#include "face/beauty/matrix/ai_matrix_core.h"

namespace zelko_codec {

/// v clamped to 0..255.
int FUNCTION_RgbLimit(int v);
void FUNCTION_rgb_to_ycc(int R, int G, int B, int& Y, int& Cb, int& Cr);
void FUNCTION_ycc_to_rgb(int Y, int Cb, int Cr, int& R, int& G, int& B);
/// Packed B, G, R into a semi-planar 4:2:0 frame (luma stride width, the chroma pairs right after
/// it); chromaOrder 0 stores U first, otherwise V first. Whole 2 x 2 blocks only: an odd last row
/// or column is left out; nothing for a height below 2.
void FUNCTION_BGR24_to_YUV420SP(const unsigned char* bgr, int width, int height, unsigned char* out, int chromaOrder);
void FUNCTION_YUV420SP_to_BGR24(const unsigned char* yuv, int width, int height, unsigned char* bgr, int chromaOrder);

}  // namespace zelko_codec

/// A new image, or null after "Your input params are wrong!" for sizes below 1 or a type above 14
/// (or a size whose buffer does not fit in 31 bits), or after the allocation message.
ai_matrix* ai_create_image(int width, int height, int type);
/// Fills a caller-owned record as an image header (width and height at least 4, type < 15).
int ai_set_image_header(ai_matrix* image, int width, int height, int type);
/// Attaches the caller's data (kept the caller's): 256 when shorter than the image needs, 1 for
/// bad arguments. Type 5 also gets its U and V plane pointers.
int ai_set_image_data(ai_matrix* image, unsigned char* data, int64_t length);
int ai_set_image_header_and_data(ai_matrix* image, int width, int height, int type, unsigned char* planes[3],
                                 const int strides[3]);
/// Reads a BMP file: mode 1 gray, mode 0 gray for a gray palette else BGR, other modes BGR.
/// Null for JPEG and PNG files (no message), other files, 8/24-bit data that does not fit the
/// file ("Data length is not enough!"), and other bit depths.
ai_matrix* ai_create_image_from_file(const char* path, int mode);
/// Writes an image of type 0, 2 or 5 as BMP when the path ends in ".bmp"/".BMP": 0, 1 (bad image
/// or path without '.'), 2, 4 (unknown extension), 8 (cannot create), 256 (".jpg"/".png": not
/// written).
int ai_image_write_to_file_with_level(const char* path, ai_matrix* image);
