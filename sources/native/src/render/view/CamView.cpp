#include "render/view/CamView.h"

#include <GLES2/gl2.h>

#include <array>
#include <cmath>

#include "render/shader/ShaderCache.h"
#include "render/shader/ShaderProgram.h"
#include "render/texture/VideoPlanes.h"
#include "render/view/RecordFields.h"

namespace korva::render {

// ---------------------------------------------------------------------------------------------
// AdaptView

AdaptView::AdaptView(uint32_t id) : View3D(id) {}
AdaptView::~AdaptView() = default;

int32_t AdaptView::handleOwn(RenderOperationPtr& record) {
    RenderOperation& r = *record;
    switch (r.code()) {
        case ViewOp::kCameraTexture:
            // A camera that delivered 4:2:0 planes before (its pixel format changed while it
            // runs) needs the RGBA program again: the planes' conversion would read this texture
            // as luma.
            if (camera_.kind != CameraTexture::kRgba) program_ = nullptr;
            camera_.kind = CameraTexture::kRgba;
            camera_.planeCount = 1;
            camera_.textures[0] = r.get<uint32_t>(OpField::Arg(0));
            camera_.textures[1] = 0;
            camera_.samplers[0] = "uSrc";
            camera_.samplers[1] = nullptr;
            break;
        case ViewOp::kPreviewFlag: {
            const bool on = r.get<uint32_t>(OpField::Arg(0)) != 0;
            if (on != preview_) {
                preview_ = on;
                program_ = nullptr;  // chosen again at the next draw
                camera_.target = GL_TEXTURE_2D;
            }
            break;
        }
        case ViewOp::kCameraTwoTextures: {
            const bool videoRange = r.get<uint32_t>(OpField::Arg(2)) != 0;
            // The program chosen first stays; a change of range, or planes after an RGBA
            // texture, chooses again.
            if (camera_.kind != CameraTexture::kYuv || camera_.videoRange != videoRange) program_ = nullptr;
            camera_.videoRange = videoRange;
            camera_.kind = CameraTexture::kYuv;
            camera_.planeCount = 2;
            camera_.textures[0] = r.get<uint32_t>(OpField::Arg(0));
            camera_.textures[1] = r.get<uint32_t>(OpField::Arg(1));
            camera_.samplers[0] = "uTxtY";
            camera_.samplers[1] = "uTxtUV";
            break;
        }
        case ViewOp::kWindowMatrix: {
            float m[16];
            for (int i = 0; i < 16; ++i) m[i] = r.get<float>(OpField::Arg(size_t(i)));
            camera_.windowMatrix.set(m);
            textureMatrixPending_ = true;
            break;
        }
        case ViewOp::kWindowOffset:
            camera_.windowAspect = r.get<float>(OpField::Arg(0));
            camera_.windowOffset = r.get<float>(OpField::Arg(1));
            textureMatrixPending_ = true;
            break;
        default:
            return OpResult::kNotHandled;
    }
    record.reset();
    return OpResult::kApplied;
}

bool AdaptView::updateTextureMatrix() {
    if (int64_t(laidOutWidth_) * laidOutHeight_ <= 0) return false;
    const float a = float(laidOutWidth_) / float(laidOutHeight_);
    // The camera picture fills the view like a video picture, without the video's flip.
    std::array<float, 3> vertexScale{};
    return videoFitCrop(camera_.windowMatrix, camera_.windowAspect, a, camera_.windowOffset, textureMatrix_,
                        vertexScale, false);
}

int32_t AdaptView::draw(int64_t) {
    if (camera_.planeCount == 0) return 8;  // no camera picture yet
    if (!program_) {
        const char* name = camera_.kind == CameraTexture::kYuv ? (camera_.videoRange ? "pV709sp" : "pJ420sp") : (preview_ ? "pPreview" : "pRGBA");
        program_ = ShaderCache::instance().get(name);
    }
    if (!program_) return -1;
    ShaderProgram& p = *program_;
    p.use();
    p.setAttrib("aPos", mesh_.texCoords().data(), 2);
    p.setAttrib("aVtx", mesh_.positions().data(), 3);
    p.setUniformMatrix4fv("uTxtMat", textureMatrix_.data(), false, 1);
    p.setUniformMatrix4fv("uProjMat", projection_.data(), false, 1);
    for (int i = 0; i < camera_.planeCount; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(camera_.target, camera_.textures[i]);
        p.setUniform1i(camera_.samplers[i], i);
    }
    mesh_.draw();
    p.setAttrib("aPos", nullptr, 2);
    p.setAttrib("aVtx", nullptr, 3);
    glActiveTexture(GL_TEXTURE0);
    p.unuse();
    return 0;
}

std::optional<CameraLayout> AdaptView::plainLayout(int32_t width, int32_t height) const {
    if (camera_.kind != CameraTexture::kRgba || camera_.planeCount != 1 || preview_ || program_ == nullptr ||
        layoutState_ != kLaidOut || drawMode_ != kDrawAll || textureMatrixPending_ || laidOutWidth_ != width ||
        laidOutHeight_ != height) {
        return std::nullopt;
    }
    // The embedded view keeps its placement (no operation reaches it): the quad covers the
    // target, texture coordinate (0, 0) on its first pixel. The fit matrix must map each axis
    // onto itself, reversed or not: s' = s or 1 - s, t' = t or 1 - t.
    const Matrix4& m = textureMatrix_;
    auto is = [](float v, float want) { return std::fabs(v - want) < 1e-6f; };
    if (!is(m[1], 0) || !is(m[4], 0) || !is(m[3], 0) || !is(m[7], 0) || !is(m[15], 1)) return std::nullopt;
    const bool mirror = m[0] < 0, flip = m[5] < 0;
    if (!is(m[0], mirror ? -1.0f : 1.0f) || !is(m[5], flip ? -1.0f : 1.0f) || !is(m[12], mirror ? 1.0f : 0.0f) ||
        !is(m[13], flip ? 1.0f : 0.0f)) {
        return std::nullopt;
    }
    return CameraLayout{mirror, flip};
}

// ---------------------------------------------------------------------------------------------
// BeautyView

BeautyView::BeautyView(uint32_t id) : View3D(id) {}

int32_t BeautyView::handleOwn(RenderOperationPtr& record) {
    if (record->code() != ViewOp::kBeauty) return OpResult::kNotHandled;
    level_ = record->get<uint32_t>(OpField::Arg(0));
    const bool on = level_ != 0;
    if (on != enabled_) {
        enabled_ = on;
        programStale_ = true;
    }
    record.reset();
    return OpResult::kApplied;
}

void BeautyView::stepFor(int32_t width, int32_t height, float& x, float& y) {
    const float s = float(height) / 700.0f;
    x = width != 0 ? s / float(width) : 0.0f;
    y = height != 0 ? s / float(height) : 0.0f;
}

int32_t BeautyView::draw(int64_t) {
    if (programStale_) {
        programStale_ = false;
        program_ = ShaderCache::instance().get(enabled_ ? "pPreviewBty" : "pPreview");
    }
    if (inputTexture_ == kNoTexture) return 8;
    if (!program_) return -1;
    ShaderProgram& p = *program_;
    p.use();
    p.setAttrib("aPos", mesh_.texCoords().data(), 2);
    p.setAttrib("aVtx", mesh_.positions().data(), 3);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, inputTexture_);
    p.setUniform1i("uSrc", 0);
    float sx = 0, sy = 0;
    stepFor(laidOutWidth_, laidOutHeight_, sx, sy);
    p.setUniform1f("uStrength", float(level_) / 100.0f);
    p.setUniform2f("uStep", sx, sy);
    p.setUniform4f("uParam", 0.44f, 0.76f, 0.32f, 0.14f);
    p.setUniformMatrix4fv("uTxtMat", textureMatrix_.data(), false, 1);
    p.setUniformMatrix4fv("uProjMat", projection_.data(), false, 1);
    mesh_.draw();
    p.setAttrib("aPos", nullptr, 2);
    p.setAttrib("aVtx", nullptr, 3);
    p.unuse();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// CamView

CamView::CamView(uint32_t id)
    : EffectView(id),
      adapt_(std::make_unique<PProcess<AdaptView, false>>()),
      beauty_(std::make_unique<PProcess<BeautyView, false>>()) {}

CamView::~CamView() = default;

void CamView::onLayout() {
    // The passes follow the view's size: their views lay out again (the adapt view fits its
    // picture again), and targets of another size are made anew.
    const uint32_t w = laidOutWidth_ > 0 ? uint32_t(laidOutWidth_) : 0;
    const uint32_t h = laidOutHeight_ > 0 ? uint32_t(laidOutHeight_) : 0;
    adapt_->view().requestLayout();
    adapt_->view().setTextureMatrixPending(true);
    beauty_->view().requestLayout();
    for (Process* pass : {static_cast<Process*>(adapt_.get()), static_cast<Process*>(beauty_.get())}) {
        RenderTarget* t = pass->target();
        if (t && t->framebuffer() != 0 && (t->width() != w || t->height() != h) && w > 0 && h > 0) t->init(w, h);
    }
}

int32_t CamView::handleOwn(RenderOperationPtr& record) {
    switch (record->code()) {
        case ViewOp::kBeauty:
            return beauty_->handle(record);
        case OpCode::kFilter:
        case OpCode::kFilterPass:
            return EffectView::handleOwn(record);
        case ViewOp::kTextureHook:
            hook_ = record->take<std::unique_ptr<TextureHook>>(kTextureHookField);
            record.reset();
            return OpResult::kApplied;
        default:
            return adapt_->handle(record);
    }
}

namespace {

// True when the viewport is (0, 0, width, height), as a pass's own target of that size would set it.
bool viewportIs(int32_t width, int32_t height) {
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    return v[0] == 0 && v[1] == 0 && v[2] == width && v[3] == height;
}

}  // namespace

int32_t CamView::drawStraight(Process& pass, uint32_t texture, int32_t width, int32_t height, int64_t now) {
    // The bound framebuffer gets what the pass's target would have held: cleared as the target is
    // cleared, then the pass's picture.
    const uint32_t c = pass.target() ? pass.target()->clearColor() : 0;
    glClearColor(float((c >> 16) & 255) / 255.0f, float((c >> 8) & 255) / 255.0f, float(c & 255) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    pass.render(texture, width, height, now);
    return 0;
}

int32_t CamView::draw(int64_t now) {
    const int32_t w = laidOutWidth_, h = laidOutHeight_;
    if (w <= 0 || h <= 0) return 8;
    // When the filter stage would only copy the last pass's picture 1:1 into the bound
    // framebuffer, that pass draws there itself: the same pixels with one full-size pass less.
    const bool straight = copiesOnly() && viewportIs(w, h);
    const bool smoothing = beauty_->view().enabled();
    if (straight && !smoothing && !hook_) {
        if (adapt_->view().camera().planeCount == 0) return 8;  // no camera picture yet
        return drawStraight(*adapt_, kNoTexture, w, h, now);
    }
    uint32_t texture = kNoTexture;
    if (adapt_->renderChain(kNoTexture, w, h, texture, now) == 8) return 8;
    inputTexture_ = texture;
    if (hook_) inputTexture_ = hook_->apply(inputTexture_);
    // Without smoothing the beauty pass would only copy the picture: it is left out.
    if (smoothing) {
        if (straight) return drawStraight(*beauty_, inputTexture_, w, h, now);
        beauty_->renderChain(inputTexture_, w, h, texture, now);
        inputTexture_ = texture;
    }
    return drawFilter();
}

std::optional<CameraLayout> CamView::plainLayout(int32_t width, int32_t height) {
    // As draw() decides it: the adapt pass straight into the bound framebuffer, whose viewport is
    // the scene's.
    if (layoutState_ != kLaidOut || drawMode_ != kDrawAll || laidOutWidth_ != width || laidOutHeight_ != height ||
        hook_ || beauty_->view().enabled() || !copiesOnly()) {
        return std::nullopt;
    }
    return adapt_->view().plainLayout(width, height);
}

}  // namespace korva::render
