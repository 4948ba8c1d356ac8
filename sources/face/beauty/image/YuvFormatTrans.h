// Whole-frame conversions between the 8-bit YUV layouts the face engine meets: packed YUY2/YUYV
// (Y0 U Y1 V per pixel pair), semi-planar NV21 (V first) and NV12 (U first), planar I420 and
// YV12. Planes are tightly packed: luma stride = width, semi-planar chroma rows of width bytes,
// planar chroma rows of width / 2 bytes; a w x h 4:2:0 frame is w x h x 3 / 2 bytes and a packed
// one w x h x 2.
//
// The destination is written in full where the layout defines it and never allocated here; no
// converter reads or writes outside those sizes, whatever the parity of the size. Even sizes go
// through libyuv where it gives the same bytes; odd sizes keep the loops, whose chroma covers
// (h / 2) x (w / 2) samples (libyuv would round up).
//
// Threading: stateless; any thread.
#pragma once

#include <cstddef>

struct YUV_FORMAT_TRANS {
    /// Width and height rounded down to even; chroma = truncating mean of the row pair.
    /// Nothing for a height below 2.
    static void YUY2_to_NV21_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    /// Width and height rounded down to even; both rows of a pair take the same chroma.
    static void NV21_to_YUY2_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    /// Row r takes chroma row r / 2 (the last complete one for a last odd row); an odd width's
    /// last pixel takes the chroma of the pair before it (neutral for width 1).
    static void NV21_to_YUYV_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    static void NV12_to_YUYV_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    /// Luma from every row; chroma row i from source row 2i (no mean), h / 2 rows.
    static void YUYV_to_NV21_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    static void YUYV_to_NV12_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    static void NV21_to_I420_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    static void I420_to_NV21_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    static void NV21_to_YV12_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    static void YV12_to_NV21_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    static void NV12_to_I420_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    static void I420_to_NV12_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    static void NV12_to_YV12_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    static void YV12_to_NV12_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    /// Copies the luma, swaps the bytes of every chroma pair (NV12 <-> NV21).
    static void NV12_and_NV21_Loop(const unsigned char* src, unsigned char* dst, int width, int height);
    /// Swaps the two bytes of each of `pairs` chroma pairs in place (U first <-> V first).
    static void SwapChromaPairs(unsigned char* chroma, size_t pairs) {
        for (size_t i = 0; i < pairs; ++i) {
            const unsigned char t = chroma[2 * i];
            chroma[2 * i] = chroma[2 * i + 1];
            chroma[2 * i + 1] = t;
        }
    }
};
