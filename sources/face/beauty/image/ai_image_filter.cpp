#include "face/beauty/image/ai_image_filter.h"

#include "face/beauty/image/ResizeImage.h"
#include "face/beauty/image/RowBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr const char kFile[] = "OpenSource_RiduZODadize/RiduZODadize/ZoroDUDevidaz/FaceBeauty/image/ai_image_filter";

// Owned ai_malloc block of `count` elements, freed on scope exit.
template <typename T>
struct AiBuf {
    explicit AiBuf(int64_t count) {
        const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
        p = bytes > 0 && bytes <= INT32_MAX ? static_cast<T*>(ai_malloc(static_cast<int>(bytes))) : nullptr;
    }
    ~AiBuf() { ai_free(p); }
    AiBuf(const AiBuf&) = delete;
    AiBuf& operator=(const AiBuf&) = delete;
    T* p = nullptr;
};

// Mirrors an index into [0, n) without repeating the edge sample (-i reads i, n - 1 + i reads
// n - 1 - i), folding again when the index is further out than the image is long.
inline int Mirror(int i, int n) {
    if (n <= 1) return 0;
    const int period = 2 * (n - 1);
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

// Box mean over the (2r + 1)^2 window clipped to the image, divided by the clipped pixel count.
// Separable running sums in double (no drift over long rows); `tmp` holds w x h floats.
void BoxMean(const float* __restrict in, float* __restrict out, float* __restrict tmp, int w, int h, int r) {
    for (int y = 0; y < h; ++y) {
        const float* s = in + static_cast<size_t>(y) * w;
        float* t = tmp + static_cast<size_t>(y) * w;
        double acc = 0;
        for (int x = 0; x <= std::min(r, w - 1); ++x) acc += s[x];
        for (int x = 0; x < w; ++x) {
            const int lo = std::max(x - r, 0), hi = std::min(x + r, w - 1);
            t[x] = static_cast<float>(acc / (hi - lo + 1));
            if (x + r + 1 < w) acc += s[x + r + 1];
            if (x - r >= 0) acc -= s[x - r];
        }
    }
    std::vector<double> col(static_cast<size_t>(w), 0.0);
    for (int y = 0; y <= std::min(r, h - 1); ++y) {
        const float* t = tmp + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) col[x] += t[x];
    }
    for (int y = 0; y < h; ++y) {
        const int lo = std::max(y - r, 0), hi = std::min(y + r, h - 1);
        const double inv = 1.0 / (hi - lo + 1);
        float* o = out + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) o[x] = static_cast<float>(col[x] * inv);
        if (y + r + 1 < h) {
            const float* t = tmp + static_cast<size_t>(y + r + 1) * w;
            for (int x = 0; x < w; ++x) col[x] += t[x];
        }
        if (y - r >= 0) {
            const float* t = tmp + static_cast<size_t>(y - r) * w;
            for (int x = 0; x < w; ++x) col[x] -= t[x];
        }
    }
}

constexpr float kInv255Sq = 1.53787e-5f;

// The three steps of SymmetricTaps over a whole row, each a loop of its own so that it vectorises
// (kept out of line: inlined into the tap loop, the compiler interchanges the loops and loses the
// vectors).
__attribute__((noinline)) void TapsStart(uint16_t* __restrict acc, const unsigned char* __restrict mid, uint16_t w, int n) {
    for (int k = 0; k < n; ++k) acc[k] = static_cast<uint16_t>(128 + w * mid[k]);
}
__attribute__((noinline)) void TapsAddPair(uint16_t* __restrict acc, const unsigned char* __restrict a,
                                           const unsigned char* __restrict b, uint16_t w, int n) {
    for (int k = 0; k < n; ++k) acc[k] = static_cast<uint16_t>(acc[k] + w * (a[k] + b[k]));
}
// (acc + extra x mid) >> 8 as (acc >> 8) + ((acc & 255) + extra x mid) >> 8, all in 16 bits.
__attribute__((noinline)) void TapsFinish(unsigned char* __restrict out, const uint16_t* __restrict acc,
                                          const unsigned char* __restrict mid, uint16_t extra, int n) {
    for (int k = 0; k < n; ++k) {
        const uint16_t v = static_cast<uint16_t>((acc[k] >> 8) + (((acc[k] & 255) + extra * mid[k]) >> 8));
        out[k] = static_cast<unsigned char>(std::min<uint16_t>(v, 255));
    }
}

