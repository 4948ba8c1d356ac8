/*
 * Fits eyeglasses to detected faces and draws them, either into the current framebuffer or as a
 * silhouette into an off-screen target. A mean head is projected at the running scale and compared
 * with the face's 2D points, which yields a corrected scale and a viewport offset; head and
 * glasses are then drawn with both. Initialize must come before any drawing and InitializeShadow
 * also before the shadow, while SetGlassData refreshes only the renderers already set up. The
 * scale is one member, carried from face to face and shared by both drawing calls.
 */
#include "face/render/GlassTryon.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/Log.h"
#include "face/MeanHead.h"
#include "face/beauty/matrix/FaceLibraryMath.h"
#include "face/render/EyeGlassParse.h"
#include "face/render/GlEntryTable.h"
#include "face/render/GlassModelLayout.h"

namespace libZelkoRenderGLES {

namespace {

constexpr float kRadToDeg = 57.29578f;
// These are the base angles faceRotation adds to a pose, so a face with pose 0, 0, 0 is drawn
// exactly like this; change both together.
const vec3 kModelRotation{-90.0f, 0.0f, 180.0f};
constexpr float kInitialScale = 3.0f;
// A placement whose numbers leave this range has come from a degenerate fit.
constexpr float kMaxOffset = 1.0e6f;
// Upper limit for each component of the scale after a correction, not for the correction itself.
constexpr float kMaxScale = 1.0e4f;
constexpr int kScalePasses = 2;

// Pose angles come in radians and the result is in degrees: a pose[0] of 0.1 gives 5.73 - 90 =
// -84.27.
vec3 faceRotation(const Zelko_FL51PT_FACE_RESULT& f) {
    return {f.pose[0] * kRadToDeg - 90.0f, f.pose[1] * kRadToDeg + 0.0f, f.pose[2] * kRadToDeg + 180.0f};
}

// Head vertex k as drawn (the model origin subtracted).
vec3 headVertex(int k) {
    const Zelko_FL51PT_KEY_POINT_3D v = zelko_face_library::MeanHeadVertices()[k];
    return {v.x - g_origin_point.x, v.y - g_origin_point.y, v.z - g_origin_point.z};
}

// Uses the matrices the head renderer holds at the moment, so the result is valid only for the
// rotation, scale and viewport of its latest Render call.
bool projectHead(CSingleObjectRender& head, int* viewport, int k, float& x, float& y) {
    const vec3 v = headVertex(k);
    return head.Get2DFrom3D(x, y, v.x, v.y, v.z, viewport, head.RX_get_modelview_matrix()->m,
                            head.RX_get_projection_matrix()->m);
}

// The drawn model's own origin, which is g_origin_point in head coordinates.
bool projectOrigin(CSingleObjectRender& head, int* viewport, float& x, float& y) {
    return head.Get2DFrom3D(x, y, 0.0f, 0.0f, 0.0f, viewport, head.RX_get_modelview_matrix()->m,
                            head.RX_get_projection_matrix()->m);
}

bool offsetFrom(float x, float y, int* offset) {
    // The range test comes before the casts because converting a float that does not fit an int is
    // undefined. The casts cut toward zero, so 12.9 becomes 12 and -12.9 becomes -12. On false the
    // offset is not written.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > kMaxOffset || std::fabs(y) > kMaxOffset) return false;
    offset[0] = static_cast<int>(x);
    offset[1] = static_cast<int>(y);
    return true;
}

}  // namespace

CGlassTryon::CGlassTryon()
    : shadowRender(new CGlassMaskRender),
      glassRender(new CGlassRender),
      glassModel(new CObjRenderData),
      headRender(new CRenderWithoutTexture),
      headModel(new CObjRenderData),
      shadowTarget(new CGLFrameBufObjCls) {}

// Each renderer is deleted before the model it was given a pointer to. The off-screen target owns
// GL names, so its context must be current here.
CGlassTryon::~CGlassTryon() {
    delete shadowTarget;
    delete shadowRender;
    delete glassRender;
    delete glassModel;
    delete headRender;
    delete headModel;
}

int CGlassTryon::Initialize(int w, int h) {
    if (w < 1 || h < 1) return kGlassModelMalformed;
    // The head mesh is generated before its renderer is handed the model. The glasses model may
    // still be empty at this point; SetGlassData refreshes the renderer later.
    headModel->GenMeanHeadData();
    headRender->InitShaderParam(w, h, kModelRotation, kInitialScale, headModel);
    scale = {kInitialScale, kInitialScale, kInitialScale};
    glassRender->InitShaderParam(w, h, kModelRotation, kInitialScale, glassModel);
    // Kept as the frame width in face coordinates, about which the placement is mirrored.
    width = w;
    initialized = true;
    return 0;
}

int CGlassTryon::InitializeShadow(int w, int h) {
    if (w < 1 || h < 1) return kGlassModelMalformed;
    shadowRender->InitShaderParam(w, h, kModelRotation, kInitialScale, glassModel);
    // The target has twice the given sides, so 640 x 480 gives 1280 x 960, in line with the
    // doubling of face coordinates in the fit. If it cannot be made this call still returns 0, and
    // renderShadow then declines through its isCreated test.
    shadowTarget->CreateFBO(2 * w, 2 * h, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE);
    shadowInitialized = true;
    return 0;
}

int CGlassTryon::SetGlassData(unsigned char* data, int length) {
    if (data == nullptr || length <= 0) {
        // A null or empty buffer keeps an installed model and still returns 0.
        if (!modelInstalled) glassLoaded = false;
        return 0;
    }
    // The layout check must come before the parser, which is then given only buffers whose
    // sections and indices are in bounds. Parsing goes into a local object, so a failure there
    // leaves the model being drawn as it was.
    const int check = CheckGlassModel(data, static_cast<size_t>(length), nullptr);
    if (check != kGlassModelAccepted) {
        WK_LOG("eyeglass model refused (%d), the try-on keeps its previous model", check);
        return check;
    }
    CEyeGlassParse parse;
    CObjRenderData fresh;
    if (!parse.Parse(data, static_cast<unsigned>(length)) || !parse.ConvertRenderData(&fresh))
        return kGlassModelMalformed;
    // The renderers keep pointing at glassModel: move the new mesh into it.
    std::swap(glassModel->vertices, fresh.vertices);
    std::swap(glassModel->triangleCount, fresh.triangleCount);
    std::swap(glassModel->texture, fresh.texture);
    if (initialized) glassRender->RefreshModel(glassModel);
    // The shadow draws the same mesh: its buffer must follow, or it would draw the new count
    // from the old buffer.
    if (shadowInitialized) shadowRender->RefreshModel(glassModel);
    modelInstalled = true;
    glassLoaded = true;
    return 0;
}

// The shadow renderer is not told, as its shader has no flip to switch.
void CGlassTryon::SetCameraID(int id) {
    cameraId = id;
    glassRender->SetCameraID(id);
    headRender->SetCameraID(id);
}

int CGlassTryon::SetGlassBackImage(unsigned char* pixels, int w, int h, int count) {
    glassRender->SetGlassBackImage(pixels, w, h, count);
    return 0;
}

// Tests just the points the fit uses, so a face with a bad point beyond kFitPointCount still
// passes.
bool CGlassTryon::FaceUsable(const Zelko_FL51PT_FACE_RESULT& f) {
    if (f.focalLength == 0.0f || !std::isfinite(f.focalLength)) return false;
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(f.pose[k])) return false;
    for (int k = 0; k < kFitPointCount; ++k)
        if (!std::isfinite(f.projectedShape[k].x) || !std::isfinite(f.projectedShape[k].y)) return false;
    return true;
}

