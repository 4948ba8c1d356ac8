/*
 * Makes the view for an effect kind and holds the steps the effects share. onLayout() gets
 * programs and targets ready, and targetsReady() tells a draw whether it may go ahead. Each quad
 * is then drawn as begin(), textures and uniforms, finish(); begin() must come first because
 * uniforms go to the program in use.
 */
#include "render/view/AnimatedEffectView.h"

#include <GLES2/gl2.h>

#include "render/GlCheck.h"
#include "render/shader/ShaderProgram.h"
#include "render/view/BlurView.h"
#include "render/view/DissolveView.h"
#include "render/view/FlakeView.h"
#include "render/view/ShakeView.h"
#include "render/view/SoulView.h"

namespace korva::render {

std::shared_ptr<View3D> createAnimatedEffect(uint32_t kind, uint32_t id) {
    switch (kind) {
        case EffectKind::kSoul: return std::make_shared<SoulView>(id);
        case EffectKind::kFlake: return std::make_shared<FlakeView>(id);
        case EffectKind::kDissolve: return std::make_shared<DissolveView>(id);
        case EffectKind::kShake: return std::make_shared<ShakeView>(id);
        case EffectKind::kBlur: return std::make_shared<BlurView>(id);
        default: return nullptr;
    }
}

AnimatedEffectView::AnimatedEffectView(uint32_t id, size_t targetCount) : View3D(id) {
    // The slots stay null until onLayout() fills them.
    targets_.resize(targetCount);
}

AnimatedEffectView::~AnimatedEffectView() = default;

void AnimatedEffectView::onLayout() {
    if (!prepared_) {
        buildPrograms();
        prepared_ = true;
    }
    // Programs are built before this test, so they exist even when the view has no size yet. An
    // empty size leaves earlier targets as they are.
    if (targets_.empty() || laidOutWidth_ <= 0 || laidOutHeight_ <= 0) return;
    const uint32_t w = uint32_t(laidOutWidth_), h = uint32_t(laidOutHeight_);
    bool resized = false;
    for (auto& t : targets_) {
        if (t && t->framebuffer() != 0 && t->width() == w && t->height() == h) continue;
        if (!t) t = std::make_unique<RenderTarget>();
        // A target that fails is dropped, which makes targetsReady() false; the next layout with a
        // size tries it again.
        if (!t->init(w, h)) t.reset();
        resized = true;
    }
    // Also runs when a target failed, so an override can't take the targets for granted.
    if (resized) targetsResized();
}

bool AnimatedEffectView::targetsReady() const {
    // An effect without private targets is always ready.
    for (const auto& t : targets_)
        if (!t || t->framebuffer() == 0) return false;
    return true;
}

void AnimatedEffectView::begin(ShaderProgram& p) {
    p.use();
    p.setAttrib("position", mesh_.positions().data(), 3);
    p.setAttrib("inputTextureCoordinate", mesh_.texCoords().data(), 2);
    // Both inputs share one set of coordinates, so two pictures line up corner to corner.
    p.setAttrib("inputTextureCoordinate2", mesh_.texCoords().data(), 2);
}

void AnimatedEffectView::bindTexture(ShaderProgram& p, int unit, uint32_t texture, const char* sampler) {
    // The unit stays active afterwards; finish() goes back to unit 0.
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    p.setUniform1i(sampler, unit);
}

void AnimatedEffectView::finish(ShaderProgram& p) {
    mesh_.draw();
    p.setAttrib("position", nullptr, 3);
    p.setAttrib("inputTextureCoordinate", nullptr, 2);
    p.setAttrib("inputTextureCoordinate2", nullptr, 2);
    glActiveTexture(GL_TEXTURE0);
    p.unuse();
}

void AnimatedEffectView::deleteTexture(uint32_t& texture) {
    if (texture == 0) return;
    glDeleteTextures(1, &texture);
    checkGlError("glDeleteTextures");
    texture = 0;
}

}  // namespace korva::render
