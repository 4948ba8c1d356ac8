// Both widths come from one text (BgrRowsSimd.inl), built once for SSSE3 and once for AVX2: the
// 256-bit path works as two 128-bit lanes, each on its own 8 pixels, and puts the lanes' results
// back in order when it stores.
#include "face/beauty/image/BgrRowsSimd.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("ssse3")
#define MIVORA_SIMD_BITS 128
#define MIVORA_SIMD_NS simd128
#define MIVORA_SIMD_PATH(name) name##Ssse3
#include "face/beauty/image/BgrRowsSimd.inl"
#undef MIVORA_SIMD_PATH
#undef MIVORA_SIMD_NS
#undef MIVORA_SIMD_BITS
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
#define MIVORA_SIMD_BITS 256
#define MIVORA_SIMD_NS simd256
#define MIVORA_SIMD_PATH(name) name##Avx2
#include "face/beauty/image/BgrRowsSimd.inl"
#undef MIVORA_SIMD_PATH
#undef MIVORA_SIMD_NS
#undef MIVORA_SIMD_BITS
#pragma GCC pop_options

#else

// No wide paths: BestSimdLevel() never picks them.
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
