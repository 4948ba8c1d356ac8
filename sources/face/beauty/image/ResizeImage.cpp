#include "face/beauty/image/ResizeImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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

}  // namespace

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
    const float sy = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
    for (int y = 0; y < dstHeight; ++y) {
        const float fy = (static_cast<float>(y) + 0.5f) * sy - 0.5f;
        const int iy = static_cast<int>(std::floor(fy));
        int wy = iy >= 0 ? static_cast<int>(std::floor((fy - static_cast<float>(iy)) * 2048.0f)) : 0;
        if (std::max(iy, 0) >= srcHeight - 1) wy = 0;
        const int row0 = std::min(std::max(iy, 0), srcHeight - 1), row1 = std::min(row0 + 1, srcHeight - 1);
        const unsigned char* s0 = src + static_cast<size_t>(row0) * srcStride;
        const unsigned char* s1 = src + static_cast<size_t>(row1) * srcStride;
        unsigned char* out = dst + static_cast<size_t>(y) * dstStride;
        for (int x = 0; x < dstWidth; ++x) {
            const int w = table.p[3 * x + 1], i = table.p[3 * x + 2];
            // The right neighbour is read only when it has weight, so never past the last column.
            const int top = (s0[i] << 11) + (w ? (s0[i + 1] - s0[i]) * w : 0) + 1024;
            const int bottom = (s1[i] << 11) + (w ? (s1[i + 1] - s1[i]) * w : 0) + 1024;
            const int T = top >> 11, B = bottom >> 11;
            out[x] = static_cast<unsigned char>((T * 2048 + (B - T) * wy + 1024) >> 11);
        }
    }
    return AI_OK;
}

namespace {

struct Coord {
    int index;
    double frac;
};

}  // namespace