// Finds the similarity transform that carries the projected head points onto the face points, then
// takes the scale correction from its length and the offset from a single point. The head renderer
// must already have been rendered with this face's rotation and the scale to be measured. The
// rotations are set before the later tests and may be written even when the result is false; the
// offset is not.
bool CGlassTryon::CaculateRenderParamUseAllPt(int* viewport, int* offset, Zelko_FL51PT_FACE_RESULT* faces, int index,
                                              float& fitScale, vec3& rotationA, vec3& rotationB) {
    if (viewport == nullptr || offset == nullptr || faces == nullptr || index < 0) return false;
    const Zelko_FL51PT_FACE_RESULT& face = faces[index];
    if (!FaceUsable(face)) return false;
    rotationA = rotationB = faceRotation(face);

    float mx[kFitPointCount], my[kFitPointCount], fx[kFitPointCount], fy[kFitPointCount];
    float meanX = 0, meanY = 0;
    for (int k = 0; k < kFitPointCount; ++k) {
        if (!projectHead(*headRender, viewport, k, mx[k], my[k])) return false;
        fx[k] = face.projectedShape[k].x;
        fy[k] = face.projectedShape[k].y;
        meanX += mx[k];
        meanY += my[k];
    }
    meanX /= kFitPointCount;
    meanY /= kFitPointCount;
    float spread = 0;
    for (int k = 0; k < kFitPointCount; ++k) spread += (mx[k] - meanX) * (mx[k] - meanX) + (my[k] - meanY) * (my[k] - meanY);
    // Written as a negated comparison so that a NaN spread is refused too.
    if (!(spread > 1e-6f)) return false;  // the head collapsed to a point: no scale to fit

    float a = 0, b = 0, tx = 0, ty = 0;
    zelko_face_library::Zelko_FL51PT_CalAffineTransformData_float(fx, fy, mx, my, kFitPointCount, a, b, tx, ty);
    // Face coordinates count double in viewport pixels, here and in the offsets below. A fit of a
    // = 0.5, b = 0 therefore gives 1, meaning the running scale is already right, and a = 0.6 asks
    // for 1.2 times as much.
    fitScale = 2.0f * std::sqrt(a * a + b * b);
    if (!std::isfinite(fitScale) || !(fitScale > 0.0f)) return false;

    const Zelko_FL51PT_KEY_POINT_2D F = face.projectedShape[kReferencePoint];
    const float Mx = mx[kReferencePoint], My = my[kReferencePoint];
    if (cameraId == 1) {
        // Mirrored about the frame width. The model is drawn unmirrored, so what is mirrored is
        // the model's origin (the middle of the glasses), carried onto the face by the fit; the
        // reference point itself may lie off the face's middle line.
        float ox = 0, oy = 0;
        if (!projectOrigin(*headRender, viewport, ox, oy)) return false;
        // The x part of the fit applied to the origin. With width 640, faceX 200 and ox 640 the
        // offset is 2 * 440 - 640 = 240. The y offset still comes from the reference point and
        // keeps its sign, unlike in the branch below.
        const float faceX = a * ox - b * oy + tx;
        return offsetFrom(2.0f * (static_cast<float>(width) - faceX) - ox, My - 2.0f * F.y, offset);
    }
    // With F = (100, 120) and a projected point at (180, 200) this gives (20, -40), and the
    // negation makes it (20, 40).
    if (!offsetFrom(2.0f * F.x - Mx, My - 2.0f * F.y, offset)) return false;
    offset[1] = -offset[1];
    return true;
}

