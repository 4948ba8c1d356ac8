/*
 * Converts between 8-bit RGB and luma plus interleaved half-size chroma, recolours masked parts of
 * such pictures, and flips them left to right. The single-colour conversions use integer
 * arithmetic, and the recolouring and whole-image routines are built on them. Images are tightly
 * packed, with the chroma plane starting at width x height, and a flag on each call picks which
 * chroma byte comes first. The routines keep no state between calls, and the image routines do
 * nothing when given a null pointer or an empty size.
 */
#include "face/makeup/FaceColor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelko_face_library {

namespace {

// Limits before narrowing, as a plain cast would wrap 256 round to 0.
inline unsigned char Clamp255(int v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline bool Valid(const void* a, const void* b, int width, int height) {
    return a != nullptr && b != nullptr && width > 0 && height > 0;
}

// Every 2 x 2 block with a masked pixel gets the colour's chroma pair.
void FillMaskedChroma(unsigned char* yuv, const unsigned char* mask, int width, int height, unsigned char first,
                      unsigned char second) {
    if (height < 2 || width < 2) return;
    unsigned char* uv = yuv + static_cast<size_t>(width) * height;
    // Only whole blocks are visited: with a width of 5, columns 0 to 3 form two blocks and column
    // 4 gets no chroma. The same holds for an odd last row.
    for (int by = 0; by < height / 2; ++by) {
        const unsigned char* m0 = mask + static_cast<size_t>(2 * by) * width;
        const unsigned char* m1 = m0 + width;
        unsigned char* row = uv + static_cast<size_t>(by) * width;
        for (int bx = 0; bx < width / 2; ++bx) {
            const int x = 2 * bx;
            // One masked pixel is enough to tint the block, so unmasked neighbours at the mask's
            // edge take the new hue while their luma stays.
            if ((m0[x] | m0[x + 1] | m1[x] | m1[x + 1]) == 0) continue;
            row[x] = first;
            row[x + 1] = second;
        }
    }
}

}  // namespace

// 8-bit fixed point. The luma weights add up to 256 and each chroma row adds up to 0, so greys
// give a chroma of exactly 128. The 32768 is that 128 scaled by 256 and keeps the sums positive
// before the shift. Red (255, 0, 0) gives Y 76, Cb 85, Cr 255. A null output is skipped.
void rgb_to_ycc_color(unsigned char r, unsigned char g, unsigned char b, unsigned char* y, unsigned char* cb,
                      unsigned char* cr) {
    const int ri = r, gi = g, bi = b;
    const int yv = (77 * ri + 150 * gi + 29 * bi) >> 8;
    const int cbv = ((128 * bi - 85 * gi - 43 * ri) + 32768) >> 8;
    const int crv = ((128 * ri - 107 * gi - 21 * bi) + 32768) >> 8;
    if (y) *y = Clamp255(yv);
    if (cb) *cb = Clamp255(cbv);
    if (cr) *cr = Clamp255(crv);
}

// 7-bit fixed point; the constants 179, 135 and 227 cancel a chroma of 128, so greys come back
// exactly. Other colours can drift by truncation: (76, 85, 255), made from pure red, returns (253,
// 1, 0), with blue clamped up from -1.
void ycc_to_rgb_color(unsigned char y, unsigned char cb, unsigned char cr, unsigned char* r, unsigned char* g,
                      unsigned char* b) {
    const int yi = y, cbi = cb, cri = cr;
    if (r) *r = Clamp255(yi + ((179 * cri) >> 7) - 179);
    if (g) *g = Clamp255(yi + 135 - ((91 * cri + 44 * cbi) >> 7));
    if (b) *b = Clamp255(yi + ((227 * cbi) >> 7) - 227);
}

// Writes one flat luma to every masked pixel, so the shading under the mask is lost; ResetColor is
// the variant that keeps it.
void ResetColorLineLash(unsigned char* yuv, const unsigned char* mask, int width, int height, unsigned char r,
                        unsigned char g, unsigned char b, int cbFirst) {
    if (!Valid(yuv, mask, width, height)) return;
    unsigned char cy, cb, cr;
    rgb_to_ycc_color(r, g, b, &cy, &cb, &cr);
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i)
        if (mask[i]) yuv[i] = cy;
    FillMaskedChroma(yuv, mask, width, height, cbFirst ? cb : cr, cbFirst ? cr : cb);
}