int fast_bilinear_resizer(unsigned char* dst, int dstWidth, int dstHeight, int dstStride, int channels, const void* src,
                          int srcWidth, int srcHeight, int srcStride, int mode) {
    if (dst == nullptr || src == nullptr || dstWidth < 1 || dstHeight < 1 || srcWidth < 1 || srcHeight < 1 ||
        channels < 1 || channels > 4 || mode < 0 || mode > 3) {
        return mode < 0 || mode > 3 ? AI_OK : AI_ERR_PARAM;  // other modes write nothing
    }
    if (mode == 3 && channels != 2) return AI_ERR_PARAM;
    const int sampleBytes = mode == 0 ? 1 : mode == 1 ? 4 : 2;
    const int64_t dstRowValues = static_cast<int64_t>(channels) * dstWidth;
    const int64_t minDstStride = mode == 3 ? dstWidth : dstRowValues * sampleBytes;
    if (dstStride < minDstStride || srcStride < static_cast<int64_t>(channels) * srcWidth * sampleBytes) return AI_ERR_PARAM;

    // Tables: per destination value its source offset and weights, per row its rows and weights.
    AiArray<int> offsets(dstRowValues);
    AiArray<int32_t> alpha(dstRowValues * 2);
    AiArray<float> alphaF(dstRowValues * 2);
    AiArray<int> rowIndex(static_cast<int64_t>(dstHeight) * 2);
    AiArray<double> rowFrac(dstHeight);
    AiArray<int64_t> buf0(dstRowValues), buf1(dstRowValues);
    AiArray<double> fbuf0(dstRowValues), fbuf1(dstRowValues);
    if (!offsets.p || !alpha.p || !alphaF.p || !rowIndex.p || !rowFrac.p || !buf0.p || !buf1.p || !fbuf0.p || !fbuf1.p) {
        return AI_ERR_MEMORY;
    }
    int edgeFrom = dstWidth;  // first destination column that copies the edge sample
    const double invX = 1.0 / (static_cast<double>(dstWidth) / srcWidth);
    for (int x = 0; x < dstWidth; ++x) {
        const double fx = (x + 0.5) * invX - 0.5;
        int sx = static_cast<int>(std::floor(fx));
        double frac = sx >= 0 ? fx - sx : 0.0;
        sx = std::max(sx, 0);
        if (sx >= srcWidth - 1) {
            frac = 0.0;
            sx = srcWidth - 1;
            edgeFrom = std::min(edgeFrom, x);
        }
        for (int c = 0; c < channels; ++c) {
            const int64_t k = static_cast<int64_t>(x) * channels + c;
            offsets.p[k] = sx * channels + c;
            alpha.p[2 * k] = static_cast<int16_t>(std::lrint((1.0 - frac) * 16384));
            alpha.p[2 * k + 1] = static_cast<int16_t>(std::lrint(frac * 16384));
            alphaF.p[2 * k] = static_cast<float>(1.0 - frac);
            alphaF.p[2 * k + 1] = static_cast<float>(frac);
        }
    }
    const double invY = 1.0 / (static_cast<double>(dstHeight) / srcHeight);
    for (int y = 0; y < dstHeight; ++y) {
        const double fy = (y + 0.5) * invY - 0.5;
        const int sy = static_cast<int>(std::floor(fy));
        rowFrac.p[y] = fy - sy;
        rowIndex.p[2 * y] = std::min(std::max(sy, 0), srcHeight - 1);
        rowIndex.p[2 * y + 1] = std::min(std::max(sy + 1, 0), srcHeight - 1);
    }

    const unsigned char* base = static_cast<const unsigned char*>(src);
    // Horizontal pass of one source row into a row buffer.
    auto horizontal = [&](int row, int64_t* out, double* fout) {
        const unsigned char* s = base + static_cast<size_t>(row) * srcStride;
        for (int64_t k = 0; k < dstRowValues; ++k) {
            const int o = offsets.p[k];
            const bool edge = k / channels >= edgeFrom;
            if (mode == 0) {
                out[k] = edge ? int64_t{s[o]} << 14 : int64_t{s[o]} * alpha.p[2 * k] + int64_t{s[o + channels]} * alpha.p[2 * k + 1];
            } else if (mode == 1) {
                const float* f = reinterpret_cast<const float*>(s);
                fout[k] = edge ? f[o] : f[o] * alphaF.p[2 * k] + f[o + channels] * alphaF.p[2 * k + 1];
            } else {
                uint16_t v0, v1 = 0;
                std::memcpy(&v0, s + 2 * static_cast<size_t>(o), 2);
                if (!edge) std::memcpy(&v1, s + 2 * static_cast<size_t>(o + channels), 2);
                out[k] = edge ? v0 : (int64_t{v0} * alpha.p[2 * k] + int64_t{v1} * alpha.p[2 * k + 1] + 8192) >> 14;
            }
        }
    };

    int held0 = -1, held1 = -1;  // source rows in buf0 and buf1
    for (int y = 0; y < dstHeight; ++y) {
        const int r0 = rowIndex.p[2 * y], r1 = rowIndex.p[2 * y + 1];
        // A row already in the other buffer is copied instead of recomputed.
        if (held0 != r0) {
            if (held1 == r0) {
                std::memcpy(buf0.p, buf1.p, sizeof(int64_t) * dstRowValues);
                std::memcpy(fbuf0.p, fbuf1.p, sizeof(double) * dstRowValues);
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
        const int64_t b0 = std::lrint((1.0 - frac) * 16384), b1 = std::lrint(frac * 16384);
        unsigned char* out = dst + static_cast<size_t>(y) * dstStride;
        switch (mode) {
            case 0:
                for (int64_t k = 0; k < dstRowValues; ++k)
                    out[k] = static_cast<unsigned char>(std::clamp<int64_t>((buf0.p[k] * b0 + buf1.p[k] * b1 + (int64_t{1} << 27)) >> 28, 0, 255));
                break;
            case 1: {
                const float f0 = static_cast<float>(1.0 - frac), f1 = static_cast<float>(frac);
                for (int64_t k = 0; k < dstRowValues; ++k) {
                    const float v = static_cast<float>(fbuf0.p[k]) * f0 + static_cast<float>(fbuf1.p[k]) * f1;
                    std::memcpy(out + 4 * k, &v, 4);
                }
                break;
            }
            case 2:
                for (int64_t k = 0; k < dstRowValues; ++k) {
                    const uint16_t v = static_cast<uint16_t>(std::clamp<int64_t>((buf0.p[k] * b0 + buf1.p[k] * b1 + 8192) >> 14, 0, 65535));
                    std::memcpy(out + 2 * k, &v, 2);
                }
                break;
            case 3:
                for (int x = 0; x < dstWidth; ++x) {
                    const int64_t a = (buf0.p[2 * x] * b0 + buf1.p[2 * x] * b1 + 8192) >> 14;
                    const int64_t bb = (buf0.p[2 * x + 1] * b0 + buf1.p[2 * x + 1] * b1 + 8192) >> 14;
                    out[x] = static_cast<unsigned char>(std::clamp<int64_t>((out[x] * a + bb * 256 + 8192) >> 14, 0, 255));
                }
                break;
        }
    }
    return AI_OK;
}
