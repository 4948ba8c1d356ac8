/*
 * Smooths skin and lightens planar 4:2:0 frames, and lightens packed BGR rows with the same curve
 * generators. The frame filter reads its input from dst and writes the result into src. It
 * measures the luma, maps the colours through lookup tables into a working image, smooths that,
 * marks skin on a half-size mask and blends the softened difference back by mask weight. Tone
 * changes therefore reach the whole frame, while smoothing follows the skin mask. The create and
 * release functions manage a separate state record that the frame filter does not take.
 */
#include "face/beauty/image/ai_image_beauty.h"

#include "face/beauty/image/ai_bmp_codec.h"
#include "face/beauty/image/ai_image_color_space.h"
#include "face/beauty/image/ai_image_filter.h"
#include "face/beauty/image/YuvRows.h"
#include "common/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The library's reports name its source as it was laid out; the input check reports line 599.
constexpr const char kFile[] = "OpenSource_RiduZODadize/RiduZODadize/ZoroDUDevidaz/FaceBeauty/image/ai_image_beauty";
constexpr int kInputCheckLine = 599;

// Owns the working image, so an early error return releases it too. Copying is disabled because
// two holders would release the same image twice.
struct ImageHolder {
    ai_matrix* m = nullptr;
    explicit ImageHolder(ai_matrix* image) : m(image) {}
    ~ImageHolder() { ai_release_matrix(&m); }
    ImageHolder(const ImageHolder&) = delete;
    ImageHolder& operator=(const ImageHolder&) = delete;
};

// The filter indexes rows of both images without further checks and relies on this one. Chroma
// strides must hold the rounded-up half width: 3 bytes for a width of 5.
bool IsI420(const ai_matrix* m) {
    return m != nullptr && m->colorSpace == 5 && m->data != nullptr && m->plane1 != nullptr && m->plane2 != nullptr &&
           m->rows >= 1 && m->cols >= 1 && m->stride0 >= m->cols && m->stride1 >= (m->cols + 1) / 2 &&
           m->stride2 >= (m->cols + 1) / 2;
}

// Copies the three planes of a 4:2:0 image (chroma: height / 2 rows of (width + 1) / 2 bytes,
// which is what the buffer of an odd size holds).
void CopyI420(const ai_matrix* from, ai_matrix* to) {
    const int w = from->cols, h = from->rows, cw = (w + 1) / 2;
    for (int y = 0; y < h; ++y)
        std::memcpy(to->data + static_cast<size_t>(y) * to->stride0, from->data + static_cast<size_t>(y) * from->stride0, w);
    for (int y = 0; y < h / 2; ++y) {
        std::memcpy(to->plane1 + static_cast<size_t>(y) * to->stride1, from->plane1 + static_cast<size_t>(y) * from->stride1, cw);
        std::memcpy(to->plane2 + static_cast<size_t>(y) * to->stride2, from->plane2 + static_cast<size_t>(y) * from->stride2, cw);
    }
}

void ThreePointCurve(unsigned char* table, float x1, float y1) {
    const float xs[3] = {0.0f, x1, 255.0f}, ys[3] = {0.0f, y1, 255.0f};
    // Starts from the identity because the spline generator leaves the table untouched when it
    // refuses the knots, for example when x1 is not strictly between 0 and 255.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
    ai_generator_remap_table1(table, xs, ys, 3);
}

// The per-channel colour curves over one row of B, G, R planes.
void MapPlanes(unsigned char* __restrict b, unsigned char* __restrict g, unsigned char* __restrict r,
               const unsigned char (*T)[256], int n) {
    for (int x = 0; x < n; ++x) {
        b[x] = T[0][b[x]];
        g[x] = T[1][g[x]];
        r[x] = T[2][r[x]];
    }
}

// out = ((255 - m) o + t m + 128) >> 8 with t = clamp(o + 2 d - 255, 0, 255): the detail layer
// d (128 for none) applied to the original o with the skin weight m.
void BlendRow(unsigned char* __restrict out, const unsigned char* __restrict o, const unsigned char* __restrict d,
              const uint16_t* __restrict m, int n) {
    for (int x = 0; x < n; ++x) {
        // The sum lies between -255 and 510 and fits in 16 bits before it is clamped. A detail of
        // 118, meaning 10 darker, on o = 150 gives t = 131.
        const int16_t t = std::clamp<int16_t>(static_cast<int16_t>(o[x] + 2 * d[x] - 255), 0, 255);
        // The weights sum to 255 but the shift divides by 256. With m = 0 a sample up to 128 comes
        // back unchanged and a higher one comes back 1 lower. With o = 150, t = 131 and m = 191
        // the result is 34749 >> 8 = 135.
        out[x] = static_cast<unsigned char>(static_cast<uint16_t>((255 - m[x]) * o[x] + t * m[x] + 128) >> 8);
    }
}

}  // namespace

