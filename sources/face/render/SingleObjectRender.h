// One triangle mesh (CObjRenderData) drawn with a perspective camera, a model rotation, scale and
// translation, and a textured program. The eyeglass renderers derive from it and replace the
// program (CreateProgram) and, for the glasses, the draw (RenderSubstance).
//
// Camera: eye (0, 10, 0) looking at the origin with up (0, 1, 1), 45 degree perspective over the
// viewport's aspect, near 0.1, far 100. Model transform: rotations about x, y, z (degrees, in that
// order), then scale, then translation. With the default rotation (-90, 0, 180) model x points
// right, y up and z towards the camera.
//
// The camera id is also the programs' flip flag: 0 draws with y negated in clip space (so an image
// that is upright in model space comes out upright in rows read back bottom first), 1 draws
// unflipped and culls back faces (anticlockwise front faces).
//
// Threading: GL thread only (the caller's current context). Ownership: the renderer owns its
// program, buffer and texture names and deletes them in its destructor (same context current);
// the render data is the caller's and must outlive the renderer or the next RefreshModel.
#pragma once

#include "face/render/BaseRenderX.h"
#include "face/render/GlslProgram.h"
#include "face/render/ObjRenderData.h"

namespace libZelkoRenderGLES {

class CSingleObjectRender : public CBaseRenderX {
public:
    CSingleObjectRender() = default;
    virtual ~CSingleObjectRender();
    CSingleObjectRender(const CSingleObjectRender&) = delete;
    CSingleObjectRender& operator=(const CSingleObjectRender&) = delete;

    /// Rotation of the reflected background in degrees; nothing in this class.
    virtual void SetRotate(int /*degrees*/) {}
    /// Background faces for reflections (count RGB faces of width x height); nothing in this class.
    virtual void SetGlassBackImage(unsigned char* /*pixels*/, int /*width*/, int /*height*/, int /*count*/) {}
    virtual void SetGlassReflectParam(float /*reflectivity*/) {}
    /// Builds `program`; the base program draws the mesh's texture, unlit.
    virtual void CreateProgram();
    /// Draws the uploaded mesh with `program` in use (called by Render(true)).
    virtual void RenderSubstance();

    /// Stores size, rotation, uniform scale and the mesh, builds the program, uploads the mesh and
    /// sets the projection. False (nothing changed) for a size below 1.
    bool InitShaderParam(int width, int height, const vec3& rotation, float scale, CObjRenderData* data);
    /// Uploads `data` (or the current mesh for nullptr) into the vertex buffer and, when textured,
    /// the texture. The drawn triangle count is the uploaded one.
    bool RefreshModel(CObjRenderData* data = nullptr);
    /// Creates `name` when 0, sets linear filtering and edge clamping and uploads RGBA pixels.
    void SetTextureIDParam(unsigned& name, unsigned char* rgba, int width, int height);
    /// Sets GL state and the model-view matrix; draws only when `draw`. Does nothing before
    /// InitShaderParam. Returns true.
    bool Render(bool draw);
    /// The program's draw callback: loads every uniform the program uses.
    static void program_draw_callback(void* self);
    /// Window position of (x, y, z) over the viewport's size (x from the left, y counted from the
    /// top). False, with nothing written, when the point does not project (w or depth 0, or a
    /// non-finite result).
    bool Get2DFrom3D(float& x2d, float& y2d, float x, float y, float z, int* viewport, float* modelview,
                     float* projection);
    void SetCameraID(int id) { cameraId = id; }

    bool isReady() const { return ready; }
    int uploadedTriangles() const { return uploadedTriangleCount; }

    CGlslProgram program;
    CObjRenderData* renderData = nullptr;
    unsigned textureId = 0;
    unsigned vbo = 0;
    int cameraId = 0;
    bool ready = false;
    vec3 rotation{-90.0f, 0.0f, 180.0f};
    vec3 scale{3.0f, 3.0f, 3.0f};
    vec3 translation{0.0f, 0.0f, 0.0f};
    int viewport[4] = {0, 0, 100, 100};
    vec3 eye{0.0f, 10.0f, 0.0f};
    vec3 center{0.0f, 0.0f, 0.0f};
    vec3 up{0.0f, 1.0f, 1.0f};

protected:
    /// Binds `vbo` to the program's POSITION, NORMAL (and TEXCOORD0 when `textured`) attributes.
    void BindMeshAttributes(bool textured);
    void UnbindMeshAttributes();
    bool meshTextured() const;

    int uploadedTriangleCount = 0;
    bool textureUploaded = false;
};

}  // namespace libZelkoRenderGLES