bool CGlassTryon::CaculateRenderParam(int* viewport, int* offset, Zelko_FL51PT_FACE_RESULT* faces, int index,
                                      float& fitScale, vec3& rotationA, vec3& rotationB) {
    if (viewport == nullptr || offset == nullptr || faces == nullptr || index < 0) return false;
    const Zelko_FL51PT_FACE_RESULT& face = faces[index];
    if (!FaceUsable(face)) return false;
    rotationA = rotationB = faceRotation(face);
    float m[3][2];
    const int points[3] = {0, 4, kReferencePoint};
    for (int i = 0; i < 3; ++i)
        if (!projectHead(*headRender, viewport, points[i], m[i][0], m[i][1])) return false;
    const Zelko_FL51PT_KEY_POINT_2D* F = face.projectedShape;
    // Scale comes from one distance, between points 0 and 4: a span of 120 on the face over 100 in
    // the projected head gives 1.2. Coordinates are not doubled here, and the x offset is mirrored
    // about the width whatever the camera.
    const float modelSpan = std::hypot(m[0][0] - m[1][0], m[0][1] - m[1][1]);
    if (!(modelSpan > 0.0f)) return false;
    fitScale = std::hypot(F[0].x - F[4].x, F[0].y - F[4].y) / modelSpan;
    if (!std::isfinite(fitScale) || !(fitScale > 0.0f)) return false;
    return offsetFrom(static_cast<float>(width) - F[kReferencePoint].x - m[2][0], m[2][1] - F[kReferencePoint].y,
                      offset);
}

