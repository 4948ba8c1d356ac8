/*
 * Converts images between packed B, G, R bytes and separate Y, U and V planes holding one chroma
 * sample per 2 x 2 pixels, in integer arithmetic. ai_image_color_space_convert checks two
 * ai_matrix images and hands their planes to one of the two converters. Towards YUV, rows go in
 * pairs: a vector routine does a leading part and YuvRowsPacked the remainder, so both must give
 * identical results. Towards BGR, ChromaTerms::load prepares a chroma row once, YuvRowToBgrPlanes
 * applies it to two luma rows, and libyuv interleaves the result. An odd last column or row is
 * filled in after its neighbours are finished.
 */
#include "face/beauty/image/ai_image_color_space.h"
#include "face/beauty/image/CpuClones.h"

#include "face/beauty/image/BgrRowsSimd.h"
#include "face/beauty/image/RowBlocks.h"
#include "face/beauty/image/YuvRows.h"

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr const char kSourcePath[] = "OpenSource_RiduZODadize/RiduZODadize/ZoroDUDevidaz/FaceBeauty/image/ai_image_color_space";

inline unsigned char Clamp255(int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); }

// The 32-bit form of Luma16, with 16384 as the rounding half of the 15-bit shift. The two must
// stay equal, because a one-row image takes its luma from here and taller ones from Luma16.
inline int LumaOf(int b, int g, int r) { return ((b * 3211 + g * 16515 + r * 8421 + 16384) >> 15) + 16; }

// LumaOf in 16 bits. With the weights split into multiples of 128 and remainders,
// (3211 b + 16515 g + 8421 r + 16384) >> 15 equals
// (25 b + 129 g + 65 r + 128 + ((11 b + 3 g + 101 r) >> 7)) >> 8 for every input (checked over all).
inline unsigned char Luma16(unsigned b, unsigned g, unsigned r) {
    // White shows the headroom: hi is 219 x 255 + 128 = 55973 and lo is 115 x 255 = 29325. Adding
    // lo >> 7 = 229 gives 56202, still below 65536; the shift by 8 leaves 219 and the result is
    // 235. Larger weights could wrap the unsigned sum.
    const uint16_t hi = static_cast<uint16_t>(25 * b + 129 * g + 65 * r + 128);
    const uint16_t lo = static_cast<uint16_t>(11 * b + 3 * g + 101 * r);
    return static_cast<unsigned char>((static_cast<uint16_t>(hi + (lo >> 7)) >> 8) + 16);
}

// U = ((mB 14385 - mG 9535 - mR 4850 + 16384) >> 15) + 128 and
// V = ((-mB 2327 - mG 12059 + mR 14385 + 16384) >> 15) + 128 of a block's mean colour, in 16 bits:
// each sum split as 256 x H + L, and S >> 15 is (H + (L >> 8)) >> 7 exactly (checked over every
// input). The weights of each sum to 0, so the results stay within 16..240.
inline unsigned char ChromaU16(int mB, int mG, int mR) {
    // The types must be signed, since both shifts have to round towards minus infinity for the
    // split to match. Pure blue gives h = 14344 and l = 12495; 14344 + 48 = 14392, shifted by 7 is
    // 112, so U is 240.
    const int16_t h = static_cast<int16_t>(56 * mB - 37 * mG - 19 * mR + 64);
    const int16_t l = static_cast<int16_t>(49 * mB - 63 * mG + 14 * mR);
    return static_cast<unsigned char>((static_cast<int16_t>(h + (l >> 8)) >> 7) + 128);
}
inline unsigned char ChromaV16(int mB, int mG, int mR) {
    // Pure blue here gives h = -2231 and l = -5865, whose shift by 8 is -23; -2254 >> 7 is -18, so
    // V is 110.
    const int16_t h = static_cast<int16_t>(-9 * mB - 47 * mG + 56 * mR + 64);
    const int16_t l = static_cast<int16_t>(-23 * mB - 27 * mG + 49 * mR);
    return static_cast<unsigned char>((static_cast<int16_t>(h + (l >> 8)) >> 7) + 128);
}

