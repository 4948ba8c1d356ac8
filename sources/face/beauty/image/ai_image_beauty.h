// Whole-frame skin whitening and smoothing of planar YUV 4:2:0 ai_ images, with its helpers: the
// chroma-ellipse skin detector, the spline and power tone-curve generators, a standalone
// whitening of packed 3-byte pixels and an (unused) filter-state record.
//
// ai_image_skin_beauty_filter brightens by tone curves chosen from the image's own luma
// histogram, smooths the luma with the quarter-size guided filter, finds skin by colour and
// blends a blurred smoothing layer into the skin only.
//
// Threading: stateless; any thread. Buffers are the caller's; temporaries live for one call.
#pragma once

#include "face/beauty/matrix/ai_matrix_core.h"

/// The filter's parameter block, in this order.
struct ai_skin_beauty_params {
    int whitenLevel;
    int bufferingLevel;
    int blurLevel;
    int ruddyLevel;
};

/// Filters `dst`'s pixels and writes the result into `src`'s planes (pass the same image twice
/// to filter in place). Both must be planar YUV 4:2:0 images (type 5) of the same size. Levels
/// below 0 count as 0 and above 255 as 255 (the beauty record holds bytes). 0 on success; 1 with
/// "Your input params are wrong!" for null or mismatched images, a null block, or whiten,
/// blur and buffering levels all 0 (the image is then untouched).
int ai_image_skin_beauty_filter(ai_matrix* src, ai_matrix* dst, const ai_skin_beauty_params* params);

/// Sigma of the smoothing layer's blur: (blurLevel + 97) / 98 up to 50, else 0.02 blurLevel + 0.5.
inline float ai_skin_beauty_blur_sigma(int blurLevel) {
    return blurLevel <= 50 ? static_cast<float>(blurLevel + 97) / 98.0f : 0.02f * static_cast<float>(blurLevel) + 0.5f;
}

/// One byte per 2 x 2 block (width / 2 x height / 2, rows strides[0] / 2 apart): 255 where the
/// block's luma sum lies in [158, 882) and its chroma inside the skin ellipse, else 0. Nothing is
/// written for a height below 2. Returns 0 (1 for null planes).
int ai_yuv_image_skin_detector(unsigned char* mask, unsigned char* const planes[3], int width, int height,
                               const int strides[3]);

/// Chroma-ellipse measure of the skin detector: below kSkinEllipseLimit is skin.
int ai_skin_ellipse_distance(int u, int v);
inline constexpr int kSkinEllipseLimit = 1570636;

/// Natural cubic spline through `count` control points (xs increasing), sampled at 0..255 and
/// rounded into 0..255. The table is left as it is unless 3 <= count <= 32 and the xs increase.
void ai_generator_remap_table1(unsigned char* table, const float* xs, const float* ys, int count);

/// Three power curves; value vK (clamped to [-100, 100]) drives tableK. Mode 1: x^(0.5^(v/100));
/// mode 2: (i / (255 - max(v, 0)))^(0.7^(v/100)); other modes (v < 0 ? 3 : 0.7)^(|v|/100).
void ai_generator_remap_table2(unsigned char* table0, unsigned char* table1, unsigned char* table2, int mode,
                               int v_for_table2, int v_for_table1, int v_for_table0);

/// In-place whitening of `rows` rows of `pixelsPerRow` 3-byte pixels, `stride` bytes apart.
/// Nothing unless 30 <= brightness <= 219.
void ai_image_whiten_raw_data(unsigned char* data, int pixelsPerRow, int rows, int stride, int level, int brightness);

/// A zeroed state record (eight owned buffers, all null, and a flag set to 1). Nothing in the
/// library uses it; it is kept for callers of the library interface.
struct ai_skin_beauty_filter_state {
    void* reserved;
    unsigned char* buffers[8];
    int32_t flag;
};
ai_skin_beauty_filter_state* ai_create_skin_beauty_filter();
/// Frees the non-null buffers and the record and nulls the handle: 0, or 1 for a null handle or
/// record.
int ai_release_skin_beauty_filter(ai_skin_beauty_filter_state** handle);
