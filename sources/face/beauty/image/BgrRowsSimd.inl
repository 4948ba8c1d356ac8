// The row kernels of BgrRowsSimd.h over one vector width. Included only by BgrRowsSimd.cpp, with
// MIVORA_SIMD_BITS set to 128 (built for SSSE3) or 256 (AVX2), MIVORA_SIMD_NS the namespace of
// this width's helpers and MIVORA_SIMD_PATH(name) the exported name of each kernel.
//
// A group is the pixels one vector holds as 16-bit values: 8, or 16 as two 128-bit lanes of 8
// (lane 0 pixels 0..7, lane 1 pixels 8..15). Each lane is read with two 16-byte loads, pixels
// 0..3 and 4..7 of the lane, which reach 4 bytes past the lane's 24. The byte shuffles, the
// pairwise multiplies and the horizontal adds all stay inside their lane; only the stores put
// the lanes back in pixel order.

namespace face_image_detail {
namespace MIVORA_SIMD_NS {

#if MIVORA_SIMD_BITS == 256

using V = __m256i;
constexpr int kGroup = 16;

// Bytes [p, p + 16) in lane 0 and [p + 24, p + 40) in lane 1.
inline V Ld(const unsigned char* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)), 1);
}
inline V Bc(__m128i m) { return _mm256_broadcastsi128_si256(m); }
inline V Shuf(V a, V m) { return _mm256_shuffle_epi8(a, m); }
inline V Mubs(V a, V k) { return _mm256_maddubs_epi16(a, k); }
inline V Madd(V a, V k) { return _mm256_madd_epi16(a, k); }
inline V HaddW(V a, V b) { return _mm256_hadd_epi16(a, b); }
inline V HaddD(V a, V b) { return _mm256_hadd_epi32(a, b); }
inline V AddW(V a, V b) { return _mm256_add_epi16(a, b); }
inline V SubW(V a, V b) { return _mm256_sub_epi16(a, b); }
inline V Or(V a, V b) { return _mm256_or_si256(a, b); }
inline V Set1W(short w) { return _mm256_set1_epi16(w); }
inline V PackSsD(V a, V b) { return _mm256_packs_epi32(a, b); }
template <int N>
inline V SrlW(V a) { return _mm256_srli_epi16(a, N); }
template <int N>
inline V SraW(V a) { return _mm256_srai_epi16(a, N); }
template <int N>
inline V SllW(V a) { return _mm256_slli_epi16(a, N); }
template <int N>
inline V SraD(V a) { return _mm256_srai_epi32(a, N); }

// Byte values of two groups' words, 2 x kGroup bytes in pixel order.
inline void StoreBytes(unsigned char* dst, V a, V b) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
}
// U and V words of two groups' blocks, as packed by PackSsD: kGroup bytes each.
inline void StoreUV(unsigned char* u, unsigned char* v, V uw, V vw) {
    const V p = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(uw, vw), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(p, 1));
}
// One word per block of two groups, as HaddW leaves them: 2 x kGroup bytes.
inline void StorePairs(unsigned char* dst, V w) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute4x64_epi64(w, 0xD8));
}

#else

using V = __m128i;
constexpr int kGroup = 8;

inline V Ld(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline V Bc(__m128i m) { return m; }
inline V Shuf(V a, V m) { return _mm_shuffle_epi8(a, m); }
inline V Mubs(V a, V k) { return _mm_maddubs_epi16(a, k); }
inline V Madd(V a, V k) { return _mm_madd_epi16(a, k); }
inline V HaddW(V a, V b) { return _mm_hadd_epi16(a, b); }
inline V HaddD(V a, V b) { return _mm_hadd_epi32(a, b); }
inline V AddW(V a, V b) { return _mm_add_epi16(a, b); }
inline V SubW(V a, V b) { return _mm_sub_epi16(a, b); }
inline V Or(V a, V b) { return _mm_or_si128(a, b); }
inline V Set1W(short w) { return _mm_set1_epi16(w); }
inline V PackSsD(V a, V b) { return _mm_packs_epi32(a, b); }
template <int N>
inline V SrlW(V a) { return _mm_srli_epi16(a, N); }
template <int N>
inline V SraW(V a) { return _mm_srai_epi16(a, N); }
template <int N>
inline V SllW(V a) { return _mm_slli_epi16(a, N); }
template <int N>
inline V SraD(V a) { return _mm_srai_epi32(a, N); }

inline void StoreBytes(unsigned char* dst, V a, V b) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(a, b));
}
inline void StoreUV(unsigned char* u, unsigned char* v, V uw, V vw) {
    const V p = _mm_packus_epi16(uw, vw);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), p);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_srli_si128(p, 8));
}
inline void StorePairs(unsigned char* dst, V w) { _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), w); }