// The rounded mean of four samples.
inline uint16_t Mean4(unsigned a, unsigned b, unsigned c, unsigned d) { return static_cast<uint16_t>((a + b + c + d + 2) >> 2); }

// N samples of luma from unit-stride planes.
template <int N>
inline void LumaBlock(const unsigned char* __restrict b, const unsigned char* __restrict g,
                      const unsigned char* __restrict r, unsigned char* __restrict y) {
    for (int c = 0; c < N; ++c) y[c] = Luma16(b[c], g[c], r[c]);
}

void LumaRow(const unsigned char* b, const unsigned char* g, const unsigned char* r, unsigned char* y, int n) {
    // len carries the block length as a compile-time constant, which lets it serve as the template
    // argument and gives the inner loop a fixed trip count.
    face_image_detail::InBlocks<16>(n, [&](int c, auto len) { LumaBlock<len()>(b + c, g + c, r + c, y + c); });
}

// N chroma samples from unit-stride planes, each from the mean of a 2 x 2 block.
template <int N>
inline void ChromaBlock(const unsigned char* __restrict b0, const unsigned char* __restrict g0,
                        const unsigned char* __restrict r0, const unsigned char* __restrict b1,
                        const unsigned char* __restrict g1, const unsigned char* __restrict r1,
                        unsigned char* __restrict u, unsigned char* __restrict v) {
    for (int c = 0; c < N; ++c) {
        // Output sample c covers columns 2c and 2c + 1 of both rows, so a block of N reads 2N
        // samples from each of the six inputs.
        const int k = 2 * c;
        const uint16_t mB = Mean4(b0[k], b0[k + 1], b1[k], b1[k + 1]);
        const uint16_t mG = Mean4(g0[k], g0[k + 1], g1[k], g1[k + 1]);
        const uint16_t mR = Mean4(r0[k], r0[k + 1], r1[k], r1[k + 1]);
        u[c] = ChromaU16(mB, mG, mR);
        v[c] = ChromaV16(mB, mG, mR);
    }
}

// The same work from two packed B, G, R rows, in two loops that vectorise: per column, both
// rows' luma and the two rows' sums of B, G and R into 16-bit planes (`sums`: 3 x 2 pairs
// values); then per pair, as ChromaBlock. The reference of the hand-written paths, and their
// tail. Also built for SSSE3 and AVX2, picked at run time: their byte shuffles let the compiler
// vectorise the reads of packed pixels.
MIVORA_CPU_CLONES
void YuvRowsPacked(const unsigned char* __restrict p0, const unsigned char* __restrict p1, unsigned char* __restrict y0,
                   unsigned char* __restrict y1, unsigned char* __restrict u, unsigned char* __restrict v, int width,
                   uint16_t* __restrict sums) {
    // Everything but the luma of an odd last column works on the even width: width 7 gives n = 6,
    // pairs = 3 and 18 values used in sums.
    const int n = width & ~1, pairs = n / 2;
    uint16_t* __restrict sb = sums;
    uint16_t* __restrict sg = sums + n;
    uint16_t* __restrict sr = sums + 2 * n;
    for (int x = 0; x < n; ++x) {
        const unsigned char b0 = p0[3 * x], g0 = p0[3 * x + 1], r0 = p0[3 * x + 2];
        const unsigned char b1 = p1[3 * x], g1 = p1[3 * x + 1], r1 = p1[3 * x + 2];
        y0[x] = Luma16(b0, g0, r0);
        y1[x] = Luma16(b1, g1, r1);
        sb[x] = static_cast<uint16_t>(b0 + b1);
        sg[x] = static_cast<uint16_t>(g0 + g1);
        sr[x] = static_cast<uint16_t>(r0 + r1);
    }
    // This luma survives only in an image one pixel wide; for wider odd widths FillOddColumn
    // replaces it afterwards.
    if (width & 1) {
        y0[n] = Luma16(p0[3 * n], p0[3 * n + 1], p0[3 * n + 2]);
        y1[n] = Luma16(p1[3 * n], p1[3 * n + 1], p1[3 * n + 2]);
    }
    for (int c = 0; c < pairs; ++c) {
        // Each entry already adds two rows, so two neighbours make the block's four samples.
        // Adding 2 before the shift rounds to nearest: a total of 10 gives 3.
        const uint16_t mB = static_cast<uint16_t>((sb[2 * c] + sb[2 * c + 1] + 2) >> 2);
        const uint16_t mG = static_cast<uint16_t>((sg[2 * c] + sg[2 * c + 1] + 2) >> 2);
        const uint16_t mR = static_cast<uint16_t>((sr[2 * c] + sr[2 * c + 1] + 2) >> 2);
        u[c] = ChromaU16(mB, mG, mR);
        v[c] = ChromaV16(mB, mG, mR);
    }
}