// out[k] = min((128 + sum over j of q[j] taps[j][k]) >> 8, 255) for 2R + 1 taps with symmetric
// weights (q[j] == q[2R - j]). Rounding can make the weights sum to a little over 256, which 16
// bits cannot hold for bright samples: the excess `extra` is taken off the centre weight, the
// rest (at most 255 x 256 + 128) is summed in 16 bits, and the excess times the centre sample
// is added at the end, before the clamp. Over every sigma the blur accepts, the excess is at most
// 4 and the centre weight, the largest, exceeds it. `acc` holds n sums.
void SymmetricTaps(unsigned char* out, const unsigned char* const* taps, const int32_t* q, int R, int32_t extra, int n,
                   uint16_t* acc) {
    TapsStart(acc, taps[R], static_cast<uint16_t>(q[R] - extra), n);
    for (int j = 0; j < R; ++j) TapsAddPair(acc, taps[j], taps[2 * R - j], static_cast<uint16_t>(q[j]), n);
    TapsFinish(out, acc, taps[R], static_cast<uint16_t>(extra), n);
}

// Row with R mirrored samples on each side (channels interleaved).
template <typename T>
void MirroredLine(const T* row, int width, int channels, int R, T* line) {
    std::memcpy(line + R * channels, row, sizeof(T) * width * channels);
    for (int x = -R; x < 0; ++x) {
        const int sx = Mirror(x, width);
        for (int ch = 0; ch < channels; ++ch) line[(x + R) * channels + ch] = row[sx * channels + ch];
    }
    for (int x = width; x < width + R; ++x) {
        const int sx = Mirror(x, width);
        for (int ch = 0; ch < channels; ++ch) line[(x + R) * channels + ch] = row[sx * channels + ch];
    }
}

// Coefficients a, b (b in units of 1/255) of the self-guided filter of a contiguous float plane.
// `a`, `b`, `m`, `s` and `tmp` each hold w x h floats.
void GuidedCoefficients(const float* I, int w, int h, int r, float eps, float* a, float* b, float* m, float* s,
                        float* tmp) {
    const size_t n = static_cast<size_t>(w) * h;
    BoxMean(I, m, tmp, w, h, r);
    for (size_t i = 0; i < n; ++i) a[i] = kInv255Sq * I[i] * I[i];
    BoxMean(a, s, tmp, w, h, r);
    for (size_t i = 0; i < n; ++i) {
        const float var = s[i] - kInv255Sq * m[i] * m[i];
        const float ai = var < 1e-6f ? 1.0f : var / (var + eps);
        a[i] = ai;
        b[i] = (m[i] - ai * m[i]) * 0.003921569f;
    }
    BoxMean(a, m, tmp, w, h, r);
    BoxMean(b, s, tmp, w, h, r);
    std::memcpy(a, m, n * sizeof(float));
    std::memcpy(b, s, n * sizeof(float));
}

}  // namespace

int ai_gray_image_guided_filter(unsigned char* dst, const unsigned char* src, int width, int height, int stride,
                                float* integral, float* mean, float* second, ai_guided_filter_params params) {
    if (dst == nullptr || src == nullptr || integral == nullptr || mean == nullptr || width < 1 || height < 1 ||
        stride < width) {
        ai_report_error(AI_ERR_PARAM, kFile, __LINE__);
        return AI_ERR_PARAM;
    }
    const int64_t n = static_cast<int64_t>(width) * height;
    AiBuf<float> own(second ? 0 : n), I(n), a(n), b(n);
    if (second == nullptr) second = own.p;
    if (second == nullptr || I.p == nullptr || a.p == nullptr || b.p == nullptr) {
        ai_report_error(AI_ERR_MEMORY, kFile, __LINE__);
        return AI_ERR_MEMORY;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) I.p[static_cast<size_t>(y) * width + x] = src[static_cast<size_t>(y) * stride + x];
    GuidedCoefficients(I.p, width, height, std::max(params.radius, 0), params.eps, a.p, b.p, mean, second, integral);
    for (int y = 0; y < height; ++y) {
        unsigned char* o = dst + static_cast<size_t>(y) * stride;
        const size_t row = static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const float v = b.p[row + x] * 255.0f + I.p[row + x] * a.p[row + x] + 0.5f;
            o[x] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v));
        }
    }
    return AI_OK;
}

