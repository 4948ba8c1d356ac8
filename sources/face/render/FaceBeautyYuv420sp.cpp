/*
 * Uploads the planes of a camera frame as textures and draws them in one shader pass that smooths
 * and whitens luma before converting to RGB. Initialize builds the shader for one chroma order and
 * creates eight textures; RenderFrame refills the textures it needs, sets the uniforms and draws a
 * full quad plus optional caller meshes with the same program. Smoothing and whitening are
 * switched per frame by uniforms, so a frame lacking their planes is still drawn plain. Textures
 * live from Initialize to Uninitialize, while the vertex buffers are made on first draw and last
 * until the destructor.
 */
#include "face/render/FaceBeautyYuv420sp.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "face/render/GlEntryTable.h"

namespace libZelkoRenderGLES {

namespace {

constexpr float kCos90 = 7.54979e-08f;

// Mirrors clip-space y when flip_flag is 0, and passes on four neighbour coordinates one
// resolution step away, from which the fragment stage measures edges. RenderFrame sets resolution
// just for smoothed frames; otherwise the neighbours go unread.
const char kVertexSource[] = R"(
attribute vec4 vertexIn;
attribute vec2 textureIn;
uniform mat4 MODELVIEWPROJECTIONMATRIX;
uniform int flip_flag;
uniform vec2 resolution;
varying vec2 textureOut;
varying vec2 texPlusX;
varying vec2 texMinusX;
varying vec2 texPlusY;
varying vec2 texMinusY;
void main() {
    vec4 p = MODELVIEWPROJECTIONMATRIX * vertexIn;
    if (flip_flag == 0) p.y = -p.y;
    gl_Position = p;
    textureOut = textureIn;
    texPlusX = textureIn + vec2(resolution.x, 0.0);
    texMinusX = textureIn - vec2(resolution.x, 0.0);
    texPlusY = textureIn + vec2(0.0, resolution.y);
    texMinusY = textureIn - vec2(0.0, resolution.y);
}
)";

// Opens main and leaves it open: a chroma piece defining U and V must follow, then the body, then
// the closing brace.
const char kFragmentHead[] = R"(
precision mediump float;
varying vec2 textureOut;
varying vec2 texPlusX;
varying vec2 texMinusX;
varying vec2 texPlusY;
varying vec2 texMinusY;
uniform sampler2D tex_y;
uniform sampler2D tex_vu;
uniform sampler2D tex_mask;
uniform sampler2D tex_whiten_table;
uniform sampler2D tex_bilateral;
uniform sampler2D tex_buffing_mask;
uniform sampler2D tex_buffing_sigma_table;
uniform sampler2D tex_skin_model_table;
uniform int bBuffingFlag;
uniform int fun_flags;
uniform int bYUV_FORMART_NV21;
uniform float buffing_rate;
void main() {
    float Y = texture2D(tex_y, textureOut).r;
    vec4 chroma = texture2D(tex_vu, textureOut);
)";

// The chroma texture holds the first byte of each pair in red, the second in alpha.
const char kChromaNv21[] = "    float U = chroma.a - 0.5;\n    float V = chroma.r - 0.5;\n";
// A luminance-alpha texture repeats its first byte in red, green and blue, so the second byte is
// reached through alpha. Subtracting 0.5 centres chroma around zero.
const char kChromaNv12[] = "    float U = chroma.r - 0.5;\n    float V = chroma.a - 0.5;\n";

// Smoothing blends luma towards the bilateral plane by the product of strength, skin table, mask
// and an edge factor G. G falls as the neighbour difference g grows: g = 0 gives about 0.816, g =
// 8/255 gives 0.815686 - 0.05098 * 8 = 0.408, and from 16/255 on it is 0, so edges stay sharp.
// Whitening comes second and looks up the already smoothed luma; a whitening mask of 0.25 takes a
// quarter from the table and the rest from Y. The last line is the full-range BT.601 conversion.
const char kFragmentBody[] = R"(
    if (bBuffingFlag == 1) {
        float B = texture2D(tex_bilateral, textureOut).r;
        float M = texture2D(tex_buffing_mask, textureOut).r;
        vec2 skinAt = bYUV_FORMART_NV21 > 0 ? vec2(V + 0.5, U + 0.5) : vec2(U + 0.5, V + 0.5);
        float S = texture2D(tex_skin_model_table, skinAt).r;
        float g = abs(texture2D(tex_bilateral, texPlusX).r - texture2D(tex_bilateral, texMinusX).r)
                + abs(texture2D(tex_bilateral, texPlusY).r - texture2D(tex_bilateral, texMinusY).r);
        g = clamp(g, 0.0, 1.0);
        float G = g >= 0.062745 ? 0.0 : 0.815686 - 0.05098 * 255.0 * g;
        float rate = buffing_rate * S * M * G;
        Y = (1.0 - rate) * Y + rate * B;
    }
    if (fun_flags == 1) {
        float W = texture2D(tex_mask, textureOut).r;
        float T = texture2D(tex_whiten_table, vec2(Y, 0.0)).r;
        Y = T * W + Y * (1.0 - W);
    }
    gl_FragColor = vec4(Y + 1.402 * V, Y - 0.34414 * U - 0.71414 * V, Y + 1.772 * U, 1.0);
)";

