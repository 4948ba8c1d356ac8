// Small OpenGL ES 2.0 shader helpers of the on-screen view: compile, link, validate and build a
// program with bound attribute locations. Failures are logged; statuses are GL's (non-zero: ok).
//
// Threading: call them on a thread with a current GL context; they keep no state.
#pragma once

#include <GLES2/gl2.h>

/// Creates, sources and compiles one shader of `type` from `count` strings. On failure logs
/// "Failed to compile shader:" and each source, and deletes the shader (*shader becomes 0).
GLint glueCompileShader(GLenum type, GLsizei count, const GLchar* const* sources, GLuint* shader);
/// Links `program`; logs "Failed to link program %d" on failure.
GLint glueLinkProgram(GLuint program);
/// Validates `program`; logs "Failed to validate program %d" on failure.
GLint glueValidateProgram(GLuint program);
GLint glueGetUniformLocation(GLuint program, const GLchar* name);
/// Builds a program from the two sources, binding each attribute whose name is not empty to its
/// location. On success stores the locations of the uniforms whose names are not empty and the
/// program and returns non-zero. On failure returns 0 and leaves nothing behind. The shader
/// objects are deleted in every case.
GLint glueCreateProgram(const GLchar* vertSource, const GLchar* fragSource, GLsizei attribCount,
                        const GLchar* const* attribNames, const GLint* attribLocations, GLsizei uniformCount,
                        const GLchar* const* uniformNames, GLint* uniformLocations, GLuint* program);