#endif

// Eight repeats of a 2-byte pattern.
inline V Bytes2(char a, char b) { return Bc(_mm_setr_epi8(a, b, a, b, a, b, a, b, a, b, a, b, a, b, a, b)); }
inline V Shuf2(V lo, V hi, __m128i mlo, __m128i mhi) { return Or(Shuf(lo, Bc(mlo)), Shuf(hi, Bc(mhi))); }

// A group at p: the two loads (pixels 0..3 and 4..7 of each lane), and each pixel's (b, g) and
// (r, g) as byte pairs, which the pairwise multiplies weigh at once. Splitting a weight of green
// over both pairs keeps each pair's sum within a signed 16-bit value.
struct Group {
    V lo, hi, bg, rg;
};
inline Group Load(const unsigned char* p) {
    constexpr char Z = -128;
    Group g;
    g.lo = Ld(p);
    g.hi = Ld(p + 12);
    g.bg = Shuf2(g.lo, g.hi, _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, Z, Z, Z, Z, Z, Z, Z, Z),
                 _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, 0, 1, 3, 4, 6, 7, 9, 10));
    g.rg = Shuf2(g.lo, g.hi, _mm_setr_epi8(2, 1, 5, 4, 8, 7, 11, 10, Z, Z, Z, Z, Z, Z, Z, Z),
                 _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, 2, 1, 5, 4, 8, 7, 11, 10));
    return g;
}
// Each two pixels as [b0, b1, g0, g1, r0, r1, 0, 0].
inline V PixelPairs(V a) {
    return Shuf(a, Bc(_mm_setr_epi8(0, 3, 1, 4, 2, 5, -128, -128, 6, 9, 7, 10, 8, 11, -128, -128)));
}

// (b, g) x (wb, wg) + (r, g) x (vr, vg) per pixel of a group, modulo 2^16.
inline V Weigh(const Group& px, char wb, char wg, char vr, char vg) {
    return AddW(Mubs(px.bg, Bytes2(wb, wg)), Mubs(px.rg, Bytes2(vr, vg)));
}

// BT.601 luma: with hi = 25 b + 129 g + 65 r and lo = 11 b + 3 g + 101 r (at most 29325),
// ((3211 b + 16515 g + 8421 r + 16384) >> 15) + 16 = (hi + 128 + 4096 + (lo >> 7)) >> 8, all in
// unsigned 16 bits (at most 60298). 129 g is weighed as 80 g + 49 g.
inline V Bt601Luma(const Group& px) {
    const V hi = Weigh(px, 25, 80, 65, 49);
    const V lo = Weigh(px, 11, 3, 101, 0);
    return SrlW<8>(AddW(AddW(hi, Set1W(4224)), SrlW<7>(lo)));
}

// BT.601 U and V (less 128) of the 2 x 2 blocks of a group in two rows, as dwords: the rounded
// means of the blocks, with a fourth word of 1 that carries the rounding term, times the
// weights in 32 bits.
inline void Bt601Chroma(const Group& r0, const Group& r1, V& u, V& v) {
    const V one = Bc(_mm_set1_epi8(1));
    const V rnd = Bc(_mm_setr_epi16(2, 2, 2, 4, 2, 2, 2, 4));
    const V ma = SrlW<2>(AddW(AddW(Mubs(PixelPairs(r0.lo), one), Mubs(PixelPairs(r1.lo), one)), rnd));
    const V mb = SrlW<2>(AddW(AddW(Mubs(PixelPairs(r0.hi), one), Mubs(PixelPairs(r1.hi), one)), rnd));
    const V ku = Bc(_mm_setr_epi16(14385, -9535, -4850, 16384, 14385, -9535, -4850, 16384));
    const V kv = Bc(_mm_setr_epi16(-2327, -12059, 14385, 16384, -2327, -12059, 14385, 16384));
    u = SraD<15>(HaddD(Madd(ma, ku), Madd(mb, ku)));
    v = SraD<15>(HaddD(Madd(ma, kv), Madd(mb, kv)));
}

// step(x) over the steps of 2 x kGroup pixels from x = 0 that a row of `width` pixels holds;
// returns the pixels done. The loads of a step reach 4 bytes past it, so the steps stop two
// pixels short of the row's end; a last step then ends there, over pixels already done (written
// again with the same values), which leaves at most three pixels to the caller.
template <typename Step>
__attribute__((always_inline)) inline int InSteps(int width, Step&& step) {
    constexpr int kStep = 2 * kGroup;
    if (width < kStep + 2) return 0;
    const int last = (width - 2 - kStep) & ~1;
    for (int x = 0;; x += kStep) {
        x = x < last ? x : last;
        step(x);
        if (x == last) return last + kStep;
    }
}

