// KorvaRenderer: the render facade, the one object through which the native panels use the
// render engine. It owns one korva::render::Canvas, forwards render operations to it, renders
// frames on the caller's thread and switches the process-wide real-time flag that the video
// textures read (RenderFlags.h).
//
// Output operations: attachOutput() clears the real-time flag (video textures wait for every
// frame while a recording is attached); suspendOutput() and detachOutput() set it again (frames
// that are not ready are skipped). The flag is shared by every facade of the process: the last
// output operation of any of them decides.
//
// Threading: construct, render, renderToTexture, onChange, start, setTextureCallback,
// setMvStream and destroy on the render thread, which holds the current OpenGL ES context for
// the facade's whole life. postOperation() may be called from any thread and never blocks.
// attachOutput(), suspendOutput() and detachOutput() may be called from any thread (they take
// the facade's mutex).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "render/Canvas.h"
#include "render/RenderOperation.h"

class KorvaRenderer {
public:
    /// Notes the GL renderer (the "Adreno (TM) 200" quirk), creates the canvas with the scene
    /// size (width, height) and logs "render init w %d h %d".
    KorvaRenderer(uint32_t width, uint32_t height);
    /// The same with another view factory for the canvas.
    KorvaRenderer(uint32_t width, uint32_t height, korva::render::ViewFactory factory);
    /// Deletes the canvas, then empties the calling thread's shader cache unless another facade
    /// still lives on this thread (its views draw with the cached programs).
    ~KorvaRenderer();
    KorvaRenderer(const KorvaRenderer&) = delete;
    KorvaRenderer& operator=(const KorvaRenderer&) = delete;

    /// Hands the record to the canvas (the caller's pointer becomes empty) and answers 0. Without
    /// a canvas nothing is taken and the record stays with the caller.
    int32_t postOperation(korva::render::RenderOperationPtr& record);
    int32_t postOperation(korva::render::RenderOperationPtr&& record) { return postOperation(record); }
    /// Starts the canvas's animation engine.
    void start();
    /// The output size: display size and glViewport; logs "render onChange w %d h %d".
    void onChange(uint32_t width, uint32_t height);
    /// One frame at media time `now` (us) into the bound framebuffer; answers the number of
    /// under views (-1 without a canvas).
    int32_t render(int64_t now);
    /// One frame into the canvas's output target; answers its texture (0 without a canvas).
    uint32_t renderToTexture(int64_t now);
    /// A frame for a caller that reads the picture back (Canvas::begin); without a canvas,
    /// nothing is drawn and the answer is kDrawn.
    korva::render::FrameOutput beginFrame(int64_t now, bool mayLayOut);
    /// The second half (Canvas::endWithScene): true when something was drawn into the bound
    /// framebuffer, false when the output is `scene` itself.
    bool endFrameWithScene(uint32_t scene, int64_t now);
    /// Replaces the canvas's texture hook with a copy of `hook` (an empty one removes it).
    void setTextureCallback(const korva::render::Canvas::TextureHook& hook);
    /// The MV stream ids of the canvas's three MV layers.
    void setMvStream(uint32_t first, uint32_t second, uint32_t third);

    /// Remembers the output target and clears the real-time flag.
    void attachOutput(void* target);
    /// Sets the real-time flag.
    void suspendOutput();
    /// Forgets the output target and sets the real-time flag.
    void detachOutput();
    /// The attached output target (null when none).
    void* attachedOutput() const;

    /// The canvas (for inspection; render thread only).
    korva::render::Canvas* canvas() { return canvas_.get(); }

private:
    std::unique_ptr<korva::render::Canvas> canvas_;
    mutable std::mutex mutex_;
    void* output_ = nullptr;
};
