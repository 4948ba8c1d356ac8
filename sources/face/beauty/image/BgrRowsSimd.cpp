// Both widths come from one text (BgrRowsSimd.inl), built once for SSSE3 and once for AVX2: the
// 256-bit path works as two 128-bit lanes, each on its own 8 pixels, and puts the lanes' results
// back in order when it stores.
#include "face/beauty/image/BgrRowsSimd.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("ssse3")
namespace face_image_detail {
namespace simd128 {
#define MIVORA_SIMD_BITS 128
#include "face/beauty/image/BgrRowsSimd.inl"
#undef MIVORA_SIMD_BITS
}  // namespace simd128

int Bt601RowsSsse3(const unsigned char* p0, const unsigned char* p1, unsigned char* y0, unsigned char* y1,
                   unsigned char* u, unsigned char* v, int width) {
    return simd128::Bt601Rows(p0, p1, y0, y1, u, v, width);
}
int YccRowsSsse3(const unsigned char* p0, const unsigned char* p1, unsigned char* y0, unsigned char* y1,
                 unsigned char* pairs, int width, bool cbFirst) {
    return simd128::YccRows(p0, p1, y0, y1, pairs, width, cbFirst);
}
}  // namespace face_image_detail
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace face_image_detail {
namespace simd256 {
#define MIVORA_SIMD_BITS 256
#include "face/beauty/image/BgrRowsSimd.inl"
#undef MIVORA_SIMD_BITS
}  // namespace simd256

int Bt601RowsAvx2(const unsigned char* p0, const unsigned char* p1, unsigned char* y0, unsigned char* y1,
                  unsigned char* u, unsigned char* v, int width) {
    return simd256::Bt601Rows(p0, p1, y0, y1, u, v, width);
}
int YccRowsAvx2(const unsigned char* p0, const unsigned char* p1, unsigned char* y0, unsigned char* y1,
                unsigned char* pairs, int width, bool cbFirst) {
    return simd256::YccRows(p0, p1, y0, y1, pairs, width, cbFirst);
}
}  // namespace face_image_detail
#pragma GCC pop_options

#else

namespace face_image_detail {
int Bt601RowsSsse3(const unsigned char*, const unsigned char*, unsigned char*, unsigned char*, unsigned char*,
                   unsigned char*, int) {
    return 0;
}
int Bt601RowsAvx2(const unsigned char*, const unsigned char*, unsigned char*, unsigned char*, unsigned char*,
                  unsigned char*, int) {
    return 0;
}
int YccRowsSsse3(const unsigned char*, const unsigned char*, unsigned char*, unsigned char*, unsigned char*, int, bool) {
    return 0;
}
int YccRowsAvx2(const unsigned char*, const unsigned char*, unsigned char*, unsigned char*, unsigned char*, int, bool) {
    return 0;
}
}  // namespace face_image_detail

#endif
