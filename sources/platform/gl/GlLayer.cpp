/*
 * Moves a finished drawing from GL to readers on other threads. Storage for the bound renderbuffer
 * comes first, then each present reads the bound framebuffer into a private buffer, flips it into
 * a spare frame and swaps that with the published one. One mutex covers the published frame and
 * the counter, and the counter is what waiting threads test.
 */
#include "platform/gl/GlLayer.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstring>

namespace platform::gl {

std::shared_ptr<GlLayer> GlLayer::create(int width, int height) {
    constexpr int kMaxSide = 16384;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
    return std::shared_ptr<GlLayer>(new GlLayer(width, height));
}

bool GlLayer::allocateStorage() {
    // Errors left by earlier calls are drained first, so the check at the end reports on the
    // storage request alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const bool rgba8 = ext && std::strstr(ext, "GL_OES_rgb8_rgba8");
    glRenderbufferStorage(GL_RENDERBUFFER, rgba8 ? GL_RGBA8_OES : GL_RGBA4, width_, height_);
    return glGetError() == GL_NO_ERROR;
}

bool GlLayer::present() {
    while (glGetError() != GL_NO_ERROR) {
    }
    const size_t row = static_cast<size_t>(width_) * 4;
    readBack_.resize(row * static_cast<size_t>(height_));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, readBack_.data());
    if (glGetError() != GL_NO_ERROR) return false;

    // The spare frame (the one shown before the last) takes the new picture: steady presents
    // allocate nothing.
    spare_.width = width_;
    spare_.height = height_;
    spare_.rgba.resize(readBack_.size());
    // GL returns the bottom row first, so the rows are copied in reverse: with a height of 3, rows
    // 0, 1, 2 come from 2, 1, 0.
    for (int y = 0; y < height_; ++y) {
        std::memcpy(spare_.rgba.data() + static_cast<size_t>(y) * row,
                    readBack_.data() + static_cast<size_t>(height_ - 1 - y) * row, row);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only this swap needs the lock; the slow pixel copies are already done, so readers are
        // held up briefly.
        std::swap(frame_, spare_);
        ++count_;
    }
    presented_.notify_all();
    return true;
}

GlLayer::Frame GlLayer::presentedFrame() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frame_;
}

uint64_t GlLayer::presentCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

bool GlLayer::waitForPresent(uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is tested before sleeping, so a present that came earlier is not missed: with seen
    // 4 and a count of 5 this returns at once.
    return presented_.wait_for(lock, timeout, [&] { return count_ > seen; });
}

}  // namespace platform::gl