// A quadratic form around u = 116.6, v = 150.2, held in 1/64 units; the cross term tilts the
// ellipse. Each product is scaled down before it is weighted, so that the sum stays in 32 bits:
// the largest value for 8-bit input, at u = v = 0, is about 651 million.
int ai_skin_ellipse_distance(int u, int v) {
    const int32_t du = 64 * u - 7463, dv = 64 * v - 9614;
    return ((dv * dv + 512) >> 10) * 2157 + ((du * du + 512) >> 10) * 4107 + ((du * dv + 512) >> 10) * 3326;
}

// Writes one byte, 255 or 0, per whole 2 x 2 luma block. The mask must hold height / 2 rows of
// strides[0] / 2 bytes. An odd last row or column gets no entry, and below two rows the mask is
// not written at all.
int ai_yuv_image_skin_detector(unsigned char* mask, unsigned char* const planes[3], int width, int height,
                               const int strides[3]) {
    if (mask == nullptr || planes == nullptr || strides == nullptr || !planes[0] || !planes[1] || !planes[2])
        return AI_ERR_PARAM;
    if (height < 2) return AI_OK;
    const int mstride = strides[0] / 2;
    for (int r = 0; r < height - 1; r += 2) {
        const unsigned char* __restrict y0 = planes[0] + static_cast<size_t>(r) * strides[0];
        const unsigned char* __restrict y1 = y0 + strides[0];
        const unsigned char* __restrict u = planes[1] + static_cast<size_t>(r / 2) * strides[1];
        const unsigned char* __restrict v = planes[2] + static_cast<size_t>(r / 2) * strides[2];
        unsigned char* __restrict m = mask + static_cast<size_t>(r / 2) * mstride;
        for (int c = 0; c <= width - 2; c += 2) {
            const int s = y0[c] + y0[c + 1] + y1[c] + y1[c + 1];
            // The sum of four samples limits the block's mean luma to 39.5 and above and below
            // 220.5. Blocks outside that range skip the chroma test, as && stops early.
            const bool skin = s >= 158 && s < 882 && ai_skin_ellipse_distance(u[c / 2], v[c / 2]) < kSkinEllipseLimit;
            m[c / 2] = skin ? 255 : 0;
        }
    }
    return AI_OK;
}

// Fills the table from a natural cubic spline through the n knots. With knots (0, 0), (102, 126),
// (255, 255), entry 51 is 63 on the straight line plus 3 from the curvature, so 66.
void ai_generator_remap_table1(unsigned char* table, const float* xs, const float* ys, int n) {
    if (table == nullptr || xs == nullptr || ys == nullptr || n < 3 || n > 32) return;
    // All knots are checked before the first write, so a refused call leaves the caller's table as
    // it was. Strictly rising xs also rule out a division by zero below.
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i]) || (i > 0 && !(xs[i] > xs[i - 1]))) return;
    }
    float y2[32] = {}, u[32] = {};
    // Forward sweep of the tridiagonal system for the second derivatives. Both arrays start at 0,
    // which sets the curvature to zero at the first knot.
    for (int i = 1; i < n - 1; ++i) {
        const float sig = (xs[i] - xs[i - 1]) / (xs[i + 1] - xs[i - 1]);
        const float p = sig * y2[i - 1] + 2.0f;
        y2[i] = (sig - 1.0f) / p;
        u[i] = (ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]) - (ys[i] - ys[i - 1]) / (xs[i] - xs[i - 1]);
        u[i] = (6.0f * u[i] / (xs[i + 1] - xs[i - 1]) - sig * u[i - 1]) / p;
    }
    y2[n - 1] = 0.0f;
    // Back substitution has to run from the last knot down, because each value uses the one after
    // it.
    for (int k = n - 2; k >= 0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
    for (int v = 0; v < 256; ++v) {
        int lo = 0, hi = n - 1;
        // Halves the range until lo and hi are neighbours around v. The end knots are never
        // compared, so values outside the knots use the nearest end segment.
        while (hi - lo > 1) {
            const int k = (hi + lo) / 2;
            if (xs[k] > static_cast<float>(v)) hi = k; else lo = k;
        }
        const float h = xs[hi] - xs[lo];
        const float a = (xs[hi] - static_cast<float>(v)) / h, b = (static_cast<float>(v) - xs[lo]) / h;
        const float value = a * ys[lo] + b * ys[hi] + ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * h * h / 6.0f;
        // Adding 0.5 rounds to nearest. The range is limited before the cast, because converting
        // an out-of-range float to unsigned char is undefined.
        table[v] = value + 0.5f < 0.0f ? 0 : static_cast<unsigned char>(std::min(value + 0.5f, 255.0f));
    }
}

