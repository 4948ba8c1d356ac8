// Functions built for several instruction sets, the best picked when the library is loaded.
// ThreadSanitizer's runtime is not ready when the loader runs that choice (it crashes there), so
// a ThreadSanitizer build takes the plain version only.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define MIVORA_CPU_CLONES
#else
#define MIVORA_CPU_CLONES __attribute__((target_clones("avx2", "ssse3", "default")))
#endif
