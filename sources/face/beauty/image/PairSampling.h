// AVX2 steps shared by the bilinear samplers of ResizeImage.cpp and RotateBaseImage.cpp, eight
// destination pixels at a time: each pixel's 2 x 2 source block read as two byte pairs, the
// pairs weighed across, and the eight results stored in order. Only for functions built for
// AVX2 (target attribute). Internal to the image helpers.
//
// Threading: stateless; any thread.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace face_image_detail::avx2 {

/// Per pixel k the dword [r0[at[k]], r0[at[k] + 1], r1[at[k]], r1[at[k] + 1]].
__attribute__((target("avx2"))) inline __m256i RowPairs(const unsigned char* r0, const unsigned char* r1,
                                                        const int32_t* at) {
    int32_t d[8];
    for (int k = 0; k < 8; ++k) {
        uint16_t a, b;
        std::memcpy(&a, r0 + at[k], sizeof a);
        std::memcpy(&b, r1 + at[k], sizeof b);
        d[k] = static_cast<int32_t>(a | (static_cast<uint32_t>(b) << 16));
    }
    return _mm256_setr_epi32(d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

/// RowPairs weighed by each pixel's word pair (left, right) in `weights` (dword k for pixel k,
/// each word below 32768): per pixel [top, bottom] sums as dwords, pixels 0..3 in `first` and
/// 4..7 in `second` (lane 0 holds pixels 0, 1 and 4, 5).
__attribute__((target("avx2"))) inline void WeighAcross(__m256i pairs, __m256i weights, __m256i& first,
                                                        __m256i& second) {
    first = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(pairs)),
                              _mm256_permutevar8x32_epi32(weights, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)));
    second = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(pairs, 1)),
                               _mm256_permutevar8x32_epi32(weights, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7)));
}

/// Eight dword results in the order the pairwise sums of WeighAcross's halves leave them
/// (pixels 0, 1, 4, 5 | 2, 3, 6, 7), clamped to bytes and stored in pixel order.
__attribute__((target("avx2"))) inline void StoreEight(unsigned char* out, __m256i v) {
    v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

}  // namespace face_image_detail::avx2

#endif