// Bends the masked luma with a gamma curve that moves its mean toward the colour's luma, then
// replaces the chroma outright. Mask values count only as zero or non-zero.
void ResetColor(unsigned char* yuv, const unsigned char* mask, int width, int height, unsigned char r,
                unsigned char g, unsigned char b, int cbFirst) {
    if (!Valid(yuv, mask, width, height)) return;
    unsigned char cy, cb, cr;
    rgb_to_ycc_color(r, g, b, &cy, &cb, &cr);
    const size_t n = static_cast<size_t>(width) * height;
    uint64_t sum = 0, count = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!mask[i]) continue;
        sum += yuv[i];
        ++count;
    }
    // Leaves before the division below when the mask is empty; the picture stays unchanged.
    if (count == 0) return;
    const float mean = static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));
    // A mean of 0 or 255 makes ln(mean / 255) -inf or 0: no exponent can be told, so the region
    // keeps its shading as it is. A black or white target is fine: the limits take the infinities.
    if (mean > 0.0f && mean < 255.0f) {
        // Solves (mean / 255)^gamma = cy / 255. A mean of 128 and a target of 90 give about 1.51,
        // and the curve then takes 128 to 90.
        double gamma = std::log(cy / 255.0) / std::log(mean / 255.0);
        if (!std::isnan(gamma)) {
            // The limits keep the contrast but can stop short of the target: mean 64 and target
            // 200 ask for about 0.18, get 0.5, and 64 ends at 128.
            gamma = std::clamp(gamma, 0.5, 2.0);
            // A table needs 256 pow calls however large the picture is. Its ends stay fixed, 0 to
            // 0 and 255 to 255.
            unsigned char table[256];
            for (int i = 0; i < 256; ++i) {
                const double v = 255.0 * std::pow(i / 255.0, gamma) + 0.5;
                table[i] = static_cast<unsigned char>(std::min(static_cast<int>(v), 255));
            }
            for (size_t i = 0; i < n; ++i)
                if (mask[i]) yuv[i] = table[yuv[i]];
        }
    }
    // Runs even when the luma was left alone, so the hue still changes in an all-black or
    // all-white region.
    FillMaskedChroma(yuv, mask, width, height, cbFirst ? cb : cr, cbFirst ? cr : cb);
}

namespace {

// Shared block loops; `get(i, b, g, r)` reads pixel i, `put(i, b, g, r)` writes it.
template <typename Get>
void ToYuv(int width, int height, unsigned char* yuv, int crFirst, Get get) {
    unsigned char* uv = yuv + static_cast<size_t>(width) * height;
    // Luma is written inside the block loop too, so an odd last row or column of the output is
    // left untouched, luma included.
    for (int by = 0; by < height / 2; ++by) {
        for (int bx = 0; bx < width / 2; ++bx) {
            int sumCb = 0, sumCr = 0;
            for (int k = 0; k < 4; ++k) {
                // k walks the block row by row: the high bit picks the row and the low bit the
                // column.
                const size_t i = static_cast<size_t>(2 * by + (k >> 1)) * width + 2 * bx + (k & 1);
                unsigned char b, g, r, y, cb, cr;
                get(i, b, g, r);
                rgb_to_ycc_color(r, g, b, &y, &cb, &cr);
                yuv[i] = y;
                sumCb += cb;
                sumCr += cr;
            }
            unsigned char* pair = uv + static_cast<size_t>(by) * width + 2 * bx;
            // Chroma is converted per pixel and then averaged with truncation: 85, 85, 85, 86 sum
            // to 341 and give 85.
            pair[0] = static_cast<unsigned char>(crFirst ? sumCr >> 2 : sumCb >> 2);
            pair[1] = static_cast<unsigned char>(crFirst ? sumCb >> 2 : sumCr >> 2);
        }
    }
}

template <typename Put>
void FromYuv(const unsigned char* yuv, int width, int height, int crFirst, Put put) {
    const unsigned char* uv = yuv + static_cast<size_t>(width) * height;
    for (int by = 0; by < height / 2; ++by) {
        for (int bx = 0; bx < width / 2; ++bx) {
            const unsigned char* pair = uv + static_cast<size_t>(by) * width + 2 * bx;
            // One pair serves all four pixels of the block, so colour detail finer than 2 x 2 does
            // not survive a round trip.
            const unsigned char cb = crFirst ? pair[1] : pair[0];
            const unsigned char cr = crFirst ? pair[0] : pair[1];
            for (int k = 0; k < 4; ++k) {
                const size_t i = static_cast<size_t>(2 * by + (k >> 1)) * width + 2 * bx + (k & 1);
                unsigned char r, g, b;
                ycc_to_rgb_color(yuv[i], cb, cr, &r, &g, &b);
                put(i, b, g, r);
            }
        }
    }
}

}  // namespace