void ai_generator_remap_table2(unsigned char* table0, unsigned char* table1, unsigned char* table2, int mode,
                               int v_for_table2, int v_for_table1, int v_for_table0) {
    unsigned char* tables[3] = {table0, table1, table2};
    // The values arrive in the reverse order of the tables: the first one after mode belongs to
    // table2.
    const int values[3] = {v_for_table0, v_for_table1, v_for_table2};
    for (int t = 0; t < 3; ++t) {
        if (tables[t] == nullptr) continue;
        // Limits the strength, which also keeps the divisor of mode 2 at 155 or more.
        const int v = std::clamp(values[t], -100, 100);
        for (int i = 0; i < 256; ++i) {
            const float x = static_cast<float>(i) / 255.0f;
            int entry;
            if (mode == 1) {
                // Strength 100 gives exponent 0.5 and lightens, -100 gives 2 and darkens. Strength
                // 10 gives 0.933, which takes entry 128 to 134.
                const float e = std::pow(0.5f, static_cast<float>(v) / 100.0f);
                entry = std::min(static_cast<int>(std::pow(x, e) * 255.0f), 255);
            } else if (mode == 2) {
                const float e = std::pow(0.7f, static_cast<float>(v) / 100.0f);
                // A positive strength also lowers the white point: with v = 55, input 200 already
                // reaches 1.0. Inputs above that exceed 255 and are cut by the min below.
                const float base = static_cast<float>(i) / static_cast<float>(255 - std::max(v, 0));
                entry = std::min(static_cast<int>(std::pow(base, e) * 255.0f), 255);
            } else {
                // The two directions use different bases: the exponent goes up to 3 for -100 and
                // down to 0.7 for 100.
                const float e = std::pow(v < 0 ? 3.0f : 0.7f, static_cast<float>(std::abs(v)) / 100.0f);
                entry = std::min(static_cast<int>(std::pow(x, e) * 255.0f), 255);
            }
            tables[t][i] = static_cast<unsigned char>(std::max(entry, 0));
        }
    }
}

