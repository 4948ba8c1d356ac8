// GPU skin beauty of the face renderer: draws one YUV 4:2:0 semi-planar camera frame (NV12 or NV21)
// into the current framebuffer as RGB, optionally whitening the skin through a tone table weighted
// by a mask and smoothing it towards a bilateral-filtered luma.
//
// The frame is drawn over a viewport of twice the Initialize size in each direction (the render
// engine's target); every frame is uploaded at its own size, so a later frame of another size is
// scaled into the same target. RenderFrame draws nothing (false) before Initialize, for an empty,
// odd-sized or plane-less frame, or when the shader program could not be built.
//
// Threading: GL thread only; the caller's context must be current for Initialize, every
// RenderFrame and the destructor. Ownership: the record's planes and tables are only read during
// RenderFrame and belong to the caller.
#pragma once

#include <cstdint>
#include <string>

#include "face/render/BaseRenderX.h"
#include "face/render/GlslProgram.h"

namespace libZelkoRenderGLES {

struct RenderParam {
    unsigned char* y = nullptr;   ///< luma, width x height bytes
    unsigned char* uv = nullptr;  ///< interleaved chroma, (width / 2) x (height / 2) pairs
    int width = 0;
    int height = 0;
    bool meshAEnabled = false;
    float* meshATexcoords = nullptr;
    float* meshAVertices = nullptr;
    int meshACount = 0;
    bool whitenEnabled = false;
    unsigned char* whitenMask = nullptr;
    int whitenMaskWidth = 0;
    int whitenMaskHeight = 0;
    unsigned char whitenTable[256] = {};
    bool meshBEnabled = false;
    float* meshBTexcoords = nullptr;
    float* meshBVertices = nullptr;
    int meshBCount = 0;
    bool buffingEnabled = false;
    unsigned char* bilateral = nullptr;
    int bilateralWidth = 0;
    int bilateralHeight = 0;
    unsigned char* buffingMask = nullptr;
    int buffingMaskWidth = 0;
    int buffingMaskHeight = 0;
    unsigned char buffingSigmaTable[256] = {};
    unsigned char* skinModelTable = nullptr;
    int skinModelWidth = 0;
    int skinModelHeight = 0;
    float buffingRate = 0.0f;
    int uvOrder = 1;  ///< 0 NV21 (V first), 1 NV12 (U first), 2 NV12 with the diagnostic colour
};

/// Shader sources of the frame pass (exposed for tests and the CPU reference).
const char* FaceBeautyVertexSource();
std::string FaceBeautyFragmentSource(int uvOrder);

class CFaceBeautyYuv420sp : public CBaseRenderX {
public:
    CFaceBeautyYuv420sp();
    virtual ~CFaceBeautyYuv420sp();
    CFaceBeautyYuv420sp(const CFaceBeautyYuv420sp&) = delete;
    CFaceBeautyYuv420sp& operator=(const CFaceBeautyYuv420sp&) = delete;

    bool Initialize(int width, int height, int, int, int uvOrder);
    bool Uninitialize();
    bool RenderFrame(RenderParam& param);
    void SetCameraID(int id) { cameraId = id; }
    int SetRotateAngle(float degrees);

    void SetTextureIDParam(unsigned& name);
    /// Uploads one 8-bit plane; returns the GL error of the upload (GL_NO_ERROR when it worked).
    unsigned BindTextureOneChannel(unsigned name, unsigned unit, int samplerLocation, int unitIndex,
                                   const unsigned char* data, int w, int h);
    void BindTextureTwoChannel(unsigned name, unsigned unit, int samplerLocation, int unitIndex,
                               const unsigned char* data, int w, int h);
    void DrawTriangleVbo(int positionLoc, unsigned* positionVbo, const float* positions, int texcoordLoc,
                         unsigned* texcoordVbo, const float* texcoords, int count, bool refresh = false);
    void DrawTriangleDirect(int positionLoc, const float* positions, int texcoordLoc, const float* texcoords,
                            int count);

    const CGlslProgram& glslProgram() const { return program; }
    bool isInitialized() const { return initialized; }

private:
    void resetMvp();

    CGlslProgram program;
    mat4 mvpMatrix{};
    unsigned texY = 0, texUV = 0, texWhitenMask = 0, texWhitenTable = 0, texBilateral = 0, texBuffingMask = 0,
             texSkinModel = 0, texSigmaTable = 0;
    int locBuffingRate = -1, locResolution = -1, locVertexIn = -1, locTextureIn = -1;
    int width = 0, height = 0;
    bool initialized = false;
    int locTexY = -1, locTexUV = -1, locWhitenMask = -1, locWhitenTable = -1, locBilateral = -1,
        locBuffingMask = -1, locSigmaTable = -1, locSkinModel = -1;
    unsigned quadPositionVbo = 0, quadTexcoordVbo = 0;
    unsigned meshAPositionVbo = 0, meshATexcoordVbo = 0, meshBPositionVbo = 0, meshBTexcoordVbo = 0;
    int cameraId = 1;
    float quadPositions[12];
    float quadTexcoords[12];
};

}  // namespace libZelkoRenderGLES