void BGR24_to_YUV420SP(const unsigned char* bgr, int width, int height, unsigned char* yuv, int crFirst) {
    if (!Valid(bgr, yuv, width, height)) return;
    // The callback hands over b, g, r in memory order, while rgb_to_ycc_color takes r, g, b; ToYuv
    // does the reordering.
    ToYuv(width, height, yuv, crFirst, [bgr](size_t i, unsigned char& b, unsigned char& g, unsigned char& r) {
        b = bgr[3 * i];
        g = bgr[3 * i + 1];
        r = bgr[3 * i + 2];
    });
}

void YUV420SP_to_BGR24(const unsigned char* yuv, int width, int height, unsigned char* bgr, int crFirst) {
    if (!Valid(yuv, bgr, width, height)) return;
    FromYuv(yuv, width, height, crFirst, [bgr](size_t i, unsigned char b, unsigned char g, unsigned char r) {
        bgr[3 * i] = b;
        bgr[3 * i + 1] = g;
        bgr[3 * i + 2] = r;
    });
}

void BGR24_to_YUV420SP(const unsigned char* b, const unsigned char* g, const unsigned char* r, int width, int height,
                       unsigned char* yuv, int crFirst) {
    // Valid checks two pointers, so the other two planes are tested here.
    if (!Valid(b, yuv, width, height) || g == nullptr || r == nullptr) return;
    ToYuv(width, height, yuv, crFirst, [=](size_t i, unsigned char& ob, unsigned char& og, unsigned char& orr) {
        ob = b[i];
        og = g[i];
        orr = r[i];
    });
}

void YUV420SP_to_BGR24(const unsigned char* yuv, int width, int height, unsigned char* b, unsigned char* g,
                       unsigned char* r, int crFirst) {
    if (!Valid(yuv, b, width, height) || g == nullptr || r == nullptr) return;
    FromYuv(yuv, width, height, crFirst, [=](size_t i, unsigned char vb, unsigned char vg, unsigned char vr) {
        b[i] = vb;
        g[i] = vg;
        r[i] = vr;
    });
}

void YUV420SP_image_right_left_flip(unsigned char* dst, const unsigned char* src, int width, int height) {
    if (!Valid(dst, src, width, height)) return;
    // One row of scratch lets dst and src be the same image: a row is complete here before its
    // original is overwritten.
    std::vector<unsigned char> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        const unsigned char* s = src + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) row[x] = s[width - 1 - x];
        std::copy(row.begin(), row.end(), dst + static_cast<size_t>(y) * width);
    }
    const size_t luma = static_cast<size_t>(width) * height;
    const int pairs = width / 2;
    for (int y = 0; y < height / 2; ++y) {
        const unsigned char* s = src + luma + static_cast<size_t>(y) * width;
        std::copy(s, s + width, row.begin());  // an odd width keeps its last byte in place
        for (int p = 0; p < pairs; ++p) {
            // Moves whole pairs and keeps the byte order inside them; reversing single bytes would
            // swap Cb and Cr. With width 6, pair 0 comes from bytes 4 and 5.
            row[2 * p] = s[2 * (pairs - 1 - p)];
            row[2 * p + 1] = s[2 * (pairs - 1 - p) + 1];
        }
        std::copy(row.begin(), row.end(), dst + luma + static_cast<size_t>(y) * width);
    }
}

}  // namespace zelko_face_library
