// korva::render::ShakeView (animated effect 4): the picture zooms in with split red and blue
// channels on every other period of 0.155 x pi / 2 seconds: with n = t / period truncated, x = t -
// n x period when n is odd (else 0), the zoom is 1 + 0.5 sqrt(x).
//
// Threading: render thread only.
#pragma once

#include <memory>

#include "render/view/AnimatedEffectView.h"

namespace korva::render {

class ShakeView : public AnimatedEffectView {
public:
    /// 0.155 x pi / 2 seconds.
    static constexpr double kPeriod = 0.24347343065320898;
    /// The zoom ("scale") at `seconds`.
    static float scaleAt(double seconds);

    explicit ShakeView(uint32_t id);
    ~ShakeView() override;

    int32_t draw(int64_t now) override;
    int32_t handleOwn(RenderOperationPtr&) override { return OpResult::kNotHandled; }

private:
    void buildPrograms() override;

    std::unique_ptr<ShaderProgram> program_;
};

}  // namespace korva::render
