// korva::render::DissolveView (animated effect 3): a colour trail. Each frame blends the input
// over the previous frame's result with per-channel weights (0.05, 0.2, 0.5): the previous result
// (the input itself on the first frame) is copied into target A, A and the input are blended
// into target B, and B is copied to the bound framebuffer and kept as the next frame's previous
// result.
//
// Threading: render thread only.
#pragma once

#include <memory>

#include "render/view/AnimatedEffectView.h"

namespace korva::render {

class DissolveView : public AnimatedEffectView {
public:
    explicit DissolveView(uint32_t id);
    ~DissolveView() override;

    int32_t draw(int64_t now) override;
    int32_t handleOwn(RenderOperationPtr&) override { return OpResult::kNotHandled; }

    /// True once a frame was blended (B then holds the previous result).
    bool hasPrevious() const { return hasPrevious_; }

private:
    void buildPrograms() override;
    void targetsResized() override { hasPrevious_ = false; }

    std::unique_ptr<ShaderProgram> copyProgram_;
    std::unique_ptr<ShaderProgram> blendProgram_;
    bool hasPrevious_ = false;
};

}  // namespace korva::render
