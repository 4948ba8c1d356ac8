/*
 * Supplies a position-only shader pair that writes one constant half-transparent black, so
 * normals, texture and light play no part; drawing is left to the inherited callback, which gets
 * this object as its context.
 */
#include "face/render/GlassMaskRender.h"

namespace libZelkoRenderGLES {

namespace {

constexpr char kMaskVertex[] = R"(
attribute vec3 POSITION;
uniform mat4 MODELVIEWMATRIX;
uniform mat4 PROJECTIONMATRIX;
void main() {
    gl_Position = PROJECTIONMATRIX * MODELVIEWMATRIX * vec4(POSITION, 1.0);
}
)";

constexpr char kMaskFragment[] = R"(
precision mediump float;
void main() {
    gl_FragColor = vec4(0.0, 0.0, 0.0, 0.5);
}
)";

}  // namespace

void CGlassMaskRender::CreateProgram() {
    program.Create("base_vertex.glsl", kMaskVertex, "base_fragment.glsl", kMaskFragment, 1, nullptr,
                   &CSingleObjectRender::program_draw_callback, this);
}

}  // namespace libZelkoRenderGLES
