// Whether this test binary runs under ThreadSanitizer, where every shared access costs many times
// what it does elsewhere. Tests that record long stretches record shorter ones there, with smaller
// pictures, which still run every thread of the road; the normal and ASan/UBSan builds keep the
// full figures.
#pragma once

namespace mivora::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

/// `full` normally, `light` under ThreadSanitizer.
template <class T>
constexpr T LightUnderTsan(T full, T light) {
    return kUnderThreadSanitizer ? light : full;
}

}  // namespace mivora::test
