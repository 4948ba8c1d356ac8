/*
 * Draws into an off-screen RGBA texture through a framebuffer and reads the result back as RGBA or
 * I420. init() must succeed before anything is drawn or read; drawing then goes between bind(),
 * which saves the caller's framebuffer and viewport, and unbind(), which puts them back. The clear
 * colour is kept per target, while the latest one set on any target is shared through an atomic
 * and seeds later init() calls.
 */
#include "render/texture/RenderTarget.h"

#include <GLES2/gl2.h>
#include <libyuv/convert.h>

#include <atomic>

#include "common/Log.h"
#include "render/GlCheck.h"

namespace korva::render {

namespace {
// Relaxed ordering is enough, as the colour stands alone and publishes no other data.
std::atomic<uint32_t> gLastClearColor{0};
}

RenderTarget::RenderTarget() = default;

RenderTarget::~RenderTarget() {
    release();
}

// Can be called again to resize: the old GL objects go first, so even a refused size leaves the
// target without them.
bool RenderTarget::init(uint32_t width, uint32_t height) {
    release();
    GLint maxTexture = 0, maxRenderbuffer = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    // The smallest of kMaxSide and the two GL limits wins; a limit that GL reports as 0 is ignored
    // rather than refusing every size.
    uint32_t limit = kMaxSide;
    if (maxTexture > 0 && uint32_t(maxTexture) < limit) limit = uint32_t(maxTexture);
    if (maxRenderbuffer > 0 && uint32_t(maxRenderbuffer) < limit) limit = uint32_t(maxRenderbuffer);
    if (width == 0 || height == 0 || width > limit || height > limit) {
        width_ = 0;
        height_ = 0;
        WK_LOG("render target size %u x %u out of range (limit %u)\n", width, height, limit);
        return false;
    }

    width_ = width;
    height_ = height;
    clearColor_ = gLastClearColor.load(std::memory_order_relaxed);

    GLuint fbo = 0, tex = 0;
    glGenFramebuffers(1, &fbo);
    glGenTextures(1, &tex);
    framebuffer_ = fbo;
    texture_ = tex;
    if (texture_ != 0) {
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(width), GLsizei(height), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
    }

    // The caller's framebuffer is put back below, so init() can run in the middle of another pass.
    GLint saved = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        WK_LOG("Could not bind post processing frame buffer. %d\n", int(status));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved));

    // Four bytes per pixel, so 4 x 2 takes 32. readI420() takes an empty buffer to mean there is
    // no target.
    readBack_.assign(size_t(width) * size_t(height) * 4, 0);
    return true;
}

// Zeroing the names makes a repeated call harmless, as init() and the destructor both rely on it.
// The GL context that owns the objects must be current.
void RenderTarget::release() {
    if (framebuffer_ != 0) {
        GLuint fbo = framebuffer_;
        glDeleteFramebuffers(1, &fbo);
    }
    if (texture_ != 0) {
        GLuint tex = texture_;
        glDeleteTextures(1, &tex);
        checkGlError("glDeleteTextures");
    }
    framebuffer_ = 0;
    texture_ = 0;
    readBack_.clear();
    readBack_.shrink_to_fit();
}

void RenderTarget::readPixels(void* destination) {
    if (!destination || framebuffer_ == 0 || width_ == 0 || height_ == 0) return;
    GLint saved = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // Rows are width x 4 bytes, so an alignment of 4 adds no padding. A leftover 8 would pad a
    // 3-pixel row from 12 to 16 bytes and overrun the destination.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_RGBA, GL_UNSIGNED_BYTE, destination);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved));
}

int RenderTarget::readI420(uint8_t* y, uint8_t* u, uint8_t* v) {
    if (!y || !u || !v || readBack_.empty()) return -1;
    readPixels(readBack_.data());
    const int w = int(width_);
    const int h = int(height_);
    // Rounded up so that an odd width keeps its last column: w = 5 gives 3 chroma bytes a row.
    const int chromaStride = (w + 1) / 2;
    // GL rows run bottom-up; a negative height makes the conversion start from the last row.
    return libyuv::ABGRToI420(readBack_.data(), w * 4, y, w, u, chromaStride, v, chromaStride, w, -h) == 0
               ? 0
               : -1;
}

size_t RenderTarget::bufferSize() const {
    return size_t(width_) * size_t(height_) * 4;
}

uint32_t RenderTarget::stride() const {
    return width_ * 4;
}

// There is one save slot, so each bind() needs its unbind() before the next bind() on this target.
void RenderTarget::bind(bool clear) {
    GLint saved = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
    savedFramebuffer_ = uint32_t(saved);
    glGetIntegerv(GL_VIEWPORT, savedViewport_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, GLsizei(width_), GLsizei(height_));
    if (clear) {
        // The colour is packed as 0xRRGGBB: 0xFF8000 clears to 1.0, about 0.502 and 0.0, with
        // alpha fixed at 1.
        const double r = double((clearColor_ >> 16) & 255) / 255.0;
        const double g = double((clearColor_ >> 8) & 255) / 255.0;
        const double b = double(clearColor_ & 255) / 255.0;
        glClearColor(float(r), float(g), float(b), 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
}

void RenderTarget::unbind() {
    const GLuint saved = savedFramebuffer_;
    // The saved framebuffer may have been deleted since bind(); the default one is bound then.
    glBindFramebuffer(GL_FRAMEBUFFER, (saved != 0 && glIsFramebuffer(saved)) ? saved : 0);
    glViewport(savedViewport_[0], savedViewport_[1], savedViewport_[2], savedViewport_[3]);
}

void RenderTarget::setClearColor(uint32_t rgb) {
    clearColor_ = rgb;
    gLastClearColor.store(rgb, std::memory_order_relaxed);
}

uint32_t RenderTarget::lastClearColor() {
    return gLastClearColor.load(std::memory_order_relaxed);
}

}  // namespace korva::render
