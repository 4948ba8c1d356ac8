// CUnsharpMaskCls: unsharp-mask sharpening of an 8-bit gray plane (the luma of a frame). A
// quarter-size copy is blurred (mode 0: 9-tap Gaussian; mode 1: recursive Gaussian on
// gamma-linearised values), scaled back up, and the scaled difference between the input and the
// blur is added. Also a normalised Sobel gradient map.
//
// Threading: one object per thread (mode 1 keeps a line buffer during a blur). Planes are the
// caller's; src and dst must not overlap.
#pragma once

#include <cstdint>
#include <vector>

class CUnsharpMaskCls {
public:
    /// mode 0: Gaussian blur, 1: recursive blur; any other mode builds nothing and sharpens
    /// nothing.
    explicit CUnsharpMaskCls(int mode);
    ~CUnsharpMaskCls();
    CUnsharpMaskCls(const CUnsharpMaskCls&) = delete;
    CUnsharpMaskCls& operator=(const CUnsharpMaskCls&) = delete;

    /// dst = src + amount x (src - blur), amount clamped to [0, 1]. The blur of the last four rows
    /// and columns (and of a whole plane under 5 x 5) is what dst held before the call, so pass
    /// dst holding a copy of src. Returns 1.
    int usm_sharpen(const unsigned char* src, unsigned char* dst, int width, int height, float amount);

    /// Normalised |Gx| + |Gy| (3 x 3 Sobel) into dst rows `stride` bytes apart (src rows width
    /// apart); the first and last row and column copy their neighbours. A flat plane gives 0.
    static void sobelFilterXY_withNorm(const unsigned char* src, int width, int height, unsigned char* dst, int stride);

    int mode() const { return mode_; }
    const unsigned char* kernel() const { return kernel_; }

private:
    void gamma_init(float g);
    void iir_init(float sigma);
    void blur_line(unsigned char* line, int n, int step);
    void iir_gauss_blur(unsigned char* image, int width, int height);
    void Gauss1DSmooth(unsigned char* image, int width, int height);
    void usm_sharpen_gauss(const unsigned char* src, unsigned char* dst, int width, int height, float amount);
    void usm_sharpen_iir(const unsigned char* src, unsigned char* dst, int width, int height, float amount);
    /// Quarter-size copy, blurred by `blur`, scaled back up into dst and merged with src.
    void SharpenQuarterBlur(const unsigned char* src, unsigned char* dst, int width, int height, float amount,
                            void (CUnsharpMaskCls::*blur)(unsigned char*, int, int));

    float gammaTable_[256] = {};
    int32_t inverseTable_[256] = {};
    float sigma_ = 0, second_ = 0;
    float B_ = 0, b1_ = 0, b2_ = 0, b3_ = 0, b0_ = 0, sigmaCopy_ = 0, q_ = 0;
    std::vector<float> line_;
    unsigned char* kernel_ = nullptr;
    int mode_;
};
