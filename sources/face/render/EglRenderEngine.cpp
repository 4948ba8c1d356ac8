/*
 * Draws one camera frame with glasses over it per drawFrame call, using helper objects that the
 * engine creates in its constructor and owns until its destructor. The setters store values or
 * forward them to those helpers. The first usable frame builds the GL targets and sets up the
 * helpers; after that drawFrameInternal paints the camera picture and then the glasses, and for
 * the type that does both, the output texture goes on to the presenter. CallerTargetGuard puts the
 * caller's framebuffer and viewport back at the end.
 */
#include "face/render/EglRenderEngine.h"

#include "face/render/GlEntryTable.h"

namespace libZelkoRenderGLES {

namespace {

// 4:2:0 chroma has one sample pair for each 2 x 2 block of pixels, so both sides must be even: 640
// x 480 passes, 641 x 480 does not.
bool frameUsable(const RenderParam& p) {
    return p.width >= 1 && p.height >= 1 && (p.width & 1) == 0 && (p.height & 1) == 0 && p.y != nullptr &&
           p.uv != nullptr;
}

// Keeps the caller's framebuffer binding and viewport across a frame.
class CallerTargetGuard {
public:
    CallerTargetGuard() {
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer_);
        glGetIntegerv(GL_VIEWPORT, viewport_);
    }
    // Runs on every exit from drawFrame once the guard exists, including the early return for a
    // missing window handle.
    ~CallerTargetGuard() {
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer_));
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    }

private:
    GLint framebuffer_ = 0;
    GLint viewport_[4] = {0, 0, 0, 0};
};

}  // namespace

CEglRenderEngine::CEglRenderEngine()
    : shadowFbo(new CGLFrameBufObjCls),
      outputFbo(new CGLFrameBufObjCls),
      windowInfo_(new EglWindowInfo),
      faceBeauty(new CFaceBeautyYuv420sp),
      texturePresenter(new CRenderTextureID),
      glassTryon(new CGlassTryon) {}

CEglRenderEngine::~CEglRenderEngine() {
    texturePresenter->Uninitialize();
    delete shadowFbo;
    shadowFbo = nullptr;
    delete outputFbo;
    outputFbo = nullptr;
    delete windowInfo_;
    windowInfo_ = nullptr;
    delete faceBeauty;
    faceBeauty = nullptr;
    delete texturePresenter;
    texturePresenter = nullptr;
    delete glassTryon;
    glassTryon = nullptr;
}

unsigned CEglRenderEngine::getFboTextureId() const { return outputFbo->textureId(); }

bool CEglRenderEngine::SetRenderType(RenderType type) {
    renderType_ = type;
    return true;
}

// drawFrame reads the size only in the first-frame set-up of a presenting type, so it has to be
// given before that frame; the handle is tested on each presenting frame.
bool CEglRenderEngine::SetParam(int width, int height, unsigned long long windowHandle) {
    windowInfo_->windowWidth = width;
    windowInfo_->windowHeight = height;
    windowInfo_->windowHandle = windowHandle;
    return true;
}

bool CEglRenderEngine::RefreshModelData(unsigned char* data, int size) {
    glassTryon->SetGlassData(data, size);
    return true;
}

void CEglRenderEngine::SetRotate(int angle) {
    glassTryon->SetRotate(angle);
    texturePresenter->SetRotate(angle);
}

int CEglRenderEngine::SetGlassBackImage(unsigned char* image, int width, int height, int format) {
    return glassTryon->SetGlassBackImage(image, width, height, format);
}

void CEglRenderEngine::SetGlassBackReflect(float value) { glassTryon->SetGlassBackReflect(value); }

void CEglRenderEngine::SetGlassShowMaxAngle(float value) { glassTryon->SetGlassShowMaxAngle(value); }

void CEglRenderEngine::ClearGlassData() { glassTryon->ClearGlassData(); }

void CEglRenderEngine::SetCameraID(int id) {
    faceBeauty->SetCameraID(id);
    glassTryon->SetCameraID(id);
}

