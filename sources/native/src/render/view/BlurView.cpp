/*
 * Blurs the input picture through a chain of private targets and blends an optional overlay
 * picture on top. handleOwn() loads the overlay when a record arrives, and draw() uses whichever
 * one is current. The programs come from buildPrograms(), which the base runs at the first layout,
 * so nothing is drawn before that.
 */
#include "render/view/BlurView.h"

#include "render/shader/ShaderProgram.h"
#include "render/texture/PngTexture.h"
#include "render/view/EffectShaders.h"
#include "render/view/RecordFields.h"

namespace korva::render {

BlurView::BlurView(uint32_t id) : AnimatedEffectView(id, kBlurPasses) {}

BlurView::~BlurView() {
    deleteTexture(overlay_);
}

void BlurView::buildPrograms() {
    blurProgram_ = std::make_unique<ShaderProgram>(effect_shaders::kVertexDefault, effect_shaders::kFragmentBlur);
    overlayProgram_ = std::make_unique<ShaderProgram>(effect_shaders::kVertexTwoInputs, effect_shaders::kFragmentOverlay);
}

int32_t BlurView::handleOwn(RenderOperationPtr& record) {
    if (record->code() != OpCode::kEffectPass) return OpResult::kNotHandled;
    // Takes the record out of the caller's pointer even though the answer is kNotHandled; read it
    // through record_ from here on.
    record_ = std::move(record);
    // The old overlay goes first, so a record without a directory leaves none.
    deleteTexture(overlay_);
    if (const std::string* dir = textAt(*record_, kEffectPackageDir)) overlay_ = loadPngTexture(*dir + "/color.png");
    return OpResult::kNotHandled;
}

int32_t BlurView::draw(int64_t) {
    if (!blurProgram_ || !overlayProgram_ || inputTexture_ == kNoTexture || !targetsReady()) return 0;
    ShaderProgram& blur = *blurProgram_;
    uint32_t source = inputTexture_;
    for (int i = 0; i < kBlurPasses; ++i) {
        const bool vertical = i % 2 == 0;  // passes 1, 3, 5
        // In a 720 x 1280 view the second pass gets 1280 and the others 720, whatever their
        // direction.
        const float resolution = float(i == 1 ? laidOutHeight_ : laidOutWidth_);
        RenderTarget& t = *targets_[size_t(i)];
        t.bind(true);
        begin(blur);
        bindTexture(blur, 0, source, "inputImageTexture");
        blur.setUniform1f("radius", kRadius);
        blur.setUniform1f("resolution", resolution);
        blur.setUniform1f("hstep", vertical ? 0.0f : 1.0f);
        blur.setUniform1f("vstep", vertical ? 1.0f : 0.0f);
        finish(blur);
        t.unbind();
        // Each pass reads the target written just before it, never its own; the first reads the
        // input, and the last result feeds the overlay step.
        source = t.texture();
    }
    ShaderProgram& overlay = *overlayProgram_;
    begin(overlay);
    bindTexture(overlay, 0, source, "inputImageTexture");
    bindTexture(overlay, 1, overlay_, "inputImageTexture2");
    overlay.setUniform1f("overlayOn", overlay_ != 0 ? 1.0f : 0.0f);  // no package picture: the blur alone
    finish(overlay);
    return 0;
}

}  // namespace korva::render
