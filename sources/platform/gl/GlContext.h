// Stands in for EAGL contexts (API version 2): one OpenGL ES 2.0 context current per thread.
//
// Built on Mesa's surfaceless EGL platform (software rasteriser, no display, no GPU, no
// environment variable); contexts have no surface and draw into framebuffer objects.
//
// Threading: create() may be called on any thread. A context is current on at most one thread at
// a time; makeCurrent() binds it to the calling thread (releasing whatever that thread had
// current), clearCurrent() releases the calling thread's context. GL calls act on the context that
// is current on the calling thread. Destroy a context on the thread where it is current, or after
// that thread released it: a context destroyed while current on another thread lives on inside EGL
// until that thread lets it go. When a thread ends, the context it still has current is released.
// Nothing is shared between contexts.
//
// GL work of all contexts is serialized by one process-wide lock (GlWorkLock below): creating,
// making current, releasing and destroying a context take it themselves; every other stretch of
// GL calls the kit makes holds it around the calls.
//
// Feature set: the context is created for API version 2 and callers keep to OpenGL ES 2.0 and
// GLSL ES 1.00, even where the driver offers more.
//
// Process exit: the EGL driver frees its displays in an exit handler and the GL dispatch library
// takes its tables down as it is unloaded, while threads of the kit may still be drawing (an
// application may exit at any moment). Every piece of GL work on the kit's own threads therefore
// runs inside a GlWork scope, and so does every call of this class. An exit handler, registered
// when the first context is made and so run before the driver's, closes the scopes: it waits for
// those under way on other threads to end, and any scope begun afterwards is refused, its work
// skipped (its GL objects are left to the process's end).
#pragma once

#include "platform/sync/ExitGate.h"

#include <memory>
#include <string>

namespace platform::gl {

class GlContext {
public:
    /// A new OpenGL ES 2.0 context, not current anywhere; nullptr when EGL cannot provide one
    /// (the reason is in lastError()).
    static std::unique_ptr<GlContext> create();

    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    /// Makes this context current on the calling thread with no surface. True on success.
    bool makeCurrent();

    /// True when this context is the calling thread's current context.
    bool isCurrent() const;

    /// The calling thread's current context (made current through this class), or nullptr.
    static GlContext* current();

    /// Releases the calling thread's current context, if any. True on success.
    static bool clearCurrent();

    /// Describes the last failure of create() or makeCurrent() on the calling thread.
    static std::string lastError();

    /// The EGL context handle, for code that must talk to EGL itself.
    void* nativeHandle() const { return context_; }

private:
    explicit GlContext(void* context) : context_(context) {}

    void* context_;
};

struct GlWorkTag;
using GlExitGate = sync::ExitGate<GlWorkTag>;

/// A piece of GL work: true (entered) unless the process is exiting, in which case the work must be
/// skipped. Scopes nest; an inner one is entered whenever the outer one was.
using GlWork = GlExitGate::Scope;

/// `block` inside a GlWork scope: run unless the process is exiting.
template <class F>
auto inGlWork(F block) {
    return [block = std::move(block)]() mutable {
        GlWork work;
        if (work) block();
    };
}

/// Holds the process-wide GL lock for its lifetime; recursive on one thread.
///
/// Mesa's software rasteriser keeps one screen for every context of the process. Whenever one
/// context maps a resource (a texture upload, a read-back, the copy of client vertex arrays at a
/// draw) it walks the pending drawings (scenes) of every other context, under the screen's lock
/// but not under theirs, while each context's own thread frees the bookkeeping of its finished
/// scenes at its next draw, clear or flush. GL work on two contexts at once can therefore read
/// memory another thread has just freed (a crash in the driver under MALLOC_PERTURB_). Every
/// thread of the kit that makes GL calls (the recorder's render thread, the on-screen view's
/// thread, a transcode job's filter thread, a native preview's caller) holds this lock around
/// them: one frame drawn and read back, GL objects made or deleted. The lock is never destroyed,
/// so that threads still drawing while the process exits find it. Where both are held, the GlWork
/// scope is entered first and the lock is taken inside it.
class GlWorkLock {
public:
    GlWorkLock();
    ~GlWorkLock();
    GlWorkLock(const GlWorkLock&) = delete;
    GlWorkLock& operator=(const GlWorkLock&) = delete;

    /// True when the calling thread holds the lock (tests and assertions).
    static bool heldByThisThread();
};

/// Makes a context current for the lifetime of the guard and restores the thread's previous
/// context (or none) afterwards. ok() tells whether the context could be made current.
class ScopedCurrent {
public:
    explicit ScopedCurrent(GlContext& context);
    ~ScopedCurrent();
    ScopedCurrent(const ScopedCurrent&) = delete;
    ScopedCurrent& operator=(const ScopedCurrent&) = delete;

    bool ok() const { return ok_; }

private:
    GlContext* previous_;
    bool ok_;
};

}  // namespace platform::gl
