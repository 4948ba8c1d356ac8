// korva::render::AnimatedEffectView: the common ground of the five built-in animated effects of
// the animated-effect pass (SoulView, FlakeView, DissolveView, ShakeView, BlurView), and the
// factory that makes one from an effect kind.
//
// Each effect reads the view's input texture and draws one full-screen quad into the bound
// framebuffer with private programs (built with ShaderProgram, outside the shader cache), going
// through private render targets of the view's laid-out size where it needs intermediate
// pictures. The preparation hook (onLayout, run by the view base after every layout) builds the
// programs the first time only and sizes the targets to the laid-out size, creating them when
// they are missing or of another size: a frame at a steady size allocates nothing.
//
// The draw's time is the frame's media time in microseconds; the effects depend on it alone.
//
// Threading: render thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/RenderOperation.h"
#include "render/texture/RenderTarget.h"
#include "render/view/View3D.h"

namespace korva::render {

class ShaderProgram;

/// Effect kinds of 0x1000007D.
namespace EffectKind {
inline constexpr uint32_t kSoul = 1;
inline constexpr uint32_t kFlake = 2;
inline constexpr uint32_t kDissolve = 3;
inline constexpr uint32_t kShake = 4;
inline constexpr uint32_t kBlur = 5;
}  // namespace EffectKind

/// Byte position of the effect package directory in a 0x1000007D record (a RecordText or a
/// std::string member).
inline constexpr size_t kEffectPackageDir = 248;

/// The effect view of `kind` with view id `id`; null for a kind outside 1 to 5.
std::shared_ptr<View3D> createAnimatedEffect(uint32_t kind, uint32_t id);

class AnimatedEffectView : public View3D {
public:
    ~AnimatedEffectView() override;

    /// Builds the programs once, then sizes the private targets to the laid-out size.
    void onLayout() override;

    /// The private target i (null before the first layout with a size).
    RenderTarget* target(size_t i) const { return i < targets_.size() ? targets_[i].get() : nullptr; }
    size_t targetCount() const { return targets_.size(); }
    bool prepared() const { return prepared_; }

protected:
    AnimatedEffectView(uint32_t id, size_t targetCount);

    /// Builds the effect's programs (called once, with the context current).
    virtual void buildPrograms() = 0;
    /// Called after the targets were (re)created at a new size.
    virtual void targetsResized() {}

    /// Uses `p` and points its coordinate attributes at the view's full-screen mesh.
    void begin(ShaderProgram& p);
    /// Binds `texture` to `unit` and sets `sampler` to it.
    void bindTexture(ShaderProgram& p, int unit, uint32_t texture, const char* sampler);
    /// Draws the mesh, detaches the attributes, unuses the program.
    void finish(ShaderProgram& p);
    /// True when every private target exists.
    bool targetsReady() const;
    /// Deletes `texture` when it is not 0 and sets it to 0.
    static void deleteTexture(uint32_t& texture);

    std::vector<std::unique_ptr<RenderTarget>> targets_;
    bool prepared_ = false;
};

}  // namespace korva::render