int ai_gray_image_guided_filter_resample(unsigned char* plane, int width, int height, int stride, float* integral,
                                         ai_guided_filter_params params, int factor) {
    if (plane == nullptr || integral == nullptr || width < 1 || height < 1 || stride < width) {
        ai_report_error(AI_ERR_PARAM, kFile, __LINE__);
        return AI_ERR_PARAM;
    }
    int sw, sh, r;
    if (factor == 4) {
        sw = width >> 2, sh = height >> 2, r = (params.radius + 2) >> 2;
    } else {
        sw = width >> 1, sh = height >> 1, r = (params.radius + 1) >> 1;
    }
    if (sw < 1 || sh < 1) return AI_OK;  // nothing to scale down to
    r = std::max(r, 0);
    const int64_t n = static_cast<int64_t>(sw) * sh;
    AiBuf<unsigned char> small(n);
    AiBuf<float> I(n), a(n), b(n), m(n), s(n);
    AiBuf<uint16_t> coef(2 * n);
    if (!small.p || !I.p || !a.p || !b.p || !m.p || !s.p || !coef.p) {
        ai_report_error(AI_ERR_MEMORY, kFile, __LINE__);
        return AI_ERR_MEMORY;
    }
    if (gray_image_resizer_bilinear(small.p, sw, sh, sw, plane, width, height, stride) != AI_OK) {
        ai_report_error(AI_ERR_MEMORY, kFile, __LINE__);
        return AI_ERR_MEMORY;
    }
    for (int64_t i = 0; i < n; ++i) I.p[i] = small.p[i];
    // The caller's integral area is the box filter's row buffer.
    GuidedCoefficients(I.p, sw, sh, r, params.eps, a.p, b.p, m.p, s.p, integral);
    for (int64_t i = 0; i < n; ++i) {
        const float qa = a.p[i] * 16384.0f + 0.5f, qb = b.p[i] * 16384.0f + 0.5f;
        coef.p[2 * i] = static_cast<uint16_t>(std::clamp(qa, 0.0f, 65535.0f));
        coef.p[2 * i + 1] = static_cast<uint16_t>(std::clamp(qb, 0.0f, 65535.0f));
    }
    const int rc = fast_bilinear_resizer(plane, width, height, stride, 2, coef.p, sw, sh, sw * 4, 3);
    if (rc != AI_OK) ai_report_error(rc, kFile, __LINE__);
    return rc;
}

int ai_yuv_image_guiled_filter(unsigned char* dst[3], unsigned char* src[3], int width, int height,
                               const int strides[3], ai_guided_filter_params* params, float* integral) {
    if (dst == nullptr || src == nullptr || strides == nullptr || params == nullptr || dst[0] == nullptr ||
        src[0] == nullptr || width < 1 || height < 1 || strides[0] < width) {
        ai_report_error(AI_ERR_PARAM, kFile, __LINE__);
        return AI_ERR_PARAM;
    }
    AiBuf<float> own(integral ? 0 : (static_cast<int64_t>(width / 4) * 4 + 4) * (height / 4 + 1) / 4 + 1);
    if (integral == nullptr) {
        if (own.p == nullptr) {
            ai_report_error(AI_ERR_MEMORY, kFile, __LINE__);
            return AI_ERR_MEMORY;
        }
        integral = own.p;
    }
    params->radius = params->radius == 0 ? 1 : std::min(params->radius, std::min(width, height) / 2);
    if (!(params->eps >= 1e-7f)) params->eps = 1e-7f;  // also NaN
    if (params->eps > 0.02f) params->eps = 0.02f;
    if (dst[0] != src[0]) {
        for (int y = 0; y < height; ++y)
            std::memcpy(dst[0] + static_cast<size_t>(y) * strides[0], src[0] + static_cast<size_t>(y) * strides[0],
                        static_cast<size_t>(width));
    }
    return ai_gray_image_guided_filter_resample(dst[0], width, height, strides[0], integral, *params, 4);
}

