// korva::render::Canvas: the scene of one render facade. It owns the views, the passes that
// post-process the picture, the animation engine and the operation stack, and renders one frame
// per call on the caller's thread.
//
// A frame (render(now)):
//  1. applies every posted operation whose media time has reached `now`, in posting order; later
//     ones wait on the stack for a later frame (an operation is applied once, never early);
//  2. moves the views created by the previous frame's operations into their lists (under views
//     at the front, overlay views at the back): a view is drawn from the frame after the one
//     that applied its creation;
//  3. steps the animation engine;
//  4. draws the under views, front to back, into the off-screen scene target (canvas size);
//  5. hands the scene texture to the texture hook, when one is installed;
//  6. runs the texture through the pass chain, in the fixed order animated effect, filter,
//     image/gif, image pass, MV layers 1 to 3 (empty slots skipped): every pass but the last
//     renders into its own target, the last into the bound framebuffer; with no pass the default
//     view shows the texture at the display size;
//  7. draws the overlay views on top at the display size, in the order they were added;
//  8. glFinish, and returns the number of under views.
// Views found discarded are dropped from their list and their id from the id map; a pass that
// reports not alive is deleted when the dispatcher or the frame notices it.
//
// Operations reach views first (routeOperation); the canvas-level codes go to dispatch(). The
// views and passes that operations create come from the canvas's ViewFactory.
//
// Threading: post() may be called from any thread, at any time, and never blocks. Everything
// else (construction, render, renderToTexture, onChange, dispatch, handle, destruction) runs on
// the render thread, which holds the current OpenGL ES context. GL objects are created lazily by
// the first frame that needs them. The canvas takes no lock and starts no thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include "render/AnimEngine.h"
#include "render/OperationStack.h"
#include "render/RenderOperation.h"
#include "render/ViewFactory.h"
#include "render/texture/RenderTarget.h"
#include "render/view/CamView.h"
#include "render/view/Process.h"
#include "render/view/View3D.h"

namespace korva::render {

/// Where a frame that Canvas::begin() started left its picture.
struct FrameOutput {
    enum class Kind {
        kDrawn,    ///< drawn into the bound framebuffer
        kInScene,  ///< in the scene target, whose framebuffer is `framebuffer`
        kLaidOut,  ///< nothing drawn: the caller lays the camera picture out as `layout` says
    };
    Kind kind = Kind::kDrawn;
    CameraLayout layout;
    uint32_t framebuffer = 0;
};

class Canvas {
public:
    /// Called with (scene texture, display width, display height); answers the texture the
    /// frame continues with.
    using TextureHook = std::function<uint32_t(uint32_t texture, int32_t width, int32_t height)>;

    /// Number of MV layers and of chain positions.
    static constexpr size_t kMvLayers = 3;
    static constexpr size_t kMaxChain = 8;

    Canvas();
    explicit Canvas(ViewFactory factory);
    /// del_all(), then releases the GL objects; run it on the render thread.
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    /// The size of the off-screen scene (set once, before the first frame).
    void setSize(int32_t width, int32_t height);
    /// The size of the output framebuffer; sets glViewport(0, 0, width, height).
    void onChange(int32_t width, int32_t height);
    /// Starts the animation engine (it is created stopped).
    void startAnimations();
    void setTextureHook(TextureHook hook) { hook_ = std::move(hook); }
    /// The MV stream ids of the three MV layers.
    void setMvStreams(uint32_t first, uint32_t second, uint32_t third);

    /// Takes the record (any thread; the caller's pointer becomes empty). Null is ignored.
    void post(RenderOperationPtr& record) { ops_.post(record); }
    void post(RenderOperationPtr&& record) { ops_.post(std::move(record)); }
    /// Routes one due record: its view for view operations (and for passes with a target that
    /// exists), else dispatch(). Answers the handler's result.
    int32_t handle(RenderOperationPtr& record);
    /// The canvas-level codes; 3 for a code that is not one of them.
    int32_t dispatch(RenderOperationPtr& record);

    /// Renders one frame at media time `now` into the bound framebuffer; answers the number of
    /// under views.
    int32_t render(int64_t now);
    /// Renders one frame into the canvas's output target (canvas size, made at first use) and
    /// answers its texture.
    uint32_t renderToTexture(int64_t now);

    /// A frame for a caller that reads the picture back and, with `mayLayOut`, can lay the camera
    /// picture out itself. begin() runs steps 1-3 of render(now); when the caller may lay out and
    /// the frame would show the camera picture alone (plainCamera()) nothing is drawn, and the caller puts the picture, laid out
    /// as answered, into a texture of the canvas's size in GL's row order and ends the frame with
    /// endWithScene(). Otherwise begin() draws the rest of the frame as render(now) does, except
    /// that when step 6 would only copy the scene to the display (the hook answered the scene,
    /// no pass draws, same size) the copy is left out: the picture stays in the scene target.
    FrameOutput begin(int64_t now, bool mayLayOut);
    /// Steps 5-8 with `scene` as the scene texture: the texture hook sees it; true when the hook
    /// answered another texture, which is then drawn into the bound framebuffer at the display
    /// size (false: the output is `scene` itself, nothing was drawn).
    bool endWithScene(uint32_t scene, int64_t now);
    /// After steps 1-3: the camera picture's layout when the frame shows nothing but the camera
    /// view's plain picture (see CamView::plainLayout) at the display size (no pass but an
    /// image/gif pass without views, no overlay, no other under view).
    std::optional<CameraLayout> plainCamera();

