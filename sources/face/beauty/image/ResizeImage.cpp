#include "face/beauty/image/ResizeImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "face/beauty/image/PairSampling.h"
#include "face/beauty/image/SampleRows.h"
#include "face/beauty/matrix/ai_matrix_core.h"

namespace {

// ai_malloc'd array freed on scope exit.
template <typename T>
struct AiArray {
    explicit AiArray(int64_t count)
        : p(count > 0 && count * static_cast<int64_t>(sizeof(T)) <= std::numeric_limits<int>::max()
                ? static_cast<T*>(ai_malloc(static_cast<int>(count * static_cast<int64_t>(sizeof(T)))))
                : nullptr) {}
    ~AiArray() { ai_free(p); }
    AiArray(const AiArray&) = delete;
    AiArray& operator=(const AiArray&) = delete;
    T* p;
};

int TruncClamp(float v) {
    if (!(v > -2147483000.0f)) return std::numeric_limits<int>::min();
    if (!(v < 2147483000.0f)) return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

// Mode 3's vertical pass: the (a, b) pairs of two horizontally filtered rows blended with the
// row weights, then out = out x a + b x 256 in Q14. The 16-bit Q14 inputs give horizontal
// results of at most 65535 and the row weights sum to 16384 (16385 at most after rounding), so
// every intermediate fits in 32 bits and the loop vectorises.
void ApplyCoefficients(unsigned char* __restrict out, const int32_t* __restrict p0, const int32_t* __restrict p1,
                       int32_t b0, int32_t b1, int n) {
    for (int x = 0; x < n; ++x) {
        const int32_t a = (p0[2 * x] * b0 + p1[2 * x] * b1 + 8192) >> 14;
        const int32_t bb = (p0[2 * x + 1] * b0 + p1[2 * x + 1] * b1 + 8192) >> 14;
        const int32_t v = (out[x] * a + bb * 256 + 8192) >> 14;
        out[x] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// Mode 0's vertical pass, (h0 b0 + h1 b1 + 2^27) >> 28 clamped to a byte. h0, h1 are the
// horizontal sums (non-negative, below 2^22) and b0, b1 the Q14 row weights, so the sum needs
// more than 32 bits.
inline unsigned char Vertical8(int32_t h0, int32_t h1, int32_t b0, int32_t b1) {
    const int64_t v = (int64_t{h0} * b0 + int64_t{h1} * b1 + (int64_t{1} << 27)) >> 28;
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

#if defined(__x86_64__) || defined(__i386__)
// Eight pixels of one row at a time: the pixel pairs of both source rows at each column weighed
// by the column's (w0, w1); each horizontal sum h is then split into h >> 14 and h & 16383 (both
// within 16 bits) so that the vertical pass, weighed by (b0, b1), stays exact in 32 bits:
// (h0 b0 + h1 b1 + 2^27) >> 28 =
// ((h0 >> 14) b0 + (h1 >> 14) b1 + ((h0 & 16383) b0 + (h1 & 16383) b1 + 2^27) >> 14) >> 14.
__attribute__((target("avx2"))) int FilterRowAvx2(const unsigned char* s0, const unsigned char* s1,
                                                  const int32_t* off, const int32_t* wpair, int32_t b0, int32_t b1,
                                                  unsigned char* out, int n) {
    namespace avx2 = face_image_detail::avx2;
    const __m256i rowWeights = _mm256_set1_epi32(face_image_detail::WordPair(b0, b1));
    const __m256i low14 = _mm256_set1_epi32(16383), half = _mm256_set1_epi32(1 << 27);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        __m256i h0, h1;
        avx2::WeighAcross(avx2::RowPairs(s0, s1, off + x), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wpair + x)),
                          h0, h1);
        // Word pairs (h0, h1) per pixel.
        const __m256i hi = _mm256_packs_epi32(_mm256_srli_epi32(h0, 14), _mm256_srli_epi32(h1, 14));
        const __m256i lo = _mm256_packs_epi32(_mm256_and_si256(h0, low14), _mm256_and_si256(h1, low14));
        const __m256i a = _mm256_madd_epi16(hi, rowWeights);
        const __m256i c = _mm256_add_epi32(_mm256_madd_epi16(lo, rowWeights), half);
        avx2::StoreEight(out + x, _mm256_srli_epi32(_mm256_add_epi32(a, _mm256_srli_epi32(c, 14)), 14));
    }
    return x;
}

// gray_image_resizer_bilinear's rows, eight pixels at a time: the taps (s[i], s[i + 1]) of both
// rows weighed by (2048 - w, w), each row's sum rounded to 8 bits, then the two rows weighed by
// (2048 - wy, wy) and rounded, as the plain loop does.
__attribute__((target("avx2"))) int GrayRowAvx2(const unsigned char* s0, const unsigned char* s1, const int32_t* off,
                                                const int32_t* wpair, int32_t wy, unsigned char* out, int n) {
    namespace avx2 = face_image_detail::avx2;
    const __m256i rowWeights = _mm256_set1_epi32(face_image_detail::WordPair(2048 - wy, wy));
    const __m256i half = _mm256_set1_epi32(1024);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        __m256i h0, h1;
        avx2::WeighAcross(avx2::RowPairs(s0, s1, off + x), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wpair + x)),
                          h0, h1);
        // Word pairs (top, bottom) per pixel, each rounded to 8 bits.
        const __m256i rows = _mm256_packs_epi32(_mm256_srli_epi32(_mm256_add_epi32(h0, half), 11),
                                                _mm256_srli_epi32(_mm256_add_epi32(h1, half), 11));
        avx2::StoreEight(out + x, _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(rows, rowWeights), half), 11));
    }
    return x;
}
#endif

}  // namespace

