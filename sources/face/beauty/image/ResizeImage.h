// Bilinear resizers of the face engine: CResizeImg fits a gray image centred into a destination
// of another aspect ratio (10-bit weights) and maps points back; gray_image_resizer_bilinear
// scales a gray image in 11-bit fixed point; fast_bilinear_resizer is a separable multi-channel
// resizer in 14-bit fixed point (mode 0: 8-bit, 2: 16-bit), floats (mode 1), or, in mode 3,
// upsamples Q14 coefficient pairs (a, b) and applies them to an 8-bit guide image in place.
//
// The two free functions return 0, 1 for bad arguments (null buffers, sizes below 1, strides
// below a row) and 2 when their tables cannot be allocated (nothing written).
//
// Threading: stateless apart from CResizeImg's last fit; any thread.
#pragma once

class CResizeImg {
public:
    /// Fits `src` centred inside `dst`, scaling by one factor; pixels outside the fitted
    /// rectangle are not written.
    void GetGrayImage(const unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst, int dstWidth,
                      int dstHeight);
    /// Fills [left, right] x [top, bottom] of dst (row stride dstWidth) from src at `scale`
    /// source pixels per destination pixel. A rectangle outside dst writes nothing.
    void BileanerResizeGray(const unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst, int dstWidth,
                            int dstHeight, int left, int top, int right, int bottom, float scale);
    bool GetOriginalPosFromResizedImage(float x, float y, float& ox, float& oy) const;

    float scale = 1.0f;
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

int gray_image_resizer_bilinear(unsigned char* dst, int dstWidth, int dstHeight, int dstStride, const unsigned char* src,
                                int srcWidth, int srcHeight, int srcStride);

int fast_bilinear_resizer(unsigned char* dst, int dstWidth, int dstHeight, int dstStride, int channels, const void* src,
                          int srcWidth, int srcHeight, int srcStride, int mode);
