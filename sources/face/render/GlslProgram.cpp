/*
 * Turns a pair of shader sources into one linked GL program and keeps a table of the names that
 * program really uses. Create empties the object, compiles both shaders and hands over to Link,
 * which links them and then asks the driver for each active attribute and uniform. Later lookups
 * search those tables and make no GL call. An id of 0 means that nothing is held, so the delete
 * methods can be called repeatedly.
 */
#include "face/render/GlslProgram.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "face/render/GlEntryTable.h"

namespace libZelkoRenderGLES {

namespace {

// The zero fill and the limit of 63 characters keep the name terminated; a longer name is cut and
// null gives an empty one.
void copyName(char (&dst)[64], const char* src) {
    std::memset(dst, 0, sizeof dst);
    if (src) std::strncpy(dst, src, sizeof dst - 1);
}

// Fetches and drops an info log: the debug road only makes sure the driver produced it.
template <typename GetIv, typename GetLog>
void drainInfoLog(unsigned object, GetIv getIv, GetLog getLog) {
    // GL counts the terminating zero in this length and reports 0 when there is no log, so nothing
    // is fetched then.
    GLint length = 0;
    getIv(object, GL_INFO_LOG_LENGTH, &length);
    if (length > 0) {
        std::vector<char> log(static_cast<size_t>(length));
        getLog(object, length, nullptr, log.data());
    }
}

}  // namespace

CShader::CShader(const char* n, unsigned t) { init(n, t); }

CShader::~CShader() { DeleteID(); }

void CShader::init(const char* n, unsigned t) {
    copyName(name, n);
    type = t;
}

bool CShader::Compile(const char* source, unsigned char debug) {
    if (shaderId != 0 || source == nullptr) return false;
    shaderId = glCreateShader(type);
    if (shaderId == 0) return false;
    // The null length array makes GL read the source up to its terminating zero.
    glShaderSource(shaderId, 1, &source, nullptr);
    glCompileShader(shaderId);
    if (debug) drainInfoLog(shaderId, glGetShaderiv, glGetShaderInfoLog);
    GLint status = 0;
    glGetShaderiv(shaderId, GL_COMPILE_STATUS, &status);
    if (status != 0) return true;
    // Going back to id 0 is what tells Link about the failure, and it lets Compile be called again
    // on this object.
    glDeleteShader(shaderId);
    shaderId = 0;
    return false;
}

void CShader::DeleteID() {
    if (shaderId != 0) glDeleteShader(shaderId);
    shaderId = 0;
}

CGlslProgram::~CGlslProgram() { FreeResourse(); }

// The compile results are not read here, because a failed shader leaves its id at 0 and Link then
// returns 0. The callbacks have to be stored before Link, which calls bindAttribCallback.
int CGlslProgram::Create(const char* vertexName, const char* vertexSource, const char* fragmentName,
                         const char* fragmentSource, unsigned char debug, GlslCallback bindAttrib,
                         GlslCallback draw, void* userData) {
    FreeResourse();
    vertexShader.init(vertexName, GL_VERTEX_SHADER);
    vertexShader.Compile(vertexSource, debug);
    fragmentShader.init(fragmentName, GL_FRAGMENT_SHADER);
    fragmentShader.Compile(fragmentSource, debug);
    bindAttribCallback = bindAttrib;
    drawCallback = draw;
    drawUserData = userData;
    return Link(debug);
}

int CGlslProgram::Link(unsigned char debug) {
    if (programId != 0) return 0;
    // A shader that did not compile cannot link: leave no program behind.
    if (vertexShader.shaderId == 0 || fragmentShader.shaderId == 0) return 0;
    programId = glCreateProgram();
    if (programId == 0) return 0;
    glAttachShader(programId, vertexShader.shaderId);
    glAttachShader(programId, fragmentShader.shaderId);
    // Attribute locations bound by the application take effect at the next link, so this call must
    // stay between attaching and linking.
    if (bindAttribCallback) bindAttribCallback(&programId);
    glLinkProgram(programId);
    if (debug) drainInfoLog(programId, glGetProgramiv, glGetProgramInfoLog);
    GLint status = 0;
    glGetProgramiv(programId, GL_LINK_STATUS, &status);
    if (status == 0) {
        glDeleteProgram(programId);
        programId = 0;
        return 0;
    }
    // Validation judges the program against the GL state of this moment; its verdict changes
    // neither the program nor the return value.
    if (debug) {
        glValidateProgram(programId);
        drainInfoLog(programId, glGetProgramiv, glGetProgramInfoLog);
        GLint valid = 0;
        glGetProgramiv(programId, GL_VALIDATE_STATUS, &valid);
    }
    GLint count = 0;
    glGetProgramiv(programId, GL_ACTIVE_ATTRIBUTES, &count);
    // The index i only walks the active list and is not a location; AddVertexAttrib asks for the
    // location by name.
    for (GLint i = 0; i < count; ++i) {
        char buf[64] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveAttrib(programId, static_cast<GLuint>(i), sizeof buf, &length, &size, &type, buf);
        AddVertexAttrib(buf, type);
    }
    count = 0;
    glGetProgramiv(programId, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char buf[64] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(programId, static_cast<GLuint>(i), sizeof buf, &length, &size, &type, buf);
        // An array is reported as "name[0]": record it under its plain name.
        size_t n = std::strlen(buf);
        // For "bones[0]" n is 8, so buf[5] is cleared and "bones" remains, a name GL also accepts
        // for the first element.
        if (n > 3 && std::strcmp(buf + n - 3, "[0]") == 0) buf[n - 3] = '\0';
        AddUniform(buf, type);
    }
    return 1;
}

void CGlslProgram::Draw() {
    // Without a linked program this passes 0, which unbinds the current program, and the callback
    // still runs.
    glUseProgram(programId);
    if (drawCallback) drawCallback(drawUserData);
}

void CGlslProgram::DeleteID() {
    if (programId != 0) glDeleteProgram(programId);
    programId = 0;
}

void CGlslProgram::FreeResourse() {
    std::free(uniforms);
    uniforms = nullptr;
    std::free(attribs);
    attribs = nullptr;
    // GL only marks a shader for deletion while it is attached to a program, so deleting the
    // shaders before the program is allowed; they go when the program does.
    vertexShader.DeleteID();
    fragmentShader.DeleteID();
    DeleteID();
    uniformCount = 0;
    attribCount = 0;
}

int CGlslProgram::GetUniformLocation(const char* name) const {
    if (!name) return -1;
    for (unsigned i = 0; i < uniformCount; ++i)
        if (std::strcmp(uniforms[i].name, name) == 0) return uniforms[i].location;
    return -1;
}

int CGlslProgram::GetVertexAttribLocation(const char* name) const {
    if (!name) return -1;
    for (unsigned i = 0; i < attribCount; ++i)
        if (std::strcmp(attribs[i].name, name) == 0) return attribs[i].location;
    return -1;
}

// The table grows by one entry per call and may move, so pointers to entries do not survive an
// add. The old table is replaced only after realloc succeeds, which keeps it valid when bad_alloc
// is thrown. The result is the new entry's index, 0 for the first.
unsigned CGlslProgram::AddUniform(const char* name, unsigned type) {
    auto* grown = static_cast<GlslUniformEntry*>(std::realloc(uniforms, (uniformCount + 1) * sizeof(GlslUniformEntry)));
    if (!grown) throw std::bad_alloc();
    uniforms = grown;
    GlslUniformEntry& e = uniforms[uniformCount];
    std::memset(&e, 0, sizeof e);
    copyName(e.name, name);
    e.type = type;
    e.location = programId != 0 ? glGetUniformLocation(programId, e.name) : -1;
    return uniformCount++;
}

unsigned CGlslProgram::AddVertexAttrib(const char* name, unsigned type) {
    auto* grown = static_cast<GlslAttribEntry*>(std::realloc(attribs, (attribCount + 1) * sizeof(GlslAttribEntry)));
    if (!grown) throw std::bad_alloc();
    attribs = grown;
    GlslAttribEntry& e = attribs[attribCount];
    std::memset(&e, 0, sizeof e);
    copyName(e.name, name);
    e.type = type;
    // Built-in inputs such as gl_VertexID have no location, and GL answers -1 for them.
    e.location = programId != 0 ? glGetAttribLocation(programId, e.name) : -1;
    return attribCount++;
}

}  // namespace libZelkoRenderGLES
