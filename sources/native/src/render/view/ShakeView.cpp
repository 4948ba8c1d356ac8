/*
 * Draws the input picture with a zoom that depends only on the frame time, so no state is carried
 * from frame to frame.
 */
#include "render/view/ShakeView.h"

#include <cmath>

#include "render/shader/ShaderProgram.h"
#include "render/view/EffectShaders.h"

namespace korva::render {

float ShakeView::scaleAt(double t) {
    // At t = 0.3 the quotient is 1.23, so n = 1, x = 0.0565 and the zoom is about 1.119. At t =
    // 0.5, n = 2 and the zoom is 1.
    const double cycles = std::trunc(t / kPeriod);
    const int64_t n = std::isfinite(cycles) ? int64_t(cycles) : 0;
    const double x = (n % 2 != 0) ? t - double(n) * kPeriod : 0.0;
    // For negative times x is negative or 0, and fabs keeps the root defined.
    return float(1.0 + 0.5 * std::sqrt(std::fabs(x)));
}

ShakeView::ShakeView(uint32_t id) : AnimatedEffectView(id, 0) {}
ShakeView::~ShakeView() = default;

void ShakeView::buildPrograms() {
    program_ = std::make_unique<ShaderProgram>(effect_shaders::kVertexDefault, effect_shaders::kFragmentShake);
}

int32_t ShakeView::draw(int64_t now) {
    if (!program_ || inputTexture_ == kNoTexture) return 0;
    ShaderProgram& p = *program_;
    begin(p);
    bindTexture(p, 0, inputTexture_, "inputImageTexture");
    p.setUniform1f("scale", scaleAt(double(now) / 1000000.0));
    finish(p);
    return 0;
}

}  // namespace korva::render
