/*
 * Draws the input blended with a growing, fading copy of itself. paramsAt() derives both factors
 * from the frame time alone, and draw() hands them to the program.
 */
#include "render/view/SoulView.h"

#include <algorithm>

#include "render/shader/ShaderProgram.h"
#include "render/view/EffectShaders.h"

namespace korva::render {

SoulView::Params SoulView::paramsAt(int64_t now) {
    int64_t inSecond = now % 1000000;
    // The remainder of a negative time is negative: -10000 becomes 990000, which gives k = 33.
    if (inSecond < 0) inSecond += 1000000;
    Params p;
    p.k = int(inSecond / 30000);
    p.scalePercent = 1.0f + 0.05f * float(p.k);
    // At 1500000 the remainder is 500000, so k = 16, the scale 1.8 and the mixture 0.14. From k =
    // 30 on, the last 100 ms of each second, the mixture is 0.
    p.mixturePercent = std::max(0.0f, 0.3f - float(p.k) / 100.0f);
    return p;
}

SoulView::SoulView(uint32_t id) : AnimatedEffectView(id, 0) {}
SoulView::~SoulView() = default;

void SoulView::buildPrograms() {
    program_ = std::make_unique<ShaderProgram>(effect_shaders::kVertexTwoInputs, effect_shaders::kFragmentSoul);
}

int32_t SoulView::draw(int64_t now) {
    if (!program_ || inputTexture_ == kNoTexture) return 0;
    const Params params = paramsAt(now);
    ShaderProgram& p = *program_;
    begin(p);
    bindTexture(p, 0, inputTexture_, "inputImageTexture");
    // The same texture goes to both units, as the program takes two inputs.
    bindTexture(p, 1, inputTexture_, "inputImageTexture2");
    p.setUniform1f("scalePercent", params.scalePercent);
    p.setUniform1f("mixturePercent", params.mixturePercent);
    finish(p);
    return 0;
}

}  // namespace korva::render
