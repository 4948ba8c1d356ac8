/*
 * Rearranges 8-bit YUV frames between semi-planar, planar and packed 4:2:2 layouts, without any
 * colour conversion. Most public methods only choose two order flags and hand over to the four
 * shared routines in the unnamed namespace; the two YUY2 methods and the NV12/NV21 swap have loops
 * of their own. Frames carry no padding: a luma row is width bytes, chroma starts at width x
 * height, and a semi-planar chroma row is also width bytes, even when width is odd. Invalid
 * arguments return silently with the destination untouched. No state is kept between calls.
 */
#include "face/beauty/image/YuvFormatTrans.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

#include <cstring>
#include <vector>

namespace {

// Checks pointers and signs only; buffer sizes can't be checked here, so they remain the caller's
// duty.
bool Valid(const unsigned char* src, const unsigned char* dst, int width, int height) {
    return src != nullptr && dst != nullptr && width > 0 && height > 0;
}

// Widened before multiplying, so the product is formed in size_t rather than int. The result is
// also the offset of the chroma data.
size_t LumaSize(int width, int height) { return static_cast<size_t>(width) * height; }

// Semi-planar <-> planar. `firstIsU`: the semi-planar pair starts with U (NV12). `uFirst`: the
// planar U plane comes first (I420). The planar chroma planes hold (w / 2) x (h / 2) samples.
void SemiToPlanar(const unsigned char* src, unsigned char* dst, int width, int height, bool firstIsU, bool uFirst) {
    if (!Valid(src, dst, width, height)) return;
    const size_t ySize = LumaSize(width, height);
    // Rounds down: a 5 x 5 frame has 2 x 2 samples in each chroma plane, so the second plane
    // starts 4 bytes after the first.
    const int cw = width / 2, ch = height / 2;
    unsigned char* p0 = dst + ySize;
    unsigned char* p1 = p0 + static_cast<size_t>(cw) * ch;
    unsigned char* u = uFirst ? p0 : p1;
    unsigned char* v = uFirst ? p1 : p0;
    // libyuv rounds half sizes up, so at width 5 it would handle 3 chroma samples per row where
    // these planes hold 2. Only even sizes, where both roundings agree, may go to it.
    if ((width % 2) == 0 && (height % 2) == 0) {
        if (firstIsU) libyuv::NV12ToI420(src, width, src + ySize, width, dst, width, u, cw, v, cw, width, height);
        else libyuv::NV21ToI420(src, width, src + ySize, width, dst, width, u, cw, v, cw, width, height);
        return;
    }
    std::memcpy(dst, src, ySize);
    const unsigned char* uv = src + ySize;
    for (int r = 0; r < ch; ++r) {
        // The row step is the full width, not 2 x cw: at width 5 row 1 starts at byte 5, and the
        // fifth byte of each row is skipped.
        const unsigned char* row = uv + static_cast<size_t>(r) * width;
        for (int c = 0; c < cw; ++c) {
            u[r * cw + c] = row[2 * c + (firstIsU ? 0 : 1)];
            v[r * cw + c] = row[2 * c + (firstIsU ? 1 : 0)];
        }
    }
}

// The inverse of SemiToPlanar, with the same flags, plane order and rounding. With an odd width
// the last byte of each chroma row is left unwritten.
void PlanarToSemi(const unsigned char* src, unsigned char* dst, int width, int height, bool firstIsU, bool uFirst) {
    if (!Valid(src, dst, width, height)) return;
    const size_t ySize = LumaSize(width, height);
    const int cw = width / 2, ch = height / 2;
    const unsigned char* p0 = src + ySize;
    const unsigned char* p1 = p0 + static_cast<size_t>(cw) * ch;
    const unsigned char* u = uFirst ? p0 : p1;
    const unsigned char* v = uFirst ? p1 : p0;
    if ((width % 2) == 0 && (height % 2) == 0) {
        if (firstIsU) libyuv::I420ToNV12(src, width, u, cw, v, cw, dst, width, dst + ySize, width, width, height);
        else libyuv::I420ToNV21(src, width, u, cw, v, cw, dst, width, dst + ySize, width, width, height);
        return;
    }
    std::memcpy(dst, src, ySize);
    unsigned char* uv = dst + ySize;
    for (int r = 0; r < ch; ++r) {
        unsigned char* row = uv + static_cast<size_t>(r) * width;
        for (int c = 0; c < cw; ++c) {
            row[2 * c + (firstIsU ? 0 : 1)] = u[r * cw + c];
            row[2 * c + (firstIsU ? 1 : 0)] = v[r * cw + c];
        }
    }
}

// Semi-planar to packed, row r taking chroma row r / 2 (clamped to the complete rows the frame
// holds). `firstIsU`: the source pair starts with U.
void SemiToPacked(const unsigned char* src, unsigned char* dst, int width, int height, bool firstIsU) {
    if (!Valid(src, dst, width, height)) return;
    const size_t ySize = LumaSize(width, height);
    const unsigned char* uv = src + ySize;
    // Complete chroma rows inside w x h x 3 / 2 bytes.
    const int chromaRows = static_cast<int>((LumaSize(width, height) * 3 / 2 - ySize) / static_cast<size_t>(width));
    for (int r = 0; r < height; ++r) {
        const unsigned char* y = src + static_cast<size_t>(r) * width;
        unsigned char* out = dst + static_cast<size_t>(r) * width * 2;
        // At 4 x 5 the chroma part is 30 - 20 = 10 bytes, so 2 complete rows; luma row 4 would ask
        // for chroma row 2 and gets row 1 instead. A frame of height 1 has no complete row, and -1
        // selects the neutral value 128 below.
        const int cr = chromaRows > 0 ? (r / 2 < chromaRows ? r / 2 : chromaRows - 1) : -1;
        const unsigned char* row = cr >= 0 ? uv + static_cast<size_t>(cr) * width : nullptr;
        // Two pixels become four bytes, Y U Y V, and share one chroma pair. The bound stops before
        // an unpaired last column.
        for (int c = 0; c + 1 < width; c += 2) {
            const int U = row ? row[c + (firstIsU ? 0 : 1)] : 128;
            const int V = row ? row[c + (firstIsU ? 1 : 0)] : 128;
            out[2 * c] = y[c];
            out[2 * c + 1] = static_cast<unsigned char>(U);
            out[2 * c + 2] = y[c + 1];
            out[2 * c + 3] = static_cast<unsigned char>(V);
        }
        if (width & 1) {
            // The last pixel has no pair: luma and the chroma of the pair before it.
            const int c = width - 1;
            out[2 * c] = y[c];
            // Only two bytes of the output row remain here, so U is stored and V has no place. At
            // width 5, c is 4 and the pair before it starts at row[2].
            out[2 * c + 1] = (row && c >= 2) ? row[c - 2 + (firstIsU ? 0 : 1)] : 128;
        }
    }
}

// Packed to semi-planar: luma from every row, chroma row i from source row 2i.
void PackedToSemi(const unsigned char* src, unsigned char* dst, int width, int height, bool firstIsU) {
    if (!Valid(src, dst, width, height)) return;
    const size_t ySize = LumaSize(width, height);
    for (int r = 0; r < height; ++r) {
        const unsigned char* in = src + static_cast<size_t>(r) * width * 2;
        unsigned char* y = dst + static_cast<size_t>(r) * width;
        for (int c = 0; c < width; ++c) y[c] = in[2 * c];
    }
    unsigned char* uv = dst + ySize;
    // The chroma of odd source rows is dropped, not averaged, unlike in YUY2_to_NV21_Loop. With an
    // odd height the last row supplies luma only.
    for (int i = 0; i < height / 2; ++i) {
        const unsigned char* in = src + static_cast<size_t>(2 * i) * width * 2;
        unsigned char* row = uv + static_cast<size_t>(i) * width;
        // With an odd width the last byte of each chroma row is not written.
        for (int c = 0; c + 1 < width; c += 2) {
            const unsigned char U = in[2 * c + 1], V = in[2 * c + 3];
            row[c] = firstIsU ? U : V;
            row[c + 1] = firstIsU ? V : U;
        }
    }
}

}  // namespace