// Paints red where the horizontal coordinate is negative. The built-in quad spans 0 to 1, so it
// takes caller-supplied mesh coordinates to reach this.
const char kDiagnostic[] = "    if (textureOut.x < 0.0) gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);\n";

// Every sampler with its texture unit, in the order the program records them.
struct SamplerSlot {
    const char* name;
    unsigned unit;
};
// Initialize pairs these entries by index with its location and texture arrays, so a change of
// order here needs the same change there.
constexpr SamplerSlot kSamplers[8] = {
    {"tex_y", 0},           {"tex_vu", 1},           {"tex_mask", 2},
    {"tex_whiten_table", 3}, {"tex_bilateral", 4},   {"tex_buffing_mask", 5},
    {"tex_buffing_sigma_table", 6}, {"tex_skin_model_table", 7},
};

bool validPlane(const unsigned char* p, int w, int h) { return p != nullptr && w >= 1 && h >= 1; }

// Rows of any width are read tightly packed; the caller's setting comes back afterwards.
class UnpackAlignmentOne {
public:
    // With an alignment of 4, a row of 6 bytes would be read as 8 and the following rows would be
    // skewed.
    UnpackAlignmentOne() {
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &previous_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    ~UnpackAlignmentOne() { glPixelStorei(GL_UNPACK_ALIGNMENT, previous_); }

private:
    GLint previous_ = 4;
};

}  // namespace

const char* FaceBeautyVertexSource() { return kVertexSource; }

// Joins the pieces into one shader. Orders 1 and 2 read U first; any other value, not just 0,
// reads V first.
std::string FaceBeautyFragmentSource(int uvOrder) {
    std::string s = kFragmentHead;
    s += uvOrder == 1 || uvOrder == 2 ? kChromaNv12 : kChromaNv21;
    s += kFragmentBody;
    if (uvOrder == 2) s += kDiagnostic;
    s += "}\n";
    return s;
}

CFaceBeautyYuv420sp::CFaceBeautyYuv420sp() {
    static const float positions[12] = {-1, -1, 1, -1, -1, 1, 1, 1, -1, 1, 1, -1};
    static const float unturned[12] = {1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1};
    std::memcpy(quadPositions, positions, sizeof quadPositions);
    std::memcpy(quadTexcoords, unturned, sizeof quadTexcoords);
    resetMvp();
}

// The vertex buffers are deleted here because Uninitialize leaves them alone, also when Initialize
// calls it.
CFaceBeautyYuv420sp::~CFaceBeautyYuv420sp() {
    Uninitialize();
    for (unsigned* vbo : {&quadPositionVbo, &quadTexcoordVbo, &meshAPositionVbo, &meshATexcoordVbo, &meshBPositionVbo,
                          &meshBTexcoordVbo}) {
        if (*vbo) glDeleteBuffers(1, vbo);
        *vbo = 0;
    }
}

