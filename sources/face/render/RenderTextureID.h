// Texture presenter of the face renderer: draws a finished texture over its viewport (by default
// (0, 0, 640, 480); InitMemory with a non-empty size sets it), and composites a soft glasses shadow
// onto a frame texture (3 x 3 blur of the shadow's alpha, shifted by a bias that follows the device
// rotation, darkening the frame).
//
// Render restores the caller's viewport; BlurRender leaves the viewport at the size it was given.
// Threading: GL thread only. Ownership: texture names passed in stay the caller's.
#pragma once

#include "face/render/BaseRenderX.h"
#include "face/render/GlslProgram.h"

namespace libZelkoRenderGLES {

class CRenderTextureID : public CBaseRenderX {
public:
    CRenderTextureID() = default;
    ~CRenderTextureID() = default;

    /// Builds both programs; a rectangle with a positive size becomes the present viewport.
    bool InitMemory(int x, int y, int width, int height);
    int Uninitialize() { return 0; }
    bool Render(int textureId);
    bool BlurRender(int shadowTexture, int frameTexture, int width, int height);
    void SetRotate(int degrees);

    int rotationDegrees() const { return rotation; }
    const float* bias() const { return uBias; }
    const int* presentViewport() const { return viewport; }
    const CGlslProgram& presentGlslProgram() const { return presentProgram; }

private:
    CGlslProgram presentProgram;
    CGlslProgram blurProgram;
    int locVertexIn = -1, locTextureIn = -1, locTexture = -1;
    int viewport[4] = {0, 0, 640, 480};
    int rotation = 0;
    float uBias[2] = {0.0f, 0.008f};
};

}  // namespace libZelkoRenderGLES
