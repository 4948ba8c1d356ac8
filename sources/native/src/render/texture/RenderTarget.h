// korva::render::RenderTarget: an off-screen framebuffer with one RGBA colour texture, and its
// read-back into RGBA or I420.
//
// Each target takes its clear colour at creation from the process-wide last clear colour, which
// setClearColor() of any target updates. bind() remembers the framebuffer and viewport it
// replaced; unbind() brings them back.
//
// Threading: every member function except lastClearColor() makes GL calls and runs on the thread
// whose current context created the target. The last clear colour is an atomic value readable and
// written from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korva::render {

class RenderTarget {
public:
    /// Sides larger than this (or than the driver's texture and renderbuffer limits) are refused.
    static constexpr uint32_t kMaxSide = 16384;

    RenderTarget();
    virtual ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    /// Creates the framebuffer and its width x height texture (linear filters, clamp-to-edge)
    /// and the read-back buffer, releasing what an earlier init() made. An incomplete framebuffer
    /// is logged ("Could not bind post processing frame buffer. %d"); init still completes. A side
    /// of 0 or beyond the limits creates nothing, logs and answers false.
    virtual bool init(uint32_t width, uint32_t height);
    /// Deletes the framebuffer and texture and frees the read-back buffer.
    virtual void release();
    /// glReadPixels of the whole target as RGBA, bottom row first, into `destination`, which
    /// holds bufferSize() bytes. Nothing happens before init().
    virtual void readPixels(void* destination);
    /// Reads the target and converts it to I420, top row first. `y` holds width x height bytes,
    /// `u` and `v` each ((width + 1) / 2) x ((height + 1) / 2) bytes, rows packed (chroma stride
    /// (width + 1) / 2, which is width / 2 for even widths). 0 on success, -1 before init() or with
    /// a null plane.
    virtual int readI420(uint8_t* y, uint8_t* u, uint8_t* v);
    /// width x height x 4.
    virtual size_t bufferSize() const;
    /// width x 4.
    virtual uint32_t stride() const;

    /// Binds the target's framebuffer with a viewport of its size, saving the previous framebuffer
    /// and viewport; with `clear`, clears colour and depth to the target's clear colour (alpha 1).
    void bind(bool clear);
    /// Rebinds the saved framebuffer (framebuffer 0 when that one no longer exists) and the saved
    /// viewport. Calling it twice restores the same state.
    void unbind();
    /// Sets this target's clear colour (0xRRGGBB) and the process-wide last clear colour.
    void setClearColor(uint32_t rgb);
    /// The process-wide last clear colour (0 at start).
    static uint32_t lastClearColor();

    uint32_t texture() const { return texture_; }
    uint32_t framebuffer() const { return framebuffer_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t clearColor() const { return clearColor_; }

private:
    uint32_t framebuffer_ = 0;
    uint32_t texture_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t clearColor_ = 0;
    uint32_t savedFramebuffer_ = 0;
    int32_t savedViewport_[4] = {0, 0, 0, 0};
    std::vector<uint8_t> readBack_;
};

}  // namespace korva::render
