#include "face/beauty/image/YccConvert.h"

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "face/beauty/image/RowBlocks.h"

namespace face_image_detail {
namespace {

inline int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// One row of n packed B, G, R pixels: luma, and each pixel's Cb and Cr,
//   Y = (306 R + 601 G + 117 B) >> 10
//   Cb = (512 B - 339 G - 173 R + 131072) >> 10, Cr = (512 R - 429 G - 83 B + 131072) >> 10,
// in 16 bits: each sum is split as 256 x A + T with A and T in 16 bits, and S >> 10 is
// (A + (T >> 8)) >> 2 exactly (checked over every input). The luma weights sum to 1024 and each
// chroma row's to 0 around the 128 offset, so every result lies in 0..255 without clamping.
// Also built for SSSE3 and AVX2, picked at run time: their byte shuffles let the compiler
// vectorise the reads of packed pixels.
__attribute__((target_clones("avx2", "ssse3", "default")))
void YccRow(const unsigned char* __restrict bgr, unsigned char* __restrict Y, unsigned char* __restrict cb,
            unsigned char* __restrict cr, int n) {
    for (int c = 0; c < n; ++c) {
        const unsigned char B = bgr[3 * c], G = bgr[3 * c + 1], R = bgr[3 * c + 2];
        const uint16_t a = static_cast<uint16_t>(R + 2 * G);
        const uint16_t t = static_cast<uint16_t>(50 * R + 89 * G + 117 * B);
        Y[c] = static_cast<unsigned char>(static_cast<uint16_t>(a + (t >> 8)) >> 2);
        const int16_t ab = static_cast<int16_t>(2 * B - G - 255);
        const uint16_t tb = static_cast<uint16_t>(65280 - 83 * G - 173 * R);
        cb[c] = static_cast<unsigned char>((static_cast<int16_t>(ab + (tb >> 8)) >> 2) + 128);
        const int16_t ar = static_cast<int16_t>(2 * R - G - 255);
        const uint16_t tr = static_cast<uint16_t>(65280 - 173 * G - 83 * B);
        cr[c] = static_cast<unsigned char>((static_cast<int16_t>(ar + (tr >> 8)) >> 2) + 128);
    }
}

// N interleaved chroma pairs: the truncated mean of each 2 x 2 block of the first component,
// then of the second.
template <int N>
inline void PairBlock(const unsigned char* __restrict first0, const unsigned char* __restrict first1,
                      const unsigned char* __restrict second0, const unsigned char* __restrict second1,
                      unsigned char* __restrict out) {
    for (int c = 0; c < N; ++c) {
        const int k = 2 * c;
        out[k] = static_cast<unsigned char>((first0[k] + first0[k + 1] + first1[k] + first1[k + 1]) >> 2);
        out[k + 1] = static_cast<unsigned char>((second0[k] + second0[k + 1] + second1[k] + second1[k + 1]) >> 2);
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

void BgrToYcc420sp(const unsigned char* bgr, int width, int height, unsigned char* yuv, int chromaStride, bool cbFirst) {
    if (bgr == nullptr || yuv == nullptr || width < 2 || height < 2) return;
    const int evenW = width & ~1;
    unsigned char* uv = yuv + static_cast<size_t>(width) * height;
    // Each row's per-pixel Cb and Cr, for the two rows of a chroma row.
    std::vector<unsigned char> chroma(static_cast<size_t>(evenW) * 4);
    unsigned char* cb[2] = {chroma.data(), chroma.data() + evenW};
    unsigned char* cr[2] = {chroma.data() + 2 * static_cast<size_t>(evenW), chroma.data() + 3 * static_cast<size_t>(evenW)};
    for (int r = 0; r + 1 < height; r += 2) {
        for (int k = 0; k < 2; ++k)
            YccRow(bgr + static_cast<size_t>(r + k) * width * 3, yuv + static_cast<size_t>(r + k) * width, cb[k], cr[k], evenW);
        unsigned char* row = uv + static_cast<size_t>(r / 2) * chromaStride;
        unsigned char** first = cbFirst ? cb : cr;
        unsigned char** second = cbFirst ? cr : cb;
        InBlocks<16>(evenW / 2, [&](int c, auto len) {
            PairBlock<len()>(first[0] + 2 * c, first[1] + 2 * c, second[0] + 2 * c, second[1] + 2 * c, row + 2 * c);
        });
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
