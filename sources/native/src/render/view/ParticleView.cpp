/*
 * Draws all particles as one mesh with a single texture and per-vertex colours. The mesh is filled
 * elsewhere; this code supplies the pixel-space projection, the picture and the blend state. Each
 * draw first rebuilds the projection from the laid-out size, then uploads a pending picture, and
 * only then needs a texture and a program. Unlike ImageView it sets no texture matrix, so the
 * mesh's texture coordinates are used as they are.
 */
#include "render/view/ParticleView.h"

#include <GLES2/gl2.h>

#include "render/GlCheck.h"
#include "render/shader/ShaderCache.h"
#include "render/shader/ShaderProgram.h"
#include "render/view/ImageView.h"
#include "render/view/RecordFields.h"

namespace korva::render {

ParticleView::ParticleView(uint32_t id) : View3DExt(id) {
    // Particles carry their own colours; the animation rewrites them as particles age.
    mesh_.buildColours();
}

ParticleView::~ParticleView() {
    if (texture_ != 0) {
        glDeleteTextures(1, &texture_);
        checkGlError("glDeleteTextures");
    }
}

int32_t ParticleView::handleOwn(RenderOperationPtr& record) {
    switch (record->code()) {
        case ViewOp::kBlendSource:
            blendSource_ = record->get<uint32_t>(OpField::Arg(0));
            break;
        case ViewOp::kAlpha:
            alpha_ = record->get<float>(OpField::Arg(0));
            break;
        default:
            return OpResult::kNotHandled;
    }
    record.reset();
    return OpResult::kApplied;
}

void ParticleView::onLayout() {
    // Draw repeats this lookup when it still has no program, so a failed fetch here is not final.
    if (!program_) program_ = ShaderCache::instance().get("pParticle");
}

int32_t ParticleView::draw(int64_t) {
    // Pixel coordinates of the view. The mesh lies at its depth (z = -10 by default): bring that
    // plane to z = 0, inside the orthographic depth range -1..1.
    projection_.ortho(0.0f, float(laidOutWidth_), 0.0f, float(laidOutHeight_), -1.0f, 1.0f);
    projection_.translate(0.0f, 0.0f, -mesh_.depth);

    // Once a texture exists, a bitmap without pixels stays pending and the old picture remains in
    // use. With no texture yet, even such a bitmap is passed on to create one.
    if (bitmap_ && (texture_ == 0 || bitmap_->pixels())) {
        texture_ = putBitmapOnTexture(texture_, textureWidth_, textureHeight_, *bitmap_);
        // Released even if the upload failed; draw then answers 8 until another bitmap is set.
        bitmap_.reset();
    }
    if (texture_ == 0) return 8;
    if (!program_) program_ = ShaderCache::instance().get("pParticle");
    if (!program_) return -1;

    ShaderProgram& p = *program_;
    p.use();
    p.setAttrib("aPos", mesh_.texCoords().data(), 2);
    p.setAttrib("aVtx", mesh_.positions().data(), 3);
    // An empty colour array is passed as an explicit null, since data() of an empty vector need
    // not be null.
    p.setAttrib("aColor", mesh_.colours().empty() ? nullptr : mesh_.colours().data(), 4);
    p.setUniformMatrix4fv("uProjMat", projection_.data(), false, 1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_);
    p.setUniform1i("uSrc", 0);
    p.setUniform1f("uAlpha", alpha_);
    glEnable(GL_BLEND);
    glBlendFunc(blendSource_, blendDestination_);
    mesh_.draw();
    // The particle factors are replaced by ordinary alpha blending before blending is turned off,
    // so later code that only enables GL_BLEND does not inherit them.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
    p.setAttrib("aPos", nullptr, 2);
    p.setAttrib("aVtx", nullptr, 3);
    p.setAttrib("aColor", nullptr, 4);
    p.unuse();
    return 0;
}

}  // namespace korva::render
