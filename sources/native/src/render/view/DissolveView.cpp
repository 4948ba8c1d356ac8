/*
 * Makes a fading colour trail from three full-screen passes over two render targets. Target B
 * carries the result between frames, and since GL cannot sample a texture while drawing into it, B
 * is first copied to A. Each pass must finish before the next reads its target.
 */
#include "render/view/DissolveView.h"

#include "render/shader/ShaderProgram.h"
#include "render/view/EffectShaders.h"

namespace korva::render {

DissolveView::DissolveView(uint32_t id) : AnimatedEffectView(id, 2) {}
DissolveView::~DissolveView() = default;

void DissolveView::buildPrograms() {
    copyProgram_ = std::make_unique<ShaderProgram>(effect_shaders::kVertexDefault, effect_shaders::kFragmentCopy);
    blendProgram_ = std::make_unique<ShaderProgram>(effect_shaders::kVertexTwoInputs, effect_shaders::kFragmentTrail);
}

int32_t DissolveView::draw(int64_t) {
    if (!copyProgram_ || !blendProgram_ || inputTexture_ == kNoTexture || !targetsReady()) return 0;
    RenderTarget& a = *targets_[0];
    RenderTarget& b = *targets_[1];
    ShaderProgram& copy = *copyProgram_;
    ShaderProgram& blend = *blendProgram_;

    // 1: the previous result into A.
    a.bind(true);
    begin(copy);
    // Without a previous result, the input stands in: blended with itself, it comes out unchanged.
    bindTexture(copy, 0, hasPrevious_ ? b.texture() : inputTexture_, "inputImageTexture");
    finish(copy);
    a.unbind();

    // 2: A and the input blended into B.
    b.bind(true);
    begin(blend);
    // Swapping units 0 and 1 would swap the weights: red would keep 5% of the trail, not 95%.
    bindTexture(blend, 0, inputTexture_, "inputImageTexture");
    bindTexture(blend, 1, a.texture(), "inputImageTexture2");
    finish(blend);
    b.unbind();
    hasPrevious_ = true;

    // 3: B to the bound framebuffer.
    begin(copy);
    bindTexture(copy, 0, b.texture(), "inputImageTexture");
    finish(copy);
    return 0;
}

}  // namespace korva::render
