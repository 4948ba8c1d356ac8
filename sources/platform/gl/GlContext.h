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
// GL work of all contexts is serialized by one process-wide lock (GlWorkGuard below): creating,
// making current, releasing and destroying a context take it themselves; every other stretch of
// GL calls the kit makes holds a guard around the calls.
//
// Feature set: the context is created for API version 2 and callers keep to OpenGL ES 2.0 and
// GLSL ES 1.00, even where the driver offers more.
//
// Process exit: the EGL driver frees its displays in an exit handler, and the EGL and GL dispatch
// libraries take their tables and per-thread state down as they are unloaded, while threads of
// the kit may still be drawing (an application may exit at any moment). Every piece of GL work on
// the kit's own threads therefore runs inside a GlWork scope, and so does every call of this
// class. An exit handler, registered when the first context is made and so run before the
// driver's, closes the scopes: it waits for those under way on other threads to end (up to 5 s,
// then it says so in one warning line and the exit goes on), and any scope begun afterwards is
// refused, its work skipped (its GL objects are left to the process's end).
//
// A thread that had a context current releases its EGL state as it ends, until that handler has
// finished waiting; its owner joins it inside the gate (GlThreadJoin), so that the handler waits
// for the whole end. A thread that would end later, with none of the exiting thread's joins
// waiting for it, does not end: EGL's per-thread destructor would run while EGL is unloaded. It
// stays blocked until the process ends.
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

    /// Loads and initialises the driver for the process, as the first create() would (once; later
    /// calls return at once). A thread that will show screens calls it early, so that the first
    /// context made on another thread does not hold the dynamic loader's lock for the driver's
    /// load while this thread starts threads of its own. False when there is no display.
    static bool loadDriver();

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
/// skipped. Scopes nest; an inner one is entered whenever the outer one was. A stretch of GL calls
/// takes a GlWorkGuard instead, which holds the GL lock as well.
using GlWork = GlExitGate::Scope;

/// `block` inside a GlWork scope: run unless the process is exiting.
template <class F>
auto inGlWork(F block) {
    return [block = std::move(block)]() mutable {
        GlWork work;
        if (work) block();
    };
}

/// A stretch of GL calls: enters a GlWork scope, then takes the process-wide GL lock inside it.
/// False (neither held) once the process is exiting: the calls must be skipped. Guards nest on a
/// thread.
///
/// The lock: Mesa's software rasteriser keeps one screen for every context of the process.
/// Whenever one context maps a resource (a texture upload, a read-back, the copy of client vertex
/// arrays at a draw) it walks the pending drawings (scenes) of every other context, under the
/// screen's lock but not under theirs, while each context's own thread frees the bookkeeping of
/// its finished scenes at its next draw, clear or flush. GL work on two contexts at once can
/// therefore read memory another thread has just freed (a crash in the driver under
/// MALLOC_PERTURB_). Every thread of the kit that makes GL calls (the recorder's render thread,
/// the on-screen view's thread, a transcode job's filter thread, a native preview's caller) holds
/// a guard around them: one frame drawn and read back, GL objects made or deleted. Work under it
/// never waits for another thread that may take it. The lock is recursive and never destroyed, so
/// that threads still drawing while the process exits find it.
class GlWorkGuard {
public:
    GlWorkGuard();
    ~GlWorkGuard();
    GlWorkGuard(const GlWorkGuard&) = delete;
    GlWorkGuard& operator=(const GlWorkGuard&) = delete;

    explicit operator bool() const { return entered_; }

    /// True when the calling thread holds the GL lock (tests and assertions).
    static bool lockHeldByThisThread();

    /// Tests: `seam` runs on a thread that finds the GL lock held by another thread, before it
    /// waits for it (nullptr: none).
    static void setContendedSeamForTesting(void (*seam)());

private:
    GlWork work_;
    bool entered_;
};

/// Held by an owner while it stops and joins a thread of its own on which a context was made
/// current. While the process runs it is a GlWork scope: the exit handlers wait for the join, and
/// so for the thread's end and the release of its EGL state, before EGL is torn down. Once the
/// process is exiting, the exiting thread may still join (nothing is unloaded while it waits; the
/// thread then ends without releasing its EGL state), but any other thread must not: mayJoin() is
/// false, and the owner leaves the thread as it is, to end with the process.
class GlThreadJoin {
public:
    GlThreadJoin();
    ~GlThreadJoin();
    GlThreadJoin(const GlThreadJoin&) = delete;
    GlThreadJoin& operator=(const GlThreadJoin&) = delete;

    bool mayJoin() const { return work_ || exiting_; }

private:
    GlWork work_;
    bool exiting_ = false;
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