// Works out scale, rotation and offset for one face and leaves the head renderer set up with them.
// The member scale is written only at the very end, so a refused face passes the previous scale on
// to the next one.
bool CGlassTryon::PlaceFace(const int* vp, Zelko_FL51PT_FACE_RESULT* faces, int index, int* offset, vec3& rotation) {
    if (!FaceUsable(faces[index])) return false;
    // The fit runs in a viewport at the origin, so the offset is relative and each caller adds its
    // own origin where it has one.
    int size[4] = {0, 0, vp[2], vp[3]};
    vec3 rotationA{};
    rotation = faceRotation(faces[index]);
    // Project the head as this face will be drawn: its own rotation and the running scale.
    headRender->rotation = rotation;
    headRender->scale = scale;
    std::copy(size, size + 4, headRender->viewport);
    headRender->Render(false);
    // The fit's scale is measured at the running scale, under a perspective that changes with
    // it: a second correction settles it. The reference point moves with the scale, so the offset
    // is taken at the scale that is drawn.
    vec3 next = scale;
    int unused[2];
    for (int pass = 0; pass < kScalePasses; ++pass) {
        float fit = 0;
        // The fit call stands first so that fit is set before the limits use it. From a running
        // scale of 3, fits of 1.5 and then 1.02 lead to 4.5 and 4.59.
        if (!CaculateRenderParamUseAllPt(size, unused, faces, index, fit, rotationA, rotation) ||
            !std::isfinite(next.x * fit * next.y * fit * next.z * fit) || next.x * fit > kMaxScale ||
            next.y * fit > kMaxScale || next.z * fit > kMaxScale) {
            headRender->scale = scale;
            return false;
        }
        next = {next.x * fit, next.y * fit, next.z * fit};
        headRender->scale = next;
        headRender->Render(false);
    }
    float fit = 0;
    // This third fit only supplies the offset; its own scale correction is not applied.
    if (!CaculateRenderParamUseAllPt(size, offset, faces, index, fit, rotationA, rotation)) {
        headRender->scale = scale;
        return false;
    }
    scale = next;
    return true;
}

// Returns 0 when there is no model or no Initialize, else 1, even if no face could be placed.
int CGlassTryon::render(Zelko_FL51PT_FACE_RESULT* faces, int count) {
    if (!glassLoaded || !initialized) return 0;
    GLint vp[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, vp);
    for (int i = 0; faces != nullptr && i < count; ++i) {
        int offset[2];
        vec3 rotation;
        if (!PlaceFace(vp, faces, i, offset, rotation)) continue;
        // The face is positioned by shifting a viewport of unchanged size, not by moving the
        // model, so the perspective stays the one the fit was measured under.
        const int placed[4] = {vp[0] + offset[0], vp[1] + offset[1], vp[2], vp[3]};
        std::copy(placed, placed + 4, headRender->viewport);
        headRender->Render(true);
        const Zelko_FL51PT_FACE_RESULT& f = faces[i];
        // The limit is compared with the pose in radians and covers the first two angles only. The
        // head has been drawn by now, so a face turned too far loses just its glasses.
        if (std::fabs(f.pose[0]) <= maxAngle && std::fabs(f.pose[1]) <= maxAngle) {
            glassRender->scale = scale;
            glassRender->rotation = rotation;
            std::copy(placed, placed + 4, glassRender->viewport);
            glassRender->Render(true);
        }
    }
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    return 1;
}

int CGlassTryon::renderShadow(Zelko_FL51PT_FACE_RESULT* faces, int count) {
    // Without its own target the shadow would be drawn (and cleared) into the caller's framebuffer.
    if (!glassLoaded || !initialized || !shadowInitialized || !shadowTarget->isCreated()) return 0;
    GLint vp[4] = {0, 0, 0, 0};
    // Read before BeginFBO, while the caller's viewport is still the current one; its size is what
    // the faces are fitted to.
    glGetIntegerv(GL_VIEWPORT, vp);
    shadowTarget->BeginFBO();
    for (int i = 0; faces != nullptr && i < count; ++i) {
        // The clear is inside the loop, so the target ends up holding the last face of the list,
        // and with an empty list it keeps its earlier content.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        int offset[2];
        vec3 rotation;
        if (!PlaceFace(vp, faces, i, offset, rotation)) continue;
        // The caller's viewport origin is left out because the target has its own origin at 0, 0.
        // No angle limit applies here, so the silhouette is drawn for each face that can be
        // placed.
        const int placed[4] = {offset[0], offset[1], vp[2], vp[3]};
        std::copy(placed, placed + 4, headRender->viewport);
        headRender->Render(true);
        shadowRender->scale = scale;
        shadowRender->rotation = rotation;
        std::copy(placed, placed + 4, shadowRender->viewport);
        shadowRender->Render(true);
    }
    shadowTarget->EndFBO();
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    return 1;
}

}  // namespace libZelkoRenderGLES
