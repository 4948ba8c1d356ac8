/*
 * Draws one triangle mesh, textured if its image is usable, through a perspective camera.
 * InitShaderParam has to succeed first: it builds the program, uploads the mesh and sets the
 * projection, and until then Render does nothing. Each Render rebuilds the modelview matrix, then
 * activates the program, whose callback passes the matrices to the shader, and RenderSubstance
 * issues the draw. RefreshModel can swap the mesh between frames, and Get2DFrom3D projects a point
 * using only the matrices it is given.
 */
#include "face/render/SingleObjectRender.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "face/render/GlEntryTable.h"

namespace libZelkoRenderGLES {

namespace {

// Negating y alone reverses the winding of every triangle on screen, so Render must not cull in
// the flipped case. The light position is compared with the transformed vertex, so it is given in
// eye space.
constexpr char kBaseVertex[] = R"(
attribute vec3 POSITION;
attribute vec3 NORMAL;
attribute vec2 TEXCOORD0;
uniform mat4 MODELVIEWMATRIX;
uniform mat4 PROJECTIONMATRIX;
uniform mat3 NORMALMATRIX;
uniform vec3 LIGHTPOSITION;
uniform int flip_flag;
varying vec2 texcoord0;
varying vec3 lightcolor;
void main() {
    vec4 position = MODELVIEWMATRIX * vec4(POSITION, 1.0);
    vec3 normal = normalize(NORMALMATRIX * NORMAL);
    lightcolor = vec3(max(dot(normal, normalize(LIGHTPOSITION - position.xyz)), 0.0));
    gl_Position = PROJECTIONMATRIX * position;
    if (flip_flag == 0) gl_Position.y = -gl_Position.y;
    texcoord0 = TEXCOORD0;
}
)";

constexpr char kBaseFragment[] = R"(
precision mediump float;
uniform sampler2D DIFFUSE;
varying vec2 texcoord0;
varying vec3 lightcolor;
void main() {
    gl_FragColor = texture2D(DIFFUSE, texcoord0);
}
)";

constexpr size_t kCornerBytes = sizeof(float) * CObjRenderData::kFloatsPerCorner;

// Sets a uniform only if the program has it, so one callback can serve subclasses whose shaders
// declare different uniforms.
void setVec3(const CGlslProgram& p, const char* name, float x, float y, float z) {
    const int loc = p.GetUniformLocation(name);
    if (loc >= 0) glUniform3f(loc, x, y, z);
}

}  // namespace

// The deletes are GL calls, so the context must still be current here. The mesh data behind
// renderData is not freed.
CSingleObjectRender::~CSingleObjectRender() {
    if (vbo != 0) glDeleteBuffers(1, &vbo);
    if (textureId != 0) glDeleteTextures(1, &textureId);
}

void CSingleObjectRender::CreateProgram() {
    program.Create("base_vertex.glsl", kBaseVertex, "base_fragment.glsl", kBaseFragment, 1, nullptr,
                   &CSingleObjectRender::program_draw_callback, this);
}

// Sizes below 1 are refused before any state changes, which also keeps the aspect ratio free of a
// division by zero. The data pointer is kept, not copied, so the mesh must stay alive while
// RefreshModel may read it; null is accepted and gives an empty model. CreateProgram is virtual,
// so a subclass's shaders are built here.
bool CSingleObjectRender::InitShaderParam(int width, int height, const vec3& rot, float s, CObjRenderData* data) {
    if (width < 1 || height < 1) return false;
    renderData = data;
    viewport[2] = width;
    viewport[3] = height;
    scale = {s, s, s};
    rotation = rot;
    CreateProgram();
    RefreshModel();
    RX_start();
    // Mode 1 selects the projection matrix, which Render leaves alone by working in mode 0. A 640
    // x 480 size gives an aspect ratio of 1.333.
    RX_set_matrix_mode(1);
    RX_load_identity();
    RX_set_perspective(45.0f, static_cast<float>(width) / static_cast<float>(height), 0.1f, 100.0f, 0.0f);
    ready = true;
    return true;
}

