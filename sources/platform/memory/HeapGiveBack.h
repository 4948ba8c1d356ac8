// Stands in for the platform allocator's giving free memory back to the system.
//
// glibc keeps what a thread frees in that thread's arena (up to eight per core), and a picture-
// sized block freed once raises its threshold for mapping blocks of their own, so later ones come
// from the arenas too. A camera recorder starts a dozen threads and passes pictures of several
// megabytes between them; once it is gone, hundreds of megabytes stay resident as free memory in
// the arenas, and recorder after recorder adds to them until every arena holds its share. The
// kit's heavy users hold a HeapUse while they live; when the last one goes, the free memory of
// every arena is given back to the system (malloc_trim) on a worker of the global queue, unless a
// new user has come by then.
//
// Threading: any thread.
#pragma once

namespace platform::memory {

class HeapUse {
public:
    HeapUse();
    ~HeapUse();
    HeapUse(const HeapUse&) = delete;
    HeapUse& operator=(const HeapUse&) = delete;

    /// Blocks until the give-backs started so far are done (for measurements).
    static void waitForGiveBack();
};

}  // namespace platform::memory
