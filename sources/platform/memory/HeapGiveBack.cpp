#include "platform/memory/HeapGiveBack.h"

#include <malloc.h>

#include <atomic>

#include "platform/dispatch/Dispatch.h"

namespace platform::memory {

namespace {

std::atomic<int> g_users{0};

const dispatch::Group& givingBack() {
    static const auto& g = *new dispatch::Group();  // never destroyed: a give-back may run at exit
    return g;
}

}  // namespace

HeapUse::HeapUse() { g_users.fetch_add(1, std::memory_order_relaxed); }

HeapUse::~HeapUse() {
    if (g_users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The last one: what its threads freed is no longer needed by anyone of the kit. A trim walks
    // every arena and gives its free pages back one range at a time (tens of milliseconds for a few
    // hundred megabytes), so it runs on a worker rather than on the thread that let go, usually
    // the main thread; a user that came meanwhile will give back when it goes.
    const dispatch::Group group = givingBack();
    group.enter();
    dispatch::globalAsync([group] {
        if (g_users.load(std::memory_order_acquire) == 0) ::malloc_trim(0);
        group.leave();
    });
}

void HeapUse::waitForGiveBack() { givingBack().wait(); }

}  // namespace platform::memory
