/*
 * Puts tightly packed RGBA bytes on 2D textures, either replacing the content of a texture the
 * caller already owns or allocating a new one that the caller must delete; both paths share one
 * sampling setup and, on success, leave the texture bound.
 */
#include "render/texture/TextureUpload.h"

#include <GLES2/gl2.h>

#include "render/GlCheck.h"

namespace korva::render {

// Level 0 is the only level filled in this code, and the default minifying filter needs mipmaps,
// so without these filters the texture would be incomplete. OpenGL ES 2.0 also requires
// clamp-to-edge for sides that are not powers of two.
void setLinearClampSampling() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

bool uploadTexture(uint32_t texture, uint32_t width, uint32_t height, const uint8_t* pixels) {
    if (texture == 0 || !pixels || width == 0 || height == 0) return false;
    checkGlError("glEnable");
    glBindTexture(GL_TEXTURE_2D, texture);
    int errors = checkGlError("glBindTexture");
    setLinearClampSampling();
    errors += checkGlError("glTexParameteri");
    // RGBA rows are width x 4 bytes, so alignment 4 adds no padding at any width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    errors += checkGlError("glTexSubImage2D");
    return errors == 0;
}

uint32_t createTexture(uint32_t width, uint32_t height, const uint8_t* pixels) {
    if (width == 0 || height == 0) return 0;
    GLint max = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
    // A failed query leaves max at 0; the check is then skipped and the error after glTexImage2D
    // decides.
    if (max > 0 && (width > uint32_t(max) || height > uint32_t(max))) return 0;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (tex == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    setLinearClampSampling();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (checkGlError("glTexImage2D") != 0) {
        glDeleteTextures(1, &tex);
        return 0;
    }
    return tex;
}

}  // namespace korva::render