// An odd width's extra column repeats the last even column's luma two columns back, and its
// chroma the last pair's (128 when there is none).
void FillOddColumn(unsigned char* y0, unsigned char* y1, unsigned char* u, unsigned char* v, int evenW) {
    // With width 5, evenW is 4: luma column 4 copies column 2, and chroma sample 2 copies sample
    // 1. The chroma rows therefore need evenW / 2 + 1 writable samples. At width 1 there is
    // nothing to copy, so the luma already computed stays and the chroma becomes neutral.
    if (evenW > 0) {
        y0[evenW] = y0[evenW - 2];
        y1[evenW] = y1[evenW - 2];
    }
    u[evenW / 2] = evenW > 0 ? u[evenW / 2 - 1] : 128;
    v[evenW / 2] = evenW > 0 ? v[evenW / 2 - 1] : 128;
}

}  // namespace

namespace face_image_detail {

void ChromaTerms::load(const unsigned char* u, const unsigned char* v) {
    int* __restrict tb = b.data();
    int* __restrict tg = g.data();
    int* __restrict tr = r.data();
    // The vector size sets the width, and u and v must each supply half that many samples.
    const int pairs = static_cast<int>(b.size()) / 2;
    for (int p = 0; p < pairs; ++p) {
        const int cu = u[p] - 128, cv = v[p] - 128;
        // The constant -148464 is -16 x 9535 + 4096: it removes the luma offset of 16 and adds the
        // rounding half of the later shift by 13. Each term is stored twice so that the pixel loop
        // can index luma and chroma alike.
        tb[2 * p] = tb[2 * p + 1] = cu * 16531 - 148464;
        tg[2 * p] = tg[2 * p + 1] = -cv * 6660 - cu * 3203 - 148464;
        tr[2 * p] = tr[2 * p + 1] = cv * 13074 - 148464;
    }
}

namespace {

template <int N>
inline void BgrBlock(const unsigned char* __restrict y, const int* __restrict tb, const int* __restrict tg,
                     const int* __restrict tr, unsigned char* __restrict b, unsigned char* __restrict g,
                     unsigned char* __restrict r) {
    for (int c = 0; c < N; ++c) {
        // With neutral chroma, luma 16 gives 152560 - 148464 = 4096, which shifts to 0, and luma
        // 235 gives 2092261, which shifts to 255. Strong colours leave the byte range on either
        // side, hence the clamp after the shift.
        const int Y = y[c] * 9535;
        b[c] = Clamp255((Y + tb[c]) >> 13);
        g[c] = Clamp255((Y + tg[c]) >> 13);
        r[c] = Clamp255((Y + tr[c]) >> 13);
    }
}

}  // namespace

void YuvRowToBgrPlanes(const unsigned char* y, const ChromaTerms& terms, unsigned char* b, unsigned char* g,
                       unsigned char* r) {
    // The row length comes from terms, not from an argument, so terms must be loaded from the
    // matching chroma row first and y and the outputs must hold that many samples.
    const int *tb = terms.b.data(), *tg = terms.g.data(), *tr = terms.r.data();
    InBlocks<16>(static_cast<int>(terms.b.size()), [&](int c, auto len) {
        BgrBlock<len()>(y + c, tb + c, tg + c, tr + c, b + c, g + c, r + c);
    });
}

void BgrRowsToYuv420p(SimdLevel level, const unsigned char* p0, const unsigned char* p1, unsigned char* y0,
                      unsigned char* y1, unsigned char* u, unsigned char* v, int width, uint16_t* sums) {
    // Counts the columns the vector routine has finished. It has to be even, because the remainder
    // starts at chroma sample done / 2; with Scalar it stays 0 and the portable loop does the
    // whole row.
    int done = 0;
    switch (Usable(level)) {
        case SimdLevel::Avx2: done = Bt601RowsAvx2(p0, p1, y0, y1, u, v, width); break;
        case SimdLevel::Ssse3: done = Bt601RowsSsse3(p0, p1, y0, y1, u, v, width); break;
        case SimdLevel::Scalar: break;
    }
    YuvRowsPacked(p0 + 3 * done, p1 + 3 * done, y0 + done, y1 + done, u + done / 2, v + done / 2, width - done, sums);
    // Has to come last: the columns it copies from may have been written by either path, and it
    // overwrites the luma the portable loop left in the odd column.
    if (width & 1) FillOddColumn(y0, y1, u, v, width & ~1);
}

void BgrPlanesToYuvRows(const unsigned char* const b[2], const unsigned char* const g[2], const unsigned char* const r[2],
                        unsigned char* y0, unsigned char* y1, unsigned char* u, unsigned char* v, int width) {
    // Luma is computed over the full width but chroma over whole pairs only, as a block at the odd
    // column would read one sample past the row.
    const int evenW = width & ~1;
    LumaRow(b[0], g[0], r[0], y0, width);
    LumaRow(b[1], g[1], r[1], y1, width);
    InBlocks<16>(evenW / 2, [&](int c, auto len) {
        ChromaBlock<len()>(b[0] + 2 * c, g[0] + 2 * c, r[0] + 2 * c, b[1] + 2 * c, g[1] + 2 * c, r[1] + 2 * c, u + c, v + c);
    });
    if (width & 1) FillOddColumn(y0, y1, u, v, evenW);
}

}  // namespace face_image_detail