void YUV_FORMAT_TRANS::YUY2_to_NV21_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    if (!Valid(src, dst, width, height)) return;
    // Sizes are cropped to even, while offsets and row steps still use the full width; an odd last
    // row or column of luma is not written.
    const int w = width & ~1, h = height & ~1;
    if (h < 2 || w < 2) return;
    unsigned char* uv = dst + LumaSize(width, height);
    // A packed row read as (Y, C) pairs splits into its luma and its U V U V ... chroma.
    std::vector<unsigned char> chroma(static_cast<size_t>(w) * 2);
    for (int r = 0; r < h; r += 2) {
        libyuv::SplitUVPlane(src + static_cast<size_t>(r) * width * 2, width * 2, dst + static_cast<size_t>(r) * width,
                             width, chroma.data(), w, w, 2);
        // a holds the chroma of row r and b that of row r + 1, each with U at even and V at odd
        // positions. V values 100 and 103 give 203 >> 1 = 101.
        const unsigned char* a = chroma.data();
        const unsigned char* b = a + w;
        unsigned char* row = uv + static_cast<size_t>(r / 2) * width;
        // Truncating mean of the two rows, written V first.
        for (int c = 0; c < w; c += 2) {
            row[c] = static_cast<unsigned char>((a[c + 1] + b[c + 1]) >> 1);
            row[c + 1] = static_cast<unsigned char>((a[c] + b[c]) >> 1);
        }
    }
}