int ai_image_skin_beauty_filter(ai_matrix* src, ai_matrix* dst, const ai_skin_beauty_params* params) {
    const bool ok = IsI420(src) && IsI420(dst) && params != nullptr && src->rows == dst->rows && src->cols == dst->cols;
    const int W = params ? std::clamp(params->whitenLevel, 0, 255) : 0;
    const int buffering = params ? std::clamp(params->bufferingLevel, 0, 255) : 0;
    const int blur = params ? std::clamp(params->blurLevel, 0, 255) : 0;
    // All three levels at zero counts as an input error rather than as a copy, so a caller with
    // everything switched off has to skip the call.
    if (!ok || (W == 0 && buffering == 0 && blur == 0)) {
        ai_report_error(AI_ERR_PARAM, kFile, kInputCheckLine);
        return AI_ERR_PARAM;
    }
    const int w = dst->cols, h = dst->rows;

    // Luma histogram over one sample in four.
    // Four partial counts, so that runs of equal samples do not wait on one counter.
    int64_t count[256] = {};
    const int N = (h * w) / 4;
    {
        std::vector<int32_t> part(4 * 256, 0);
        int32_t* __restrict p = part.data();
        for (int y = 0; y <= h - 2; y += 2) {
            const unsigned char* row = dst->data + static_cast<size_t>(y) * dst->stride0;
            int x = 0;
            for (; x <= w - 8; x += 8) {
                ++p[row[x]];
                ++p[256 + row[x + 2]];
                ++p[512 + row[x + 4]];
                ++p[768 + row[x + 6]];
            }
            for (; x <= w - 2; x += 2) ++p[row[x]];
        }
        for (int i = 0; i < 256; ++i) count[i] = int64_t{p[i]} + p[256 + i] + p[512 + i] + p[768 + i];
    }
    double sumI = 0;
    for (int i = 0; i < 256; ++i) sumI += static_cast<double>(i) * static_cast<double>(count[i]);
    // Rounded mean luma; it later weakens the second curve for bright frames.
    const int M = N > 0 ? static_cast<int>(static_cast<float>(sumI / N) + 0.5f) : 0;
    double H[256];
    for (int i = 0; i < 256; ++i) H[i] = N > 0 ? static_cast<double>(count[i]) / N : 0.0;
    double dark = 0, bright = 0;
    for (int i = 0; i <= 15; ++i) dark += H[i];
    for (int i = 237; i <= 254; ++i) bright += H[i];
    // The luma is taken as limited range only if no counted sample lies in 0..15 or 237..254. This
    // picks the range in which the highlight level is searched.
    const bool limitedRange = dark == 0 && bright == 0;
    if (!limitedRange) WK_LOGD("maybe it's produce the error result\n");
    const int lower = limitedRange ? 16 : 0;
    int L = limitedRange ? 236 : 255;
    // Walks down from the top until 16 % of the samples have been passed. With 10 % at 230 and 8 %
    // at 229, L becomes 229. If the share is never reached, L ends one below lower.
    for (double acc = 0; L >= lower; --L) {
        acc += H[L];
        if (acc >= 0.16) break;
    }

    ImageHolder E(ai_create_image(w, h, 5));
    if (E.m == nullptr) return AI_ERR_MEMORY;
    if (W > 0) {
        const float Wf = static_cast<float>(W);
        unsigned char C1[256], C2[256];
        if (L > 199) {
            // The brighter the highlights, the smaller the lift. At L = 200 the knot is 50 and
            // moves to 75 for W = 100, as in the other branch; at L = 235 it is 25.7 and moves to
            // about 41.
            const float x1 = 188.88889f - 0.6944444f * L;
            const float y1 = x1 + (269.44446f - 0.9722222f * L - x1) * 0.01f * Wf;
            ThreePointCurve(C1, x1, y1);
            ThreePointCurve(C2, y1, y1 + (405.55554f - 1.5277778f * L - y1) * 0.01f * Wf);
        } else {
            // A mean luma from 151 up reduces the second lift: the factor is 0.99 at 151 and 0.6
            // at 190.
            const float W2 = M < 151 ? Wf : Wf * (2.5f - 0.01f * M);
            ThreePointCurve(C1, 50.0f, 0.25f * Wf + 50.0f);
            ThreePointCurve(C2, 75.0f, 0.25f * W2 + 75.0f);
        }
        unsigned char G[3][256], T[3][256];
        // By the reversed value order, ruddyLevel shapes the red table, 0 goes to green and a
        // fixed 10 goes to blue. The loop below chains C1, C2 and this table, so each sample needs
        // one lookup.
        ai_generator_remap_table2(G[0], G[1], G[2], 1, params->ruddyLevel, 0, 10);
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i) T[c][i] = G[c][C2[C1[i]]];
        // Converted, mapped and converted back two rows at a time (the rows of one chroma row),
        // so that the colour image never leaves the cache. An odd last row is converted with
        // the row before it and only its luma is kept.
        std::vector<unsigned char> bgr(static_cast<size_t>(w) * 6);
        const int bgrStride = w * 3;
        const int tmpStride = E.m->stride0;
        // Scratch for two luma rows followed by a U and a V row of half the stride, which makes
        // three strides in all.
        std::vector<unsigned char> tail(static_cast<size_t>(tmpStride) * 3);
        const int inStrides[3] = {dst->stride0, dst->stride1, dst->stride2};
        // Even widths: the rows go through B, G, R planes, which the converters' row kernels
        // read and write without packing.
        face_image_detail::ChromaTerms terms(w & ~1);
        std::vector<unsigned char> colour(static_cast<size_t>(w) * 6);
        // Each of the two rows takes 3 x w bytes in colour: its B plane, then G, then R.
        const unsigned char* const cb[2] = {colour.data(), colour.data() + 3 * static_cast<size_t>(w)};
        const unsigned char* const cg[2] = {cb[0] + w, cb[1] + w};
        const unsigned char* const cr[2] = {cb[0] + 2 * w, cb[1] + 2 * w};
        for (int y = 0; y < h; y += 2) {
            // The plane path needs an even width and a complete row pair; all other rows take the
            // packed path below.
            if ((w & 1) == 0 && y + 1 < h) {
                terms.load(dst->plane1 + static_cast<size_t>(y / 2) * dst->stride1, dst->plane2 + static_cast<size_t>(y / 2) * dst->stride2);
                for (int k = 0; k < 2; ++k) {
                    unsigned char* b = colour.data() + 3 * static_cast<size_t>(w) * k;
                    face_image_detail::YuvRowToBgrPlanes(dst->data + static_cast<size_t>(y + k) * dst->stride0, terms, b, b + w, b + 2 * w);
                    MapPlanes(b, b + w, b + 2 * w, T, w);
                }
                face_image_detail::BgrPlanesToYuvRows(cb, cg, cr, E.m->data + static_cast<size_t>(y) * E.m->stride0,
                                                      E.m->data + static_cast<size_t>(y + 1) * E.m->stride0,
                                                      E.m->plane1 + static_cast<size_t>(y / 2) * E.m->stride1,
                                                      E.m->plane2 + static_cast<size_t>(y / 2) * E.m->stride2, w);
                continue;
            }
            const bool lastOdd = y == h - 1;
            // With h = 5 the last row, y = 4, is converted together with row 3 and so uses chroma
            // row 1, the last complete one. In a one-row image y0 becomes -1.
            const int y0 = lastOdd ? y - 1 : y;
            if (y0 < 0) {  // a one-row image: its row alone
                unsigned char* in[3] = {dst->data, dst->plane1, dst->plane2};
                ai_image_yuv420p_to_bgr24_convert(bgr.data(), bgrStride, in, w, 1, inStrides);
            } else {
                unsigned char* in[3] = {dst->data + static_cast<size_t>(y0) * dst->stride0,
                                        dst->plane1 + static_cast<size_t>(y0 / 2) * dst->stride1,
                                        dst->plane2 + static_cast<size_t>(y0 / 2) * dst->stride2};
                ai_image_yuv420p_to_bgr24_convert(bgr.data(), bgrStride, in, w, 2, inStrides);
            }
            const int rows = y0 < 0 ? 1 : 2;
            unsigned char* __restrict p = bgr.data();
            for (int x = 0; x < w * rows; ++x) {
                p[3 * x] = T[0][p[3 * x]];
                p[3 * x + 1] = T[1][p[3 * x + 1]];
                p[3 * x + 2] = T[2][p[3 * x + 2]];
            }
            if (lastOdd || y0 < 0) {
                unsigned char* out[3] = {tail.data(), tail.data() + tmpStride * 2, tail.data() + tmpStride * 2 + tmpStride / 2};
                const int strides3[3] = {tmpStride, tmpStride / 2, tmpStride / 2};
                ai_image_bgr24_to_yuv420p_convert(out, strides3, bgr.data(), w, rows, bgrStride);
                // Takes the second converted row, or the first in a one-row image. The chroma in
                // the scratch buffer is dropped, since the row pairs before have already filled
                // those rows.
                std::memcpy(E.m->data + static_cast<size_t>(y) * E.m->stride0, tail.data() + static_cast<size_t>(rows - 1) * tmpStride, w);
                if (y0 < 0) {  // a one-row image has no chroma row of its own: keep the input's
                    std::memcpy(E.m->plane1, dst->plane1, (w + 1) / 2);
                    std::memcpy(E.m->plane2, dst->plane2, (w + 1) / 2);
                }
            } else {
                unsigned char* out[3] = {E.m->data + static_cast<size_t>(y) * E.m->stride0,
                                         E.m->plane1 + static_cast<size_t>(y / 2) * E.m->stride1,
                                         E.m->plane2 + static_cast<size_t>(y / 2) * E.m->stride2};
                const int strides3[3] = {E.m->stride0, E.m->stride1, E.m->stride2};
                ai_image_bgr24_to_yuv420p_convert(out, strides3, bgr.data(), w, 2, bgrStride);
            }
        }
    } else {
        // No tone map: the whitened image is the input itself (no colour round trip).
        CopyI420(dst, E.m);
    }

    const int stride = E.m->stride0;
    std::vector<unsigned char> O(static_cast<size_t>(stride) * h);
    // Keeps the tone-mapped luma from before smoothing. The filter below works in place, and both
    // the detail layer and the final blend need the unsmoothed samples.
    std::memcpy(O.data(), E.m->data, O.size());
    unsigned char* planes[3] = {E.m->data, E.m->plane1, E.m->plane2};
    const int strides[3] = {E.m->stride0, E.m->stride1, E.m->stride2};
    if (buffering > 0) {
        // The first value depends on the frame size: 12 when it is wider than 960 or at least 961
        // high, else 8. The second grows with the level, up to 255 / 65000, about 0.0039.
        ai_guided_filter_params gp{(w > 960 || h >= 961) ? 12 : 8, buffering / 65000.0f};
        const int rc = ai_yuv_image_guiled_filter(planes, planes, w, h, strides, &gp, nullptr);
        // Nothing has been written to src at this point, so a failure leaves the output image
        // unchanged.
        if (rc != AI_OK) return rc;
    }
    const int mw = w / 2, mh = h / 2, mstride = stride / 2;
    // The zero fill means no skin, and the minimum of one byte keeps the buffer from being empty
    // for tiny frames.
    std::vector<unsigned char> mask(static_cast<size_t>(std::max(mstride * mh, 1)), 0);
    ai_yuv_image_skin_detector(mask.data(), planes, w, h, strides);
    // Softens the hard 0 / 255 edges so that the smoothing fades out around the skin. The size
    // follows the shorter side: 720 x 1280 gives 45, and 2 is the least.
    ai_image_fast_blur(mask.data(), mw, mh, mstride, 1, std::max(std::min(w, h) / 16, 2));

    // The detail layer replaces the smoothed luma, which nothing reads afterwards.
    unsigned char* const D = E.m->data;
    for (int y = 0; y < h; ++y) {
        unsigned char* __restrict f = D + static_cast<size_t>(y) * stride;
        const unsigned char* __restrict o = O.data() + static_cast<size_t>(y) * stride;
        // Stores smoothed minus original around 128. If the guided filter was skipped, both are
        // equal and the layer is 128 throughout.
        for (int x = 0; x < w; ++x) f[x] = static_cast<unsigned char>(f[x] - o[x] + 128);
    }
    const float sigma = ai_skin_beauty_blur_sigma(blur);
    // Blurs the difference and not the picture itself, in place. BlendRow then adds about twice
    // this difference to the original.
    ai_image_gaussian_blur(D, w, h, stride, 1, D, w, h, stride, 1, 0, sigma);

    // The blend weight of each column, per row pair: an odd last row or column reads the mask
    // of the block before it.
    // Weights are at most 191, so a blended value, at most 255 x 255 + 128, fits in 16 bits.
    std::vector<uint16_t> weight(static_cast<size_t>(w), 0);
    for (int y = 0; y < h; ++y) {
        // One mask row serves two luma rows, so the weights of an even row are reused for the odd
        // row after it. For h = 5 row 4 would ask for mask row 2 and is held at 1. Without any
        // mask cell the weights stay 0.
        if (mh > 0 && mw > 0 && (y % 2 == 0 || y == h - 1)) {
            const unsigned char* __restrict mrow = mask.data() + static_cast<size_t>(std::min(y / 2, mh - 1)) * mstride;
            uint16_t* __restrict wt = weight.data();
            // Scales the mask to three quarters: 255 becomes 191.
            for (int p = 0; p < mw; ++p) wt[2 * p] = wt[2 * p + 1] = static_cast<uint16_t>(mrow[p] * 3 / 4);
            for (int x = 2 * mw; x < w; ++x) wt[x] = static_cast<uint16_t>(mrow[mw - 1] * 3 / 4);
        }
        // The first write to the output image. The base is the saved tone-mapped luma, not the
        // input, so areas without skin are lightened too.
        BlendRow(src->data + static_cast<size_t>(y) * src->stride0, O.data() + static_cast<size_t>(y) * stride,
                 D + static_cast<size_t>(y) * stride, weight.data(), w);
    }
    const int cw = (w + 1) / 2;
    // Chroma comes from the working image without mask weighting, so the colour change covers the
    // whole frame. An odd height has h / 2 complete chroma rows.
    for (int y = 0; y < h / 2; ++y) {
        std::memcpy(src->plane1 + static_cast<size_t>(y) * src->stride1, E.m->plane1 + static_cast<size_t>(y) * E.m->stride1, cw);
        std::memcpy(src->plane2 + static_cast<size_t>(y) * src->stride2, E.m->plane2 + static_cast<size_t>(y) * E.m->stride2, cw);
    }
    return AI_OK;
}

