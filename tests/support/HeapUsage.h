// The bytes the process holds on the heap at a moment: read before and after an operation to see
// how much it keeps. Exact under AddressSanitizer and ThreadSanitizer (their allocator counts),
// glibc's malloc statistics otherwise.
//
// Threading: any thread; the figure is process-wide, so other threads' allocations count too.
#pragma once

#include <cstddef>

#include <malloc.h>

// The sanitizer runtimes' allocator count (declared here: gcc ships no header for it). Weak: the
// suites' objects are compiled once, without instrumentation, and linked into the plain programs
// and the sanitized ones; only the latter have it.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace mivora::test {

inline size_t heapBytesInUse() {
    if (__sanitizer_get_current_allocated_bytes != nullptr) {
        return __sanitizer_get_current_allocated_bytes();
    }
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace mivora::test
