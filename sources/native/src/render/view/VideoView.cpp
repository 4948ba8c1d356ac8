/*
 * Draws frames that the owner uploads, using a program matched to their pixel format. A source
 * record sets up the texture and marks program and texture matrix as stale; View3D::render() then
 * refreshes the matrix and calls draw(), which looks the program up again.
 */
#include "render/view/VideoView.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <memory>

#include "common/Log.h"
#include "render/shader/ShaderProgram.h"
#include "render/view/RecordFields.h"

namespace korva::render {

VideoView::VideoView(uint32_t id) : View3D(id), texture_(0) {
    textureMatrixPending_ = true;
}

VideoView::~VideoView() = default;

int32_t VideoView::handleOwn(RenderOperationPtr& record) {
    switch (record->code()) {
        case ViewOp::kVideoSource:
            if (auto* queue = record->member<std::shared_ptr<Wk::common::ImageQue>>(32); queue && *queue) {
                texture_.configure((*queue)->descriptor());
                // Forces draw() to ask for a program again, since the new stream may have another
                // format.
                program_ = nullptr;
                textureMatrixPending_ = true;
            }
            break;
        case OpCode::kFlip:
            scale_[0] = -scale_[0];
            break;
        default:
            break;
    }
    return OpResult::kApplied;
}

int VideoView::updateFrame(const Wk::common::ImageElement& frame) {
    return texture_.update(frame);
}

bool VideoView::updateTextureMatrix() {
    if (laidOutWidth_ <= 0 || laidOutHeight_ <= 0) return false;
    const float a = float(laidOutWidth_) / float(laidOutHeight_);
    // The fit starts from magnitude 1, so an earlier fit does not compound. Only the sign of
    // scale_[0] carries over, which keeps a horizontal flip across new fits.
    std::array<float, 3> vertex{std::copysign(1.0f, scale_[0]), 1.0f, 1.0f};
    const bool ok = fitMode_ == 0 ? texture_.fitInside(a, textureMatrix_, vertex)
                                  : texture_.fitCrop(a, 0.5f, textureMatrix_, vertex);
    if (!ok) return false;
    scale_ = {std::copysign(vertex[0], scale_[0]), vertex[1], vertex[2]};
    return true;
}

int32_t VideoView::draw(int64_t) {
    const int32_t format = texture_.format();
    if (format == Wk::common::kImageFormatNone) {
        WK_LOG("video view KORVA_RENDER_DATA_MISSED\n");
        return -1;
    }
    // After a failed lookup program_ stays null, so the next frame tries again.
    if (!program_ || programFormat_ != format) {
        program_ = programs_.get(format);
        programFormat_ = format;
        if (!program_) {
            WK_LOG("unsupported pixel format, so don't render!!!\n");
            return -1;
        }
    }
    ShaderProgram& p = *program_;
    p.use();
    p.setAttrib("aPos", mesh_.texCoords().data(), 2);
    p.setAttrib("aVtx", mesh_.positions().data(), 3);
    p.setUniformMatrix4fv("uTxtMat", textureMatrix_.data(), false, 1);
    p.setUniformMatrix4fv("uProjMat", projection_.data(), false, 1);
    // Without a bound texture the mesh is skipped, yet the state below is still restored and the
    // result is 0.
    if (texture_.bind(program_, 0) > 0) mesh_.draw();
    p.setAttrib("aPos", nullptr, 2);
    p.setAttrib("aVtx", nullptr, 3);
    // Leaves unit 0 active, whichever unit bind() selected last.
    glActiveTexture(GL_TEXTURE0);
    p.unuse();
    return 0;
}

}  // namespace korva::render
