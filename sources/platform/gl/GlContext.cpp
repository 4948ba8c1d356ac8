#include "platform/gl/GlContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::gl {
namespace {

// Plain storage: a thread's objects with destructors are gone before the process's exit handlers
// run on it, and GL calls may still come then.
thread_local char tLastError[160];
thread_local GlContext* tCurrent = nullptr;
thread_local int tGlWorkDepth = 0;  ///< GlWorkLock levels the thread holds

// Made on first use and never destroyed: threads may still draw while the process exits.
std::recursive_mutex& glWorkMutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

void setLastError(const char* text) { std::snprintf(tLastError, sizeof tLastError, "%s", text); }

void setError(const char* what, EGLint code) {
    std::snprintf(tLastError, sizeof tLastError, "%s failed (EGL error 0x%x)", what, static_cast<unsigned>(code));
}

// The exit gate of GL work (GlWork). `inside` counts the threads inside a scope; each thread's
// nesting is its own tWorkDepth.
struct ExitGate {
    std::mutex mutex;
    std::condition_variable idle;
    int inside = 0;
    bool closed = false;
};

ExitGate& exitGate() {
    // Never destroyed: threads enter and leave it until the process ends.
    static auto& g = *new ExitGate();
    return g;
}

thread_local int tWorkDepth = 0;

// Run at exit before the EGL driver's own handler: no GL work begins from now on, and the work
// under way on other threads is waited for. A scope that stays open (a thread blocked inside GL
// work on what the exiting thread holds) is given up on after a while rather than hanging the exit.
void closeExitGate() {
    constexpr auto kPatience = std::chrono::seconds(5);
    ExitGate& g = exitGate();
    std::unique_lock lock(g.mutex);
    g.closed = true;
    const int own = tWorkDepth > 0 ? 1 : 0;  // exit called from inside GL work
    g.idle.wait_for(lock, kPatience, [&] { return g.inside == own; });
}

// The one EGL display of the process: initialised on first use, never terminated (terminating it
// would pull the contexts from under every other thread).
struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string error;
};

const Display& display() {
    // Never destroyed, as the display.
    static auto& d = *new Display();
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

// Draws one point with a shader of its own in `context`, then gives the thread back its previous
// context. The software rasteriser's code generator makes some of its process-wide objects on its
// first compile and registers their destruction at exit then; done before the exit gate is
// registered, that destruction comes after the gate has closed, not while a thread still compiles.
void compileOnce(EGLDisplay display, EGLContext context) {
    const EGLDisplay previousDisplay = eglGetCurrentDisplay();
    const EGLContext previous = eglGetCurrentContext();
    const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return;
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLuint renderbuffer = 0, framebuffer = 0;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA4, 1, 1);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    const char* vertexSource = "attribute vec4 p; void main() { gl_Position = p; gl_PointSize = 1.0; }";
    const char* fragmentSource = "precision mediump float; uniform vec4 c; void main() { gl_FragColor = c * c.a; }";
    const GLuint program = glCreateProgram();
    const GLuint shaders[] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    glShaderSource(shaders[0], 1, &vertexSource, nullptr);
    glShaderSource(shaders[1], 1, &fragmentSource, nullptr);
    for (GLuint shader : shaders) {
        glCompileShader(shader);
        glAttachShader(program, shader);
    }
    glLinkProgram(program);
    glUseProgram(program);
    glViewport(0, 0, 1, 1);
    glUniform4f(glGetUniformLocation(program, "c"), 0.5f, 0.25f, 0.75f, 0.5f);
    glVertexAttrib4f(0, 0.0f, 0.0f, 0.0f, 1.0f);
    glDrawArrays(GL_POINTS, 0, 1);
    glFinish();
    glUseProgram(0);
    glDeleteProgram(program);
    for (GLuint shader : shaders) glDeleteShader(shader);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);  // the context is left as made
    if (previous != EGL_NO_CONTEXT) eglMakeCurrent(previousDisplay, draw, read, previous);
    else eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// Releases the thread's context when the thread ends, so that EGL can destroy it later.
struct ThreadRelease {
    bool armed = false;
    ~ThreadRelease() {
        if (!armed) return;
        GlWork work;
        if (!work) return;
        GlWorkLock lock;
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

GlWork::GlWork() {
    if (tWorkDepth > 0) {
        ++tWorkDepth;
        entered_ = true;
        return;
    }
    ExitGate& g = exitGate();
    std::lock_guard lock(g.mutex);
    entered_ = !g.closed;
    if (!entered_) return;
    ++g.inside;
    tWorkDepth = 1;
}

GlWork::~GlWork() {
    if (!entered_) return;
    if (--tWorkDepth > 0) return;
    ExitGate& g = exitGate();
    std::lock_guard lock(g.mutex);
    if (--g.inside == 0 || g.closed) g.idle.notify_all();
}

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
    GlWork work;
    if (!work) {
        setLastError("the process is exiting");
        return nullptr;
    }
    GlWorkLock lock;
    const Display& d = display();
    if (d.display == EGL_NO_DISPLAY) {
        setLastError(d.error.c_str());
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
    // Registered once the driver has set itself up and compiled (its own exit handlers and those
    // of its code generator are registered by now), so that it runs before them.
    static std::once_flag gateAtExit;
    std::call_once(gateAtExit, [&] {
        compileOnce(d.display, ctx);
        std::atexit(closeExitGate);
    });
    return std::unique_ptr<GlContext>(new GlContext(ctx));
}

GlContext::~GlContext() {
    GlWork work;
    if (!work) return;  // the process is exiting: EGL's state goes with it
    GlWorkLock lock;
    const Display& d = display();
    if (tCurrent == this) {
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        tCurrent = nullptr;
    }
    eglDestroyContext(d.display, static_cast<EGLContext>(context_));
}

bool GlContext::makeCurrent() {
    GlWork work;
    if (!work) {
        setLastError("the process is exiting");
        return false;
    }
    GlWorkLock lock;  // the context left behind is flushed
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
    if (tCurrent != this) return false;
    GlWork work;
    return work && eglGetCurrentContext() == static_cast<EGLContext>(context_);
}

GlContext* GlContext::current() {
    return tCurrent;
}

bool GlContext::clearCurrent() {
    tCurrent = nullptr;
    GlWork work;
    if (!work) return true;
    GlWorkLock lock;
    const Display& d = display();
    if (d.display == EGL_NO_DISPLAY) return true;
    if (!eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) {
        setError("eglMakeCurrent(EGL_NO_CONTEXT)", eglGetError());
        return false;
    }
    return true;
}

std::string GlContext::lastError() {
    return std::string(tLastError);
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
