#include "platform/gl/GlContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "common/Log.h"

namespace platform::gl {
namespace {

// Plain storage: a thread's objects with destructors are gone before the process's exit handlers
// run on it, and GL calls may still come then.
thread_local char tLastError[160];
thread_local GlContext* tCurrent = nullptr;
thread_local int tGlWorkDepth = 0;  ///< GL lock levels the thread holds

// Made on first use and never destroyed: threads may still draw while the process exits.
std::recursive_mutex& glWorkMutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

std::atomic<void (*)()> gContendedSeam{nullptr};

void lockGl() {
    std::recursive_mutex& m = glWorkMutex();
    if (!m.try_lock()) {
        if (auto seam = gContendedSeam.load()) seam();
        m.lock();
    }
    ++tGlWorkDepth;
}

void unlockGl() {
    --tGlWorkDepth;
    glWorkMutex().unlock();
}

// The exiting thread's joins under way of threads that had a context current (GlThreadJoin).
std::atomic<int> gExitJoins{0};

void setLastError(const char* text) { std::snprintf(tLastError, sizeof tLastError, "%s", text); }

void setError(const char* what, EGLint code) {
    std::snprintf(tLastError, sizeof tLastError, "%s failed (EGL error 0x%x)", what, static_cast<unsigned>(code));
}

constexpr auto kExitPatience = std::chrono::seconds(5);

// Run at exit before the EGL driver's own handler: no GL work begins from now on, and the work
// under way on other threads is waited for, for a while.
void closeExitGate() {
    const int left = GlExitGate::close(kExitPatience);
    if (left > 0) {
        WK_LOGW("exit: GL work still under way on %d thread(s) after %d s; the exit goes on without it\n", left,
                int(kExitPatience.count()));
    }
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

// Goes once through what the kit asks of the driver, in `context`, then gives the thread back its
// previous context: a shader compiled and drawn with a texture, textures of each upload format the
// kit uses filled and refilled, and read-backs in both read formats. The software rasteriser makes
// some process-wide objects the first time a path is taken and registers their destruction at exit
// then (its code generator's at the first compile, the table of array formats at the first texture
// store or read-back that converts). Done before the exit gate is registered, those destructions
// come after the gate has closed, not while a kit thread still uploads, draws or reads back.
void warmUpDriver(EGLDisplay display, EGLContext context) {
    const EGLDisplay previousDisplay = eglGetCurrentDisplay();
    const EGLContext previous = eglGetCurrentContext();
    const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return;
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const bool bgra = ext && std::strstr(ext, "GL_EXT_texture_format_BGRA8888");
    const uint8_t texels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    std::vector<GLuint> textures;
    std::vector<GLenum> formats = {GL_RGBA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_ALPHA};
    if (bgra) formats.push_back(GL_BGRA_EXT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (GLenum format : formats) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), 2, 2, 0, format, GL_UNSIGNED_BYTE, texels);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, format, GL_UNSIGNED_BYTE, texels);
        textures.push_back(texture);
    }
    // The target: an RGBA texture, as the kit's render targets are.
    GLuint target = 0, framebuffer = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    const char* vertexSource = "attribute vec4 p; void main() { gl_Position = p; gl_PointSize = 2.0; }";
    const char* fragmentSource =
        "precision mediump float; uniform sampler2D t; uniform vec4 c;"
        " void main() { gl_FragColor = texture2D(t, vec2(0.5)) * c; }";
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
    glViewport(0, 0, 2, 2);
    glUniform4f(glGetUniformLocation(program, "c"), 0.5f, 0.25f, 0.75f, 0.5f);
    glUniform1i(glGetUniformLocation(program, "t"), 0);
    glVertexAttrib4f(0, 0.0f, 0.0f, 0.0f, 1.0f);
    for (GLuint texture : textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glDrawArrays(GL_POINTS, 0, 1);
    }
    uint8_t back[2 * 2 * 4];
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, back);
    if (bgra) glReadPixels(0, 0, 2, 2, GL_BGRA_EXT, GL_UNSIGNED_BYTE, back);
    glFinish();
    glUseProgram(0);
    glDeleteProgram(program);
    for (GLuint shader : shaders) glDeleteShader(shader);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glBindTexture(GL_TEXTURE_2D, 0);
    textures.push_back(target);
    glDeleteTextures(GLsizei(textures.size()), textures.data());
    // The context is left as made.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    while (glGetError() != GL_NO_ERROR) {
    }
    if (previous != EGL_NO_CONTEXT) eglMakeCurrent(previousDisplay, draw, read, previous);
    else eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// Releases the thread's context and its EGL state when the thread ends, so that EGL can destroy