void YUV_FORMAT_TRANS::NV21_to_YUY2_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    if (!Valid(src, dst, width, height)) return;
    // An odd last row or column of the destination stays unwritten, whereas NV21_to_YUYV_Loop
    // fills it.
    const int w = width & ~1, h = height & ~1;
    const unsigned char* uv = src + LumaSize(width, height);
    for (int r = 0; r < h; ++r) {
        const unsigned char* y = src + static_cast<size_t>(r) * width;
        // Rows r and r + 1 of a block both read this chroma row, so chroma is repeated vertically,
        // not interpolated.
        const unsigned char* row = uv + static_cast<size_t>(r / 2) * width;
        unsigned char* out = dst + static_cast<size_t>(r) * width * 2;
        for (int c = 0; c < w; c += 2) {
            out[2 * c] = y[c];
            // The source pair is V first, so U is its second byte; the output order is Y U Y V.
            out[2 * c + 1] = row[c + 1];
            out[2 * c + 2] = y[c + 1];
            out[2 * c + 3] = row[c];
        }
    }
}

// The flag describes only the semi-planar side; the packed side is Y U Y V for both NV12 and NV21.
void YUV_FORMAT_TRANS::NV21_to_YUYV_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    SemiToPacked(src, dst, width, height, false);
}
void YUV_FORMAT_TRANS::NV12_to_YUYV_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    SemiToPacked(src, dst, width, height, true);
}
void YUV_FORMAT_TRANS::YUYV_to_NV21_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    PackedToSemi(src, dst, width, height, false);
}
void YUV_FORMAT_TRANS::YUYV_to_NV12_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    PackedToSemi(src, dst, width, height, true);
}
void YUV_FORMAT_TRANS::NV21_to_I420_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    SemiToPlanar(src, dst, width, height, false, true);
}
void YUV_FORMAT_TRANS::I420_to_NV21_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    PlanarToSemi(src, dst, width, height, false, true);
}
// YV12 differs from I420 only in storing the V plane first, hence the false last flag.
void YUV_FORMAT_TRANS::NV21_to_YV12_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    SemiToPlanar(src, dst, width, height, false, false);
}
void YUV_FORMAT_TRANS::YV12_to_NV21_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    PlanarToSemi(src, dst, width, height, false, false);
}
void YUV_FORMAT_TRANS::NV12_to_I420_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    SemiToPlanar(src, dst, width, height, true, true);
}
void YUV_FORMAT_TRANS::I420_to_NV12_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    PlanarToSemi(src, dst, width, height, true, true);
}
void YUV_FORMAT_TRANS::NV12_to_YV12_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    SemiToPlanar(src, dst, width, height, true, false);
}
void YUV_FORMAT_TRANS::YV12_to_NV12_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    PlanarToSemi(src, dst, width, height, true, false);
}

// Swaps the bytes of each chroma pair, so one routine serves both directions and a second run
// restores the frame. src may equal dst, but the buffers must not partly overlap.
void YUV_FORMAT_TRANS::NV12_and_NV21_Loop(const unsigned char* src, unsigned char* dst, int width, int height) {
    if (!Valid(src, dst, width, height)) return;
    const size_t ySize = LumaSize(width, height);
    if (src != dst) std::memcpy(dst, src, ySize);
    const int pairs = width / 2, rows = height / 2;
    if ((width % 2) == 0 && (height % 2) == 0 && src != dst) {
        // The width argument counts pairs, not bytes, while the strides are in bytes.
        libyuv::SwapUVPlane(src + ySize, width, dst + ySize, width, pairs, rows);
        return;
    }
    const unsigned char* in = src + ySize;
    unsigned char* out = dst + ySize;
    // At 5 x 5 this is 37 - 25 = 12 bytes, of which the loop swaps 8; the other 4 are only copied.
    const size_t chromaBytes = LumaSize(width, height) * 3 / 2 - ySize;
    if (src != dst) std::memcpy(out, in, chromaBytes);  // bytes outside the pairs stay as they are
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < pairs; ++c) {
            const size_t i = static_cast<size_t>(r) * width + 2 * c;
            // Both bytes are read before either is written, since in and out are the same memory
            // when working in place.
            const unsigned char a = in[i], b = in[i + 1];
            out[i] = b;
            out[i + 1] = a;
        }
    }
}
