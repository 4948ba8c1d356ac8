#include "face/beauty/image/YccConvert.h"

#include "face/beauty/image/BgrRowsSimd.h"
#include "face/beauty/image/CpuClones.h"

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace face_image_detail {
namespace {

inline int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Each pixel's luma, Cb and Cr,
//   Y = (306 R + 601 G + 117 B) >> 10
//   Cb = (512 B - 339 G - 173 R + 131072) >> 10, Cr = (512 R - 429 G - 83 B + 131072) >> 10,
// in 16 bits: each sum is split as 256 x A + T with A and T in 16 bits, and S >> 10 is
// (A + (T >> 8)) >> 2 exactly (checked over every input). The luma weights sum to 1024 and each
// chroma row's to 0 around the 128 offset, so every result lies in 0..255 without clamping.
inline unsigned char Luma(unsigned B, unsigned G, unsigned R) {
    const uint16_t a = static_cast<uint16_t>(R + 2 * G);
    const uint16_t t = static_cast<uint16_t>(50 * R + 89 * G + 117 * B);
    return static_cast<unsigned char>(static_cast<uint16_t>(a + (t >> 8)) >> 2);
}
inline uint16_t Cb(int B, int G, int R) {
    const int16_t a = static_cast<int16_t>(2 * B - G - 255);
    const uint16_t t = static_cast<uint16_t>(65280 - 83 * G - 173 * R);
    return static_cast<uint16_t>((static_cast<int16_t>(a + (t >> 8)) >> 2) + 128);
}
inline uint16_t Cr(int B, int G, int R) {
    const int16_t a = static_cast<int16_t>(2 * R - G - 255);
    const uint16_t t = static_cast<uint16_t>(65280 - 173 * G - 83 * B);
    return static_cast<uint16_t>((static_cast<int16_t>(a + (t >> 8)) >> 2) + 128);
}

// Two packed rows of n (even) pixels: both rows' luma, then each 2 x 2 block's chroma pair, the
// truncated mean of its four pixels' Cb and Cr (in the given order), in two loops that
// vectorise: per column the two rows' sums (`sums`: 2 x n values), then per pair. The reference
// of the hand-written paths, and their tail. Also built for SSSE3 and AVX2, picked at run time:
// their byte shuffles let the compiler vectorise the reads of packed pixels.
MIVORA_CPU_CLONES
void YccRows(const unsigned char* __restrict p0, const unsigned char* __restrict p1, unsigned char* __restrict y0,
             unsigned char* __restrict y1, unsigned char* __restrict pairs, int n, bool cbFirst,
             uint16_t* __restrict sums) {
    uint16_t* __restrict cb = sums;
    uint16_t* __restrict cr = sums + n;
    for (int x = 0; x < n; ++x) {
        const unsigned char b0 = p0[3 * x], g0 = p0[3 * x + 1], r0 = p0[3 * x + 2];
        const unsigned char b1 = p1[3 * x], g1 = p1[3 * x + 1], r1 = p1[3 * x + 2];
        y0[x] = Luma(b0, g0, r0);
        y1[x] = Luma(b1, g1, r1);
        cb[x] = static_cast<uint16_t>(Cb(b0, g0, r0) + Cb(b1, g1, r1));
        cr[x] = static_cast<uint16_t>(Cr(b0, g0, r0) + Cr(b1, g1, r1));
    }
    const uint16_t* __restrict first = cbFirst ? cb : cr;
    const uint16_t* __restrict second = cbFirst ? cr : cb;
    for (int c = 0; c < n / 2; ++c) {
        pairs[2 * c] = static_cast<unsigned char>((first[2 * c] + first[2 * c + 1]) >> 2);
        pairs[2 * c + 1] = static_cast<unsigned char>((second[2 * c] + second[2 * c + 1]) >> 2);
    }
}

// One row of B, G, R planes from luma and the per-column chroma terms.
void BgrRow(const unsigned char* __restrict Y, const int* __restrict crTerm, const int* __restrict gTerm,
            const int* __restrict cbTerm, unsigned char* __restrict R, unsigned char* __restrict G,
            unsigned char* __restrict B, int n) {
    for (int c = 0; c < n; ++c) {
        R[c] = static_cast<unsigned char>(Clamp(Y[c] + crTerm[c]));
        G[c] = static_cast<unsigned char>(Clamp(Y[c] + gTerm[c]));
        B[c] = static_cast<unsigned char>(Clamp(Y[c] + cbTerm[c]));
    }
}

}  // namespace

void BgrRowsToYcc420sp(SimdLevel level, const unsigned char* p0, const unsigned char* p1, unsigned char* y0,
                       unsigned char* y1, unsigned char* pairs, int n, bool cbFirst, uint16_t* sums) {
    int done = 0;
    switch (Usable(level)) {
        case SimdLevel::Avx2: done = YccRowsAvx2(p0, p1, y0, y1, pairs, n, cbFirst); break;
        case SimdLevel::Ssse3: done = YccRowsSsse3(p0, p1, y0, y1, pairs, n, cbFirst); break;
        case SimdLevel::Scalar: break;
    }
    YccRows(p0 + 3 * done, p1 + 3 * done, y0 + done, y1 + done, pairs + done, n - done, cbFirst, sums);
}

void BgrToYcc420sp(const unsigned char* bgr, int width, int height, unsigned char* yuv, int chromaStride, bool cbFirst) {
    if (bgr == nullptr || yuv == nullptr || width < 2 || height < 2) return;
    const int evenW = width & ~1;
    unsigned char* uv = yuv + static_cast<size_t>(width) * height;
    std::vector<uint16_t> sums(static_cast<size_t>(evenW) * 2);
    const SimdLevel level = BestSimdLevel();
    for (int r = 0; r + 1 < height; r += 2) {
        const unsigned char* p0 = bgr + static_cast<size_t>(r) * width * 3;
        BgrRowsToYcc420sp(level, p0, p0 + static_cast<size_t>(width) * 3, yuv + static_cast<size_t>(r) * width,
                          yuv + static_cast<size_t>(r + 1) * width, uv + static_cast<size_t>(r / 2) * chromaStride, evenW,
                          cbFirst, sums.data());
    }
}

void Ycc420spToBgr(const unsigned char* yuv, int width, int height, unsigned char* bgr, int chromaStride, bool cbFirst) {
    if (bgr == nullptr || yuv == nullptr || width < 2 || height < 2) return;
    const int evenW = width & ~1;
    const unsigned char* uv = yuv + static_cast<size_t>(width) * height;
    std::vector<unsigned char> planes(static_cast<size_t>(evenW) * 3);
    unsigned char *B = planes.data(), *G = B + evenW, *R = G + evenW;
    std::vector<int> crTerm(static_cast<size_t>(evenW)), gTerm(static_cast<size_t>(evenW)), cbTerm(static_cast<size_t>(evenW));
    for (int r = 0; r + 1 < height; r += 2) {
        const unsigned char* row = uv + static_cast<size_t>(r / 2) * chromaStride;
        for (int c = 0; c < evenW; ++c) {
            const int pair = c & ~1;
            const int cb = cbFirst ? row[pair] : row[pair + 1], cr = cbFirst ? row[pair + 1] : row[pair];
            crTerm[c] = ((1436 * cr) >> 10) - 179;
            gTerm[c] = ((-352 * cb - 731 * cr) >> 10) + 135;
            cbTerm[c] = ((1815 * cb) >> 10) - 227;
        }
        for (int k = 0; k < 2; ++k) {
            BgrRow(yuv + static_cast<size_t>(r + k) * width, crTerm.data(), gTerm.data(), cbTerm.data(), R, G, B, evenW);
            // MergeRGBPlane writes its "r" input first: B, G, R byte order.
            libyuv::MergeRGBPlane(B, evenW, G, evenW, R, evenW, bgr + static_cast<size_t>(r + k) * width * 3, width * 3, evenW, 1);
        }
    }
}

}  // namespace face_image_detail