void ai_image_fast_blur(unsigned char* data, int width, int height, int stride, int channels, int radius) {
    if (data == nullptr || radius < 1 || width < 1 || height < 1 || (channels != 1 && channels != 3) ||
        stride < width * channels) {
        return;
    }
    const double alpha = std::exp(-2.3 / (radius + 1.0));
    const int32_t c = static_cast<int32_t>((1.0 - alpha) * 65536.0);
    // Horizontal: each channel's state runs forward over the row, then back over it. Each state
    // waits on its previous step, so kLanes rows (or channels) run side by side to keep the
    // processor busy.
    constexpr int kLanes = 8;
    const int chains = height * channels;
    auto at = [&](int chain, int x) -> unsigned char& {
        return data[static_cast<size_t>(chain / channels) * stride + static_cast<size_t>(x) * channels + chain % channels];
    };
    auto run = [&](int first, auto lanes) {
        constexpr int L = lanes();
        unsigned char* base[L];
        int32_t s[L];
        for (int l = 0; l < L; ++l) {
            base[l] = &at(first + l, 0);
            s[l] = base[l][0] << 7;
        }
        auto step = [&](int x) {
            for (int l = 0; l < L; ++l) {
                unsigned char& v = base[l][x * channels];
                s[l] += (((v << 7) - s[l]) * c) >> 16;
                v = static_cast<unsigned char>(s[l] >> 7);
            }
        };
        for (int x = 1; x < width; ++x) step(x);
        for (int x = width - 2; x >= 0; --x) step(x);
    };
    face_image_detail::InBlocks<kLanes>(chains, run);
    // Vertical: one state per column value, down then up; rows are contiguous so this vectorises.
    const int n = width * channels;
    std::vector<int32_t> state(static_cast<size_t>(n));
    int32_t* __restrict st = state.data();
    for (int k = 0; k < n; ++k) st[k] = data[k] << 7;
    for (int y = 0; y <= height - 2; ++y) {
        unsigned char* __restrict row = data + static_cast<size_t>(y) * stride;
        for (int k = 0; k < n; ++k) {
            st[k] += (((row[k] << 7) - st[k]) * c) >> 16;
            row[k] = static_cast<unsigned char>(st[k] >> 7);
        }
    }
    for (int y = height - 1; y >= 0; --y) {
        unsigned char* __restrict row = data + static_cast<size_t>(y) * stride;
        for (int k = 0; k < n; ++k) {
            st[k] += (((row[k] << 7) - st[k]) * c) >> 16;
            row[k] = static_cast<unsigned char>(st[k] >> 7);
        }
    }
}

int ai_yuv_image_fast_blur(unsigned char* dst[3], unsigned char* src[3], int width, int height, int stride,
                           int radius) {
    if (dst == nullptr || src == nullptr || width < 1 || height < 1 || stride < width) return AI_ERR_PARAM;
    const size_t ySize = static_cast<size_t>(stride) * height, cSize = ySize / 4;
    for (int p = 0; p < 3; ++p) {
        if (dst[p] != nullptr && src[p] != nullptr && dst[p] != src[p]) std::memcpy(dst[p], src[p], p ? cSize : ySize);
    }
    if (dst[0] != nullptr) ai_image_fast_blur(dst[0], width, height, stride, 1, radius);
    return AI_OK;
}

