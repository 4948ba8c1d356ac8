/*
 * Draws the textured glasses and adds a reflection looked up in a cube map. The setters only store
 * pixels and flags and make no GL calls; the next RenderSubstance sees the outdated flag, uploads
 * the faces and clears it. It then sets the reflection uniforms and hands over to the base class
 * for the draw itself. One flag, drawReflection, selects the shader branch, and each image setter
 * can switch it on or off.
 */
#include "face/render/GlassRender.h"

#include <cmath>
#include <cstring>

#include "face/render/GlEntryTable.h"

namespace libZelkoRenderGLES {

namespace {

// Light is computed per vertex and interpolated. lightdirection runs from the light to the vertex,
// hence the minus sign in ndotl. The highlight adds at most 0.5 * 0.8 = 0.4 to each channel, and
// the sum is clamped to 0..1. A flip_flag of 0 negates clip-space y and so turns the picture
// upside down.
constexpr char kGlassVertex[] = R"(
attribute vec3 POSITION;
attribute vec3 NORMAL;
attribute vec2 TEXCOORD0;
uniform mat4 MODELVIEWMATRIX;
uniform mat4 PROJECTIONMATRIX;
uniform mat3 NORMALMATRIX;
uniform vec3 LIGHTPOSITION;
uniform int flip_flag;
uniform vec3 cameraPos;
uniform vec3 ambientcolor;
uniform vec3 materialA;
uniform vec3 materialD;
uniform mat4 backRotation;
varying vec2 texcoord0;
varying vec3 lightcolor;
varying vec3 textureDir;
void main() {
    vec4 eyePosition = MODELVIEWMATRIX * vec4(POSITION, 1.0);
    vec3 position = eyePosition.xyz;
    vec3 normal = normalize(NORMALMATRIX * NORMAL);
    vec3 lightdirection = normalize(position - LIGHTPOSITION);
    float ndotl = max(-dot(normal, lightdirection), 0.0);
    vec3 diffuse = ndotl * materialD + materialA * ambientcolor;
    gl_Position = PROJECTIONMATRIX * eyePosition;
    if (flip_flag == 0) gl_Position.y = -gl_Position.y;
    texcoord0 = TEXCOORD0;
    vec3 viewv = normalize(cameraPos - position);
    vec3 refl = reflect(normalize(position - lightdirection), normal);
    float vr = dot(viewv, refl);
    vec3 specular = vec3(0.0);
    if (vr > 0.0) specular = 0.5 * pow(max(vr, 0.0), 64.0) * vec3(0.8, 0.8, 0.8);
    lightcolor = clamp(specular + diffuse, 0.0, 1.0);
    textureDir = (backRotation * vec4(reflect(viewv, normal), 1.0)).xyz;
}
)";

constexpr char kGlassFragment[] = R"(
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D DIFFUSE;
uniform samplerCube cubemap;
uniform int uDrawBackground;
uniform float u_reflectivity;
varying vec2 texcoord0;
varying vec3 lightcolor;
varying vec3 textureDir;
void main() {
    vec4 originColor = texture2D(DIFFUSE, texcoord0);
    if (uDrawBackground >= 1) {
        vec4 cube = textureCube(cubemap, textureDir);
        cube.rgb = cube.rgb * u_reflectivity;
        gl_FragColor = (originColor.a * originColor + (1.0 - originColor.a + 0.3) * vec4(cube.rgb, 0.0)) *
                       vec4(lightcolor, 1.0);
    } else {
        gl_FragColor = vec4(originColor.rgb, 1.0);
    }
}
)";

}  // namespace

CGlassRender::CGlassRender() { SetRotateAngle(0.0f); }

// The cube map name exists only after a first upload; deleting it needs the context it was made in
// to be current.
CGlassRender::~CGlassRender() {
    if (cubeMap != 0) glDeleteTextures(1, &cubeMap);
    simple_bmp::ReleaseBmpImage(&groundImage);
}

void CGlassRender::CreateProgram() {
    program.Create("glass_vertex_shader", kGlassVertex, "glass_fragment_shader", kGlassFragment, 1, nullptr,
                   &CSingleObjectRender::program_draw_callback, this);
}

