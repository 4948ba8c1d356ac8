/*
 * Sharpens a plane by pushing each sample away from a blurred version of itself. To keep the blur
 * cheap, the plane is shrunk four times each way, blurred small and enlarged into dst, which
 * buf_merge then reads as the blur and overwrites with the result. The constructor's mode chooses
 * the blur and prepares its tables: 0 a 9-tap kernel, 1 a recursive filter on gamma-mapped values.
 * The Sobel routine is separate and turns a plane into a normalised edge map.
 */
#include "face/beauty/UnsharpMask.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// 9-tap kernel bytes: normalised Gaussian weights x 255, truncated.
unsigned char* creatGauss(double sigma, int n) {
    // The buffer passes to the caller, and the destructor frees it with std::free, so it must come
    // from malloc.
    auto* k = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n)));
    if (k == nullptr) return nullptr;
    std::vector<double> w(static_cast<size_t>(n));
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double d = i - n / 2;
        // The constant factor cancels when the weights are divided by their sum.
        sum += w[i] = std::exp(-0.5 * d * d / (sigma * sigma)) * (sigma * 0.3989422838040435);
    }
    // For sigma 6 and 9 taps the bytes are 24, 27, 29, 30, 30, 30, 29, 27, 24, which sum to 250.
    for (int i = 0; i < n; ++i) k[i] = static_cast<unsigned char>(w[i] / sum * 255.0);
    return k;
}

// Quarter-size copy: border cells copy one source sample, inner cells average a 4 x 4 block
// centred on (4j, 4k).
void GetDown4sampleImage(const unsigned char* src, int width, int height, unsigned char* small, int sw, int sh) {
    for (int k = 0; k < sh; ++k) {
        unsigned char* __restrict out = small + static_cast<size_t>(k) * sw;
        const int srow = k == 0 ? 0 : k == sh - 1 ? height - 1 : 4 * k;
        const unsigned char* row = src + static_cast<size_t>(srow) * width;
        const bool borderRow = k == 0 || k == sh - 1;
        for (int j = 0; j < sw; ++j) {
            // A block centred on cell 0 would start at sample -2, so border cells take one sample:
            // the first, the last or the one at 4j or 4k.
            if (borderRow || j == 0 || j == sw - 1) {
                const int scol = j == 0 ? 0 : j == sw - 1 ? width - 1 : 4 * j;
                out[j] = row[scol];
                continue;
            }
            int sum = 0;
            // For k = 1 this covers rows 2 to 5. The 16 samples are averaged by the shift by 4
            // below.
            for (int y = 4 * k - 2; y <= 4 * k + 1; ++y) {
                const unsigned char* r = src + static_cast<size_t>(y) * width + 4 * j - 2;
                sum += r[0] + r[1] + r[2] + r[3];
            }
            out[j] = static_cast<unsigned char>(sum >> 4);
        }
    }
}

// Integer bilinear value between four quarter-size cells, vertical first (fractions out of 4).
inline unsigned char GetBilinearValue_2D(const unsigned char* r0, const unsigned char* r1, int cx, int cx1, int fx,
                                         int fy) {
    const int c0 = (r1[cx] * fy + r0[cx] * (4 - fy)) >> 2;
    const int c1 = (r1[cx1] * fy + r0[cx1] * (4 - fy)) >> 2;
    return static_cast<unsigned char>((c1 * fx + c0 * (4 - fx)) >> 2);
}

// Bilinear quarter-to-full upsampling into dst for x < width - 4 and y < height - 4.
void GetOriFilterFrom4DownImage(const unsigned char* small, int sw, int sh, unsigned char* dst, int width, int height) {
    for (int y = 0; y < height - 4; ++y) {
        // Cell k stands for row 4k: row 10 lies between cells 2 and 3 with fraction 2 of 4, and
        // row 8 takes cell 2 unmixed.
        const int cy = std::min(y >> 2, sh - 1), cy1 = std::min(cy + 1, sh - 1), fy = y & 3;
        const unsigned char* r0 = small + static_cast<size_t>(cy) * sw;
        const unsigned char* r1 = small + static_cast<size_t>(cy1) * sw;
        unsigned char* out = dst + static_cast<size_t>(y) * width;
        for (int x = 0; x < width - 4; ++x) {
            // A width of 4k + 3 reaches cell sw - 1 and would read one past it: clamp.
            const int cx = std::min(x >> 2, sw - 1), cx1 = std::min(cx + 1, sw - 1), fx = x & 3;
            out[x] = GetBilinearValue_2D(r0, r1, cx, cx1, fx, fy);
        }
    }
}