// Without an argument the current mesh is uploaded again, for instance after its contents changed.
// The count and the texture flag are cleared first, so with no data at all nothing of the old mesh
// is drawn.
bool CSingleObjectRender::RefreshModel(CObjRenderData* data) {
    if (data != nullptr) renderData = data;
    uploadedTriangleCount = 0;
    textureUploaded = false;
    if (renderData == nullptr) return true;
    if (vbo == 0) glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    const int count = renderData->vertices != nullptr ? renderData->triangleCount : 0;
    // A negative count must become 0 before the cast, or it would turn into a huge size. Two
    // triangles give 2 * 3 = 6 corners of kCornerBytes each.
    const size_t bytes = static_cast<size_t>(count > 0 ? count : 0) * 3 * kCornerBytes;
    // A zero-sized store is valid: the mesh then draws nothing.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), bytes ? renderData->vertices : nullptr,
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    uploadedTriangleCount = count > 0 ? count : 0;
    const SimpleBmpImage_tag& t = renderData->texture;
    // The upload reads four bytes per pixel, so only 32-bit images qualify. With any other image
    // the mesh is still drawn, but untextured.
    if (t.valid != 0 && t.data != nullptr && t.bitCount == 32 && t.width > 0 && t.height > 0) {
        SetTextureIDParam(textureId, t.data, t.width, t.height);
        textureUploaded = true;
    }
    return true;
}

// Creates the texture name on first use and refills the same one afterwards. Only level 0 is
// uploaded, so the minifying filter must not use mipmaps: GL's default one would leave the texture
// incomplete.
void CSingleObjectRender::SetTextureIDParam(unsigned& name, unsigned char* rgba, int width, int height) {
    if (name == 0) glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

bool CSingleObjectRender::Render(bool draw) {
    if (!ready) return true;
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Other camera ids include 0, for which the base shader mirrors y and front faces turn
    // clockwise; culling back faces would then remove the visible side.
    if (cameraId == 1) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
    } else {
        glDisable(GL_CULL_FACE);
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
    RX_set_matrix_mode(0);
    RX_load_identity();
    RX_look_at(&eye, &center, &up);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    RX_rotate(rotation.x, 1.0f, 0.0f, 0.0f);
    RX_rotate(rotation.y, 0.0f, 1.0f, 0.0f);
    RX_rotate(rotation.z, 0.0f, 0.0f, 1.0f);
    RX_scale(scale.x, scale.y, scale.z);
    RX_translate(translation.x, translation.y, translation.z);
    // With draw false the matrices and GL state are still set up, but no geometry is issued.
    // Drawing has to come after the transforms, since the callback reads the finished matrices.
    if (draw) {
        program.Draw();
        RenderSubstance();
    }
    return true;
}

// A static function with the object passed as self. The matrices are column-major already, hence
// GL_FALSE for transpose. DIFFUSE gets unit 0, the unit RenderSubstance binds the texture to.
void CSingleObjectRender::program_draw_callback(void* self) {
    auto* r = static_cast<CSingleObjectRender*>(self);
    const CGlslProgram& p = r->program;
    int loc = p.GetUniformLocation("MODELVIEWMATRIX");
    if (loc >= 0) glUniformMatrix4fv(loc, 1, GL_FALSE, r->RX_get_modelview_matrix()->m);
    loc = p.GetUniformLocation("PROJECTIONMATRIX");
    if (loc >= 0) glUniformMatrix4fv(loc, 1, GL_FALSE, r->RX_get_projection_matrix()->m);
    loc = p.GetUniformLocation("NORMALMATRIX");
    if (loc >= 0) glUniformMatrix3fv(loc, 1, GL_FALSE, r->RX_get_normal_matrix()->m);
    setVec3(p, "LIGHTPOSITION", 5.0f, 5.0f, -20.0f);
    setVec3(p, "materialA", 0.2f, 0.2f, 0.2f);
    setVec3(p, "materialD", 0.584314f, 0.584314f, 0.584314f);
    setVec3(p, "ambientcolor", 0.2f, 0.2f, 0.2f);
    setVec3(p, "cameraPos", -6.0f, 6.0f, 15.0f);
    loc = p.GetUniformLocation("DIFFUSE");
    if (loc >= 0 && r->meshTextured()) glUniform1i(loc, 0);
}

// The name alone is not enough: it survives a refresh whose image was unusable and would still
// show the previous picture.
bool CSingleObjectRender::meshTextured() const { return textureUploaded && textureId != 0; }

// Corners are interleaved: position at byte 0, normal at 12, texcoord at 24. The vertex buffer
// must be bound first, since each attribute pointer is an offset into the buffer bound when it is
// set.
void CSingleObjectRender::BindMeshAttributes(bool textured) {
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    const int position = program.GetVertexAttribLocation("POSITION");
    const int normal = program.GetVertexAttribLocation("NORMAL");
    const int texcoord = program.GetVertexAttribLocation("TEXCOORD0");
    const auto stride = static_cast<GLsizei>(kCornerBytes);
    if (position >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        glVertexAttribPointer(static_cast<GLuint>(position), 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    }
    if (normal >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(normal));
        glVertexAttribPointer(static_cast<GLuint>(normal), 3, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(3 * sizeof(float))));
    }
    if (textured && texcoord >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(texcoord));
        glVertexAttribPointer(static_cast<GLuint>(texcoord), 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(6 * sizeof(float))));
    }
}

