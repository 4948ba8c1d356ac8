// Stands in for the on-screen GL layer (CAEAGLLayer) a view draws into.
//
// The layer lends its pixel storage to the renderbuffer bound on the drawing context, and each
// present() makes the renderbuffer's picture the one "on screen", where any thread can read it
// back.
//
// Threading: create(), size(), presentedFrame(), presentCount() and waitForPresent() may be called
// from any thread. allocateStorage() and present() make GL calls: call them on the thread whose
// current context holds the renderbuffer (and, for present(), with the framebuffer that carries it
// bound).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::gl {

class GlLayer {
public:
    /// A picture as shown: RGBA bytes, top row first, rows packed.
    struct Frame {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> rgba;
    };

    /// A layer of width x height pixels; nullptr unless both are in 1..16384.
    static std::shared_ptr<GlLayer> create(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    /// Gives the renderbuffer bound to GL_RENDERBUFFER storage of the layer's size (8-bit RGBA
    /// where the driver has it, else RGBA4). True when GL accepted it.
    bool allocateStorage();

    /// Shows the picture of the bound framebuffer: reads it back (the layer's size from the
    /// lower-left corner), stores it top row first as the presented frame and wakes the waiters.
    /// One thread presents at a time (the one drawing the layer); it reuses its storage.
    bool present();

    /// A copy of the last presented frame (empty before the first present()).
    Frame presentedFrame() const;

    /// Number of successful present() calls.
    uint64_t presentCount() const;

    /// Waits until presentCount() exceeds `seen` or `timeout` passes. True when it did.
    bool waitForPresent(uint64_t seen, std::chrono::milliseconds timeout) const;

private:
    GlLayer(int width, int height) : width_(width), height_(height) {}

    const int width_;
    const int height_;
    mutable std::mutex mutex_;
    mutable std::condition_variable presented_;
    Frame frame_;
    uint64_t count_ = 0;
    // The presenting thread's own: the read-back rows and the frame shown before the last.
    std::vector<uint8_t> readBack_;
    Frame spare_;
};

}  // namespace platform::gl