void buf_merge(const unsigned char* src, unsigned char* dst, int64_t count, float amount) {
    // NaN would pass through the clamp, and converting it to an integer is undefined, so it counts
    // as no sharpening.
    const float am = std::isnan(amount) ? 0.0f : std::clamp(amount, 0.0f, 1.0f);
    const int a = static_cast<int>(am * 128.0f + 0.5f);
    for (int64_t i = 0; i < count; ++i) {
        // The amount is in 128ths. At 0.5, a = 64, and a sample of 120 over a blur of 100 becomes
        // 120 + ((20 * 64) >> 7) = 130. At 0 dst becomes a copy of src.
        const int v = src[i] + (((src[i] - dst[i]) * a) >> 7);
        dst[i] = static_cast<unsigned char>(std::clamp(v, 0, 255));
    }
}

}  // namespace

CUnsharpMaskCls::CUnsharpMaskCls(int mode) : mode_(mode) {
    if (mode == 0) {
        kernel_ = creatGauss(6.0, 9);
        gamma_init(0.9f);
    } else if (mode == 1) {
        sigma_ = 6.0f;
        second_ = 0.5f;
        gamma_init(1.8f);
        iir_init(6.0f);
    }
}

CUnsharpMaskCls::~CUnsharpMaskCls() { std::free(kernel_); }

void CUnsharpMaskCls::gamma_init(float g) {
    for (int i = 0; i < 256; ++i) {
        gammaTable_[i] = std::pow(i / 255.0f, g);
        // The inverse is indexed by the linear value rounded to 0..255. With g = 1.8, sample 128
        // maps to about 0.289, which is index 74, and that leads back to 128.
        inverseTable_[i] = static_cast<int32_t>(std::pow(i / 255.0f, 1.0f / g) * 255.0f + 0.5f);
    }
}

void CUnsharpMaskCls::iir_init(float sigma) {
    const double s = sigma;
    // q is the filter's own width parameter, fitted separately for small and large sigma; 6 gives
    // about 4.96. The square root stays real because that branch is used below 2.5.
    const double q = s >= 2.5 ? 0.98711 * s - 0.9633 : 3.97156 - 4.14554 * std::sqrt(1.0 - 0.26891 * s);
    const double b0 = 1.57825 + 2.44413 * q + 1.4281 * q * q + 0.422205 * q * q * q;
    b0_ = static_cast<float>(b0);
    b1_ = static_cast<float>((2.44413 * q + 2.85619 * q * q + 1.26661 * q * q * q) / b0);
    b2_ = static_cast<float>(-(1.4281 * q * q + 1.26661 * q * q * q) / b0);
    b3_ = static_cast<float>(0.422205 * q * q * q / b0);
    // Input and feedback weights then sum to 1, so a flat line passes through at its own level.
    B_ = 1.0f - (b1_ + b2_ + b3_);
    sigmaCopy_ = sigma;
    q_ = static_cast<float>(q);
}

