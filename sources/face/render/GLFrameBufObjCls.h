// Off-screen render target of the face renderer: an RGBA (or other format) colour texture with a
// 16-bit depth buffer behind one framebuffer object.
//
// CreateFBO makes the target and leaves the caller's framebuffer, texture and renderbuffer bindings
// as they were, also when it fails (then nothing it made is kept). BeginFBO saves the binding and
// viewport current at that moment and draws into the target; EndFBO restores exactly those. A
// target that was not created makes BeginFBO/EndFBO do nothing, so drawing goes to whatever
// framebuffer is bound.
//
// Threading: GL thread only. Ownership: the object owns its GL names; destroy it (or call
// DestroyFBO) with the same context current.
#pragma once

namespace libZelkoRenderGLES {

struct GLFrameBufObjRecord {
    int width;
    int height;
    unsigned framebuffer;
    unsigned depthRenderbuffer;
    unsigned colorTexture;
};

class CGLFrameBufObjCls {
public:
    CGLFrameBufObjCls() = default;
    ~CGLFrameBufObjCls();
    CGLFrameBufObjCls(const CGLFrameBufObjCls&) = delete;
    CGLFrameBufObjCls& operator=(const CGLFrameBufObjCls&) = delete;

    /// 1 when the target is complete; 0 for a size below 1 or above the driver's limits, or an
    /// incomplete framebuffer.
    int CreateFBO(int width, int height, int internalFormat, int format, int type);
    void BeginFBO();
    void EndFBO();
    void DestroyFBO();
    unsigned checkFrameBufferStatus();

    bool isCreated() const { return created; }
    /// Colour texture name, 0 before a successful CreateFBO.
    unsigned textureId() const { return record ? record->colorTexture : 0; }
    int width() const { return record ? record->width : 0; }
    int height() const { return record ? record->height : 0; }

private:
    GLFrameBufObjRecord* record = nullptr;
    bool created = false;
    int bindingAtCreate = 0;
    int bindingAtBegin = 0;
    int savedViewport[4] = {0, 0, 0, 0};
};

}  // namespace libZelkoRenderGLES