// the context later and its per-thread destructor finds nothing to do.
struct ThreadRelease {
    bool armed = false;
    ~ThreadRelease() {
        if (!armed) return;
        GlExitGate::FinalScope final;
        if (!final) {
            // The exit handlers have finished waiting: EGL may be torn down and unloaded by now, and
            // its per-thread destructor, run as this thread ends, would use what is gone. The
            // exiting thread's own joins wait for the end, before anything is unloaded; any other
            // end waits for the process to end.
            if (gExitJoins.load() > 0) return;
            for (;;) pause();
        }
        lockGl();
        const Display& d = display();
        if (d.display != EGL_NO_DISPLAY) {
            eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        eglReleaseThread();
        tCurrent = nullptr;
        unlockGl();
    }
};
thread_local ThreadRelease tRelease;

}  // namespace

GlWorkGuard::GlWorkGuard() : entered_(bool(work_)) {
    if (entered_) lockGl();
}

GlWorkGuard::~GlWorkGuard() {
    if (entered_) unlockGl();
}

bool GlWorkGuard::lockHeldByThisThread() {
    return tGlWorkDepth > 0;
}

void GlWorkGuard::setContendedSeamForTesting(void (*seam)()) {
    gContendedSeam.store(seam);
}

GlThreadJoin::GlThreadJoin() {
    if (work_) return;
    exiting_ = GlExitGate::closedByThisThread();
    if (exiting_) ++gExitJoins;
}

GlThreadJoin::~GlThreadJoin() {
    if (exiting_) --gExitJoins;
}

std::unique_ptr<GlContext> GlContext::create() {
    GlWorkGuard gl;
    if (!gl) {
        setLastError("the process is exiting");
        return nullptr;
    }
    // The driver starts threads of its own for the process the first time a context is made, and
    // they take the name of the thread that makes it: named after the process, not after one of
    // the kit's threads (a render thread), which they outlive. Under the guard: one at a time.
    static bool driverStarted = false;
    char ownName[16] = {};
    const bool rename = !std::exchange(driverStarted, true) &&
                        pthread_getname_np(pthread_self(), ownName, sizeof ownName) == 0;
    if (rename) {
        char process[16] = {};
        std::strncpy(process, program_invocation_short_name, sizeof process - 1);
        pthread_setname_np(pthread_self(), process);
    }
    struct RestoreName {
        bool on;
        const char* name;
        ~RestoreName() {
            if (on) pthread_setname_np(pthread_self(), name);
        }
    } restore{rename, ownName};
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
        warmUpDriver(d.display, ctx);
        std::atexit(closeExitGate);
    });
    return std::unique_ptr<GlContext>(new GlContext(ctx));
}

bool GlContext::loadDriver() {
    GlWorkGuard gl;
    return gl && display().display != EGL_NO_DISPLAY;
}

GlContext::~GlContext() {
    GlWorkGuard gl;
    if (!gl) return;  // the process is exiting: EGL's state goes with it
    const Display& d = display();
    if (tCurrent == this) {
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        tCurrent = nullptr;
    }
    eglDestroyContext(d.display, static_cast<EGLContext>(context_));
}

bool GlContext::makeCurrent() {
    GlWorkGuard gl;  // the context left behind is flushed
    if (!gl) {
        setLastError("the process is exiting");
        return false;
    }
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
    GlWorkGuard gl;
    if (!gl) return true;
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
