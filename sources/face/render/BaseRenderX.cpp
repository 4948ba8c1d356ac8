/*
 * Keeps three small matrix stacks and applies each transform to the top matrix of the stack that
 * the current mode selects, in the manner of the old fixed-function GL pipeline. The transforms
 * fetch their target through top(), which yields null for an unknown mode and so turns them into
 * no-ops. InitMemory leaves zero matrices, not identities, so RX_start, RX_load_identity or
 * RX_load_matrix has to run before anything is multiplied in. RX_project and RX_unproject use only
 * the matrices passed to them, not the stacks.
 */
#include "face/render/BaseRenderX.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "face/render/GlEntryTable.h"
#include "common/Log.h"

namespace libZelkoRenderGLES {

void CBaseRenderX::InitMemory() {
    matrixMode = modelviewIndex = projectionIndex = textureIndex = 0;
    std::memset(modelview, 0, sizeof modelview);
    std::memset(projection, 0, sizeof projection);
    std::memset(texture, 0, sizeof texture);
    std::memset(&modelviewProjection, 0, sizeof modelviewProjection);
    std::memset(&normal, 0, sizeof normal);
}

mat4* CBaseRenderX::top() {
    switch (matrixMode) {
        case 0: return &modelview[modelviewIndex];
        case 1: return &projection[projectionIndex];
        case 2: return &texture[textureIndex];
        default: return nullptr;
    }
}

void CBaseRenderX::RX_start() {
    auto str = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        return s ? reinterpret_cast<const char*>(s) : "";
    };
    WK_LOGI("\nGL_VENDOR:      %s\n", str(GL_VENDOR));
    WK_LOGI("GL_RENDERER:    %s\n", str(GL_RENDERER));
    WK_LOGI("GL_VERSION:     %s\n", str(GL_VERSION));
    WK_LOGI("GL_EXTENSIONS:  %s\n", str(GL_EXTENSIONS));
    glHint(GL_GENERATE_MIPMAP_HINT, GL_FASTEST);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDisable(GL_DITHER);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glDepthRangef(0.0f, 1.0f);
    glClearDepthf(1.0f);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glClearStencil(0);
    glStencilMask(0xFFFFFFFFu);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Mode 0 comes last, so the model-view stack stays selected for the caller. Only the current
    // top of each stack becomes identity; the indices are not reset.
    for (unsigned mode : {2u, 1u, 0u}) {
        RX_set_matrix_mode(mode);
        RX_load_identity();
    }
    RX_error();
}

void CBaseRenderX::RX_load_identity() {
    if (mat4* t = top()) mat4_identity(t);
}

void CBaseRenderX::RX_push_matrix() {
    uint8_t* index = nullptr;
    mat4* stack = nullptr;
    int depth = 0;
    switch (matrixMode) {
        case 0: index = &modelviewIndex, stack = modelview, depth = kModelviewDepth; break;
        case 1: index = &projectionIndex, stack = projection, depth = kProjectionDepth; break;
        case 2: index = &textureIndex, stack = texture, depth = kTextureDepth; break;
        default: return;
    }
    // Model-view example: seven pushes bring the index to 7, and the eighth stops here because 7 +
    // 1 >= 8.
    if (*index + 1 >= depth) return;  // full: the push is ignored
    stack[*index + 1] = stack[*index];
    ++*index;
}

void CBaseRenderX::RX_pop_matrix() {
    uint8_t* index = matrixMode == 0 ? &modelviewIndex
                   : matrixMode == 1 ? &projectionIndex
                   : matrixMode == 2 ? &textureIndex
                                     : nullptr;
    if (index && *index > 0) --*index;
}

void CBaseRenderX::RX_load_matrix(mat4* m) {
    if (mat4* t = top()) mat4_copy_mat4(t, m);
}

void CBaseRenderX::RX_multiply_matrix(mat4* m) {
    if (mat4* t = top()) mat4_multiply_mat4(t, t, m);
}

void CBaseRenderX::RX_translate(float x, float y, float z) {
    if (mat4* t = top()) {
        vec3 v{x, y, z};
        mat4_translate(t, t, &v);
    }
}

void CBaseRenderX::RX_rotate(float angle, float x, float y, float z) {
    if (angle == 0.0f) return;
    if (mat4* t = top()) {
        vec4 v{x, y, z, angle};
        mat4_rotate(t, t, &v);
    }
}

void CBaseRenderX::RX_scale(float x, float y, float z) {
    if (x == 1.0f && y == 1.0f && z == 1.0f) return;
    if (mat4* t = top()) {
        vec3 v{x, y, z};
        mat4_scale(t, t, &v);
    }
}

void CBaseRenderX::RX_ortho(float l, float r, float b, float t, float n, float f) {
    if (mat4* m = top()) mat4_ortho(m, l, r, b, t, n, f);
}

void CBaseRenderX::RX_set_orthographic_2d(float l, float r, float b, float t) { RX_ortho(l, r, b, t, -1.0f, 1.0f); }

void CBaseRenderX::RX_set_orthographic(float ratio, float scale, float aspect, float near, float far, float angle) {
    RX_ortho(-1.0f, 1.0f, -ratio, ratio, near, far);
    // The product scale * aspect must be non-zero. With scale 4 and aspect 1 the factor is 1 / (4
    // * 0.5 * 1) = 0.5.
    const float s = 1.0f / (scale * 0.5f * aspect);
    RX_scale(s, s, 1.0f);
    if (angle != 0.0f) RX_rotate(angle, 0.0f, 0.0f, 1.0f);
}

