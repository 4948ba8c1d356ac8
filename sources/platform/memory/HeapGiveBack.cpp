#include "platform/memory/HeapGiveBack.h"

#include <malloc.h>

#include <atomic>

namespace platform::memory {

namespace {
std::atomic<int> g_users{0};
}

HeapUse::HeapUse() { g_users.fetch_add(1, std::memory_order_relaxed); }

HeapUse::~HeapUse() {
    // The last one: what its threads freed is no longer needed by anyone of the kit.
    if (g_users.fetch_sub(1, std::memory_order_acq_rel) == 1) ::malloc_trim(0);
}

}  // namespace platform::memory
