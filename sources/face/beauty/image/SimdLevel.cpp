/*
 * Picks the widest instruction set among AVX2, SSSE3 and plain C++ by asking the processor on the
 * first call and keeping the answer.
 */
#include "face/beauty/image/SimdLevel.h"

namespace face_image_detail {

SimdLevel BestSimdLevel() {
#if defined(__x86_64__) || defined(__i386__)
    static const SimdLevel level = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
        if (__builtin_cpu_supports("ssse3")) return SimdLevel::Ssse3;
        return SimdLevel::Scalar;
    }();
    return level;
#else
    return SimdLevel::Scalar;
#endif
}

}  // namespace face_image_detail
