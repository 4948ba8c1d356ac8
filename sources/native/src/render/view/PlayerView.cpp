/*
 * Runs a video through a small chain of passes and shows the result as one alpha-blended quad. The
 * video pass renders into its own target, an optional filter pass takes that texture further, and
 * inputTexture_ carries the result from step to step into the final draw. Records are routed to
 * the pass they concern, and a layout is forwarded to both passes so their targets match the
 * view's size.
 */
#include "render/view/PlayerView.h"

#include <GLES2/gl2.h>

#include "render/shader/ShaderCache.h"
#include "render/shader/ShaderProgram.h"
#include "render/view/RecordFields.h"

namespace korva::render {

namespace {

// Gives a pass target of another size the new size.
void resizeTarget(Process* pass, int32_t width, int32_t height) {
    RenderTarget* t = pass ? pass->target() : nullptr;
    // A target without a framebuffer is left alone; only an existing one is resized. The positive
    // check must come before the casts to unsigned below, where a negative size would turn huge.
    if (!t || t->framebuffer() == 0 || width <= 0 || height <= 0) return;
    if (t->width() != uint32_t(width) || t->height() != uint32_t(height)) t->init(uint32_t(width), uint32_t(height));
}

}  // namespace

PlayerView::PlayerView(uint32_t id) : View3D(id), video_(std::make_unique<PProcess<PAdaptView, true>>()) {}

PlayerView::~PlayerView() = default;

void PlayerView::onLayout() {
    if (!program_) program_ = ShaderCache::instance().get("pSpirit");
    video_->view().requestLayout();
    // The embedded view fits its picture to its own aspect, so a new layout makes its texture
    // matrix stale.
    video_->view().setTextureMatrixPending(true);
    resizeTarget(video_.get(), laidOutWidth_, laidOutHeight_);
    if (filter_) {
        filter_->view().requestLayout();
        resizeTarget(filter_.get(), laidOutWidth_, laidOutHeight_);
    }
}

int32_t PlayerView::handleOwn(RenderOperationPtr& record) {
    switch (record->code()) {
        case ViewOp::kVideoSource:
        case ViewOp::kVideoStop:
        case ViewOp::kFitMode:
        case ViewOp::kCropOffset:
            return video_->handle(record);
        case OpCode::kFilter:
            // The filter pass is created by the first filter record and reused by later ones.
            if (!filter_) filter_ = std::make_unique<PProcess<EffectView, false>>();
            // The pass's own answer is dropped: a filter record counts as applied whatever the
            // pass returns.
            filter_->handle(record);
            return OpResult::kApplied;
        default:
            return OpResult::kNotHandled;
    }
}

int32_t PlayerView::draw(int64_t now) {
    const int32_t w = laidOutWidth_, h = laidOutHeight_;
    // 8 stands for no picture yet, and remains the result while the view has no size.
    int32_t r = 8;
    if (w > 0 && h > 0) {
        uint32_t texture = kNoTexture;
        r = video_->renderChain(inputTexture_, w, h, texture, now);
        inputTexture_ = texture;
        if (filter_) {
            // Only the video pass's result decides whether anything is shown; the filter's is
            // ignored. texture still holds the video output here, so that picture remains if the
            // pass writes no output.
            filter_->renderChain(inputTexture_, w, h, texture, now);
            inputTexture_ = texture;
        }
    }
    // Tested after the chain has run, because the video view can discard itself while drawing. The
    // player then goes too, but still finishes this frame.
    if (!video_->alive()) discard();

    if (!program_) program_ = ShaderCache::instance().get("pSpirit");
    if (!program_) return -1;
    ShaderProgram& p = *program_;
    p.use();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    p.setUniformMatrix4fv("uTxtMat", textureMatrix_.data(), false, 1);
    p.setUniformMatrix4fv("uProjMat", projection_.data(), false, 1);
    p.setAttrib("aPos", mesh_.texCoords().data(), 2);
    p.setAttrib("aVtx", mesh_.positions().data(), 3);
    p.setUniform1i("uSrc", 0);
    p.setUniform1f("uAlpha", alpha_);
    // Negative results and 8 both mean there is nothing to show. The quad is skipped and -1
    // returned, while the state set above is still undone.
    const bool show = r >= 0 && r != 8;
    if (show) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, inputTexture_);
        mesh_.draw();
    }
    glDisable(GL_BLEND);
    p.setAttrib("aPos", nullptr, 2);
    p.setAttrib("aVtx", nullptr, 3);
    p.unuse();
    return show ? 0 : -1;
}

}  // namespace korva::render
