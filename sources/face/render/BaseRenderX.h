// Fixed-function style matrix state of the face renderers: model-view (8 deep), projection and
// texture (2 deep each) stacks with the usual operations, the GL start-up state, and projection of
// points between object and window coordinates.
//
// A push at the last slot and a pop at the first are ignored, so an unbalanced caller cannot write
// outside the stacks.
//
// Threading: the matrix operations touch only this object; RX_start, RX_clear_color and RX_error
// call GL and belong on the thread with the current context.
#pragma once

#include <cstdint>

#include "face/render/RenderMath.h"

namespace libZelkoRenderGLES {

class CBaseRenderX {
public:
    static constexpr int kModelviewDepth = 8;
    static constexpr int kProjectionDepth = 2;
    static constexpr int kTextureDepth = 2;

    CBaseRenderX() { InitMemory(); }

    void InitMemory();
    void RX_start();
    void RX_set_matrix_mode(unsigned mode) { matrixMode = static_cast<uint8_t>(mode); }
    void RX_load_identity();
    void RX_push_matrix();
    void RX_pop_matrix();
    void RX_load_matrix(mat4* m);
    void RX_multiply_matrix(mat4* m);
    void RX_translate(float x, float y, float z);
    void RX_rotate(float angle, float x, float y, float z);
    void RX_scale(float x, float y, float z);
    void RX_ortho(float left, float right, float bottom, float top, float near, float far);
    void RX_set_orthographic_2d(float left, float right, float bottom, float top);
    void RX_set_orthographic(float ratio, float scale, float aspect, float near, float far, float angle);
    void RX_set_perspective(float fovy, float aspect, float near, float far, float angle);
    void RX_look_at(vec3* eye, vec3* center, vec3* up);
    mat4* RX_get_modelview_matrix() { return &modelview[modelviewIndex]; }
    mat4* RX_get_projection_matrix() { return &projection[projectionIndex]; }
    mat4* RX_get_texture_matrix() { return &texture[textureIndex]; }
    mat4* RX_get_modelview_projection_matrix();
    mat3* RX_get_normal_matrix();
    void RX_clear_color(float r, float g, float b, float a);
    void RX_error();
    /// Object to window coordinates; 0 (nothing written) when the projected w is 0.
    int RX_project(float x, float y, float z, mat4* modelview, mat4* projection, int* viewport, float* wx,
                   float* wy, float* wz);
    /// Window to object coordinates; 0 (nothing written) for a singular projection x model-view or
    /// an empty viewport.
    int RX_unproject(float wx, float wy, float wz, mat4* modelview, mat4* projection, int* viewport, float* x,
                     float* y, float* z);

    uint8_t matrixMode;
    uint8_t modelviewIndex;
    uint8_t projectionIndex;
    uint8_t textureIndex;
    mat4 modelview[kModelviewDepth];
    mat4 projection[kProjectionDepth];
    mat4 texture[kTextureDepth];
    mat4 modelviewProjection;
    mat3 normal;

private:
    /// Top of the stack selected by matrixMode, or nullptr for an unknown mode.
    mat4* top();
};

}  // namespace libZelkoRenderGLES