void CUnsharpMaskCls::blur_line(unsigned char* data, int n, int step) {
    const int ext = static_cast<int>(sigma_);
    const int total = n + 2 * ext;
    line_.resize(static_cast<size_t>(total));
    float* y = line_.data();
    auto at = [&](int i) {  // mirrored index inside [0, n)
        // A single sample has a period of 0, and the remainder below would divide by zero.
        if (n == 1) return 0;
        const int period = 2 * (n - 1);
        i %= period;
        if (i < 0) i += period;
        // The edge sample is not repeated: with n = 5 the period is 8, so index -1 reads sample 1
        // and index 5 reads sample 3.
        return i < n ? i : period - i;
    };
    for (int i = 0; i < total; ++i) y[i] = gammaTable_[data[static_cast<size_t>(at(i - ext)) * step]];
    // Starting the history at the first value makes the filter behave as if the line had always
    // been there, without a dark ramp at the start.
    float p1 = y[0], p2 = y[0], p3 = y[0];
    for (int i = 0; i < total; ++i) {
        const float v = B_ * y[i] + b1_ * p1 + b2_ * p2 + b3_ * p3;
        p3 = p2, p2 = p1, p1 = v;
        y[i] = v;
    }
    // The second run goes backwards over the first run's output, which cancels its lag and makes
    // the blur symmetric.
    p1 = p2 = p3 = y[total - 1];
    for (int i = total - 1; i >= 0; --i) {
        const float v = B_ * y[i] + b1_ * p1 + b2_ * p2 + b3_ * p3;
        p3 = p2, p2 = p1, p1 = v;
        y[i] = v;
    }
    for (int i = 0; i < n; ++i) {
        const int idx = std::clamp(static_cast<int>(y[i + ext] * 255.0f + 0.5f), 0, 255);
        data[static_cast<size_t>(i) * step] = static_cast<unsigned char>(inverseTable_[idx]);
    }
}

void CUnsharpMaskCls::iir_gauss_blur(unsigned char* image, int width, int height) {
    // Rows first, then columns over the row results, both in place; blur_line copies each line out
    // before it writes, so this needs no second plane.
    for (int y = 0; y < height; ++y) blur_line(image + static_cast<size_t>(y) * width, width, 1);
    for (int x = 0; x < width; ++x) blur_line(image + x, height, width);
    line_.clear();
    line_.shrink_to_fit();
}

void CUnsharpMaskCls::Gauss1DSmooth(unsigned char* image, int width, int height) {
    const unsigned char* k = kernel_;
    // Both passes divide by the kernel's own sum: its bytes are truncated and sum to less than
    // 255, and dividing by 255 and 256 would darken the blur, so that a flat plane brightened
    // under sharpening.
    int ksum = 0;
    for (int t = 0; t < 9; ++t) ksum += k[t];
    // Rows the vertical pass skips keep their source samples here. Below 9 rows that is every row,
    // and just the horizontal pass has an effect.
    std::vector<unsigned char> copy(image, image + static_cast<size_t>(width) * height);
    // Vertical into the copy (rows 4 .. height - 5).
    for (int y = 4; y <= height - 5; ++y) {
        unsigned char* out = copy.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            int sum = 0;
            for (int t = 0; t < 9; ++t) sum += k[t] * image[static_cast<size_t>(y + t - 4) * width + x];
            // Adding half the divisor rounds to nearest: a flat 100 with a kernel sum of 250 gives
            // (25000 + 125) / 250 = 100.
            out[x] = static_cast<unsigned char>(std::min((sum + ksum / 2) / ksum, 255));
        }
    }
    // Horizontal back (columns 4 .. width - 5); the first and last four keep the vertical pass.
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = copy.data() + static_cast<size_t>(y) * width;
        unsigned char* out = image + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            if (x < 4 || x > width - 5) {
                out[x] = in[x];
                continue;
            }
            int sum = 0;
            for (int t = 0; t < 9; ++t) sum += k[t] * in[x + t - 4];
            out[x] = static_cast<unsigned char>(std::min((sum + ksum / 2) / ksum, 255));
        }
    }
}

int CUnsharpMaskCls::usm_sharpen(const unsigned char* src, unsigned char* dst, int width, int height, float amount) {
    if ((mode_ != 0 && mode_ != 1) || src == nullptr || dst == nullptr || width < 1 || height < 1) return 1;
    // Mode 0 without a kernel, after a failed allocation, leaves dst untouched. The return value
    // is 1 here too, so it does not report this.
    if (mode_ == 0 && kernel_ == nullptr) return 1;
    if (mode_ == 1) usm_sharpen_iir(src, dst, width, height, amount);
    else usm_sharpen_gauss(src, dst, width, height, amount);
    return 1;
}

