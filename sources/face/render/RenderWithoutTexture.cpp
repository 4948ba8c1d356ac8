/*
 * Supplies the shaders for drawing a mesh with zero alpha; upload, matrices and the draw call come
 * from the base class, whose InitShaderParam calls CreateProgram.
 */
#include "face/render/RenderWithoutTexture.h"

namespace libZelkoRenderGLES {

namespace {

// Negating x and y together is a half turn, which keeps the triangle winding. It happens only when
// flip_flag, which RenderSubstance sets to cameraId, is 0.
constexpr char kHeadVertex[] = R"(
attribute vec3 POSITION;
attribute vec3 NORMAL;
uniform mat4 MODELVIEWMATRIX;
uniform mat4 PROJECTIONMATRIX;
uniform mat3 NORMALMATRIX;
uniform vec3 LIGHTPOSITION;
uniform int flip_flag;
varying vec3 lightcolor;
void main() {
    vec4 position = MODELVIEWMATRIX * vec4(POSITION, 1.0);
    vec3 normal = normalize(NORMALMATRIX * NORMAL);
    lightcolor = max(dot(normal, normalize(LIGHTPOSITION - position.xyz)), 0.0) * vec3(1.0, 1.0, 1.0);
    gl_Position = PROJECTIONMATRIX * position;
    if (flip_flag == 0) gl_Position.xy = -gl_Position.xy;
}
)";

constexpr char kHeadFragment[] = R"(
precision mediump float;
varying vec3 lightcolor;
void main() {
    gl_FragColor = vec4(0.9, 0.9, 0.9, 0.0) * vec4(lightcolor, 1.0);
}
)";

}  // namespace

void CRenderWithoutTexture::CreateProgram() {
    program.Create("base_vertex.glsl", kHeadVertex, "base_fragment.glsl", kHeadFragment, 1, nullptr,
                   &CSingleObjectRender::program_draw_callback, this);
}

}  // namespace libZelkoRenderGLES
