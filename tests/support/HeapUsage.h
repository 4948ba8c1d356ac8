// The bytes the process holds on the heap at a moment: read before and after an operation to see
// how much it keeps. Exact under AddressSanitizer and ThreadSanitizer (their allocator counts),
// glibc's malloc statistics otherwise.
//
// Threading: any thread; the figure is process-wide, so other threads' allocations count too.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MIVORA_TEST_SANITIZER_HEAP 1
// The sanitizer runtimes' allocator count (declared here: gcc ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace mivora::test {

inline size_t heapBytesInUse() {
#ifdef MIVORA_TEST_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

}  // namespace mivora::test