int ai_image_yuv420p_to_bgr24_convert(unsigned char* bgr, int bgrStride, unsigned char* planes[3], int width,
                                      int height, const int strides[3]) {
    // The product is taken in 64 bits so that a huge width cannot overflow and pass the test. The
    // chroma strides are not compared with the width; callers must make them fit.
    if (bgr == nullptr || planes == nullptr || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr ||
        strides == nullptr || width < 1 || height < 1 || static_cast<int64_t>(width) * 3 > bgrStride ||
        strides[0] < width) {
        return AI_ERR_PARAM;
    }
    const int evenW = width & ~1, evenH = height & ~1;
    face_image_detail::ChromaTerms terms(evenW);
    std::vector<unsigned char> px(static_cast<size_t>(evenW) * 3);
    unsigned char *pb = px.data(), *pg = pb + evenW, *pr = pg + evenW;
    for (int r = 0; r < evenH; ++r) {
        // Rows must run in ascending order: an even row loads the chroma, and the odd row below
        // reuses the same terms.
        if (r % 2 == 0) terms.load(planes[1] + static_cast<size_t>(r / 2) * strides[1], planes[2] + static_cast<size_t>(r / 2) * strides[2]);
        unsigned char* out = bgr + static_cast<size_t>(r) * bgrStride;
        face_image_detail::YuvRowToBgrPlanes(planes[0] + static_cast<size_t>(r) * strides[0], terms, pb, pg, pr);
        // MergeRGBPlane writes its "r" input first: B, G, R byte order.
        if (evenW > 0) libyuv::MergeRGBPlane(pb, evenW, pg, evenW, pr, evenW, out, bgrStride, evenW, 1);
        // Copies the finished pixel to the left; an image one pixel wide has none and turns black.
        if (width & 1) {
            if (evenW > 0) std::memcpy(out + 3 * evenW, out + 3 * (evenW - 1), 3);
            else std::memset(out, 0, 3);
        }
    }
    // Runs after the loop because it copies the finished row above, odd column included. An image
    // of height 1 has no such row and turns black. Only width x 3 bytes are written, so row
    // padding stays as it was.
    if (height & 1) {
        unsigned char* last = bgr + static_cast<size_t>(evenH) * bgrStride;
        if (evenH > 0) std::memcpy(last, last - bgrStride, static_cast<size_t>(width) * 3);
        else std::memset(last, 0, static_cast<size_t>(width) * 3);
    }
    return AI_OK;
}

