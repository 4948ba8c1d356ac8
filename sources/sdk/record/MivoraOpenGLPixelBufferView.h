// The recorder's preview on screen: a view whose layer (platform::gl::GlLayer) shows BGRA pixel
// buffers drawn with OpenGL ES 2.0 on the view's own thread "com.mivora.pixbufferview.render",
// filling the view while keeping the picture's aspect (the excess is cropped). Every drawn frame
// is presented; the layer's presentedFrame() is what the screen shows. A buffer's row 0 is the
// bottom of the picture (GL order).
//
// The layer and the size of its storage follow the view's bounds times its content scale; they
// are stored under a lock by layout on the main thread and read by the view's thread when it
// makes its drawing objects, so the view's thread never waits for the main thread (destroy(),
// which waits for the view's thread, may be called on the main thread while it drains nothing).
//
// Threading: create, lay out and release the view on the main thread (platform::ui::View).
// displayPixelBuffer(), flushPixelBufferCache(), reset(), destroy() and waitForQueuedWork() may be called from any
// thread; they queue their work on the view's thread in call order. After destroy() every call
// does nothing. Releasing the view destroys it.
#pragma once

#include <mivora/MivoraMediaTypes.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/RunLoopThread.h"
#include "platform/ui/View.h"

namespace platform::gl {
class GlContext;
class GlLayer;
class GlTextureCache;
}  // namespace platform::gl
namespace platform::media {
using PixelBuffer = MivoraPixelBuffer;
}

class MivoraOpenGLPixelBufferView : public platform::ui::View {
public:
    /// A view of `frame`, its thread running (it returns once the thread runs its loop).
    static std::shared_ptr<MivoraOpenGLPixelBufferView> create(platform::ui::Rect frame);
    ~MivoraOpenGLPixelBufferView() override;

    /// Stores the new bounds and, for a new pixel size, a new layer; the next frame rebuilds the
    /// drawing objects for it. A zero-size view has no layer and draws nothing.
    void layoutSubviews() override;

    /// Queues the drawing of `buffer`, not waiting. A null or non-BGRA buffer skips the frame.
    /// At most one picture waits: a newer one replaces a picture not yet drawn, which is let go
    /// at once, so a slow display holds no more than the picture it draws and the newest one.
    void displayPixelBuffer(std::shared_ptr<platform::media::PixelBuffer> buffer);
    /// Queues a flush of the texture cache.
    void flushPixelBufferCache();
    /// Queues the release of the drawing objects; the next frame makes them again.
    void reset();
    /// Queues the release, then stops the thread and waits until it has ended. Repeats do nothing.
    void destroy();
    /// Waits until the work queued so far (the drawings included) has run on the view's thread;
    /// not to be called on that thread. Returns at once after destroy().
    void waitForQueuedWork();

    /// The layer the view draws into now (null for a zero-size view).
    std::shared_ptr<platform::gl::GlLayer> layer() const;
    /// The same layer, for the view tree's rendering.
    std::shared_ptr<platform::gl::GlLayer> backingGlLayer() const override { return layer(); }

    /// Test seam: runs on the view's thread at the start of each making of the drawing objects,
    /// where the storage's size is taken.
    void setInitializeSeamForTesting(std::function<void()> seam);
    /// Test seam: returns once the view's thread has done what was queued before (at once after
    /// destroy()).
    void waitForQueuedWorkForTesting();
    /// Test seam: how many texture-cache flushes have run on the view's thread.
    uint64_t flushCountForTesting() const { return flushes_.load(); }

private:
    explicit MivoraOpenGLPixelBufferView(platform::ui::Rect frame);
    void storeLayout();
    // On the view's thread.
    void setupContext();
    bool initializeBuffers();
    void releaseBuffers();
    void draw(const platform::media::PixelBuffer& buffer);
    void drawPending();

    // Written by layout (main thread), read by the view's thread.
    mutable std::mutex layoutMutex_;
    platform::ui::Rect viewBounds_;
    std::shared_ptr<platform::gl::GlLayer> layer_;
    std::function<void()> initializeSeam_;

    // The newest picture not drawn yet, and whether a drawing for it is queued.
    std::mutex pendingMutex_;
    std::shared_ptr<platform::media::PixelBuffer> pendingBuffer_;
    bool drawQueued_ = false;

    std::mutex destroyMutex_;
    std::atomic<bool> destroyed_{false};
    std::atomic<uint64_t> flushes_{0};

    // The view's thread only.
    std::unique_ptr<platform::gl::GlContext> context_;
    std::shared_ptr<platform::gl::GlTextureCache> textureCache_;
    std::shared_ptr<platform::gl::GlLayer> drawnLayer_;
    int renderbufferWidth_ = 0;
    int renderbufferHeight_ = 0;
    unsigned frameBuffer_ = 0;
    unsigned colorBuffer_ = 0;
    unsigned program_ = 0;
    int frameUniform_ = -1;

    std::unique_ptr<platform::dispatch::RunLoopThread> thread_;
    bool threadLeft_ = false;  ///< destroy() left the thread running: the process is exiting
};
