// korva::render::SoulView (animated effect 1): the input mixed with an enlarged copy of itself,
// repeating every second: k = (time mod 1 s) / 30 ms (0 to 33), the copy enlarged by 1 + 0.05 k
// and mixed in by max(0, 0.3 - k / 100).
//
// Threading: render thread only.
#pragma once

#include <memory>

#include "render/view/AnimatedEffectView.h"

namespace korva::render {

class SoulView : public AnimatedEffectView {
public:
    struct Params {
        int k = 0;
        float scalePercent = 1.0f;
        float mixturePercent = 0.3f;
    };
    /// The parameters at `now` microseconds (negative times count from the previous second).
    static Params paramsAt(int64_t now);

    explicit SoulView(uint32_t id);
    ~SoulView() override;

    int32_t draw(int64_t now) override;
    /// Accepts nothing: 2.
    int32_t handleOwn(RenderOperationPtr&) override { return OpResult::kNotHandled; }

private:
    void buildPrograms() override;

    std::unique_ptr<ShaderProgram> program_;
};

}  // namespace korva::render