int ai_image_bgr24_to_yuv420p_convert(unsigned char* planes[3], const int strides[3], unsigned char* bgr, int width,
                                      int height, int bgrStride) {
    if (planes == nullptr || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr || strides == nullptr ||
        bgr == nullptr || width < 1 || height < 1 || static_cast<int64_t>(width) * 3 > bgrStride) {
        return AI_ERR_PARAM;
    }
    // Both chroma planes are addressed with half the luma stride; strides[1] and strides[2] are
    // not read.
    const int ys = strides[0], cs = strides[0] / 2;
    const int evenH = height & ~1;
    const int evenW = width & ~1;
    // One scratch area serves all row pairs, since each call refills it before reading. At width 1
    // it is empty and no loop touches it.
    std::vector<uint16_t> sums(static_cast<size_t>(evenW) * 3);
    const face_image_detail::SimdLevel level = face_image_detail::BestSimdLevel();
    for (int r = 0; r < evenH; r += 2) {
        const unsigned char* p0 = bgr + static_cast<size_t>(r) * bgrStride;
        const unsigned char* p1 = p0 + bgrStride;
        unsigned char* y0 = planes[0] + static_cast<size_t>(r) * ys;
        unsigned char* y1 = y0 + ys;
        unsigned char* u = planes[1] + static_cast<size_t>(r / 2) * cs;
        unsigned char* v = planes[2] + static_cast<size_t>(r / 2) * cs;
        face_image_detail::BgrRowsToYuv420p(level, p0, p1, y0, y1, u, v, width, sums.data());
    }
    if (height & 1) {
        unsigned char* last = planes[0] + static_cast<size_t>(evenH) * ys;
        if (evenH > 0) {
            std::memcpy(last, last - ys, static_cast<size_t>(width));
        } else {
            // With a single row there is no pair to convert, so each column gets its own luma,
            // including an odd last one.
            for (int c = 0; c < width; ++c) last[c] = static_cast<unsigned char>(LumaOf(bgr[3 * c], bgr[3 * c + 1], bgr[3 * c + 2]));
        }
    }
    return AI_OK;
}

int ai_image_color_space_convert(ai_matrix* dst, ai_matrix* src, int code) {
    // Images sharing the same data are refused because the converters write output rows while
    // later input rows are still unread.
    if (dst == nullptr || src == nullptr || dst->rows != src->rows || dst->cols != src->cols ||
        dst->planes != src->planes || dst->data == src->data || dst->data == nullptr || src->data == nullptr) {
        ai_report_error(AI_ERR_PARAM, kSourcePath, 60);
        return AI_ERR_PARAM;
    }
    if (code == 9) {
        if (dst->colorSpace != 0 || src->colorSpace != 5) {
            ai_report_error(AI_ERR_PARAM, kSourcePath, 91);
            return AI_ERR_PARAM;
        }
        unsigned char* planes[3] = {src->data, src->plane1, src->plane2};
        const int strides[3] = {src->stride0, src->stride1, src->stride2};
        return ai_image_yuv420p_to_bgr24_convert(dst->data, dst->stride0, planes, src->cols, src->rows, strides);
    }
    if (code == 8) {
        // The stride test is needed because the converter derives the chroma row spacing from
        // stride0 alone; a different stride1 would put the U rows in the wrong places.
        if (dst->colorSpace != 5 || dst->stride0 != 2 * dst->stride1 || src->colorSpace != 0) {
            ai_report_error(AI_ERR_PARAM, kSourcePath, 76);
            return AI_ERR_PARAM;
        }
        unsigned char* planes[3] = {dst->data, dst->plane1, dst->plane2};
        const int strides[3] = {dst->stride0, dst->stride1, dst->stride2};
        return ai_image_bgr24_to_yuv420p_convert(planes, strides, src->data, src->cols, src->rows, src->stride0);
    }
    // Reached only with images that passed the first check, so bad images with an unknown code
    // yield AI_ERR_PARAM instead. Unlike the other failures here, this one is not passed to
    // ai_report_error.
    return AI_ERR_UNSUPPORTED;
}
