/*
 * Builds a GL program in stages: glueCreateProgram compiles both shaders through
 * glueCompileShader, binds attributes, links through glueLinkProgram, then looks up uniforms. A
 * zero status from one stage skips the stages after it. The caller's program and uniform slots are
 * written only once the link has succeeded.
 */
#include "ShaderUtilities.h"

#include "common/Log.h"

GLint glueCompileShader(GLenum type, GLsizei count, const GLchar* const* sources, GLuint* shader) {
    GLint status = 0;
    *shader = glCreateShader(type);
    if (*shader == 0) {
        WK_LOGE("Failed to compile shader:");
        return 0;
    }
    glShaderSource(*shader, count, sources, nullptr);
    glCompileShader(*shader);
    glGetShaderiv(*shader, GL_COMPILE_STATUS, &status);
    if (status == 0) {
        WK_LOGE("Failed to compile shader:");
        // The null length array given to glShaderSource makes GL read each string up to its NUL,
        // and %s needs the same ending.
        for (GLsizei i = 0; i < count; ++i) WK_LOGE("%s", sources[i]);
        glDeleteShader(*shader);
        *shader = 0;
    }
    return status;
}

GLint glueLinkProgram(GLuint program) {
    GLint status = 0;
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == 0) WK_LOGE("Failed to link program %d", int(program));
    return status;
}

// GL judges the program against the state current at this moment, so the answer holds only for a
// draw made with that same state.
GLint glueValidateProgram(GLuint program) {
    GLint status = 0;
    glValidateProgram(program);
    glGetProgramiv(program, GL_VALIDATE_STATUS, &status);
    if (status == 0) WK_LOGE("Failed to validate program %d", int(program));
    return status;
}

GLint glueGetUniformLocation(GLuint program, const GLchar* name) { return glGetUniformLocation(program, name); }

GLint glueCreateProgram(const GLchar* vertSource, const GLchar* fragSource, GLsizei attribCount,
                        const GLchar* const* attribNames, const GLint* attribLocations, GLsizei uniformCount,
                        const GLchar* const* uniformNames, GLint* uniformLocations, GLuint* program) {
    GLuint vertShader = 0;
    GLuint fragShader = 0;
    const GLuint prog = glCreateProgram();
    GLint status = prog != 0 ? 1 : 0;
    if (status) status *= glueCompileShader(GL_VERTEX_SHADER, 1, &vertSource, &vertShader);
    if (status) status *= glueCompileShader(GL_FRAGMENT_SHADER, 1, &fragSource, &fragShader);
    if (status) {
        glAttachShader(prog, vertShader);
        glAttachShader(prog, fragShader);
        // GL applies attribute bindings at link time, so they must be set before glueLinkProgram.
        for (GLsizei i = 0; i < attribCount; ++i)
            if (attribNames[i] && attribNames[i][0] != '\0')
                glBindAttribLocation(prog, GLuint(attribLocations[i]), attribNames[i]);
        status *= glueLinkProgram(prog);
    }
    if (status) {
        // Locations exist only in a linked program. A skipped name leaves its slot untouched; a
        // name that is no active uniform stores -1.
        for (GLsizei i = 0; i < uniformCount; ++i)
            if (uniformNames[i] && uniformNames[i][0] != '\0')
                uniformLocations[i] = glueGetUniformLocation(prog, uniformNames[i]);
        *program = prog;
    } else if (prog != 0) {
        glDeleteProgram(prog);  // nothing half-made stays behind
    }
    // A shader still attached is only marked for deletion and goes with its program, so prog stays
    // usable.
    if (vertShader) glDeleteShader(vertShader);
    if (fragShader) glDeleteShader(fragShader);
    return status;
}