    /// Deletes every pass, discards every waiting record and marks every overlay view discarded;
    /// the under views stay.
    void del_all();
    /// Deletes the filter, the image pass, the animated effect and the MV layers and discards
    /// every waiting record; the image/gif pass stays.
    void clearMv();
    /// Deletes `process` from every slot that holds it and rebuilds the chain.
    void removeProcess(Process* process);
    /// Rebuilds the chain from the slots in the fixed order.
    void sortProcesses();

    // --- Inspection ---------------------------------------------------------------------------
    /// The living view registered under `id`, or null.
    std::shared_ptr<View3D> findView(uint32_t id) const;
    const std::list<std::shared_ptr<View3D>>& underViews() const { return under_; }
    const std::list<std::shared_ptr<View3D>>& overlayViews() const { return overlay_; }
    size_t chainSize() const { return chainCount_; }
    Process* chainAt(size_t i) const { return i < chainCount_ ? chain_[i] : nullptr; }
    Process* effectPass() const { return effect_.get(); }
    Process* filterPass() const { return filter_.get(); }
    Process* imageGifPass() const { return imageGif_.get(); }
    Process* imagePass() const { return imagePass_.get(); }
    Process* mvLayer(size_t k) const { return k < kMvLayers ? mv_[k].get() : nullptr; }
    AnimEngine& engine() { return *engine_; }
    /// The scene target (null before the first frame) and the output target.
    RenderTarget* sceneTarget() { return collector_.target(); }
    RenderTarget* outputTarget() { return output_.get(); }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t displayWidth() const { return displayWidth_; }
    int32_t displayHeight() const { return displayHeight_; }

private:
    int32_t createView(RenderOperationPtr& record);
    int32_t addImageGif(RenderOperationPtr& record);
    int32_t addAnimation(RenderOperationPtr& record);
    int32_t addMvLayer(RenderOperationPtr& record);
    int32_t addImagePass(RenderOperationPtr& record);
    int32_t setFilter(RenderOperationPtr& record);
    int32_t addEffect(RenderOperationPtr& record);
    int32_t toMvStream(RenderOperationPtr& record);

    /// Registers `view` under `id` unless a living view holds it. True when registered.
    bool registerView(uint32_t id, const std::shared_ptr<View3D>& view);
    /// Erases the id of `view` from the id map when the entry is that view's (or has expired).
    void unregisterView(const View3D& view);
    /// Draws a view list front to back at (width, height), dropping discarded views.
    void drawList(std::list<std::shared_ptr<View3D>>& list, int32_t width, int32_t height, int64_t now);
    /// Runs the pass chain on `texture`.
    void runChain(uint32_t texture, int64_t now);
    /// Steps 1-3 of a frame: due operations, joining views, animations.
    void prepare(int64_t now);
    /// Steps 4-8 of a frame. With `out`, a copy of the scene to the display is left out and
    /// `out` says where the picture is.
    int32_t draw(int64_t now, FrameOutput* out = nullptr);
    /// No pass would draw anything but its input: none, or the image/gif pass without views.
    bool passesCopyOnly() const;

    ViewFactory factory_;
    TextureHook hook_;
    std::list<std::shared_ptr<View3D>> under_;
    std::list<std::shared_ptr<View3D>> overlay_;
    std::map<uint32_t, std::weak_ptr<View3D>> ids_;
    size_t idsSwept_ = 0;  ///< id-map size after the last sweep of expired entries
    OperationStack ops_;
    LockFreeStack<std::shared_ptr<View3D>> pendingUnder_;
    LockFreeStack<std::shared_ptr<View3D>> pendingOverlay_;
    int32_t displayWidth_ = 0;
    int32_t displayHeight_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    Collector collector_;
    std::unique_ptr<BasicView> defaultView_;

    std::unique_ptr<Process> effect_;     ///< PProcess<View3D, false>
    std::unique_ptr<Process> filter_;     ///< PProcess<EffectView, false>
    std::unique_ptr<Process> imageGif_;   ///< BmpProcess
    std::unique_ptr<Process> imagePass_;  ///< PProcess<ImageView, false>
    std::array<std::unique_ptr<Process>, kMvLayers> mv_;
    std::array<uint32_t, kMvLayers> mvIds_{};
    std::array<Process*, kMaxChain> chain_{};
    size_t chainCount_ = 0;

    std::unique_ptr<AnimEngine> engine_;
    std::unique_ptr<RenderTarget> output_;
};

}  // namespace korva::render
