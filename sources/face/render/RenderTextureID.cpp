/*
 * Draws textures into the current framebuffer as viewport-filling quads of two triangles, through
 * two programs that share one vertex shader. InitMemory must run before either draw, because a
 * draw whose program id is 0 returns true without touching GL. Render copies a texture opaquely,
 * while BlurRender darkens a frame by the blurred alpha of a shadow texture, sampled at the offset
 * that SetRotate last chose.
 */
#include "face/render/RenderTextureID.h"

#include "face/render/GlEntryTable.h"

namespace libZelkoRenderGLES {

namespace {

// The subtraction mirrors both coordinates, so the texcoord tables below hold one minus the wanted
// value: an entry of (1, 0) samples (0, 1).
const char kPresentVertex[] = R"(
attribute vec4 vertexIn;
attribute vec2 textureIn;
varying vec2 textureOut;
void main() {
    gl_Position = vertexIn;
    textureOut = vec2(1.0, 1.0) - textureIn;
}
)";

const char kPresentFragment[] = R"(
precision mediump float;
varying vec2 textureOut;
uniform sampler2D texture;
void main() {
    gl_FragColor = vec4(texture2D(texture, textureOut).rgb, 1.0);
}
)";

// The blurParam weights add up to about 1 (4 * 0.0947416 + 4 * 0.118318 + 0.147761), so sum runs
// from 0, where the frame passes unchanged, to about 1, where it turns black. Only srcTex is read
// with uBias; the frame itself does not shift.
const char kBlendFragment[] = R"(
precision mediump float;
varying vec2 textureOut;
uniform sampler2D srcTex;
uniform sampler2D blendTex;
uniform float width;
uniform float height;
uniform vec3 blurParam;
uniform vec2 uBias;
void main() {
    float stepx = 2.5 / width;
    float stepy = 2.5 / height;
    vec2 at = textureOut + uBias;
    float diagonal = texture2D(srcTex, at + vec2(-stepx, -stepy)).a + texture2D(srcTex, at + vec2(stepx, -stepy)).a
                   + texture2D(srcTex, at + vec2(-stepx, stepy)).a + texture2D(srcTex, at + vec2(stepx, stepy)).a;
    float edge = texture2D(srcTex, at + vec2(0.0, -stepy)).a + texture2D(srcTex, at + vec2(0.0, stepy)).a
               + texture2D(srcTex, at + vec2(-stepx, 0.0)).a + texture2D(srcTex, at + vec2(stepx, 0.0)).a;
    float sum = blurParam.x * diagonal + blurParam.y * edge + blurParam.z * texture2D(srcTex, at).a;
    gl_FragColor = vec4(texture2D(blendTex, textureOut).rgb * (1.0 - sum), 1.0);
}
)";

// In both quads the first triangle winds counter-clockwise and the second clockwise, so face
// culling has to be off while they are drawn. Here corner (-1, -1) samples (0, 1), which flips the
// texture vertically.
const float kPresentPositions[12] = {-1, -1, 1, -1, -1, 1, 1, -1, -1, 1, 1, 1};
const float kPresentTexcoords[12] = {1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1};
// This quad keeps the texture's orientation: corner (-1, -1) has texcoord (1, 1) and samples (0,
// 0). Its z of 1 lies on the far plane, still inside the clip volume.
const float kBlurPositions[18] = {-1, -1, 1, 1, -1, 1, -1, 1, 1, 1, -1, 1, -1, 1, 1, 1, 1, 1};
const float kBlurTexcoords[12] = {1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0};