// Column-major quarter turn that sends (x, y) to (y, -x), so corner (-1, -1) lands at (-1, 1).
void CFaceBeautyYuv420sp::resetMvp() {
    const float m[16] = {kCos90, -1, 0, 0, 1, kCos90, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(mvpMatrix.m, m, sizeof m);
}

int CFaceBeautyYuv420sp::SetRotateAngle(float degrees) {
    const double t = degrees * 3.1415925 / 180.0;
    const float c = static_cast<float>(std::cos(t)), s = static_cast<float>(std::sin(t));
    const float m[16] = {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(mvpMatrix.m, m, sizeof m);
    return 0;
}

// Can be called again, since the old textures are deleted first. A shader that fails to build is
// not reported here but by RenderFrame, which tests programId. The two unnamed integers are
// ignored.
bool CFaceBeautyYuv420sp::Initialize(int w, int h, int, int, int uvOrder) {
    Uninitialize();
    width = w;
    height = h;
    // Turn the quad a quarter: (s, t) becomes (1 - t, s) of the unturned coordinates.
    static const float unturned[12] = {1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1};
    // The first corner (1, 1) becomes (0, 1). This turn of the coordinates cancels the quarter
    // turn of resetMvp, so the picture comes out unrotated.
    for (int i = 0; i < 6; ++i) {
        quadTexcoords[2 * i] = 1.0f - unturned[2 * i + 1];
        quadTexcoords[2 * i + 1] = unturned[2 * i];
    }
    RX_start();
    glViewport(0, 0, width, height);
    const std::string fragment = FaceBeautyFragmentSource(uvOrder);
    program.Create("vertex_glsl_facebeauty", kVertexSource, "fragment_glsl_facebeauty", fragment.c_str(), 1);
    locVertexIn = program.GetVertexAttribLocation("vertexIn");
    locTextureIn = program.GetVertexAttribLocation("textureIn");
    int* locations[8] = {&locTexY, &locTexUV, &locWhitenMask, &locWhitenTable,
                         &locBilateral, &locBuffingMask, &locSigmaTable, &locSkinModel};
    unsigned* textures[8] = {&texY, &texUV, &texWhitenMask, &texWhitenTable,
                             &texBilateral, &texBuffingMask, &texSigmaTable, &texSkinModel};
    for (int i = 0; i < 8; ++i) {
        *locations[i] = program.GetUniformLocation(kSamplers[i].name);
        SetTextureIDParam(*textures[i]);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    locResolution = program.GetUniformLocation("resolution");
    locBuffingRate = program.GetUniformLocation("buffing_rate");
    initialized = true;
    return true;
}

// Zeroing each name makes a repeated call harmless. While textures exist, their GL context must be
// current.
bool CFaceBeautyYuv420sp::Uninitialize() {
    for (unsigned* tex : {&texY, &texUV, &texWhitenMask, &texWhitenTable, &texBilateral, &texBuffingMask,
                          &texSkinModel, &texSigmaTable}) {
        if (*tex) glDeleteTextures(1, tex);
        *tex = 0;
    }
    initialized = false;
    return true;
}

// Overwrites name without deleting what it held, so the old texture must already be released. The
// linear filter matters because GL's default minifying filter expects mipmaps, without which the
// texture would be incomplete.
void CFaceBeautyYuv420sp::SetTextureIDParam(unsigned& name) {
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

namespace {
void bindForUpload(unsigned name, unsigned unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}
}  // namespace

// unit and unitIndex must be the same number, or the sampler would read another texture. The
// sampler is set on the program in use, so RenderFrame activates its program before uploading.
unsigned CFaceBeautyYuv420sp::BindTextureOneChannel(unsigned name, unsigned unit, int samplerLocation, int unitIndex,
                                                    const unsigned char* data, int w, int h) {
    bindForUpload(name, unit);
    // Clears errors left by earlier calls, so the value returned belongs to this upload.
    while (glGetError() != GL_NO_ERROR) {
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, data);
    const GLenum error = glGetError();
    glUniform1i(samplerLocation, unitIndex);
    return error;
}

void CFaceBeautyYuv420sp::BindTextureTwoChannel(unsigned name, unsigned unit, int samplerLocation, int unitIndex,
                                                const unsigned char* data, int w, int h) {
    bindForUpload(name, unit);
    // One texel holds one chroma pair, so w counts pairs: a 640-pixel-wide frame passes 320 and
    // each row is 640 bytes.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, w, h, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, data);
    glUniform1i(samplerLocation, unitIndex);
}

namespace {
// Creates the buffer on first use; with refresh, rewrites it (re-specified when the size changed).
void fillVbo(unsigned* vbo, const float* data, int count, bool refresh) {
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(count) * 2 * static_cast<GLsizeiptr>(sizeof(float));
    if (*vbo == 0) {
        glGenBuffers(1, vbo);
        glBindBuffer(GL_ARRAY_BUFFER, *vbo);
        glBufferData(GL_ARRAY_BUFFER, bytes, data, GL_STATIC_DRAW);
        return;
    }
    glBindBuffer(GL_ARRAY_BUFFER, *vbo);
    // Without refresh, data is ignored once the buffer exists. The buffer stays bound for the
    // glVertexAttribPointer call that follows in DrawTriangleVbo.
    if (!refresh) return;
    GLint size = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    if (size == bytes)
        glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, data);
    else
        glBufferData(GL_ARRAY_BUFFER, bytes, data, GL_STATIC_DRAW);
}
}  // namespace

// Returns quietly when an attribute is missing or the mesh is empty, so RenderFrame can pass
// absent meshes. Each glVertexAttribPointer must follow its own fillVbo, since it records the
// buffer bound at that moment.
void CFaceBeautyYuv420sp::DrawTriangleVbo(int positionLoc, unsigned* positionVbo, const float* positions,
                                          int texcoordLoc, unsigned* texcoordVbo, const float* texcoords, int count,
                                          bool refresh) {
    if (positionLoc < 0 || texcoordLoc < 0 || count < 1 || !positions || !texcoords) return;
    fillVbo(positionVbo, positions, count, refresh);
    glVertexAttribPointer(static_cast<GLuint>(positionLoc), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(static_cast<GLuint>(positionLoc));
    fillVbo(texcoordVbo, texcoords, count, refresh);
    glVertexAttribPointer(static_cast<GLuint>(texcoordLoc), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(static_cast<GLuint>(texcoordLoc));
    glDrawArrays(GL_TRIANGLES, 0, count);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableVertexAttribArray(static_cast<GLuint>(positionLoc));
    glDisableVertexAttribArray(static_cast<GLuint>(texcoordLoc));
}

void CFaceBeautyYuv420sp::DrawTriangleDirect(int positionLoc, const float* positions, int texcoordLoc,
                                             const float* texcoords, int count) {
    if (positionLoc < 0 || texcoordLoc < 0 || count < 1 || !positions || !texcoords) return;
    // With a buffer bound, the pointers below would be taken as offsets into it; with 0 they
    // address the caller's arrays, which must live until glDrawArrays returns.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(static_cast<GLuint>(positionLoc), 2, GL_FLOAT, GL_FALSE, 0, positions);
    glEnableVertexAttribArray(static_cast<GLuint>(positionLoc));
    glVertexAttribPointer(static_cast<GLuint>(texcoordLoc), 2, GL_FLOAT, GL_FALSE, 0, texcoords);
    glEnableVertexAttribArray(static_cast<GLuint>(texcoordLoc));
    glDrawArrays(GL_TRIANGLES, 0, count);
    glDisableVertexAttribArray(static_cast<GLuint>(positionLoc));
    glDisableVertexAttribArray(static_cast<GLuint>(texcoordLoc));
}

// Refusals come before the first GL call, so a false return leaves the GL state unchanged. A true
// return leaves blending, depth testing and culling on, and the viewport changed.
bool CFaceBeautyYuv420sp::RenderFrame(RenderParam& param) {
    if (!initialized || param.width < 1 || param.height < 1) return false;
    // Semi-planar chroma covers pixel pairs: an odd size has no whole chroma sample for its last
    // column or row, and a frame without planes has nothing to draw.
    if ((param.width & 1) || (param.height & 1) || !param.y || !param.uv) return false;
    if (program.programId == 0) return false;

    glViewport(0, 0, 2 * width, 2 * height);
    // The shader writes alpha 1.0, so blending still replaces what was there.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    RX_set_matrix_mode(0);
    RX_load_identity();
    // Meshes go over the quad in call order and the flip reverses the winding, so neither depth
    // nor culling may drop triangles.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    program.Draw();

    resetMvp();
    // Camera 1 keeps y as it is; any other id mirrors the picture vertically.
    glUniform1i(program.GetUniformLocation("flip_flag"), cameraId == 1 ? 1 : 0);
    glUniformMatrix4fv(program.GetUniformLocation("MODELVIEWPROJECTIONMATRIX"), 1, GL_FALSE, mvpMatrix.m);

    {
        UnpackAlignmentOne packed;
        const int fw = param.width, fh = param.height;
        BindTextureOneChannel(texY, 0, locTexY, 0, param.y, fw, fh);

        // Smoothing needs all three planes; if one is missing or empty, the frame is drawn without
        // the effect rather than refused.
        const bool buffing = param.buffingEnabled &&
                             validPlane(param.bilateral, param.bilateralWidth, param.bilateralHeight) &&
                             validPlane(param.buffingMask, param.buffingMaskWidth, param.buffingMaskHeight) &&
                             validPlane(param.skinModelTable, param.skinModelWidth, param.skinModelHeight);
        if (buffing) {
            BindTextureOneChannel(texBilateral, 4, locBilateral, 4, param.bilateral, param.bilateralWidth,
                                  param.bilateralHeight);
            BindTextureOneChannel(texBuffingMask, 5, locBuffingMask, 5, param.buffingMask, param.buffingMaskWidth,
                                  param.buffingMaskHeight);
            BindTextureOneChannel(texSigmaTable, 6, locSigmaTable, 6, param.buffingSigmaTable, 256, 1);
            BindTextureOneChannel(texSkinModel, 7, locSkinModel, 7, param.skinModelTable, param.skinModelWidth,
                                  param.skinModelHeight);
            // One texel of the bilateral plane in texture coordinates: a width of 320 gives 1/320
            // = 0.003125. validPlane has ruled out a zero divisor.
            const float resolution[2] = {1.0f / static_cast<float>(param.bilateralWidth),
                                         1.0f / static_cast<float>(param.bilateralHeight)};
            glUniform2fv(locResolution, 1, resolution);
            glUniform1i(program.GetUniformLocation("bBuffingFlag"), 1);
            glUniform1f(locBuffingRate, param.buffingRate);
            // Makes the shader look up the skin table with V across and U down, whichever chroma
            // order the frame has.
            glUniform1i(program.GetUniformLocation("bYUV_FORMART_NV21"), 1);
        } else {
            glUniform1i(program.GetUniformLocation("bBuffingFlag"), 0);
            glUniform1i(program.GetUniformLocation("bYUV_FORMART_NV21"), 0);
        }

        const bool whiten = param.whitenEnabled &&
                            validPlane(param.whitenMask, param.whitenMaskWidth, param.whitenMaskHeight);
        if (whiten) {
            BindTextureOneChannel(texWhitenMask, 2, locWhitenMask, 2, param.whitenMask, param.whitenMaskWidth,
                                  param.whitenMaskHeight);
            BindTextureOneChannel(texWhitenTable, 3, locWhitenTable, 3, param.whitenTable, 256, 1);
            glUniform1i(program.GetUniformLocation("fun_flags"), 1);
        } else {
            glUniform1i(program.GetUniformLocation("fun_flags"), 0);
        }

        // The halves are exact because odd sizes were refused above. The byte order within a pair
        // was settled by the shader text chosen in Initialize.
        BindTextureTwoChannel(texUV, 1, locTexUV, 1, param.uv, fw / 2, fh / 2);
    }

    // The quad is uploaded once, on the first frame drawn; it stays valid across a new Initialize
    // because that computes the same coordinates.
    DrawTriangleVbo(locVertexIn, &quadPositionVbo, quadPositions, locTextureIn, &quadTexcoordVbo, quadTexcoords, 6);
    // Either flag sends both meshes. They are refreshed on each call, so the caller may change
    // vertices or counts between frames.
    if (param.meshAEnabled || param.meshBEnabled) {
        DrawTriangleVbo(locVertexIn, &meshAPositionVbo, param.meshAVertices, locTextureIn, &meshATexcoordVbo,
                        param.meshATexcoords, param.meshACount, true);
        DrawTriangleVbo(locVertexIn, &meshBPositionVbo, param.meshBVertices, locTextureIn, &meshBTexcoordVbo,
                        param.meshBTexcoords, param.meshBCount, true);
    }
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    return true;
}

}  // namespace libZelkoRenderGLES