int ai_image_gaussian_blur(const void* src, int width, int height, int stride, int channels, void* dst,
                           int dstWidth, int dstHeight, int dstStride, int dstChannels, int isFloat, float sigma) {
    const int sample = isFloat ? 4 : 1;
    if (src == nullptr || dst == nullptr || width < 1 || height < 1 || channels < 1 || width != dstWidth ||
        height != dstHeight || channels != dstChannels || static_cast<int64_t>(stride) < int64_t{width} * channels * sample ||
        static_cast<int64_t>(dstStride) < int64_t{width} * channels * sample || !(sigma > 0.0f)) {
        ai_report_error(AI_ERR_PARAM, kFile, __LINE__);
        return AI_ERR_PARAM;
    }
    const double rd = std::ceil((isFloat ? 4.0 : 3.0) * sigma);
    if (rd > 127) {
        ai_report_error(AI_ERR_UNSUPPORTED, kFile, __LINE__);
        return AI_ERR_UNSUPPORTED;
    }
    const int R = std::max(1, static_cast<int>(rd));
    std::vector<double> w(static_cast<size_t>(2 * R + 1));
    double sum = 0;
    for (int i = -R; i <= R; ++i) sum += w[i + R] = std::exp(-0.5 * (i / static_cast<double>(sigma)) * (i / static_cast<double>(sigma)));
    for (double& v : w) v /= sum;
    const int n = width * channels;
    const int padded = n + 2 * R * channels;
    const auto* s8 = static_cast<const unsigned char*>(src);
    auto* d8 = static_cast<unsigned char*>(dst);

    if (!isFloat) {
        std::vector<int32_t> q(w.size());
        for (size_t i = 0; i < w.size(); ++i) q[i] = static_cast<int32_t>(w[i] * 256.0 + 0.5);
        // Horizontally filtered rows live in a ring of 2R + 1 rows (row r in slot r mod 2R + 1):
        // every row output y needs lies in [y - R, y + R] once mirrored, as long as the image is
        // taller than 2R + 1; shorter images keep every row.
        const bool ring = height > 2 * R + 1;
        const int slots = ring ? 2 * R + 1 : height;
        std::vector<unsigned char> tmp(static_cast<size_t>(n) * slots), line(static_cast<size_t>(padded));
        auto slot = [&](int row) { return tmp.data() + static_cast<size_t>(ring ? row % slots : row) * n; };
        int filtered = 0;  // rows 0 .. filtered - 1 have been filtered horizontally
        // The weights are symmetric and about 256 in all; what rounding adds beyond 256 is
        // applied apart (see SymmetricTaps).
        int32_t qSum = 0;
        for (int32_t v : q) qSum += v;
        const int32_t extra = std::max(qSum - 256, 0);
        std::vector<const unsigned char*> taps(q.size());
        std::vector<uint16_t> acc(static_cast<size_t>(n));
        auto filterRow = [&](int row) {
            MirroredLine(s8 + static_cast<size_t>(row) * stride, width, channels, R, line.data());
            for (int i = 0; i <= 2 * R; ++i) taps[i] = line.data() + i * channels;
            SymmetricTaps(slot(row), taps.data(), q.data(), R, extra, n, acc.data());
        };
        if (!ring)
            for (; filtered < height; ++filtered) filterRow(filtered);
        for (int y = 0; y < height; ++y) {
            // src and dst may be the same: a row is read before any output row can overwrite it,
            // because output y is written only after row y + R has been filtered.
            for (; filtered < std::min(height, y + R + 1); ++filtered) filterRow(filtered);
            for (int i = -R; i <= R; ++i) taps[i + R] = slot(Mirror(y + i, height));
            SymmetricTaps(d8 + static_cast<size_t>(y) * dstStride, taps.data(), q.data(), R, extra, n, acc.data());
        }
        return AI_OK;
    }
    std::vector<float> wf(w.begin(), w.end());
    std::vector<float> tmp(static_cast<size_t>(n) * height), line(static_cast<size_t>(padded)), acc(static_cast<size_t>(n));
    for (int y = 0; y < height; ++y) {
        MirroredLine(reinterpret_cast<const float*>(s8 + static_cast<size_t>(y) * stride), width, channels, R, line.data());
        float* t = tmp.data() + static_cast<size_t>(y) * n;
        std::fill(t, t + n, 0.0f);
        for (int i = 0; i <= 2 * R; ++i)
            for (int k = 0; k < n; ++k) t[k] += wf[i] * line[i * channels + k];
    }
    for (int y = 0; y < height; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int i = -R; i <= R; ++i) {
            const float* t = tmp.data() + static_cast<size_t>(Mirror(y + i, height)) * n;
            for (int k = 0; k < n; ++k) acc[k] += wf[i + R] * t[k];
        }
        std::memcpy(d8 + static_cast<size_t>(y) * dstStride, acc.data(), sizeof(float) * n);
    }
    return AI_OK;
}

