/*
 * Builds a GL program from two sources and feeds it attributes and uniforms. The constructor goes
 * on after a failed stage, so that one run logs the faults of both stages, while fault_ keeps the
 * first of them. The setters ask GL which program is current, so use() has to come before them,
 * and they look the location up by name on each call.
 */
#include "render/shader/ShaderProgram.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstring>

#include "common/Log.h"

// The system names this module "shader_program" in its log lines.
#define SHADER_LOG(fmt, ...) ::Wk::common::LogWrite("shader_program.cpp", __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace korva::render {

namespace {

// Longer driver logs are cut: GL writes at most 1023 characters and the terminator.
constexpr GLsizei kInfoLogSize = 1024;

const char* stageName(GLenum type) { return type == GL_VERTEX_SHADER ? "vertex" : "fragment"; }

/// The first line of a driver's log, without its line end.
std::string firstLine(const char* log) {
    std::string line(log);
    // Without a line end find() gives npos, and erase(npos) would throw; min() turns it into
    // size(), which erases nothing. "0:3: error\nmore" is cut at index 10 to "0:3: error".
    line.erase(std::min(line.find('\n'), line.size()));
    return line;
}

/// Compiles and attaches one stage; a failure goes into `fault` unless one is there already.
void compileAndAttach(GLuint program, GLenum type, const char* source, std::string& fault) {
    GLuint shader = glCreateShader(type);
    if (shader == 0) {
        SHADER_LOG("Error creating shader type %d\n\n", int(type));
        if (fault.empty()) fault = std::string("the ") + stageName(type) + " stage cannot be made";
        return;
    }
    // strlen() needs a real string, so a null source goes to GL as an empty text.
    const GLchar* text = source ? source : "";
    const GLint length = GLint(std::strlen(text));
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) {
        // With program 0 the stage is still compiled, so its errors reach the log, but there is
        // nothing to attach it to.
        if (program != 0) glAttachShader(program, shader);
        glDeleteShader(shader);  // kept alive by the attachment
        return;
    }
    GLchar log[kInfoLogSize] = {0};
    glGetShaderInfoLog(shader, kInfoLogSize, nullptr, log);
    SHADER_LOG("Error compiling shader type %d: '%s'\n\n", int(type), log);
    if (fault.empty()) fault = std::string("the ") + stageName(type) + " stage does not compile: " + firstLine(log);
    // A stage that did not compile is not attached; nothing else refers to it.
    glDeleteShader(shader);
}

}  // namespace

ShaderProgram::ShaderProgram(const char* vertexSource, const char* fragmentSource) {
    program_ = glCreateProgram();
    if (program_ == 0) {
        SHADER_LOG("Error creating shader program\n\n");
        fault_ = "the program cannot be made";
    }

    // The order decides what fault_ says: when both stages fail, the vertex failure stays. A fault
    // set above, for a program that could not be made, outlives both.
    compileAndAttach(program_, GL_VERTEX_SHADER, vertexSource, fault_);
    compileAndAttach(program_, GL_FRAGMENT_SHADER, fragmentSource, fault_);
    if (program_ == 0) return;

    GLchar log[kInfoLogSize] = {0};
    // Runs even when a stage is missing. The link then fails and linked_ stays false, while fault_
    // keeps the compile failure that caused it.
    glLinkProgram(program_);
    GLint ok = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    linked_ = ok == GL_TRUE;
    if (!linked_) {
        glGetProgramInfoLog(program_, kInfoLogSize, nullptr, log);
        SHADER_LOG("Error linking shader program: '%s'\n\n", log);
        if (fault_.empty()) fault_ = "the program does not link: " + firstLine(log);
    }

    // Validation judges the program against the GL state of this moment, not that of a later draw,
    // so a failure is logged and changes neither linked_ nor fault_.
    glValidateProgram(program_);
    ok = GL_FALSE;
    glGetProgramiv(program_, GL_VALIDATE_STATUS, &ok);
    if (!ok) {
        // The buffer may still hold the link log; this keeps it from being printed as the
        // validation log.
        log[0] = 0;
        glGetProgramInfoLog(program_, kInfoLogSize, nullptr, log);
        SHADER_LOG("Invalid shader program: '%s'\n\n", log);
    }
}

ShaderProgram::~ShaderProgram() {
    // After abandon() the name is 0 and no GL call is made, which matters at thread exit, where no
    // context may be current.
    if (program_ != 0) glDeleteProgram(program_);
}

void ShaderProgram::use() {
    glUseProgram(program_);
}

void ShaderProgram::unuse() {
    glUseProgram(0);
}

// Also true when program_ is 0 and no program is current, which is why the setters test program_
// again.
bool ShaderProgram::isCurrent() const {
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    return GLuint(current) == program_;
}

void ShaderProgram::setAttrib(const char* name, const float* data, int components) {
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    if (GLuint(current) != program_) {
        SHADER_LOG("please use this shader before set attrib, current program %d, this->Program %d\n", int(current),
                   int(program_));
        return;
    }
    if (program_ == 0 || !name || !linked_) return;
    const GLint location = glGetAttribLocation(program_, name);
    if (location < 0) return;
    // Tested before the component count, so any count will do when an array is being disabled.
    if (!data) {
        glDisableVertexAttribArray(GLuint(location));
        return;
    }
    if (components < 1 || components > 4) return;
    glEnableVertexAttribArray(GLuint(location));
    // With no buffer bound to GL_ARRAY_BUFFER, GL keeps the pointer and reads the floats at draw
    // time, so `data` must stay alive and in place until then. Stride 0 means packed: 2 components
    // advance 8 bytes per vertex.
    glVertexAttribPointer(GLuint(location), components, GL_FLOAT, GL_FALSE, 0, data);
}

// Expands inside a setter: it returns from that setter, needs a parameter called `name`, and
// leaves `location` for the glUniform call after it. The last `if` has no semicolon because the
// place of use supplies it.
#define KORVA_UNIFORM_PROLOGUE                                       \
    if (!isCurrent()) {                                              \
        SHADER_LOG("please use this shader before set uniform\n");   \
        return;                                                      \
    }                                                                \
    if (program_ == 0 || !name || !linked_) return;                  \
    const GLint location = glGetUniformLocation(program_, name);     \
    if (location < 0) return

void ShaderProgram::setUniform1i(const char* name, int value) {
    KORVA_UNIFORM_PROLOGUE;
    glUniform1i(location, value);
}

void ShaderProgram::setUniform1f(const char* name, float value) {
    KORVA_UNIFORM_PROLOGUE;
    glUniform1f(location, value);
}

void ShaderProgram::setUniform2f(const char* name, float x, float y) {
    KORVA_UNIFORM_PROLOGUE;
    glUniform2f(location, x, y);
}

void ShaderProgram::setUniform4f(const char* name, float x, float y, float z, float w) {
    KORVA_UNIFORM_PROLOGUE;
    glUniform4f(location, x, y, z, w);
}

#undef KORVA_UNIFORM_PROLOGUE

void ShaderProgram::setUniformMatrix4fv(const char* name, const float* value, bool transpose, int count) {
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    if (GLuint(current) != program_) {
        SHADER_LOG("please use this shader before set uniform current shader %d prog %d\n", int(current),
                   int(program_));
        return;
    }
    // The pointer and count are tested here because GL would read 16 x count floats from `value`.
    if (program_ == 0 || !name || !linked_ || !value || count < 1) return;
    const GLint location = glGetUniformLocation(program_, name);
    if (location < 0) return;
    glUniformMatrix4fv(location, count, transpose ? GL_TRUE : GL_FALSE, value);
}

}  // namespace korva::render
