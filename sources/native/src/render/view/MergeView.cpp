#include "render/view/MergeView.h"

#include <GLES2/gl2.h>

#include "common/Log.h"
#include "render/shader/ShaderCache.h"
#include "render/shader/ShaderProgram.h"

namespace korva::render {

namespace {

// Texture units a fragment stage may use (8 at least in OpenGL ES 2.0), read once per thread.
int textureUnits() {
    thread_local GLint units = 0;
    if (units <= 0) glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    return units > 0 ? int(units) : 8;
}

}  // namespace

MergeView::MergeView(uint32_t id) : View3D(id) {}

MergeView::~MergeView() {
    for (auto& v : videos_) {
        if (!v) continue;
        v->drain();
        v.reset();
    }
}

const char* MergeView::programName(uint32_t mode) {
    switch (mode) {
        case 0x100: return "pMerScreen";
        case 0x200: return "pMerOverlay";
        case 0x300: return "pMerDark";
        case 0x400: return "pMerMinus";
        case 0x500: return "pMerAdd";
        case 0x600: return "pMerSimple";
        default: return "pCommon";
    }
}

int32_t MergeView::handleOwn(RenderOperationPtr& record) {
    RenderOperation& r = *record;
    switch (r.code()) {
        case OpCode::kMvLayer: {
            const uint32_t mode = r.get<uint32_t>(MergeField::kMode);
            const uint32_t index = r.get<uint32_t>(MergeField::kVideoIndex);
            if (index >= uint32_t(kMaxVideos)) {
                WK_LOG("merge view %u: video index %u out of range\n", unsigned(id_), unsigned(index));
                break;  // applied without effect: no other layer should adopt it either
            }
            if (mode_ == 0) mode_ = mode;
            if (mode != mode_) return OpResult::kNotHandled;
            videos_[index].reset();
            auto queue = r.take<std::shared_ptr<Wk::common::ImageQue>>(MergeField::kQueue);
            videos_[index] = std::make_unique<VideoTexture>(std::move(queue), int(index));
            break;
        }
        case OpCode::kMvStream:
            for (auto& v : videos_)
                if (v) v->drain();
            if (r.get<uint32_t>(MergeField::kFinished) != 0) discard();
            break;
        default:
            return OpResult::kNotHandled;
    }
    record.reset();
    return OpResult::kApplied;
}

int32_t MergeView::draw(int64_t now) {
    if (!videos_[0] || inputTexture_ == kNoTexture) return 8;
    if (!programChosen_) {
        program_ = ShaderCache::instance().get(programName(mode_));
        programChosen_ = true;
    }
    if (!program_) return -1;  // "pMerOverlay" has no program: nothing is drawn for this layer

    ShaderProgram& p = *program_;
    p.use();
    p.setAttrib("aPos", mesh_.texCoords().data(), 2);
    p.setAttrib("aVtx", mesh_.positions().data(), 3);
    p.setUniformMatrix4fv("uTxtMat", textureMatrix_.data(), false, 1);
    p.setUniformMatrix4fv("uProjMat", projection_.data(), false, 1);

    int32_t result = 0;
    int unit = 1;
    for (auto& v : videos_) {
        if (!v) continue;
        // A video beyond the units the GPU offers is kept paced but not bound (no program samples
        // past the second video); its upload goes through unit 0, bound again below.
        const bool fits = unit + v->planes().planeCount() <= textureUnits();
        glActiveTexture(GLenum(GL_TEXTURE0 + (fits ? unit : 0)));
        if (v->refresh(now) < 0) discard();
        if (!fits) continue;
        const int next = v->bind(program_, unit);
        if (next < 0) {
            result = -1;  // this video has no picture yet
            break;
        }
        unit = next;
    }
    // The canvas picture on unit 0, after the uploads that went through the active units.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, inputTexture_);
    p.setUniform1i("uSrc", 0);
    if (result == 0) mesh_.draw();
    p.setAttrib("aPos", nullptr, 2);
    p.setAttrib("aVtx", nullptr, 3);
    glActiveTexture(GL_TEXTURE0);
    p.unuse();
    return result;
}

}  // namespace korva::render