int ai_gray_image_high_pass_filter_raw_data(unsigned char* dst, const unsigned char* src, int width, int height,
                                            int stride, unsigned char* scratch, int useFastBlur, float v) {
    if (dst == nullptr || src == nullptr || width < 1 || height < 1 || stride < width) {
        ai_report_error(AI_ERR_PARAM, kFile, __LINE__);
        return AI_ERR_PARAM;
    }
    AiBuf<unsigned char> own(scratch ? 0 : static_cast<int64_t>(stride) * height);
    if (scratch == nullptr) scratch = own.p;
    if (scratch == nullptr) {
        ai_report_error(AI_ERR_MEMORY, kFile, __LINE__);
        return AI_ERR_MEMORY;
    }
    std::memcpy(scratch, src, static_cast<size_t>(stride) * height);
    if (useFastBlur) {
        ai_image_fast_blur(scratch, width, height, stride, 1, static_cast<int>(std::clamp(v, -1.0f, 1e6f)));
    } else {
        const int rc = ai_image_gaussian_blur(scratch, width, height, stride, 1, scratch, width, height, stride, 1, 0, v);
        if (rc != AI_OK) return rc;
    }
    for (int y = 0; y < height; ++y) {
        const unsigned char* __restrict s = src + static_cast<size_t>(y) * stride;
        const unsigned char* __restrict b = scratch + static_cast<size_t>(y) * stride;
        unsigned char* o = dst + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const int hp = std::clamp(s[x] - 2 * b[x] + 255, 0, 255);
            o[x] = static_cast<unsigned char>((s[x] + hp + 1) >> 1);
        }
    }
    return AI_OK;
}

int ai_image_blur(ai_matrix* dst, ai_matrix* src, int radius) {
    if (dst == nullptr || src == nullptr || dst->kind != AI_KIND_IMAGE || src->type != dst->type || radius < 2 ||
        dst->data == nullptr || src->data == nullptr || src->rows != dst->rows || src->cols != dst->cols ||
        src->stride0 != dst->stride0 || src->channels != dst->channels) {
        ai_report_error(AI_ERR_PARAM, kFile, __LINE__);
        return AI_ERR_PARAM;
    }
    if (dst->data != src->data) std::memcpy(dst->data, src->data, static_cast<size_t>(src->stride0) * src->rows);
    ai_image_fast_blur(dst->data, dst->cols, dst->rows, dst->stride0, static_cast<int>(dst->channels), radius);
    return AI_OK;
}

int ai_image_mosaic_blur(ai_matrix* dst, ai_matrix* src, int n) {
    if (dst == nullptr || src == nullptr || src->data == nullptr || dst->data == nullptr || src->channels != 3 ||
        dst->channels != 3 || src->elemBytes != dst->elemBytes || src->rows != dst->rows || src->cols != dst->cols ||
        n < 1 || n > std::min(src->rows, src->cols)) {
        ai_report_error(AI_ERR_PARAM, kFile, __LINE__);
        return AI_ERR_PARAM;
    }
    const int rows = src->rows, cols = src->cols;
    for (int by = 0; by < rows; by += n) {
        const int y1 = std::min(by + n, rows);
        for (int bx = 0; bx < cols; bx += n) {
            const int x1 = std::min(bx + n, cols);
            int sum[3] = {0, 0, 0};
            for (int y = by; y < y1; ++y) {
                const unsigned char* s = src->data + static_cast<size_t>(y) * src->stride0;
                for (int x = bx; x < x1; ++x)
                    for (int c = 0; c < 3; ++c) sum[c] += s[3 * x + c];
            }
            const int count = (y1 - by) * (x1 - bx);
            for (int y = by; y < y1; ++y) {
                unsigned char* d = dst->data + static_cast<size_t>(y) * dst->stride0;
                for (int x = bx; x < x1; ++x)
                    for (int c = 0; c < 3; ++c) d[3 * x + c] = static_cast<unsigned char>(sum[c] / count);
            }
        }
    }
    return AI_OK;
}
