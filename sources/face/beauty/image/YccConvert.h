// Full-range YCbCr 4:2:0 semi-planar <-> packed B, G, R in 10-bit fixed point: the one
// implementation behind the BMP helpers' and the codec's converters, which differ only in their
// chroma row stride and their pair-order flag. Whole 2 x 2 blocks only; nothing for sizes below 2.
// Internal to the image helpers.
#pragma once

namespace face_image_detail {

void BgrToYcc420sp(const unsigned char* bgr, int width, int height, unsigned char* yuv, int chromaStride, bool cbFirst);
void Ycc420spToBgr(const unsigned char* yuv, int width, int height, unsigned char* bgr, int chromaStride, bool cbFirst);

}  // namespace face_image_detail
