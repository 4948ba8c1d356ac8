/*
 * Owns an off-screen render target made of a colour texture, a 16-bit depth renderbuffer and the
 * framebuffer joining them. CreateFBO builds it, drawing goes between BeginFBO and EndFBO, and
 * DestroyFBO or the destructor releases it. The created flag and the record change together, so
 * BeginFBO and EndFBO do nothing while there is no target. The GL context that was current at
 * creation must be current for the later calls too.
 */
#include "face/render/GLFrameBufObjCls.h"

#include <new>

#include "face/render/GlEntryTable.h"

namespace libZelkoRenderGLES {

namespace {

void deleteNames(const GLFrameBufObjRecord& r) {
    if (r.colorTexture) glDeleteTextures(1, &r.colorTexture);
    if (r.framebuffer) glDeleteFramebuffers(1, &r.framebuffer);
    if (r.depthRenderbuffer) glDeleteRenderbuffers(1, &r.depthRenderbuffer);
}

}  // namespace

CGLFrameBufObjCls::~CGLFrameBufObjCls() { DestroyFBO(); }

// Returns 1 on success and 0 on failure. The old target is destroyed first, so a failed call
// leaves none.
int CGLFrameBufObjCls::CreateFBO(int width, int height, int internalFormat, int format, int type) {
    DestroyFBO();
    GLint maxTexture = 0, maxRenderbuffer = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    // The texture and the depth buffer share one size, so both limits apply: a width of 5000 fails
    // if either maximum is 4096.
    if (width < 1 || height < 1 || width > maxTexture || height > maxTexture || width > maxRenderbuffer ||
        height > maxRenderbuffer)
        return 0;

    // The three names start at 0, which deleteNames skips.
    auto* r = new (std::nothrow) GLFrameBufObjRecord{width, height, 0, 0, 0};
    if (!r) return 0;

    GLint previousTexture = 0, previousRenderbuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bindingAtCreate);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previousRenderbuffer);

    glGenTextures(1, &r->colorTexture);
    glBindTexture(GL_TEXTURE_2D, r->colorTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, static_cast<GLenum>(format),
                 static_cast<GLenum>(type), nullptr);

    glGenRenderbuffers(1, &r->depthRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, r->depthRenderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);

    glGenFramebuffers(1, &r->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, r->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r->colorTexture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, r->depthRenderbuffer);
    // Must be asked while the new framebuffer is still bound; after the restore below it would
    // report on another one.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);

    // Whatever the outcome, the caller's bindings come back.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bindingAtCreate));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previousRenderbuffer));

    if (status != GL_FRAMEBUFFER_COMPLETE) {
        deleteNames(*r);
        delete r;
        return 0;
    }
    record = r;
    created = true;
    return 1;
}

void CGLFrameBufObjCls::BeginFBO() {
    if (!created) return;
    // Saved in the object, so a second BeginFBO before EndFBO would overwrite what the first one
    // stored.
    glGetIntegerv(GL_VIEWPORT, savedViewport);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bindingAtBegin);
    glBindFramebuffer(GL_FRAMEBUFFER, record->framebuffer);
    glViewport(0, 0, record->width, record->height);
}

// Needs a preceding BeginFBO, since it restores the binding and viewport stored there.
void CGLFrameBufObjCls::EndFBO() {
    if (!created) return;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bindingAtBegin));
    glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
}

void CGLFrameBufObjCls::DestroyFBO() {
    if (record) {
        // Deleting a bound framebuffer falls back to framebuffer 0; any other binding stays.
        deleteNames(*record);
        delete record;
        record = nullptr;
    }
    created = false;
}

// Reports on whichever framebuffer is bound at the moment, which is this object's own after a
// BeginFBO.
unsigned CGLFrameBufObjCls::checkFrameBufferStatus() { return glCheckFramebufferStatus(GL_FRAMEBUFFER); }

}  // namespace libZelkoRenderGLES
