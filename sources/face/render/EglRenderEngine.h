// Per-frame entry of the face library's OpenGL ES 2.0 renderer. drawFrame converts a YUV 4:2:0
// semi-planar camera frame to RGB on the GPU (with optional whitening and smoothing) and draws the
// eyeglasses over it, into an off-screen framebuffer of twice the first frame's width and height
// whose colour texture getFboTextureId names.
//
// Render types: 0 draws into the output framebuffer and presents it into the framebuffer bound by
// the caller; 1 draws straight into the caller's framebuffer and presents nothing; 2 (default)
// draws into the output framebuffer only; any other type draws nothing. Types 0 and 1 draw only
// once SetParam has given a non-zero window handle.
//
// Frames with a size below 1, an odd width or height, or a missing plane are skipped whole; the
// first frame drawn fixes the framebuffer sizes, and later frames of another size are scaled into
// them. drawFrame restores the caller's framebuffer binding and viewport.
//
// Threading: every call, the destructor included, must come from the thread whose current OpenGL
// ES 2.0 context the first drawFrame ran with; the engine creates no context. Ownership: the
// planes of a RenderParam and the faces are only read during drawFrame.
#pragma once

#include <cstdint>

#include "face/ZelkoFaceTypes.h"
#include "face/render/FaceBeautyYuv420sp.h"
#include "face/render/GLFrameBufObjCls.h"
#include "face/render/GlassTryon.h"
#include "face/render/RenderTextureID.h"

namespace libZelkoRenderGLES {

enum RenderType : int32_t {
    kRenderToFboAndPresent = 0,
    kRenderPresentOnly = 1,
    kRenderToFbo = 2,
};

struct EglWindowInfo {
    uint64_t windowHandle = 0;
    int32_t windowWidth = 1280;
    int32_t windowHeight = 720;
};

class CEglRenderEngine {
public:
    CEglRenderEngine();
    virtual ~CEglRenderEngine();
    CEglRenderEngine(const CEglRenderEngine&) = delete;
    CEglRenderEngine& operator=(const CEglRenderEngine&) = delete;

    void drawFrame(RenderParam& param, Zelko_FL51PT_FACE_RESULT* faces, int faceCount);
    /// Colour texture of the output framebuffer; 0 until a frame created it.
    unsigned getFboTextureId() const;
    bool SetRenderType(RenderType type);
    /// Stores the window size and handle used by render types 0 and 1; true.
    bool SetParam(int width, int height, unsigned long long windowHandle);
    bool RefreshModelData(unsigned char* data, int size);
    void SetRotate(int angle);
    int SetGlassBackImage(unsigned char* image, int width, int height, int format);
    void SetGlassBackReflect(float value);
    void SetGlassShowMaxAngle(float value);
    void ClearGlassData();
    void SetCameraID(int id);

    bool isInitialized() const { return initialized; }
    RenderType renderType() const { return renderType_; }
    const EglWindowInfo& windowInfo() const { return *windowInfo_; }
    /// Output framebuffer size (0 x 0 before the first frame).
    int outputWidth() const { return outputFbo->width(); }
    int outputHeight() const { return outputFbo->height(); }

private:
    void drawFrameInternal(RenderParam& param, Zelko_FL51PT_FACE_RESULT* faces, int faceCount, bool toOutput);

    bool initialized = false;
    bool shadowEnabled = false;
    int targetWidth = 0;   ///< first frame's size: the targets are twice it
    int targetHeight = 0;
    RenderType renderType_ = kRenderToFbo;
    CGLFrameBufObjCls* shadowFbo = nullptr;
    CGLFrameBufObjCls* outputFbo = nullptr;
    EglWindowInfo* windowInfo_ = nullptr;
    CFaceBeautyYuv420sp* faceBeauty = nullptr;
    CRenderTextureID* texturePresenter = nullptr;
    CGlassTryon* glassTryon = nullptr;
};

}  // namespace libZelkoRenderGLES