namespace face_image_detail {

void GrayRow(SimdLevel level, const unsigned char* s0, const unsigned char* s1, const uint16_t* table,
             const int32_t* off, const int32_t* wpair, int paired, int wy, unsigned char* out, int n) {
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (Usable(level) == SimdLevel::Avx2) x = GrayRowAvx2(s0, s1, off, wpair, wy, out, paired);
#else
    (void)level, (void)off, (void)wpair, (void)paired;
#endif
    for (; x < n; ++x) {
        const int w = table[3 * x + 1], i = table[3 * x + 2];
        // The right neighbour is read only when it has weight, so never past the last column.
        const int top = (s0[i] << 11) + (w ? (s0[i + 1] - s0[i]) * w : 0) + 1024;
        const int bottom = (s1[i] << 11) + (w ? (s1[i + 1] - s1[i]) * w : 0) + 1024;
        const int T = top >> 11, B = bottom >> 11;
        out[x] = static_cast<unsigned char>((T * 2048 + (B - T) * wy + 1024) >> 11);
    }
}

void BilinearRow8(SimdLevel level, const unsigned char* s0, const unsigned char* s1, const int32_t* off0,
                  const int32_t* off1, const int32_t* w0, const int32_t* w1, const int32_t* wpair, int paired,
                  int32_t b0, int32_t b1, unsigned char* out, int n) {
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (Usable(level) == SimdLevel::Avx2) x = FilterRowAvx2(s0, s1, off0, wpair, b0, b1, out, paired);
#else
    (void)level, (void)wpair, (void)paired;
#endif
    for (; x < n; ++x) {
        out[x] = Vertical8(s0[off0[x]] * w0[x] + s0[off1[x]] * w1[x], s1[off0[x]] * w0[x] + s1[off1[x]] * w1[x], b0, b1);
    }
}

}  // namespace face_image_detail

