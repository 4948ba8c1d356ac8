/*
 * Renders in two chained passes: the input is recoloured into targets_[0], then the glitch pass
 * samples that target together with the noise picture. A record swaps both package pictures at
 * once, and draw uses whichever pair is current. The programs and the target must exist before
 * anything is drawn; until then draw returns 0 without touching GL.
 */
#include "render/view/FlakeView.h"

#include "render/shader/ShaderProgram.h"
#include "render/texture/PngTexture.h"
#include "render/view/EffectShaders.h"
#include "render/view/RecordFields.h"

namespace korva::render {

FlakeView::FlakeView(uint32_t id) : AnimatedEffectView(id, 1) {}

FlakeView::~FlakeView() {
    deleteTexture(lookup_);
    deleteTexture(noise_);
}

void FlakeView::buildPrograms() {
    lookupProgram_ = std::make_unique<ShaderProgram>(effect_shaders::kVertexTwoInputs, effect_shaders::kFragmentLookup);
    glitchProgram_ = std::make_unique<ShaderProgram>(effect_shaders::kVertexDefault, effect_shaders::kFragmentGlitch);
}

int32_t FlakeView::handleOwn(RenderOperationPtr& record) {
    if (record->code() != OpCode::kEffectPass) return OpResult::kNotHandled;
    record_ = std::move(record);
    // The old textures go before the directory is looked up, so a record without one still drops
    // the previous pictures.
    deleteTexture(lookup_);
    deleteTexture(noise_);
    if (const std::string* dir = textAt(*record_, kEffectPackageDir)) {
        lookup_ = loadPngTexture(*dir + "/color.png");
        noise_ = loadPngTexture(*dir + "/color2.png");
    }
    return OpResult::kApplied;
}

int32_t FlakeView::draw(int64_t now) {
    if (!lookupProgram_ || !glitchProgram_ || inputTexture_ == kNoTexture || !targetsReady()) return 0;
    RenderTarget& pass1 = *targets_[0];

    pass1.bind(true);
    ShaderProgram& lookup = *lookupProgram_;
    begin(lookup);
    bindTexture(lookup, 0, inputTexture_, "inputImageTexture");
    bindTexture(lookup, 1, lookup_, "inputImageTexture2");
    lookup.setUniform1f("intensity", lookup_ != 0 ? 0.5f : 0.0f);  // no lookup picture: colours unchanged
    finish(lookup);
    pass1.unbind();

    ShaderProgram& glitch = *glitchProgram_;
    begin(glitch);
    bindTexture(glitch, 0, pass1.texture(), "inputImageTexture");
    bindTexture(glitch, 1, noise_, "inputImageTexture2");
    // The division runs in double and only the quotient is narrowed: now = 2500000 gives 2.5.
    // Casting a large now to float first would lose its low digits.
    glitch.setUniform1f("uTime", float(double(now) / 1000000.0));
    finish(glitch);
    return 0;
}

}  // namespace korva::render