void CEglRenderEngine::drawFrame(RenderParam& param, Zelko_FL51PT_FACE_RESULT* faces, int faceCount) {
    bool toOutput = false, present = false;
    switch (renderType_) {
        case kRenderToFboAndPresent: toOutput = present = true; break;
        case kRenderPresentOnly: present = true; break;
        case kRenderToFbo: toOutput = true; break;
        default: return;  // unknown type: nothing at all
    }
    if (!frameUsable(param)) return;
    // Without faces the camera picture is still drawn; the glasses pass just gets a count of 0.
    if (faceCount < 0 || !faces) faceCount = 0;

    // Placed before the set-up, which already binds framebuffers, and after the checks, so a
    // refused frame makes no GL query here.
    CallerTargetGuard callerTarget;
    if (!initialized) {
        const int w = param.width, h = param.height;
        if (present) {
            texturePresenter->Uninitialize();
            texturePresenter->InitMemory(0, 0, windowInfo_->windowWidth, windowInfo_->windowHeight);
        }
        // A first frame of 640 x 480 gets a 1280 x 960 target.
        if (toOutput) outputFbo->CreateFBO(2 * w, 2 * h, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE);
        if (shadowEnabled) shadowFbo->CreateFBO(2 * w, 2 * h, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE);
        // The set-up of the frame pass and of every glasses renderer clears whatever is bound:
        // let that be our own target, never the caller's (type 1 has no output target, so a
        // 1 x 1 scratch one takes the clear).
        CGLFrameBufObjCls scratch;
        CGLFrameBufObjCls* setupTarget = outputFbo;
        if (!outputFbo->isCreated() && scratch.CreateFBO(1, 1, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE)) setupTarget = &scratch;
        setupTarget->BeginFBO();
        faceBeauty->Initialize(w, h, w, h, param.uvOrder);
        if (shadowEnabled) glassTryon->InitializeShadow(w, h);
        glassTryon->Initialize(w, h);
        setupTarget->EndFBO();
        targetWidth = w;
        targetHeight = h;
        initialized = true;
    }

    if (present) {
        // Comes after the set-up, so a first frame without a handle still creates the targets and
        // only its drawing is dropped.
        if (windowInfo_->windowHandle == 0) return;
        drawFrameInternal(param, faces, faceCount, toOutput);
        // Type 1 draws straight into the caller's framebuffer: it has no output texture to present.
        if (toOutput) {
            const int texture = static_cast<int>(outputFbo->textureId());
            texturePresenter->Render(texture);
            texturePresenter->RX_clear_color(0.0f, 0.0f, 0.0f, 1.0f);
            texturePresenter->Render(texture);
        }
        return;
    }
    drawFrameInternal(param, faces, faceCount, toOutput);
}

void CEglRenderEngine::drawFrameInternal(RenderParam& param, Zelko_FL51PT_FACE_RESULT* faces, int faceCount,
                                         bool toOutput) {
    // The targets keep the first frame's size; a later frame of another size is scaled into them.
    const int W = 2 * targetWidth, H = 2 * targetHeight;
    // The shadow path depends on its order: the camera picture goes into shadowFbo, the glasses'
    // shadow is rendered, BlurRender takes both textures, and the glasses come last so that they
    // lie over the shadowed picture.
    if (faceCount > 0 && shadowEnabled) {
        shadowFbo->BeginFBO();
        faceBeauty->RX_clear_color(1.0f, 0.0f, 0.0f, 0.0f);
        faceBeauty->RenderFrame(param);
        shadowFbo->EndFBO();
        glViewport(0, 0, W, H);
        glassTryon->renderShadow(faces, faceCount);
        if (toOutput) outputFbo->BeginFBO();
        glClearColor(1.0f, 1.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        texturePresenter->BlurRender(static_cast<int>(glassTryon->GetShadowTextureId()),
                                     static_cast<int>(shadowFbo->textureId()), W, H);
        // Set again so that the glasses pass starts with the full target as viewport, whatever the
        // blur pass left.
        glViewport(0, 0, W, H);
        glassTryon->render(faces, faceCount);
        if (toOutput) outputFbo->EndFBO();
        return;
    }
    // Type 1 skips this bind and paints into the caller's framebuffer, still with twice the first
    // frame's size as viewport.
    if (toOutput) outputFbo->BeginFBO();
    glViewport(0, 0, W, H);
    // Clears colour and depth before the camera picture, which has to precede the glasses because
    // they are drawn over it.
    faceBeauty->RX_clear_color(1.0f, 0.0f, 0.0f, 1.0f);
    faceBeauty->RenderFrame(param);
    glViewport(0, 0, W, H);
    glassTryon->render(faces, faceCount);
    if (toOutput) outputFbo->EndFBO();
}

}  // namespace libZelkoRenderGLES
