// Counting for steady-state checks of benchmarks: C++ heap allocations (operator new replaced),
// GL objects created (textures, framebuffers, renderbuffers, buffers, programs, shaders: the GL
// entry points are wrapped and counted before they reach the driver) and texture storage
// definitions (glTexImage2D).
//
// It defines the replaced operators and the GL entry points: include it in one file of a
// benchmark program only. Counters may be read from any thread.
#pragma once

#include <GLES2/gl2.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> gNews{0};
std::atomic<uint64_t> gGlObjects{0};
std::atomic<uint64_t> gTexImages{0};

void* countedAlloc(std::size_t n) {
    gNews.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
// Out of line, so the compiler does not pair it with the replaced operator new it sees inlined.
__attribute__((noinline)) void release(void* p) noexcept {
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = countedAlloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = countedAlloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return countedAlloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return countedAlloc(n);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

// The GL entry points that create objects, counted and passed on to the driver's.
namespace {
template <class Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
void glGenTextures(GLsizei n, GLuint* names) {
    static auto fn = real<void (*)(GLsizei, GLuint*)>("glGenTextures");
    gGlObjects.fetch_add(uint64_t(n), std::memory_order_relaxed);
    fn(n, names);
}
void glGenFramebuffers(GLsizei n, GLuint* names) {
    static auto fn = real<void (*)(GLsizei, GLuint*)>("glGenFramebuffers");
    gGlObjects.fetch_add(uint64_t(n), std::memory_order_relaxed);
    fn(n, names);
}
void glGenRenderbuffers(GLsizei n, GLuint* names) {
    static auto fn = real<void (*)(GLsizei, GLuint*)>("glGenRenderbuffers");
    gGlObjects.fetch_add(uint64_t(n), std::memory_order_relaxed);
    fn(n, names);
}
void glGenBuffers(GLsizei n, GLuint* names) {
    static auto fn = real<void (*)(GLsizei, GLuint*)>("glGenBuffers");
    gGlObjects.fetch_add(uint64_t(n), std::memory_order_relaxed);
    fn(n, names);
}
GLuint glCreateProgram(void) {
    static auto fn = real<GLuint (*)()>("glCreateProgram");
    gGlObjects.fetch_add(1, std::memory_order_relaxed);
    return fn();
}
GLuint glCreateShader(GLenum type) {
    static auto fn = real<GLuint (*)(GLenum)>("glCreateShader");
    gGlObjects.fetch_add(1, std::memory_order_relaxed);
    return fn(type);
}
void glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const void* pixels) {
    static auto fn = real<void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)>(
        "glTexImage2D");
    gTexImages.fetch_add(1, std::memory_order_relaxed);
    fn(target, level, internalformat, width, height, border, format, type, pixels);
}
}

