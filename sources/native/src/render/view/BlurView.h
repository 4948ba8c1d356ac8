// korva::render::BlurView (animated effect 5): six one-axis blurs (radius 3.5; vertical,
// horizontal, alternating) through six private targets, then the package overlay blended over
// the blurred picture (RGB = mix(blurred, overlay, overlay alpha x 0.5)) into the bound
// framebuffer. The blur's "resolution" is the view width for passes 1, 3, 4, 5, 6 and the view
// height for pass 2.
//
// The 0x1000007D record names the package directory: "<dir>/color.png" becomes the overlay. The
// view keeps the last record; an unreadable overlay leaves the texture empty (name 0) and
// the last pass then shows the blur alone.
//
// Threading: render thread only.
#pragma once

#include <memory>

#include "render/view/AnimatedEffectView.h"

namespace korva::render {

class BlurView : public AnimatedEffectView {
public:
    static constexpr int kBlurPasses = 6;
    static constexpr float kRadius = 3.5f;

    explicit BlurView(uint32_t id);
    ~BlurView() override;

    int32_t draw(int64_t now) override;
    /// 0x1000007D: keeps the record (freeing the one before) and loads the overlay; the answer is
    /// 2 all the same. Other codes: 2.
    int32_t handleOwn(RenderOperationPtr& record) override;

    uint32_t overlayTexture() const { return overlay_; }
    const RenderOperation* record() const { return record_.get(); }

private:
    void buildPrograms() override;

    std::unique_ptr<ShaderProgram> blurProgram_;
    std::unique_ptr<ShaderProgram> overlayProgram_;
    uint32_t overlay_ = 0;
    RenderOperationPtr record_;
};

}  // namespace korva::render