void drawArrays(int positionLoc, int positionSize, const float* positions, int texcoordLoc, const float* texcoords) {
    if (positionLoc < 0 || texcoordLoc < 0) return;
    // With a buffer bound, GL would read the two pointers as offsets into it instead of as client
    // memory.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(static_cast<GLuint>(positionLoc), positionSize, GL_FLOAT, GL_FALSE, 0, positions);
    glEnableVertexAttribArray(static_cast<GLuint>(positionLoc));
    glVertexAttribPointer(static_cast<GLuint>(texcoordLoc), 2, GL_FLOAT, GL_FALSE, 0, texcoords);
    glEnableVertexAttribArray(static_cast<GLuint>(texcoordLoc));
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableVertexAttribArray(static_cast<GLuint>(positionLoc));
    glDisableVertexAttribArray(static_cast<GLuint>(texcoordLoc));
}

}  // namespace

bool CRenderTextureID::InitMemory(int x, int y, int width, int height) {
    presentProgram.Create("FBO_VERTEX_SHADER", kPresentVertex, "FBO_FRAGMENT_SHADER", kPresentFragment, 1);
    blurProgram.Create("FBO_BLEND_VERTEX_SHADER", kPresentVertex, "FBO_BLEND_FRAGMENT_SHADER", kBlendFragment, 1);
    locVertexIn = presentProgram.GetVertexAttribLocation("vertexIn");
    locTextureIn = presentProgram.GetVertexAttribLocation("textureIn");
    locTexture = presentProgram.GetUniformLocation("texture");
    if (width > 0 && height > 0) {
        viewport[0] = x;
        viewport[1] = y;
        viewport[2] = width;
        viewport[3] = height;
    }
    return true;
}

bool CRenderTextureID::Render(int textureId) {
    if (presentProgram.programId == 0) return true;
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    GLint saved[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, saved);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    presentProgram.Draw();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textureId));
    glUniform1i(locTexture, 0);
    drawArrays(locVertexIn, 2, kPresentPositions, locTextureIn, kPresentTexcoords);
    glUseProgram(0);
    glViewport(saved[0], saved[1], saved[2], saved[3]);
    // Culling and depth testing end up enabled whatever their state was on entry; only the
    // viewport is restored.
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    return true;
}

bool CRenderTextureID::BlurRender(int shadowTexture, int frameTexture, int width, int height) {
    if (blurProgram.programId == 0 || width < 1 || height < 1) return true;
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, width, height);
    glEnable(GL_BLEND);
    // The shader writes alpha 1, so this blend replaces the target's colour: 1 * source + 0 *
    // destination.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    RX_clear_color(0.8f, 0.1f, 0.1f, 1.0f);
    blurProgram.Draw();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(shadowTexture));
    glUniform1i(blurProgram.GetUniformLocation("srcTex"), 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(frameTexture));
    glUniform1i(blurProgram.GetUniformLocation("blendTex"), 1);
    glActiveTexture(GL_TEXTURE0);
    glUniform3f(blurProgram.GetUniformLocation("blurParam"), 0.0947416f, 0.118318f, 0.147761f);
    glUniform2fv(blurProgram.GetUniformLocation("uBias"), 1, uBias);
    glUniform1f(blurProgram.GetUniformLocation("width"), static_cast<float>(width));
    glUniform1f(blurProgram.GetUniformLocation("height"), static_cast<float>(height));
    drawArrays(blurProgram.GetVertexAttribLocation("vertexIn"), 3, kBlurPositions,
               blurProgram.GetVertexAttribLocation("textureIn"), kBlurTexcoords);
    glUseProgram(0);
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    return true;
}

void CRenderTextureID::SetRotate(int degrees) {
    rotation = degrees;
    // The bias is in texture units: 0.008 of a 480-row shadow is 3.84 rows. Sampling at a larger t
    // moves the shadow towards smaller t. An angle other than these four is stored but leaves the
    // bias as it was.
    switch (degrees) {
        case 0: uBias[0] = 0.0f, uBias[1] = 0.008f; break;
        case 90: uBias[0] = 0.008f, uBias[1] = 0.0f; break;
        case 180: uBias[0] = 0.0f, uBias[1] = -0.008f; break;
        case 270: uBias[0] = -0.008f, uBias[1] = 0.0f; break;
        default: break;
    }
}

}  // namespace libZelkoRenderGLES
