// korva::render::FlakeView (animated effect 2): a colour lookup of the input (intensity 0.5) into
// a private target, then a noise-driven glitch of that picture into the bound framebuffer, with
// bursts when (t - offset) mod 10 s passes 9.5 s.
//
// The 0x1000007D record it receives names the package directory: "<dir>/color.png" becomes the
// lookup picture and "<dir>/color2.png" the noise picture. The view keeps the last record; a
// picture that cannot be read leaves its texture empty (name 0) and the effect draws on (without
// a lookup picture the colours pass unchanged).
//
// Threading: render thread only.
#pragma once

#include <memory>

#include "render/view/AnimatedEffectView.h"

namespace korva::render {

class FlakeView : public AnimatedEffectView {
public:
    explicit FlakeView(uint32_t id);
    /// Deletes the programs, the target and the package pictures.
    ~FlakeView() override;

    int32_t draw(int64_t now) override;
    /// 0x1000007D: keeps the record (freeing the one kept before) and loads the package
    /// pictures; 0. Other codes: 2.
    int32_t handleOwn(RenderOperationPtr& record) override;

    uint32_t lookupTexture() const { return lookup_; }
    uint32_t noiseTexture() const { return noise_; }
    const RenderOperation* record() const { return record_.get(); }

private:
    void buildPrograms() override;

    std::unique_ptr<ShaderProgram> lookupProgram_;
    std::unique_ptr<ShaderProgram> glitchProgram_;
    uint32_t lookup_ = 0;
    uint32_t noise_ = 0;
    RenderOperationPtr record_;
};

}  // namespace korva::render