void CUnsharpMaskCls::usm_sharpen_gauss(const unsigned char* src, unsigned char* dst, int width, int height,
                                        float amount) {
    SharpenQuarterBlur(src, dst, width, height, amount, &CUnsharpMaskCls::Gauss1DSmooth);
}

void CUnsharpMaskCls::usm_sharpen_iir(const unsigned char* src, unsigned char* dst, int width, int height,
                                      float amount) {
    SharpenQuarterBlur(src, dst, width, height, amount, &CUnsharpMaskCls::iir_gauss_blur);
}

// src and dst must be separate planes, since the enlarged blur is written to dst before the merge
// reads src. The enlargement leaves the last four columns and rows of dst alone, and a plane under
// 5 samples either way skips the blur, so there the merge uses what dst held on entry. If that was
// a copy of src, those samples come out unchanged.
void CUnsharpMaskCls::SharpenQuarterBlur(const unsigned char* src, unsigned char* dst, int width, int height,
                                         float amount, void (CUnsharpMaskCls::*blur)(unsigned char*, int, int)) {
    const int sw = width / 4, sh = height / 4;
    if (width >= 5 && height >= 5 && sw >= 1 && sh >= 1) {
        std::vector<unsigned char> small(static_cast<size_t>(sw) * sh);
        GetDown4sampleImage(src, width, height, small.data(), sw, sh);
        (this->*blur)(small.data(), sw, sh);
        GetOriFilterFrom4DownImage(small.data(), sw, sh, dst, width, height);
    }
    buf_merge(src, dst, static_cast<int64_t>(width) * height, amount);
}

void CUnsharpMaskCls::sobelFilterXY_withNorm(const unsigned char* src, int width, int height, unsigned char* dst,
                                             int stride) {
    if (src == nullptr || dst == nullptr || width < 1 || height < 1 || stride < width) return;
    // Without an interior sample there is no gradient to compute, so the output is cleared.
    if (width < 3 || height < 3) {
        for (int y = 0; y < height; ++y) std::memset(dst + static_cast<size_t>(y) * stride, 0, width);
        return;
    }
    std::vector<uint16_t> g(static_cast<size_t>(width) * height, 0);
    int lo = 65535, hi = 0;
    for (int y = 1; y < height - 1; ++y) {
        const unsigned char* a = src + static_cast<size_t>(y - 1) * width;
        const unsigned char* b = a + width;
        const unsigned char* c = b + width;
        for (int x = 1; x < width - 1; ++x) {
            const int gx = (a[x + 1] + 2 * b[x + 1] + c[x + 1]) - (a[x - 1] + 2 * b[x - 1] + c[x - 1]);
            const int gy = (c[x - 1] + 2 * c[x] + c[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]);
            const int v = std::abs(gx) + std::abs(gy);
            // Each direction reaches at most 4 * 255 = 1020, so the sum of 2040 fits 16 bits.
            g[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(v);
            lo = std::min(lo, v), hi = std::max(hi, v);
        }
    }
    // A flat plane has no range to normalise by: all zero.
    const int64_t scale = hi > lo ? 262144 / (hi - lo) : 0;
    for (int y = 1; y < height - 1; ++y) {
        unsigned char* out = dst + static_cast<size_t>(y) * stride;
        for (int x = 1; x < width - 1; ++x) {
            // The range lo..hi is stretched to 0..256 and capped at 255. With lo 0 and hi 512 the
            // scale is 512, so 256 gives 128 and 512 gives 256, stored as 255.
            const int64_t v = ((g[static_cast<size_t>(y) * width + x] - lo) * scale) >> 10;
            out[x] = static_cast<unsigned char>(std::min<int64_t>(v, 255));
        }
        out[0] = out[1];
        out[width - 1] = out[width - 2];
    }
    // The side columns are filled first, so copying the neighbouring rows also sets the four
    // corners.
    std::memcpy(dst, dst + stride, width);
    std::memcpy(dst + static_cast<size_t>(height - 1) * stride, dst + static_cast<size_t>(height - 2) * stride, width);
}