void CSingleObjectRender::UnbindMeshAttributes() {
    for (const char* name : {"POSITION", "NORMAL", "TEXCOORD0"}) {
        const int loc = program.GetVertexAttribLocation(name);
        if (loc >= 0) glDisableVertexAttribArray(static_cast<GLuint>(loc));
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void CSingleObjectRender::RenderSubstance() {
    const bool textured = meshTextured();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textured ? textureId : 0);
    BindMeshAttributes(textured);
    const int flip = program.GetUniformLocation("flip_flag");
    // Must precede glUseProgram(0), because glUniform1i writes to the program in use.
    if (flip >= 0) glUniform1i(flip, cameraId);
    if (program.programId != 0 && uploadedTriangleCount > 0) glDrawArrays(GL_TRIANGLES, 0, 3 * uploadedTriangleCount);
    glUseProgram(0);
    UnbindMeshAttributes();
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Returns false and leaves x2d and y2d untouched for a null pointer, a failed projection or a
// point outside the depth range; a NaN depth also fails the negated range test.
bool CSingleObjectRender::Get2DFrom3D(float& x2d, float& y2d, float x, float y, float z, int* vp, float* modelview,
                                      float* projection) {
    if (vp == nullptr || modelview == nullptr || projection == nullptr) return false;
    // The viewport's origin is replaced by zero, so the result is relative to its corner.
    int size[4] = {0, 0, vp[2], vp[3]};
    float wx = 0, wy = 0, wz = 0;
    if (!RX_project(x, y, z, reinterpret_cast<mat4*>(modelview), reinterpret_cast<mat4*>(projection), size, &wx, &wy,
                    &wz))
        return false;
    // Only points between the near and far planes have a usable position (this also keeps
    // points on or behind the eye plane out).
    if (!(wz > 0.0f && wz < 1.0f) || !std::isfinite(wx) || !std::isfinite(wy)) return false;
    x2d = wx;
    // GL counts y upwards from the bottom; this counts down from the top, so with height 480 a wy
    // of 100 becomes 380.
    y2d = static_cast<float>(vp[3]) - wy;
    return true;
}

}  // namespace libZelkoRenderGLES
