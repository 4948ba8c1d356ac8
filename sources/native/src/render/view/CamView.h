// The camera views: korva::render::CamView, the one view of the preview that shows the live
// camera picture, and its two private passes.
//
// - AdaptView turns the camera's textures (one RGBA texture, or a Y plus an interleaved UV
//   texture) into one picture fitted to the view with the window matrix, aspect and offset that
//   the preview gives ("pRGBA", "pPreview" in preview mode, "pJ420sp" for Y + UV).
// - BeautyView smooths skin ("pPreviewBty" while the level is not 0, else the plain copy
//   "pPreview").
// - CamView (an EffectView) runs per frame: the adapt pass into its target at the view's size, the
//   optional texture hook, the beauty pass, then its own filter stage into the bound framebuffer.
//   When that stage would only copy its input 1:1 (no colour filter, the viewport of the view's
//   size), the last pass draws straight into the bound framebuffer instead and the copy is left
//   out: the adapt pass without smoothing and hook, else the beauty pass.
//
// Codes: CamView takes 0x00010033 (beauty, to the beauty pass), 0x00010037 / 0x1000007C (filter,
// its own EffectView stage) and 0x00010066 (texture hook: bytes 64-71 hold a
// std::unique_ptr<TextureHook>, which the view takes over and keeps until it is destroyed or
// replaced); every other code goes to the adapt view (0x00010039 camera texture, 0x0001003B
// preview flag, 0x0001003D two textures, 0x0001004B window matrix, 0x0001004D window aspect and
// offset) and, when that answers 2, to the common view codes.
//
// The layout fit of the adapt view is retried every frame until the window aspect is known.
//
// Threading: render thread only. The camera textures belong to the capture layer and must stay
// valid while a frame draws them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "render/texture/CameraTexture.h"
#include "render/view/EffectView.h"
#include "render/view/Process.h"
#include "render/view/View3D.h"

namespace korva::render {

class ShaderProgram;

/// The texture hook of 0x00010066: takes the camera picture's texture name and returns the name
/// to go on with.
class TextureHook {
public:
    virtual ~TextureHook() = default;
    virtual uint32_t apply(uint32_t texture) = 0;
};

/// Byte position of the hook object (std::unique_ptr<TextureHook>) in a 0x00010066 record.
inline constexpr size_t kTextureHookField = 64;

/// How a camera picture lies texel on pixel in a target of its own size: mirrored left to right,
/// and with its rows in reverse order (the texture's first row on the target's last).
struct CameraLayout {
    bool mirror = false;
    bool flip = false;
};

class AdaptView : public View3D {
public:
    explicit AdaptView(uint32_t id);
    ~AdaptView() override;

    /// Fits the camera picture into the view (see the implementation); false until the window
    /// aspect and the view size are known.
    bool updateTextureMatrix() override;
    /// Draws the camera planes; 8 without camera textures.
    int32_t draw(int64_t now) override;
    /// The layout of the camera picture when its next draw into a target of width x height,
    /// already laid out at that size, would copy one RGBA texture of that size texel on pixel
    /// (its fit matrix turns it by 0 or 180 degrees, mirrored or not); none otherwise.
    std::optional<CameraLayout> plainLayout(int32_t width, int32_t height) const;
    int32_t handleOwn(RenderOperationPtr& record) override;

    const CameraTexture& camera() const { return camera_; }
    bool previewFlag() const { return preview_; }
    ShaderProgram* program() const { return program_; }

private:
    CameraTexture camera_;
    bool preview_ = false;
};

class BeautyView : public View3D {
public:
    explicit BeautyView(uint32_t id);

    /// Draws the input texture with "pPreviewBty" (level above 0) or "pPreview".
    int32_t draw(int64_t now) override;
    /// 0x00010033 only: bytes 28-31 the level (0 switches smoothing off).
    int32_t handleOwn(RenderOperationPtr& record) override;

    uint32_t level() const { return level_; }
    bool enabled() const { return enabled_; }
    ShaderProgram* program() const { return program_; }

    /// "uStep" for a view of width x height: (s / width, s / height) with s = height / 700.
    static void stepFor(int32_t width, int32_t height, float& x, float& y);

private:
    uint32_t level_ = 0;
    bool enabled_ = false;
    bool programStale_ = true;
};

/// The adapt pass and the beauty pass: one embedded view with id 0 each, rendering their chain
/// target with clearing.
template <>
class PProcess<AdaptView, false> : public EmbeddedViewProcess<AdaptView> {
public:
    int32_t renderChain(uint32_t texture, int32_t width, int32_t height, uint32_t& out, int64_t now) override {
        return chainInto(true, texture, width, height, out, now);
    }
};
template <>
class PProcess<BeautyView, false> : public EmbeddedViewProcess<BeautyView> {
public:
    int32_t renderChain(uint32_t texture, int32_t width, int32_t height, uint32_t& out, int64_t now) override {
        return chainInto(true, texture, width, height, out, now);
    }
};

class CamView : public EffectView {
public:
    explicit CamView(uint32_t id);
    /// Deletes both passes (with their targets) and the texture hook.
    ~CamView() override;

    /// Re-lays the passes out at the new size.
    void onLayout() override;
    /// Adapt pass, hook, beauty pass, filter stage. The filter stage's result (0), or 8 while the
    /// view has no size.
    int32_t draw(int64_t now) override;
    int32_t handleOwn(RenderOperationPtr& record) override;
    /// When the view's next draw into a bound framebuffer of width x height (the canvas's scene)
    /// would give the camera picture alone, texel on pixel (no hook, no smoothing, no colour
    /// filter, the adapt pass drawn straight), how that picture lies there; none otherwise.
    std::optional<CameraLayout> plainLayout(int32_t width, int32_t height);

    PProcess<AdaptView, false>& adaptPass() { return *adapt_; }
    PProcess<BeautyView, false>& beautyPass() { return *beauty_; }
    TextureHook* textureHook() const { return hook_.get(); }

private:
    /// Clears the bound framebuffer as `pass`'s target would be cleared and draws the pass there.
    int32_t drawStraight(Process& pass, uint32_t texture, int32_t width, int32_t height, int64_t now);

    std::unique_ptr<PProcess<AdaptView, false>> adapt_;
    std::unique_ptr<PProcess<BeautyView, false>> beauty_;
    std::unique_ptr<TextureHook> hook_;
};

}  // namespace korva::render
