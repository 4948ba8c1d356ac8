// GL eyeglass try-on of the face renderer: draws a 3D eyeglass model over every tracked face,
// hidden where the built-in mean head would cover it, and can draw the glasses' shadow into an
// off-screen texture.
//
// Placement of face i: the mean head is projected with the face's rotation (its pose angles
// about x, y, z, turned into the model's frame by (-90, 0, 180) degrees) and the running scale;
// a similarity fit of its first 28 projected vertices onto the face's projected model points
// gives the scale (points are in frame pixels, the target is twice the frame: the fit's scale is
// doubled), applied twice so that it settles, and head vertex 23 gives the viewport offset that
// puts it onto the face's point 23. The scale is kept from face to face (every drawn face
// multiplies it by its fits), and the offset is taken at the scale that is drawn.
//
// Camera ids: 1 mirrors the placement about the frame width (the middle of the glasses, carried
// onto the face by the fit, goes to the mirrored place) and draws unflipped, which also mirrors it
// in y; any other id draws flipped in y (see CSingleObjectRender). With the try-on's default id 0
// and the frame pass's default id 1, frame row y and the glasses of a face at row y both land on
// target row 2y (GL rows, bottom first).
//
// Faces are skipped (nothing drawn for them, the scale untouched) when the record has no usable
// pose: a focal length (word 1622) of 0 or not finite, non-finite angles or model points, a fit
// of zero or non-finite scale, or a head that does not project. A face turned about x or y by
// more than the maximum angle (0.5 radians unless set) still writes the head's depth but shows no
// glasses.
//
// Glass buffers go through the same layout check as the CPU try-on: a refused buffer leaves the
// model, and whether glasses are drawn, as they were.
//
// Threading: GL thread only (the caller's current context), also for the destructor. Ownership:
// the try-on owns its renderers, models and shadow target; the face records are read during
// render/renderShadow only; SetGlassData copies the buffer.
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/render/GLFrameBufObjCls.h"
#include "face/render/GlassMaskRender.h"
#include "face/render/GlassRender.h"
#include "face/render/ObjRenderData.h"
#include "face/render/RenderWithoutTexture.h"

namespace libZelkoRenderGLES {

class CGlassTryon {
public:
    /// Head vertices fitted onto the face's projected points, and the placement reference.
    static constexpr int kFitPointCount = 28;
    static constexpr int kReferencePoint = 23;
    static constexpr int kProjectedPointCount = 158;

    CGlassTryon();
    ~CGlassTryon();
    CGlassTryon(const CGlassTryon&) = delete;
    CGlassTryon& operator=(const CGlassTryon&) = delete;

    /// Builds the head and glass renderers for a frame of width x height (the target is twice
    /// that). 0 done; 3 for a size below 1 (nothing changed).
    int Initialize(int width, int height);
    /// Builds the shadow renderer and its 2 x width by 2 x height target. 0 done; 3 for a size
    /// below 1.
    int InitializeShadow(int width, int height);
    /// Takes an eyeglass model buffer: 0 taken (drawing enabled, the renderers refreshed at once
    /// when initialised); 3, 4 or 5 refused by the layout check (malformed, older, newer), with
    /// the previous model and state kept. Null data or length 0: drawing goes off unless a model
    /// was taken before, and the result is 0.
    int SetGlassData(unsigned char* data, int length);
    /// Stops drawing; the model stays.
    void ClearGlassData() { glassLoaded = false; }
    void SetGlassShowMaxAngle(float radians) { maxAngle = radians; }
    void SetCameraID(int id);
    void SetRotate(int degrees) { glassRender->SetRotate(degrees); }
    /// Background faces for reflections (forwarded to the glass renderer); 0.
    int SetGlassBackImage(unsigned char* pixels, int width, int height, int count);
    void SetGlassBackReflect(float reflectivity) { glassRender->SetGlassReflectParam(reflectivity); }
    unsigned GetShadowTextureId() const { return shadowTarget->textureId(); }

    /// Draws head depth and glasses of every face into the bound framebuffer, over the current
    /// viewport (restored afterwards). 1 when drawn; 0, with no GL call, without glasses or
    /// before Initialize.
    int render(Zelko_FL51PT_FACE_RESULT* faces, int count);
    /// Draws the glasses' silhouette into the shadow target, cleared before every face (so it
    /// holds the last face's shadow). 1 when drawn; 0, with no GL call, without glasses or before
    /// Initialize and InitializeShadow.
    int renderShadow(Zelko_FL51PT_FACE_RESULT* faces, int count);

    /// Placement of face `index` from the head renderer's current matrices over `viewport`
    /// (x, y, w, h): scale and offset (x, y) as described above, both rotations (degrees). False
    /// (outputs unspecified) when the face or the projection is unusable.
    bool CaculateRenderParamUseAllPt(int* viewport, int* offset, Zelko_FL51PT_FACE_RESULT* faces, int index,
                                     float& scale, vec3& rotationA, vec3& rotationB);
    /// Three-point placement (head vertices 0, 4 and 23), kept for comparison; not used by render.
    bool CaculateRenderParam(int* viewport, int* offset, Zelko_FL51PT_FACE_RESULT* faces, int index, float& scale,
                             vec3& rotationA, vec3& rotationB);

    bool glassLoaded = false;
    bool modelInstalled = false;
    bool initialized = false;
    bool shadowInitialized = false;

    CGlassMaskRender* shadowRender;
    CGlassRender* glassRender;
    CObjRenderData* glassModel;
    CRenderWithoutTexture* headRender;
    CObjRenderData* headModel;
    CGLFrameBufObjCls* shadowTarget;
    vec3 scale{3.0f, 3.0f, 3.0f};
    int width = 0;
    float maxAngle = 0.5f;
    int cameraId = 0;

private:
    /// Places face `index` on the head renderer (rotation, scale, viewport over `vp`) and returns
    /// its viewport offset; false when the face is skipped.
    bool PlaceFace(const int* vp, Zelko_FL51PT_FACE_RESULT* faces, int index, int* offset, vec3& rotation);
    static bool FaceUsable(const Zelko_FL51PT_FACE_RESULT& face);
};

}  // namespace libZelkoRenderGLES