int CGlassRender::SetRotateAngle(float degrees) {
    // The array is read column by column. For 90 degrees x is 270 degrees, so c is about 0 and s
    // about -1, and the first column becomes about (0, 1, 0, 0): a reflection direction along +x
    // is looked up at +y. The background therefore appears turned the opposite way.
    const float x = static_cast<float>((360.0f - degrees) * 3.1415925 / 180.0);
    const float c = std::cos(x), s = std::sin(x);
    const float m[16] = {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(backRotation.m, m, sizeof m);
    return 0;
}

void CGlassRender::SetGlassBackImage(unsigned char* pixels, int width, int height, int count) {
    // Cube faces are square, and a cube has six of them.
    if (pixels == nullptr || width <= 0 || height <= 0 || width != height || count < 1 || count > kMaxCubeFaces ||
        width > 8192) {
        // A refused image only turns the reflection off; faces stored earlier stay in place.
        drawReflection = false;
        return;
    }
    // With sides up to 8192 and six faces the product is at most 1,207,959,552, which still fits a
    // 32-bit size_t.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(count) * 3;
    cubeFaces.assign(pixels, pixels + bytes);
    cubeFaceSize = width;
    faceCount = count;
    drawReflection = true;
    cubeMapOutdated = true;
}

bool CGlassRender::SetGroundImage(SimpleBmpImage_tag* image) {
    // Only whole-byte depths of 8 to 32 bits pass, since the copy below counts in bytes per pixel.
    // The check comes before the release, so a refused image leaves the previous copy in place.
    if (image == nullptr || image->data == nullptr || image->width <= 0 || image->height <= 0 ||
        image->bitCount <= 0 || image->bitCount % 8 != 0 || image->bitCount > 32) {
        drawReflection = false;
        return true;
    }
    simple_bmp::ReleaseBmpImage(&groundImage);
    groundImage = SimpleBmpImage_tag{};
    // The size fields are filled in before CreateImageMem, which is handed nothing but this struct
    // to allocate from.
    groundImage.width = image->width;
    groundImage.height = image->height;
    groundImage.bitCount = image->bitCount;
    simple_bmp::CreateImageMem(groundImage);
    if (groundImage.data == nullptr) {
        groundImage = SimpleBmpImage_tag{};
        drawReflection = false;
        return true;
    }
    // Rows are taken as tightly packed, without padding at their ends.
    const size_t bytes = static_cast<size_t>(image->width) * static_cast<size_t>(image->height) *
                         static_cast<size_t>(image->bitCount / 8);
    std::memcpy(groundImage.data, image->data, bytes);
    drawReflection = true;
    cubeMapOutdated = true;
    RefreshBackImage(groundImage.data, groundImage.width, groundImage.height, groundImage.bitCount / 8);
    return true;
}

void CGlassRender::RefreshBackImage(const unsigned char* pixels, int width, int height, int bytesPerPixel) {
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    // The buffer is zeroed at the new size first, so nothing of a previous image can show through,
    // whichever branch follows.
    groundRgba.assign(w * h * 4, 0);
    imageWidth = width;
    imageHeight = height;
    if (bytesPerPixel == 4) {
        std::memcpy(groundRgba.data(), pixels, w * h * 4);
    } else if (bytesPerPixel == 3) {
        for (size_t row = 0; row < h; ++row) {
            // Output row 0 comes from the last source row. In an image 2 wide and 3 high it starts
            // at byte (3 - 1 - 0) * 2 * 3 = 12. Bytes 0 and 2 of each pixel change places to give
            // RGB.
            const unsigned char* src = pixels + (h - 1 - row) * w * 3;
            uint8_t* dst = groundRgba.data() + row * w * 4;
            for (size_t x = 0; x < w; ++x) {
                dst[4 * x] = src[3 * x + 2];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x];
                dst[4 * x + 3] = 255;
            }
        }
    }
}

void CGlassRender::GenerateCubeMap() {
    glActiveTexture(GL_TEXTURE2);
    if (cubeMap == 0) glGenTextures(1, &cubeMap);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cubeMap);
    // No mipmaps are uploaded, so the default minifying filter would leave the texture incomplete.
    // ES 2.0 also demands clamping for sides that are not a power of two.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // RGB rows need not be a multiple of 4 bytes: a side of 5 gives 15, and the default alignment
    // would step 16 and skew the face. The default is put back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const size_t faceBytes = static_cast<size_t>(cubeFaceSize) * static_cast<size_t>(cubeFaceSize) * 3;
    // The second condition keeps each upload inside cubeFaces, whatever the public faceCount says.
    for (int k = 0; k < faceCount && faceBytes * static_cast<size_t>(k + 1) <= cubeFaces.size(); ++k)
        glTexImage2D(static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + k), 0, GL_RGB, cubeFaceSize, cubeFaceSize, 0,
                     GL_RGB, GL_UNSIGNED_BYTE, cubeFaces.data() + faceBytes * static_cast<size_t>(k));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void CGlassRender::RenderSubstance() {
    if (cubeMapOutdated) {
        GenerateCubeMap();
        cubeMapOutdated = false;
    }
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cubeMap);
    // The sampler is moved to unit 2 even with the reflection off. Left at its default of 0 it
    // could share a unit with the 2D sampler, and GL refuses a draw where two sampler types use
    // one unit. Uniform calls act on the program in use, so this program must already be bound.
    int loc = program.GetUniformLocation("cubemap");
    if (loc >= 0) glUniform1i(loc, 2);
    loc = program.GetUniformLocation("uDrawBackground");
    if (loc >= 0) glUniform1i(loc, drawReflection ? 1 : 0);
    if (drawReflection) {
        loc = program.GetUniformLocation("u_reflectivity");
        if (loc >= 0) glUniform1f(loc, reflectivity);
        loc = program.GetUniformLocation("backRotation");
        if (loc >= 0) glUniformMatrix4fv(loc, 1, GL_FALSE, backRotation.m);
    }
    CSingleObjectRender::RenderSubstance();
    // Unit 0 is made active again so that later texture calls do not land on the cube map's unit.
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace libZelkoRenderGLES