int Bt601Rows(const unsigned char* p0, const unsigned char* p1, unsigned char* y0, unsigned char* y1,
              unsigned char* u, unsigned char* v, int width) {
    return InSteps(width, [=](int x) __attribute__((always_inline)) {
        const unsigned char* a = p0 + 3 * x;
        const unsigned char* b = p1 + 3 * x;
        const Group a0 = Load(a), a1 = Load(a + 3 * kGroup), b0 = Load(b), b1 = Load(b + 3 * kGroup);
        StoreBytes(y0 + x, Bt601Luma(a0), Bt601Luma(a1));
        StoreBytes(y1 + x, Bt601Luma(b0), Bt601Luma(b1));
        V u0, v0, u1, v1;
        Bt601Chroma(a0, b0, u0, v0);
        Bt601Chroma(a1, b1, u1, v1);
        const V k128 = Set1W(128);
        StoreUV(u + x / 2, v + x / 2, AddW(PackSsD(u0, u1), k128), AddW(PackSsD(v0, v1), k128));
    });
}

// Full-range luma, Cb and Cr of each pixel of a group. Luma: (s + ((117 b + 89 g + 50 r) >> 8)) >> 2
// with s = r + 2 g, the sum in unsigned 16 bits (at most 65280; 89 g weighed as 11 g + 78 g).
// Chroma: a sum 512 x + ... + 131072 written as 128 hi + lo + 131072 gives
// (hi + 1024 + (lo >> 7)) >> 3, with hi = 4 b - s and lo = -45 r - 83 g for Cb, hi = 4 r - 3 g and
// lo = -83 b - 45 g for Cr.
inline void YccPixels(const Group& px, V& y, V& cb, V& cr) {
    const V s = Mubs(px.rg, Bytes2(1, 2));
    y = SrlW<2>(AddW(s, SrlW<8>(Weigh(px, 117, 11, 50, 78))));
    const V off = Set1W(1024);
    cb = SraW<3>(AddW(AddW(SubW(Mubs(px.bg, Bytes2(4, 0)), s), off), SraW<7>(Mubs(px.rg, Bytes2(-45, -83)))));
    cr = SraW<3>(AddW(AddW(Mubs(px.rg, Bytes2(4, -3)), off), SraW<7>(Mubs(px.bg, Bytes2(-83, -45)))));
}

int YccRows(const unsigned char* p0, const unsigned char* p1, unsigned char* y0, unsigned char* y1,
            unsigned char* pairs, int width, bool cbFirst) {
    return InSteps(width, [=](int x) __attribute__((always_inline)) {
        const unsigned char* a = p0 + 3 * x;
        const unsigned char* b = p1 + 3 * x;
        V ya, cbA, crA, yb, cbB, crB, yc, cbC, crC, yd, cbD, crD;
        YccPixels(Load(a), ya, cbA, crA);
        YccPixels(Load(a + 3 * kGroup), yc, cbC, crC);
        YccPixels(Load(b), yb, cbB, crB);
        YccPixels(Load(b + 3 * kGroup), yd, cbD, crD);
        StoreBytes(y0 + x, ya, yc);
        StoreBytes(y1 + x, yb, yd);
        // Column sums of the two rows, then of each pair of columns: the blocks' sums of four.
        const V cb = SrlW<2>(HaddW(AddW(cbA, cbB), AddW(cbC, cbD)));
        const V cr = SrlW<2>(HaddW(AddW(crA, crB), AddW(crC, crD)));
        StorePairs(pairs + x, cbFirst ? Or(cb, SllW<8>(cr)) : Or(cr, SllW<8>(cb)));
    });
}

}  // namespace MIVORA_SIMD_NS

int MIVORA_SIMD_PATH(Bt601Rows)(const unsigned char* p0, const unsigned char* p1, unsigned char* y0, unsigned char* y1,
                                unsigned char* u, unsigned char* v, int width) {
    return MIVORA_SIMD_NS::Bt601Rows(p0, p1, y0, y1, u, v, width);
}
int MIVORA_SIMD_PATH(YccRows)(const unsigned char* p0, const unsigned char* p1, unsigned char* y0, unsigned char* y1,
                              unsigned char* pairs, int width, bool cbFirst) {
    return MIVORA_SIMD_NS::YccRows(p0, p1, y0, y1, pairs, width, cbFirst);
}

}  // namespace face_image_detail
