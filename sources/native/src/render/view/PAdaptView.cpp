/*
 * Plays a queue of decoded pictures through one VideoTexture that each source record replaces.
 * Draw picks a program for the pixel format, brings the texture up to date, then binds its planes
 * and draws the quad. Changes of source, fit mode or crop offset only mark the texture matrix as
 * pending; updateTextureMatrix later works out both the sampled area and the quad's scale.
 */
#include "render/view/PAdaptView.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "common/Log.h"
#include "render/shader/ShaderProgram.h"
#include "render/view/RecordFields.h"

namespace korva::render {

PAdaptView::PAdaptView(uint32_t id) : View3D(id) {}
PAdaptView::~PAdaptView() = default;

int32_t PAdaptView::handleOwn(RenderOperationPtr& record) {
    RenderOperation& r = *record;
    switch (r.code()) {
        case ViewOp::kVideoSource: {
            fitMode_ = r.get<int32_t>(VideoSourceField::kFitMode);
            texture_.reset();
            // The new stream may use another pixel format, so the program is forgotten and draw
            // chooses again.
            program_ = nullptr;
            auto queue = r.take<std::shared_ptr<Wk::common::ImageQue>>(VideoSourceField::kQueue);
            texture_ = std::make_unique<VideoTexture>(std::move(queue), 0);
            texture_->setFinishedCallback(r.take<VideoTexture::FinishedCallback>(VideoSourceField::kFinished));
            texture_->setPreviewStart(r.get<int64_t>(VideoSourceField::kPreviewStart));
            textureMatrixPending_ = true;
            break;
        }
        case ViewOp::kVideoStop:
            if (texture_) texture_->drain();
            if (r.get<uint32_t>(OpField::Arg(0)) != 0) discard();
            break;
        case ViewOp::kFitMode:
            fitMode_ = r.get<int32_t>(OpField::Arg(0));
            textureMatrixPending_ = true;
            break;
        case ViewOp::kCropOffset: {
            const float offset = r.get<float>(OpField::Arg(0));
            // NaN needs its own test because every ordering comparison with it is false, so clamp
            // would not replace it. Other values are limited: 1.7 becomes 1.
            cropOffset_ = std::isnan(offset) ? 0.0f : std::clamp(offset, 0.0f, 1.0f);
            textureMatrixPending_ = true;
            break;
        }
        default:
            return OpResult::kNotHandled;
    }
    record.reset();
    return OpResult::kApplied;
}

bool PAdaptView::updateTextureMatrix() {
    // No fit is possible before a source record and a layout; returning false also avoids dividing
    // by a zero height.
    if (int64_t(laidOutWidth_) * laidOutHeight_ <= 0 || !texture_) return false;
    const float a = float(laidOutWidth_) / float(laidOutHeight_);
    // The fit starts from an unscaled quad (keeping a flip), so fitting again never compounds.
    std::array<float, 3> vertex{std::copysign(1.0f, scale_[0]), 1.0f, 1.0f};
    const bool ok = fitMode_ == 0 ? texture_->fitCrop(a, cropOffset_, textureMatrix_, vertex)
                                  : texture_->fitInside(a, textureMatrix_, vertex);
    if (!ok) return false;
    // The fit replaces the size of the horizontal scale but not its sign: with scale_[0] at -0.5
    // and a fitted 0.75, the result is -0.75, so a mirrored view stays mirrored.
    scale_ = {std::copysign(vertex[0], scale_[0]), vertex[1], vertex[2]};
    return true;
}

int32_t PAdaptView::draw(int64_t now) {
    if (!texture_) return 8;
    if (!program_) {
        program_ = programs_.get(texture_->format());
        if (!program_) {
            WK_LOG("unsupported pixel format, so don't render!!!\n");
            return -1;
        }
    }
    // Refreshing comes before bind so that this frame shows the newest due picture. A negative
    // result discards the view without leaving draw.
    if (texture_->refresh(now) < 0) discard();
    ShaderProgram& p = *program_;
    p.use();
    p.setAttrib("aPos", mesh_.texCoords().data(), 2);
    p.setAttrib("aVtx", mesh_.positions().data(), 3);
    p.setUniformMatrix4fv("uTxtMat", textureMatrix_.data(), false, 1);
    p.setUniformMatrix4fv("uProjMat", projection_.data(), false, 1);
    // bind returns the next free texture unit, so starting from 0 a positive value means planes
    // were bound. Otherwise the quad is skipped, but the GL state is still cleaned up below.
    const int next = texture_->bind(program_, 0);
    if (next > 0) mesh_.draw();
    p.setAttrib("aPos", nullptr, 2);
    p.setAttrib("aVtx", nullptr, 3);
    glActiveTexture(GL_TEXTURE0);
    p.unuse();
    return next > 0 ? 0 : -1;
}

}  // namespace korva::render
