// GL eyeglass try-on of the face renderer. Until an eyeglass model can be loaded here this object
// always acts as "no glasses loaded": rendering draws nothing and makes no GL call, and the setters
// keep their values for the renderer that will use them.
//
// Threading: GL thread only (the caller's current context).
#pragma once

#include "face/ZelkoFaceTypes.h"

namespace libZelkoRenderGLES {

class CGlassTryon {
public:
    CGlassTryon() = default;
    ~CGlassTryon() = default;
    CGlassTryon(const CGlassTryon&) = delete;
    CGlassTryon& operator=(const CGlassTryon&) = delete;

    int Initialize(int width, int height);
    int InitializeShadow(int width, int height);
    /// Draws the glasses of every face into the bound framebuffer; 0 (nothing drawn) without glasses.
    int render(Zelko_FL51PT_FACE_RESULT* faces, int count);
    int renderShadow(Zelko_FL51PT_FACE_RESULT* faces, int count);
    unsigned GetShadowTextureId() const { return 0; }
    int SetGlassData(unsigned char* data, int size);
    void SetRotate(int rotation) { rotation_ = rotation; }
    int SetGlassBackImage(unsigned char* image, int width, int height, int format);
    void SetGlassBackReflect(float value) { reflect_ = value; }
    void SetGlassShowMaxAngle(float value) { maxAngle_ = value; }
    void ClearGlassData() { glassesPresent_ = false; }
    void SetCameraID(int id) { cameraId_ = id; }

    bool glassesPresent() const { return glassesPresent_; }

private:
    bool glassesPresent_ = false;
    int rotation_ = 0;
    float reflect_ = 0.0f;
    float maxAngle_ = 0.0f;
    int cameraId_ = 1;
};

}  // namespace libZelkoRenderGLES
