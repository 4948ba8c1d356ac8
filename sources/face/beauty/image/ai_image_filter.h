// Plain 8-bit image filters of the face library: a self-guided edge-preserving filter (full size
// and a quarter-size variant that applies upsampled coefficients), a first-order recursive blur
// whose cost does not depend on its radius, a separable Gaussian blur, a high-pass filter, a
// blur of ai_ images and a mosaic.
//
// Results are the ai_ codes of ai_matrix_core.h (0 success, 1 bad arguments, 2 no memory, 4 a
// kernel too wide). Buffers are the caller's; work areas are allocated and freed per call. Every
// read and write stays inside width x height samples of rows `stride` bytes apart, whatever the
// size (borders are mirrored or clamped, never read past).
//
// Threading: stateless; any thread.
#pragma once

#include "face/beauty/matrix/ai_matrix_core.h"

struct ai_guided_filter_params {
    int radius;
    float eps;
};

/// Self-guided filter of a contiguous width x height plane (rows `stride` apart) into dst. The
/// three float buffers are work areas of width x height floats each (the second may be null:
/// one is then allocated). 1 for null dst, src, integral or mean buffer or a bad size.
int ai_gray_image_guided_filter(unsigned char* dst, const unsigned char* src, int width, int height, int stride,
                                float* integral, float* mean, float* second, ai_guided_filter_params params);

/// In-place guided filter computed on the plane scaled down by `factor` (4, else 2) and applied
/// at full size through bilinearly upsampled Q14 coefficients. `integral` is a work area of at
/// least (width / factor + 1) x (height / factor + 1) floats. A plane smaller than `factor` in
/// either direction is left as it is.
int ai_gray_image_guided_filter_resample(unsigned char* plane, int width, int height, int stride, float* integral,
                                         ai_guided_filter_params params, int factor);

/// Quarter-size guided filter of the luma of a planar YUV 4:2:0 image (chroma untouched). The
/// radius becomes 1 when 0 and at most min(width, height) / 2; eps is clamped to [1e-7, 0.02];
/// both adjusted values are written back. A null `integral` is allocated for the call. When the
/// luma pointers differ, src's luma is copied to dst first.
int ai_yuv_image_guiled_filter(unsigned char* dst[3], unsigned char* src[3], int width, int height,
                               const int strides[3], ai_guided_filter_params* params, float* integral);

/// In-place recursive blur (forward then backward, rows then columns) of 1- or 3-channel 8-bit
/// data. Nothing for radius < 1, bad sizes or other channel counts.
void ai_image_fast_blur(unsigned char* data, int width, int height, int stride, int channels, int radius);

/// Copies the planes of a 4:2:0 image (each `stride` bytes a row, chroma planes height / 4 x
/// stride bytes) where dst and src differ, then fast-blurs dst's luma.
int ai_yuv_image_fast_blur(unsigned char* dst[3], unsigned char* src[3], int width, int height, int stride,
                           int radius);

/// Separable Gaussian blur: 8-bit (isFloat 0, radius max(1, ceil(3 sigma)), weights in 1/256)
/// or float samples (radius ceil(4 sigma)). Strides in bytes. src and dst may be the same
/// buffer. Borders mirror without repeating the edge sample. 1 for null pointers, a sigma that
/// is not positive, or any size, stride or channel mismatch; 4 for a kernel wider than 256.
int ai_image_gaussian_blur(const void* src, int width, int height, int stride, int channels, void* dst,
                           int dstWidth, int dstHeight, int dstStride, int dstChannels, int isFloat, float sigma);

/// out = (src + clamp(src - 2 blur + 255) + 1) / 2, the blur being the fast blur of radius v
/// (useFastBlur != 0) or the Gaussian blur of sigma v. A null scratch (stride x height bytes)
/// is allocated for the call.
int ai_gray_image_high_pass_filter_raw_data(unsigned char* dst, const unsigned char* src, int width, int height,
                                            int stride, unsigned char* scratch, int useFastBlur, float v);

/// Copies src into dst (when they differ) and fast-blurs it. 1 unless both are images of the
/// same element type and size and radius >= 2.
int ai_image_blur(ai_matrix* dst, ai_matrix* src, int radius);

/// Fills n x n tiles of a 3-channel 8-bit dst with the per-channel mean of the same tiles of src
/// (partial tiles at the right and bottom with the mean of what they hold). 1 for n < 1, n above
/// the shorter side, or images that do not match.
int ai_image_mosaic_blur(ai_matrix* dst, ai_matrix* src, int n);
