#include "platform/gl/GlContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform::gl {
namespace {

thread_local std::string tLastError;
thread_local GlContext* tCurrent = nullptr;
thread_local int tGlWorkDepth = 0;  ///< GlWorkLock levels the thread holds

// Made on first use and never destroyed: threads may still draw while the process exits.
std::recursive_mutex& glWorkMutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

void setError(const char* what, EGLint code) {
    char text[160];
    std::snprintf(text, sizeof(text), "%s failed (EGL error 0x%x)", what, static_cast<unsigned>(code));
    tLastError = text;
}

// The one EGL display of the process: initialised on first use, never terminated (terminating it
// would pull the contexts from under every other thread).
struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string error;
};

const Display& display() {
    static Display d;
    static std::once_flag once;
    std::call_once(once, [] {
        const char* clientExt = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (!clientExt || !std::strstr(clientExt, "EGL_MESA_platform_surfaceless")) {
            d.error = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)";
            return;
        }
        EGLDisplay dpy = EGL_NO_DISPLAY;
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(eglGetProcAddress("eglGetPlatformDisplay"));
        if (getPlatformDisplay) {
            dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        } else {
            auto getPlatformDisplayExt = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
                eglGetProcAddress("eglGetPlatformDisplayEXT"));
            if (getPlatformDisplayExt) {
                dpy = getPlatformDisplayExt(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            }
        }
        if (dpy == EGL_NO_DISPLAY) {
            d.error = "eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA) gave no display";
            return;
        }
        EGLint major = 0, minor = 0;
        if (!eglInitialize(dpy, &major, &minor)) {
            char text[96];
            std::snprintf(text, sizeof(text), "eglInitialize failed (EGL error 0x%x)",
                          static_cast<unsigned>(eglGetError()));
            d.error = text;
            return;
        }
        const char* ext = eglQueryString(dpy, EGL_EXTENSIONS);
        if (!ext || !std::strstr(ext, "EGL_KHR_surfaceless_context")) {
            d.error = "EGL display lacks EGL_KHR_surfaceless_context";
            return;
        }
        d.display = dpy;
    });
    return d;
}

// Releases the thread's context when the thread ends, so that EGL can destroy it later.
struct ThreadRelease {
    bool armed = false;
    ~ThreadRelease() {
        if (!armed) return;
        GlWorkLock work;
        const Display& d = display();
        if (d.display != EGL_NO_DISPLAY) {
            eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        eglReleaseThread();
        tCurrent = nullptr;
    }
};
thread_local ThreadRelease tRelease;

}  // namespace

GlWorkLock::GlWorkLock() {
    glWorkMutex().lock();
    ++tGlWorkDepth;
}

GlWorkLock::~GlWorkLock() {
    --tGlWorkDepth;
    glWorkMutex().unlock();
}

bool GlWorkLock::heldByThisThread() {
    return tGlWorkDepth > 0;
}

std::unique_ptr<GlContext> GlContext::create() {
    GlWorkLock work;
    const Display& d = display();
    if (d.display == EGL_NO_DISPLAY) {
        tLastError = d.error;
        return nullptr;
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        setError("eglBindAPI(EGL_OPENGL_ES_API)", eglGetError());
        return nullptr;
    }
    // Prefer a config-less context (nothing is ever drawn to a surface); fall back to any
    // ES2-renderable config on drivers without EGL_KHR_no_config_context.
    EGLConfig config = EGL_NO_CONFIG_KHR;
    const char* ext = eglQueryString(d.display, EGL_EXTENSIONS);
    if (!ext || !std::strstr(ext, "EGL_KHR_no_config_context")) {
        const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(d.display, want, &config, 1, &count) || count < 1) {
            setError("eglChooseConfig(EGL_OPENGL_ES2_BIT)", eglGetError());
            return nullptr;
        }
    }
    const EGLint attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext ctx = eglCreateContext(d.display, config, EGL_NO_CONTEXT, attribs);
    if (ctx == EGL_NO_CONTEXT) {
        setError("eglCreateContext(EGL_CONTEXT_CLIENT_VERSION 2)", eglGetError());
        return nullptr;
    }
    return std::unique_ptr<GlContext>(new GlContext(ctx));
}

GlContext::~GlContext() {
    GlWorkLock work;
    const Display& d = display();
    if (tCurrent == this) {
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        tCurrent = nullptr;
    }
    eglDestroyContext(d.display, static_cast<EGLContext>(context_));
}

bool GlContext::makeCurrent() {
    GlWorkLock work;  // the context left behind is flushed
    const Display& d = display();
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        setError("eglBindAPI(EGL_OPENGL_ES_API)", eglGetError());
        return false;
    }
    if (!eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context_))) {
        setError("eglMakeCurrent", eglGetError());
        return false;
    }
    tCurrent = this;
    tRelease.armed = true;
    return true;
}

bool GlContext::isCurrent() const {
    return tCurrent == this && eglGetCurrentContext() == static_cast<EGLContext>(context_);
}

GlContext* GlContext::current() {
    return tCurrent;
}

bool GlContext::clearCurrent() {
    GlWorkLock work;
    tCurrent = nullptr;
    const Display& d = display();
    if (d.display == EGL_NO_DISPLAY) return true;
    if (!eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) {
        setError("eglMakeCurrent(EGL_NO_CONTEXT)", eglGetError());
        return false;
    }
    return true;
}

std::string GlContext::lastError() {
    return tLastError;
}

ScopedCurrent::ScopedCurrent(GlContext& context) : previous_(GlContext::current()) {
    ok_ = context.makeCurrent();
}

ScopedCurrent::~ScopedCurrent() {
    if (previous_) {
        previous_->makeCurrent();
    } else {
        GlContext::clearCurrent();
    }
}

}  // namespace platform::gl
