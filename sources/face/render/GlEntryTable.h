// The OpenGL ES 2.0 entry table of the face renderer: one namespace-level pointer per core entry
// point, named like it (libZelkoRenderGLES::glViewport, ...), each filled at load time with the
// platform's function from libGLESv2. Every renderer of the namespace calls GL through it, so a
// test may swap one entry (to count or fail calls) and put it back.
//
// Threading: the pointers are plain globals; swap them only while no renderer runs. GL calls act on
// the calling thread's current context, which the renderers never create.
#pragma once

#include <GLES2/gl2.h>

#define ZELKO_GL_ENTRIES(X)                                                                              \
    X(glActiveTexture) X(glAttachShader) X(glBindAttribLocation) X(glBindBuffer) X(glBindFramebuffer)   \
    X(glBindRenderbuffer) X(glBindTexture) X(glBlendColor) X(glBlendEquation) X(glBlendEquationSeparate) \
    X(glBlendFunc) X(glBlendFuncSeparate) X(glBufferData) X(glBufferSubData) X(glCheckFramebufferStatus) \
    X(glClear) X(glClearColor) X(glClearDepthf) X(glClearStencil) X(glColorMask) X(glCompileShader)     \
    X(glCompressedTexImage2D) X(glCompressedTexSubImage2D) X(glCopyTexImage2D) X(glCopyTexSubImage2D)   \
    X(glCreateProgram) X(glCreateShader) X(glCullFace) X(glDeleteBuffers) X(glDeleteFramebuffers)       \
    X(glDeleteProgram) X(glDeleteRenderbuffers) X(glDeleteShader) X(glDeleteTextures) X(glDepthFunc)    \
    X(glDepthMask) X(glDepthRangef) X(glDetachShader) X(glDisable) X(glDisableVertexAttribArray)        \
    X(glDrawArrays) X(glDrawElements) X(glEnable) X(glEnableVertexAttribArray) X(glFinish) X(glFlush)   \
    X(glFramebufferRenderbuffer) X(glFramebufferTexture2D) X(glFrontFace) X(glGenBuffers)               \
    X(glGenerateMipmap) X(glGenFramebuffers) X(glGenRenderbuffers) X(glGenTextures) X(glGetActiveAttrib) \
    X(glGetActiveUniform) X(glGetAttachedShaders) X(glGetAttribLocation) X(glGetBooleanv)               \
    X(glGetBufferParameteriv) X(glGetError) X(glGetFloatv) X(glGetFramebufferAttachmentParameteriv)     \
    X(glGetIntegerv) X(glGetProgramiv) X(glGetProgramInfoLog) X(glGetRenderbufferParameteriv)           \
    X(glGetShaderiv) X(glGetShaderInfoLog) X(glGetShaderPrecisionFormat) X(glGetShaderSource)           \
    X(glGetString) X(glGetTexParameterfv) X(glGetTexParameteriv) X(glGetUniformfv) X(glGetUniformiv)    \
    X(glGetUniformLocation) X(glGetVertexAttribfv) X(glGetVertexAttribiv) X(glGetVertexAttribPointerv)  \
    X(glHint) X(glIsBuffer) X(glIsEnabled) X(glIsFramebuffer) X(glIsProgram) X(glIsRenderbuffer)        \
    X(glIsShader) X(glIsTexture) X(glLineWidth) X(glLinkProgram) X(glPixelStorei) X(glPolygonOffset)    \
    X(glReadPixels) X(glReleaseShaderCompiler) X(glRenderbufferStorage) X(glSampleCoverage)             \
    X(glScissor) X(glShaderBinary) X(glShaderSource) X(glStencilFunc) X(glStencilFuncSeparate)          \
    X(glStencilMask) X(glStencilMaskSeparate) X(glStencilOp) X(glStencilOpSeparate) X(glTexImage2D)     \
    X(glTexParameterf) X(glTexParameterfv) X(glTexParameteri) X(glTexParameteriv) X(glTexSubImage2D)    \
    X(glUniform1f) X(glUniform1fv) X(glUniform1i) X(glUniform1iv) X(glUniform2f) X(glUniform2fv)        \
    X(glUniform2i) X(glUniform2iv) X(glUniform3f) X(glUniform3fv) X(glUniform3i) X(glUniform3iv)        \
    X(glUniform4f) X(glUniform4fv) X(glUniform4i) X(glUniform4iv) X(glUniformMatrix2fv)                 \
    X(glUniformMatrix3fv) X(glUniformMatrix4fv) X(glUseProgram) X(glValidateProgram) X(glVertexAttrib1f) \
    X(glVertexAttrib1fv) X(glVertexAttrib2f) X(glVertexAttrib2fv) X(glVertexAttrib3f)                   \
    X(glVertexAttrib3fv) X(glVertexAttrib4f) X(glVertexAttrib4fv) X(glVertexAttribPointer) X(glViewport)

namespace libZelkoRenderGLES {

#define ZELKO_GL_DECLARE(name) extern decltype(&::name) name;
ZELKO_GL_ENTRIES(ZELKO_GL_DECLARE)
#undef ZELKO_GL_DECLARE

/// Number of entries in the table (the whole OpenGL ES 2.0 core command set).
inline constexpr int kGlEntryCount = 142;

/// True when every pointer of the table is set.
bool glstubInit();

}  // namespace libZelkoRenderGLES