void CBaseRenderX::RX_set_perspective(float fovy, float aspect, float near, float far, float angle) {
    mat4* t = top();
    if (!t) return;
    // Half of fovy, turned from degrees into radians; f is its cotangent. For fovy 90 the half
    // angle is 45 degrees and f is 1.
    const double a = static_cast<double>(fovy) * 0.5 * 3.14159265358979323846 / 180.0;
    const float f = static_cast<float>(std::cos(a) / std::sin(a));
    mat4 p;
    std::memset(&p, 0, sizeof p);
    p.m[0] = f / aspect;
    p.m[5] = f;
    // Together with m[14] this maps the near plane to depth -1 and the far plane to 1 after the
    // divide by w = -z. With near 1 and far 3, m[10] is -2 and m[14] is -3: z = -1 gives (2 - 3) /
    // 1 = -1, and z = -3 gives (6 - 3) / 3 = 1.
    p.m[10] = -(near + far) / (far - near);
    p.m[11] = -1.0f;
    p.m[14] = -2.0f * near * far / (far - near);
    mat4_multiply_mat4(t, t, &p);
    if (angle != 0.0f) RX_rotate(angle, 0.0f, 0.0f, 1.0f);
}

void CBaseRenderX::RX_look_at(vec3* eye, vec3* center, vec3* up) {
    mat4* t = top();
    if (!t) return;
    vec3 f, s, u;
    // The up vector must not be parallel to the view direction, or the cross product is zero and s
    // has no direction. Eye (0, 0, 5), center at the origin and up (0, 1, 0) give f = (0, 0, -1),
    // s = (1, 0, 0) and u = (0, 1, 0), an identity rotation.
    vec3_diff(&f, center, eye);
    vec3_normalize(&f, &f);
    vec3_cross(&s, &f, up);
    vec3_normalize(&s, &s);
    vec3_cross(&u, &s, &f);
    mat4 m;
    mat4_identity(&m);
    // Rows s, u and -f of the rotation, stored column by column.
    m.m[0] = s.x, m.m[4] = s.y, m.m[8] = s.z;
    m.m[1] = u.x, m.m[5] = u.y, m.m[9] = u.z;
    m.m[2] = -f.x, m.m[6] = -f.y, m.m[10] = -f.z;
    mat4_multiply_mat4(t, t, &m);
    RX_translate(-eye->x, -eye->y, -eye->z);
}

// Computed anew on each call into a member, so a pointer kept from earlier shows a matrix change
// only after another call.
mat4* CBaseRenderX::RX_get_modelview_projection_matrix() {
    mat4_multiply_mat4(&modelviewProjection, &projection[projectionIndex], &modelview[modelviewIndex]);
    return &modelviewProjection;
}

mat3* CBaseRenderX::RX_get_normal_matrix() {
    // Works on a copy, because the inversion is done in place and the stack must keep its matrix.
    // The inverse transpose keeps normals perpendicular to their surface under non-uniform
    // scaling.
    mat4 m = modelview[modelviewIndex];
    mat4_invert_full(&m);
    mat4_transpose(&m);
    mat3_copy_mat4(&normal, &m);
    return &normal;
}

void CBaseRenderX::RX_clear_color(float r, float g, float b, float a) {
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void CBaseRenderX::RX_error() {
    // GL can hold several error flags and glGetError returns and resets one at a time, so the loop
    // reads until none is left.
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        const char* text = e == GL_INVALID_ENUM        ? "GL_INVALID_ENUM"
                         : e == GL_INVALID_VALUE       ? "GL_INVALID_VALUE"
                         : e == GL_INVALID_OPERATION   ? "GL_INVALID_OPERATION"
                         : e == GL_OUT_OF_MEMORY       ? "GL_OUT_OF_MEMORY"
                                                       : "";
        std::printf("[ GL_ERROR ]\nERROR: %s\n\n", text);
    }
}

int CBaseRenderX::RX_project(float x, float y, float z, mat4* mv, mat4* proj, int* viewport, float* wx, float* wy,
                             float* wz) {
    vec4 v{x, y, z, 1.0f}, e, c;
    vec4_multiply_mat4(&e, &v, mv);
    vec4_multiply_mat4(&c, &e, proj);
    if (c.w == 0.0f) return 0;
    // Divides by w and moves -1 .. 1 to 0 .. 1: clip x 1 with w 2 gives 0.5, then 0.75, which a
    // viewport starting at 0 with width 200 turns into 150.
    c.x = c.x / c.w * 0.5f + 0.5f;
    c.y = c.y / c.w * 0.5f + 0.5f;
    c.z = c.z / c.w * 0.5f + 0.5f;
    *wx = static_cast<float>(viewport[0]) + static_cast<float>(viewport[2]) * c.x;
    *wy = static_cast<float>(viewport[1]) + static_cast<float>(viewport[3]) * c.y;
    *wz = c.z;
    return 1;
}

int CBaseRenderX::RX_unproject(float wx, float wy, float wz, mat4* mv, mat4* proj, int* viewport, float* x, float* y,
                               float* z) {
    if (viewport[2] == 0 || viewport[3] == 0) return 0;
    mat4 m;
    mat4_multiply_mat4(&m, proj, mv);
    if (!mat4_invert_full(&m)) return 0;
    // Reverses the viewport step of RX_project: window x 150 in that same viewport gives 150 / 200
    // * 2 - 1 = 0.5.
    vec4 in{(wx - static_cast<float>(viewport[0])) / static_cast<float>(viewport[2]) * 2.0f - 1.0f,
            (wy - static_cast<float>(viewport[1])) / static_cast<float>(viewport[3]) * 2.0f - 1.0f, 2.0f * wz - 1.0f,
            1.0f};
    vec4 out;
    vec4_multiply_mat4(&out, &in, &m);
    if (out.w == 0.0f) return 0;
    *x = out.x / out.w;
    *y = out.y / out.w;
    *z = out.z / out.w;
    return 1;
}

}  // namespace libZelkoRenderGLES