void CResizeImg::GetGrayImage(const unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst, int dstWidth,
                              int dstHeight) {
    if (src == nullptr || dst == nullptr || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return;
    const float rw = static_cast<float>(srcWidth) / dstWidth, rh = static_cast<float>(srcHeight) / dstHeight;
    if (rw > rh) {
        scale = rw;
        top = static_cast<int>((dstHeight - srcHeight / rw) * 0.5f);
        bottom = dstHeight - 1 - top;
        left = 0;
        right = dstWidth - 1;
    } else {
        scale = rh;
        left = static_cast<int>((dstWidth - srcWidth / rh) * 0.5f);
        right = dstWidth - 1 - left;
        top = 0;
        bottom = dstHeight - 1;
    }
    BileanerResizeGray(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, left, top, right, bottom, scale);
}

void CResizeImg::BileanerResizeGray(const unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst,
                                    int dstWidth, int dstHeight, int l, int t, int r, int b, float s) {
    if (src == nullptr || dst == nullptr || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || l < 0 || t < 0 ||
        r < l || b < t || r >= dstWidth || (dstHeight > 0 && b >= dstHeight) || !std::isfinite(s) || s < 0.0f) {
        return;
    }
    const int n = std::max(r - l + 1, b - t + 1);
    AiArray<int> w0(n), w1(n), x0(n), x1(n), y0(n), y1(n);
    if (!w0.p || !w1.p || !x0.p || !x1.p || !y0.p || !y1.p) return;
    for (int k = 0; k < n; ++k) {
        const float f = static_cast<float>(k) * s;
        const int16_t i = static_cast<int16_t>(TruncClamp(f));  // kept as 16 bits, compared unsigned
        w0.p[k] = static_cast<int>((static_cast<float>(TruncClamp(f + 1.0f)) - f) * 1024.0f);
        w1.p[k] = static_cast<int>((f - static_cast<float>(TruncClamp(f))) * 1024.0f);
        const unsigned ui = static_cast<unsigned>(static_cast<int>(i)), ui1 = static_cast<unsigned>(static_cast<int>(i) + 1);
        x0.p[k] = ui < static_cast<unsigned>(srcWidth) ? i : srcWidth - 1;
        x1.p[k] = ui1 < static_cast<unsigned>(srcWidth) ? i + 1 : srcWidth - 1;
        y0.p[k] = ui < static_cast<unsigned>(srcHeight) ? i : srcHeight - 1;
        y1.p[k] = ui1 < static_cast<unsigned>(srcHeight) ? i + 1 : srcHeight - 1;
    }
    for (int k = 0; k <= b - t; ++k) {
        const unsigned char* r0 = src + static_cast<size_t>(y0.p[k]) * srcWidth;
        const unsigned char* r1 = src + static_cast<size_t>(y1.p[k]) * srcWidth;
        unsigned char* out = dst + static_cast<size_t>(t + k) * dstWidth + l;
        for (int m = 0; m <= r - l; ++m) {
            const int64_t top = static_cast<int64_t>(r0[x0.p[m]]) * w0.p[m] + static_cast<int64_t>(r0[x1.p[m]]) * w1.p[m];
            const int64_t bot = static_cast<int64_t>(r1[x0.p[m]]) * w0.p[m] + static_cast<int64_t>(r1[x1.p[m]]) * w1.p[m];
            out[m] = static_cast<unsigned char>((top * w0.p[k] + bot * w1.p[k]) >> 20);
        }
    }
}

bool CResizeImg::GetOriginalPosFromResizedImage(float x, float y, float& ox, float& oy) const {
    ox = (x - static_cast<float>(left)) * scale;
    oy = (y - static_cast<float>(top)) * scale;
    return true;
}

int gray_image_resizer_bilinear(unsigned char* dst, int dstWidth, int dstHeight, int dstStride, const unsigned char* src,
                                int srcWidth, int srcHeight, int srcStride) {
    if (dst == nullptr || src == nullptr || dstWidth < 1 || dstHeight < 1 || srcWidth < 1 || srcHeight < 1 ||
        dstStride < dstWidth || srcStride < srcWidth) {
        return AI_ERR_PARAM;
    }
    // Per column: 2048 - w, w and the source index (three 16-bit values).
    AiArray<uint16_t> table(static_cast<int64_t>(dstWidth) * 3);
    if (!table.p) return AI_ERR_MEMORY;
    const float sx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    for (int x = 0; x < dstWidth; ++x) {
        const float fx = (static_cast<float>(x) + 0.5f) * sx - 0.5f;
        const int ix = static_cast<int>(std::floor(fx));
        int w = ix >= 0 ? static_cast<int>(std::floor((fx - static_cast<float>(ix)) * 2048.0f)) : 0;
        if (std::max(ix, 0) >= srcWidth - 1) w = 0;
        table.p[3 * x] = static_cast<uint16_t>(2048 - w);
        table.p[3 * x + 1] = static_cast<uint16_t>(w);
        table.p[3 * x + 2] = static_cast<uint16_t>(std::min(std::max(ix, 0), srcWidth - 1));
    }
    // The columns whose two taps lie inside the row, as offsets and weight pairs for the wide path.
    AiArray<int32_t> off(dstWidth), wpair(dstWidth);
    if (!off.p || !wpair.p) return AI_ERR_MEMORY;
    int paired = 0;
    while (paired < dstWidth && table.p[3 * paired + 2] + 1 < srcWidth) ++paired;
    for (int x = 0; x < paired; ++x) {
        off.p[x] = table.p[3 * x + 2];
        wpair.p[x] = face_image_detail::WordPair(table.p[3 * x], table.p[3 * x + 1]);
    }
    const face_image_detail::SimdLevel level = face_image_detail::BestSimdLevel();
    const float sy = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
    for (int y = 0; y < dstHeight; ++y) {
        const float fy = (static_cast<float>(y) + 0.5f) * sy - 0.5f;
        const int iy = static_cast<int>(std::floor(fy));
        int wy = iy >= 0 ? static_cast<int>(std::floor((fy - static_cast<float>(iy)) * 2048.0f)) : 0;
        if (std::max(iy, 0) >= srcHeight - 1) wy = 0;
        const int row0 = std::min(std::max(iy, 0), srcHeight - 1), row1 = std::min(row0 + 1, srcHeight - 1);
        const unsigned char* s0 = src + static_cast<size_t>(row0) * srcStride;
        const unsigned char* s1 = src + static_cast<size_t>(row1) * srcStride;
        face_image_detail::GrayRow(level, s0, s1, table.p, off.p, wpair.p, paired, wy, dst + static_cast<size_t>(y) * dstStride,
                                   dstWidth);
    }
    return AI_OK;
}

int fast_bilinear_resizer(unsigned char* dst, int dstWidth, int dstHeight, int dstStride, int channels, const void* src,
                          int srcWidth, int srcHeight, int srcStride, int mode) {
    if (mode < 0 || mode > 3) return AI_OK;  // other modes write nothing
    if (dst == nullptr || src == nullptr || dstWidth < 1 || dstHeight < 1 || srcWidth < 1 || srcHeight < 1 ||
        channels < 1 || channels > 4 || (mode == 3 && channels != 2)) {
        return AI_ERR_PARAM;
    }
    const int sampleBytes = mode == 0 ? 1 : mode == 1 ? 4 : 2;
    const int64_t rowValues = static_cast<int64_t>(channels) * dstWidth;
    const int64_t minDstStride = mode == 3 ? dstWidth : rowValues * sampleBytes;
    if (dstStride < minDstStride || srcStride < static_cast<int64_t>(channels) * srcWidth * sampleBytes) return AI_ERR_PARAM;
    // 16-bit and float rows are read and written in place: they must be aligned to their sample.
    const int srcAlign = mode == 0 ? 1 : sampleBytes, dstAlign = mode == 1 || mode == 2 ? sampleBytes : 1;
    if (reinterpret_cast<uintptr_t>(src) % srcAlign || srcStride % srcAlign || reinterpret_cast<uintptr_t>(dst) % dstAlign ||
        dstStride % dstAlign) {
        return AI_ERR_PARAM;
    }

    // Per destination value: the two source offsets (in samples) and their Q14 or float weights.
    // Columns from the first one at or past the last source column copy the edge sample: they
    // read one sample with the full weight, which gives the same value.
    AiArray<int32_t> off0(rowValues), off1(rowValues), w0(rowValues), w1(rowValues);
    AiArray<float> f0(rowValues), f1(rowValues);
    AiArray<int32_t> rows(static_cast<int64_t>(dstHeight) * 2);
    AiArray<double> rowFrac(dstHeight);
    AiArray<int32_t> buf0(rowValues), buf1(rowValues);
    AiArray<float> fbuf0(rowValues), fbuf1(rowValues);
    if (!off0.p || !off1.p || !w0.p || !w1.p || !f0.p || !f1.p || !rows.p || !rowFrac.p || !buf0.p || !buf1.p ||
        !fbuf0.p || !fbuf1.p) {
        return AI_ERR_MEMORY;
    }
    bool edge = false;
    const double invX = 1.0 / (static_cast<double>(dstWidth) / srcWidth);
    for (int x = 0; x < dstWidth; ++x) {
        const double fx = (x + 0.5) * invX - 0.5;
        int sx = static_cast<int>(std::floor(fx));
        double frac = sx >= 0 ? fx - sx : 0.0;
        sx = std::max(sx, 0);
        if (sx >= srcWidth - 1) {
            frac = 0.0;
            sx = srcWidth - 1;
            edge = true;
        }
        for (int c = 0; c < channels; ++c) {
            const int64_t k = static_cast<int64_t>(x) * channels + c;
            off0.p[k] = sx * channels + c;
            off1.p[k] = edge ? off0.p[k] : off0.p[k] + channels;
            w0.p[k] = edge ? 16384 : static_cast<int16_t>(std::lrint((1.0 - frac) * 16384));
            w1.p[k] = edge ? 0 : static_cast<int16_t>(std::lrint(frac * 16384));
            f0.p[k] = edge ? 1.0f : static_cast<float>(1.0 - frac);
            f1.p[k] = edge ? 0.0f : static_cast<float>(frac);
        }
    }
    const double invY = 1.0 / (static_cast<double>(dstHeight) / srcHeight);
    for (int y = 0; y < dstHeight; ++y) {
        const double fy = (y + 0.5) * invY - 0.5;
        const int sy = static_cast<int>(std::floor(fy));
        rowFrac.p[y] = fy - sy;
        rows.p[2 * y] = std::min(std::max(sy, 0), srcHeight - 1);
        rows.p[2 * y + 1] = std::min(std::max(sy + 1, 0), srcHeight - 1);
    }

    const unsigned char* base = static_cast<const unsigned char*>(src);
    auto horizontal = [&](int row, int32_t* out, float* fout) {
        const unsigned char* s = base + static_cast<size_t>(row) * srcStride;
        if (mode == 0) {
            for (int64_t k = 0; k < rowValues; ++k) out[k] = s[off0.p[k]] * w0.p[k] + s[off1.p[k]] * w1.p[k];
        } else if (mode == 1) {
            const float* f = reinterpret_cast<const float*>(s);
            for (int64_t k = 0; k < rowValues; ++k) {
                // The edge copies its sample (a multiply by 0 would turn an infinity into NaN).
                fout[k] = off1.p[k] == off0.p[k] ? f[off0.p[k]] : f[off0.p[k]] * f0.p[k] + f[off1.p[k]] * f1.p[k];
            }
        } else {
            const uint16_t* u = reinterpret_cast<const uint16_t*>(s);
            for (int64_t k = 0; k < rowValues; ++k) out[k] = (u[off0.p[k]] * w0.p[k] + u[off1.p[k]] * w1.p[k] + 8192) >> 14;
        }
    };

    if (mode == 0 && channels == 1) {
        // One pass per destination row over both source rows: the columns before the edge read
        // the pair (s[o], s[o + 1]) and take the wide path.
        AiArray<int32_t> wpair(dstWidth);
        if (!wpair.p) return AI_ERR_MEMORY;
        int paired = 0;
        while (paired < dstWidth && off1.p[paired] == off0.p[paired] + 1) ++paired;
        for (int x = 0; x < dstWidth; ++x) wpair.p[x] = face_image_detail::WordPair(w0.p[x], w1.p[x]);
        const face_image_detail::SimdLevel level = face_image_detail::BestSimdLevel();
        for (int y = 0; y < dstHeight; ++y) {
            const double frac = rowFrac.p[y];
            const int32_t b0 = static_cast<int32_t>(std::lrint((1.0 - frac) * 16384)), b1 = static_cast<int32_t>(std::lrint(frac * 16384));
            face_image_detail::BilinearRow8(level, base + static_cast<size_t>(rows.p[2 * y]) * srcStride,
                                            base + static_cast<size_t>(rows.p[2 * y + 1]) * srcStride, off0.p, off1.p, w0.p, w1.p,
                                            wpair.p, paired, b0, b1, dst + static_cast<size_t>(y) * dstStride, dstWidth);
        }
        return AI_OK;
    }

    int held0 = -1, held1 = -1;  // source rows in buf0 and buf1
    for (int y = 0; y < dstHeight; ++y) {
        const int r0 = rows.p[2 * y], r1 = rows.p[2 * y + 1];
        // A row already in the other buffer is copied instead of recomputed.
        if (held0 != r0) {
            if (held1 == r0) {
                std::memcpy(buf0.p, buf1.p, sizeof(int32_t) * rowValues);
                std::memcpy(fbuf0.p, fbuf1.p, sizeof(float) * rowValues);
            } else {
                horizontal(r0, buf0.p, fbuf0.p);
            }
            held0 = r0;
        }
        if (held1 != r1) {
            horizontal(r1, buf1.p, fbuf1.p);
            held1 = r1;
        }
        const double frac = rowFrac.p[y];
        const int32_t b0 = static_cast<int32_t>(std::lrint((1.0 - frac) * 16384)), b1 = static_cast<int32_t>(std::lrint(frac * 16384));
        unsigned char* out = dst + static_cast<size_t>(y) * dstStride;
        const int32_t* p0 = buf0.p;
        const int32_t* p1 = buf1.p;
        switch (mode) {
            case 0:
                for (int64_t k = 0; k < rowValues; ++k) out[k] = Vertical8(p0[k], p1[k], b0, b1);
                break;
            case 1: {
                const float g0 = static_cast<float>(1.0 - frac), g1 = static_cast<float>(frac);
                float* fo = reinterpret_cast<float*>(out);
                for (int64_t k = 0; k < rowValues; ++k) fo[k] = fbuf0.p[k] * g0 + fbuf1.p[k] * g1;
                break;
            }
            case 2: {
                uint16_t* o = reinterpret_cast<uint16_t*>(out);
                for (int64_t k = 0; k < rowValues; ++k) {
                    const int32_t v = (p0[k] * b0 + p1[k] * b1 + 8192) >> 14;
                    o[k] = static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
                }
                break;
            }
            case 3:
                ApplyCoefficients(out, p0, p1, b0, b1, dstWidth);
                break;
        }
    }
    return AI_OK;
}
