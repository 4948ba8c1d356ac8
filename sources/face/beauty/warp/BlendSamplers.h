// Per-pixel blending samplers of the makeup warps and their two falloff tables.
//
// Each sampler blends one destination pixel (x, y) of a semi-planar 4:2:0 frame (luma plane of
// dstWidth x dstHeight bytes, then dstHeight / 2 rows of dstWidth bytes of interleaved chroma
// pairs) towards a template sampled at the source position (sx, sy). Integer positions are fixed
// point with 10 fractional bits (1024 = one pixel); blends use an alpha on the 2^18 scale:
//   new = (template * a + old * (262144 - a)) >> 18,  a = mask (0..255) * weight (1/1024, 0..1024).
// The warps of CBaseWarp keep (sx, sy) inside 0 .. (srcWidth - 2, srcHeight - 2) pixels; called
// directly the caller keeps them there. Neighbour taps past the last column or row are clamped, so
// a position on the window's last pixel, pair or chroma row never reads outside the source.
// Chroma is written only at even x and y, and only where the pair lies inside the chroma plane.
//
// Threading: pure functions over the caller's buffers; the tables are constant.
#pragma once

#include "face/beauty/warp/BaseWarp.h"

#include <array>
#include <cstdint>

namespace zelko_face_library {

/// Edge falloff curve, index = distance in 1/1024 of the falloff scale: 0 at index 0, rising
/// monotonically, 1024 from index 737 on (see BlendSamplers.cpp for the points it passes through).
/// Shared by the line-weighted blend of CBaseWarp and CSmoothFusionWarp.
extern const std::array<uint16_t, 1025> edge_weight_table;
/// Radial falloff: 0.5 raised to i / 10 for i = 0 .. 10, four decimals.
extern const std::array<float, 11> falloff_table;

/// a = (bilinear mask) * weight; luma towards the bilinear source; at even x and y the chroma pair
/// towards the bilinear of the four source pairs around (sx >> 11, sy >> 11) with the luma
/// fractions.
bool GetBilinearImagePixelFusionYUVMaskWeightFixed(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                                   const unsigned char* src, int sx, int sy, int srcWidth,
                                                   int srcHeight, const unsigned char* mask, int weight);
/// As above with a = (f8 * weight * bilinear mask) >> 8, f8 = 255 * falloff_table[index] and
/// index = trunc(spread * (((x - cx)^2 + (y - cy)^2 - r0) * k) * 10), clamped to 0 .. 10.
bool GetBilinearImagePixelFusionYUVMaskCurWeightINT(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                                    const unsigned char* src, int sx, int sy, int srcWidth,
                                                    int srcHeight, const unsigned char* mask, float r0, float k,
                                                    float cx, float cy, int spread, int weight);
/// a = nearest mask * weight; luma towards lut[luma]; at even x and y the chroma pair's first byte
/// towards c3 and its second towards c2 (c1 is not read).
bool GetBilinearImagePixelFusionUVMaskFoundationFixed(unsigned char* dst, int x, int y, int dstWidth,
                                                      int dstHeight, const unsigned char* mask, int sx, int sy,
                                                      int srcWidth, int srcHeight, unsigned char c1, unsigned char c2,
                                                      unsigned char c3, int weight, const unsigned char* lut);
/// Nearest sample i: a = mask[i] * weight; dst[rowOffset + x] towards src[i]; at even x and y the
/// pair at (y >> 1) * dstWidth + (x & ~1) + dstChromaOffset towards the pair at
/// (sy >> 11) * srcWidth + (sx >> 11) * 2 + srcChromaOffset. dstHeight and srcHeight bound the
/// chroma rows (pass the frame and template heights).
bool GetBilinearImagePixelFusionYUVMaskWeightBlushFixed(unsigned char* dst, int x, int y, int rowOffset,
                                                        int dstWidth, int dstHeight, int dstChromaOffset,
                                                        const unsigned char* src, int sx, int sy, int srcWidth,
                                                        int srcHeight, int srcChromaOffset, const unsigned char* mask,
                                                        int weight);
/// a = nearest mask * 1024; luma towards lut[luma]; chroma untouched.
bool GetBilinearImagePixelFusionGammaMaskFixed(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                               const unsigned char* mask, int sx, int sy, int srcWidth, int srcHeight,
                                               const unsigned char* lut);
/// Chroma only, at every call: a = nearest mask * weight; the pair under (x, y): first byte towards
/// c3, second towards c2 (c1 is not read).
bool GetBilinearImagePixelFusionUVMaskBlushFixed(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                                 const unsigned char* mask, int sx, int sy, int srcWidth,
                                                 int srcHeight, unsigned char c1, unsigned char c2, unsigned char c3,
                                                 int weight);
/// Chroma only, at every call: a = nearest mask * weight; the pair under (x, y) towards the source
/// pair at (sy >> 11, sx >> 11).
bool GetBilinearImagePixelFusionUVMaskBlushFixed(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                                 const unsigned char* src, int sx, int sy, int srcWidth,
                                                 int srcHeight, const unsigned char* mask, int weight);

// ---- Float-position samplers: (sx, sy) in pixels, weights 0 .. 1. ----

/// Only at even x and y: w = weight * (bilinear mask) / 255; the pair's first byte
/// = trunc(c3 * w + old * (1 - w)), the second with c2.
bool GetBilinearImagePixelFusionUVMaskBlush(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                            const unsigned char* mask, float sx, float sy, int srcWidth,
                                            int srcHeight, unsigned char c1, unsigned char c2, unsigned char c3,
                                            float weight);
/// w = (bilinear of the float mask) * weight; luma = trunc(old * (1 - w) + bilinear src * w); at
/// even x and y the chroma pair likewise from the bilinear of the source pairs at (sx / 2, sy / 2).
bool GetBilinearImagePixelFusionYUVMaskWeight(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                              const unsigned char* src, float sx, float sy, int srcWidth,
                                              int srcHeight, const float* mask, float weight);
/// As GetBilinearImagePixelFusionYUVMaskWeight with w also times curWeight[y * dstWidth + x].
bool GetBilinearImagePixelFusionUVMaskCurWeight(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                                const unsigned char* src, float sx, float sy, int srcWidth,
                                                int srcHeight, const float* curWeight, const float* mask,
                                                float weight);

// ---- BGR destinations (three bytes a pixel), 10-bit positions. ----

/// w = (bilinear of the float mask) * weight (the mask's bilinear taken in 2^20 units and scaled
/// back); each channel trunc(old * (1 - w) + bilinear src channel * w).
bool GetBilinearImagePixelFusionRGBMaskWeight(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                              const unsigned char* src, int sx, int sy, int srcWidth, int srcHeight,
                                              const float* mask, float weight);
/// As GetBilinearImagePixelFusionRGBMaskWeight with w also times curWeight[y * dstWidth + x].
bool GetBilinearImagePixelFusionRGBMaskCurWeight(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                                                 const unsigned char* src, int sx, int sy, int srcWidth,
                                                 int srcHeight, const float* curWeight, const float* mask,
                                                 float weight);
/// BGR source over BGR: each channel (old * (1024 - alpha) + bilinear * alpha) >> 10, alpha 0..1024.
bool GetBilinearImagePixelBGR(unsigned char* dst, int x, int y, int dstWidth, int dstHeight, const unsigned char* src,
                              int sx, int sy, int srcWidth, int srcHeight, int alpha);
/// BGRA source over BGR: a = (bilinear A) * alpha (alpha 0..1024); R, G, B blended on the 2^18 scale.
bool GetBilinearImagePixelBGRA(unsigned char* dst, int x, int y, int dstWidth, int dstHeight,
                               const unsigned char* src, int sx, int sy, int srcWidth, int srcHeight, int alpha);

}  // namespace zelko_face_library
