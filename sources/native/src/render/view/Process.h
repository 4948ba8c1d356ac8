// The render passes of the canvas's process chain: each takes a texture, draws views over or
// around it into its own RenderTarget (chain members) or into the bound framebuffer (the last
// member), and applies the render operations meant for it.
//
// Virtual operations in slot order: destructors, render, renderToTexture, handle, alive,
// renderChain.
//
// - Collector: only owns the canvas's off-screen target; never alive.
// - BmpProcess: the image/gif pass; shows the input and draws its image views over it.
// - PProcess<View3D, false>: the animated-effect pass; draws the effect views whose time window
//   holds the frame's time, or the plain input when none does.
// - PProcess<ImageView, false>: the image pass; draws its image views with the input texture.
// - EmbeddedViewProcess<V>: a pass around one embedded view with id 0 (the filter pass is
//   PProcess<EffectView, false>, built on it where EffectView is defined); MV layers are
//   PProcess<MergeView, false>, defined with MergeView.
//
// Views a pass receives arrive in the record's view slot as std::shared_ptr<View3D>; the pass
// takes the pointer out of the record before anything else sees the record, so a view that keeps
// the record never holds a reference to itself.
//
// Threading: passes are created, used and destroyed on the render thread.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "render/RenderOperation.h"
#include "render/texture/RenderTarget.h"
#include "render/view/View3D.h"

namespace korva::render {

class Process {
public:
    Process();
    /// Deletes the target.
    virtual ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    /// Draws into the currently bound framebuffer.
    virtual int32_t render(uint32_t texture, int32_t width, int32_t height, int64_t now) = 0;
    /// Draws into the own target (created on first use with width x height, cleared) and returns
    /// its texture.
    virtual uint32_t renderToTexture(uint32_t texture, int32_t width, int32_t height, int64_t now);
    /// Applies a render operation meant for this pass; 2 = not its code.
    virtual int32_t handle(RenderOperationPtr& record) = 0;
    virtual bool alive() const = 0;
    /// Draws into the own target (created on first use, bound with clearing) and reports the
    /// target's texture in `outTexture`; returns the pass's result.
    virtual int32_t renderChain(uint32_t texture, int32_t width, int32_t height, uint32_t& outTexture, int64_t now);

    /// The own target, or nullptr before its first use.
    RenderTarget* target() { return target_.get(); }

protected:
    /// The own target, created and initialised on first use with width x height. A failed init
    /// (bad size) is logged by the target and retried at the next use.
    RenderTarget& ensureTarget(int32_t width, int32_t height);
    /// renderChain's common body: bind (with or without clearing), render, unbind, report.
    int32_t chainInto(bool clear, uint32_t texture, int32_t width, int32_t height, uint32_t& outTexture, int64_t now);

    std::unique_ptr<RenderTarget> target_;
};

/// Owns the canvas's off-screen target and nothing else.
class Collector : public Process {
public:
    int32_t render(uint32_t, int32_t, int32_t, int64_t) override { return 0; }
    int32_t handle(RenderOperationPtr&) override { return 0; }
    bool alive() const override { return false; }
    /// The canvas's target, created on first use with the canvas size.
    RenderTarget& canvasTarget(int32_t width, int32_t height) { return ensureTarget(width, height); }
};

/// The image/gif pass.
class BmpProcess : public Process {
public:
    BmpProcess(int32_t width, int32_t height);
    /// The default view shows the input at the given size; then every image view is drawn at the
    /// process's own size. Discarded views are removed (logged). Returns 0.
    int32_t render(uint32_t texture, int32_t width, int32_t height, int64_t now) override;
    /// Only 0x0010006B: takes the record; with an object id, appends the record's view.
    int32_t handle(RenderOperationPtr& record) override;
    bool alive() const override { return true; }
    int32_t renderChain(uint32_t texture, int32_t width, int32_t height, uint32_t& outTexture, int64_t now) override;

    const std::list<std::shared_ptr<View3D>>& views() const { return views_; }

private:
    int32_t width_;
    int32_t height_;
    BasicView defaultView_;
    std::list<std::shared_ptr<View3D>> views_;
};

/// Pass templates; the specialisations below and those defined with their views.
template <class V, bool Owned>
class PProcess;

class ImageView;

/// The animated-effect pass.
template <>
class PProcess<View3D, false> : public Process {
public:
    PProcess();
    /// Empty list: the default view shows the input. Otherwise clears to (0.18, 0.16, 0.17, 0)
    /// and draws every view that is not discarded and whose window holds `now`, with the input
    /// texture; when none was drawn, the default view shows the input. Returns the last draw's
    /// result.
    int32_t render(uint32_t texture, int32_t width, int32_t height, int64_t now) override;
    /// Only 0x1000007D: object id 0 empties the list; otherwise the record's effect view gets the
    /// record (its own handler), the record's start and duration, and joins the list.
    int32_t handle(RenderOperationPtr& record) override;
    bool alive() const override { return !views_.empty(); }

    const std::list<std::shared_ptr<View3D>>& views() const { return views_; }

private:
    BasicView defaultView_;
    std::list<std::shared_ptr<View3D>> views_;
};

/// The image pass.
template <>
class PProcess<ImageView, false> : public Process {
public:
    PProcess() = default;
    /// Clears to (0.18, 0.16, 0.17, 0), then draws every view that is not discarded with the
    /// input texture; discarded views are removed. Returns the last draw's result (0 for none).
    int32_t render(uint32_t texture, int32_t width, int32_t height, int64_t now) override;
    /// Only 0x1000007B: object id 0 empties the list, otherwise appends the record's view.
    int32_t handle(RenderOperationPtr& record) override;
    bool alive() const override { return !views_.empty(); }

    const std::list<std::shared_ptr<View3D>>& views() const { return views_; }

private:
    std::list<std::shared_ptr<View3D>> views_;
};

/// A pass around one embedded view of type V constructed with id 0: it draws the input texture
/// through the view, forwards records to the view's own handler, lives while the view is not
/// discarded, and renders its chain target without clearing.
template <class V>
class EmbeddedViewProcess : public Process {
public:
    EmbeddedViewProcess() : view_(0) {}

    int32_t render(uint32_t texture, int32_t width, int32_t height, int64_t now) override {
        view_.setInputTexture(texture);
        return view_.render(width, height, now);
    }
    int32_t handle(RenderOperationPtr& record) override { return view_.handleOwn(record); }
    bool alive() const override { return !view_.isDiscarded(); }
    int32_t renderChain(uint32_t texture, int32_t width, int32_t height, uint32_t& outTexture, int64_t now) override {
        return chainInto(false, texture, width, height, outTexture, now);
    }

    V& view() { return view_; }

private:
    V view_;
};

}  // namespace korva::render