// Lightens packed B, G, R pixels in place. A brightness outside 30..219 or a stride too small for
// a row returns without any change or report; padding bytes after each row are left alone.
void ai_image_whiten_raw_data(unsigned char* data, int pixelsPerRow, int rows, int stride, int level, int brightness) {
    if (data == nullptr || brightness < 30 || brightness > 219 || pixelsPerRow < 1 || rows < 1 || stride < 3 * pixelsPerRow)
        return;
    level = std::clamp(level, 0, 100);
    unsigned char S[256];
    for (int i = 0; i < 256; ++i) S[i] = static_cast<unsigned char>(i);
    const float xs[3] = {0.0f, 102.0f, 255.0f};
    // The middle knot rises until level 50 and then stays: level 25 lifts 102 to 114, level 50 and
    // above to 126.
    const float ys[3] = {0.0f, level < 50 ? 0.48f * level + 102.0f : 126.0f, 255.0f};
    ai_generator_remap_table1(S, xs, ys, 3);
    unsigned char A[3][256], B[3][256], T[3][256];
    // A negative strength, -10 at level 25 and -20 from 50 on, which darkens through the mode 0
    // exponent: 3 to the power 0.2 is about 1.25 at -20.
    const int va = level < 50 ? static_cast<int>(-0.4f * level) : -20;
    ai_generator_remap_table2(A[0], A[1], A[2], 0, va, va, va);
    // b1 is the strength reached at level 50 and b2 the one approached at level 100; both fall as
    // brightness rises. For brightness 100 they are 44.5 and 64.1.
    const float b1 = -0.3043f * brightness + 74.435f + 0.5f, b2 = -0.1522f * brightness + 78.783f + 0.5f;
    const float g = level < 50 ? 0.02f * level * b1 + 0.5f : level == 50 ? b1 : b1 + (b2 - b1) * (level - 50) * 0.02f + 0.5f;
    // In the reversed value order red gets g, green g + 1 and blue g + 3, so blue is lifted the
    // most. For brightness 100 and level 100 these are 64, 65 and 67.
    ai_generator_remap_table2(B[0], B[1], B[2], 2, static_cast<int>(g), static_cast<int>(g + 1), static_cast<int>(g + 3));
    // The order matters: first the spline, then the darkening curve, last the stretch to white.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) T[c][i] = B[c][A[c][S[i]]];
    for (int y = 0; y < rows; ++y) {
        unsigned char* p = data + static_cast<size_t>(y) * stride;
        for (int x = 0; x < pixelsPerRow; ++x) {
            p[3 * x] = T[0][p[3 * x]];
            p[3 * x + 1] = T[1][p[3 * x + 1]];
            p[3 * x + 2] = T[2][p[3 * x + 2]];
        }
    }
}

ai_skin_beauty_filter_state* ai_create_skin_beauty_filter() {
    // The zeroed memory makes all buffer pointers null, which the release function relies on to
    // tell which ones to free.
    auto* s = static_cast<ai_skin_beauty_filter_state*>(ai_calloc(1, sizeof(ai_skin_beauty_filter_state)));
    if (s != nullptr) s->flag = 1;
    return s;
}

// Frees the buffers before the record that holds their pointers. The caller's handle is set to
// null, so a second call returns 1 and frees nothing.
int ai_release_skin_beauty_filter(ai_skin_beauty_filter_state** handle) {
    if (handle == nullptr || *handle == nullptr) return 1;
    for (unsigned char*& b : (*handle)->buffers) {
        if (b != nullptr) ai_free(b);
        b = nullptr;
    }
    ai_free(*handle);
    *handle = nullptr;
    return 0;
}
