// Shader and program objects of the face renderer. CGlslProgram compiles a vertex and a fragment
// shader from source strings, links them and records every active attribute and uniform by name,
// so renderers look locations up by name (-1 for a name the program does not use, which GL
// ignores in uniform calls).
//
// Threading: GL thread only (the caller's current context). Ownership: each object owns its GL
// names and deletes them in its destructor, which must run with the same context current.
#pragma once

#include <cstdint>

namespace libZelkoRenderGLES {

class CShader {
public:
    CShader(const char* name = "", unsigned type = 0);
    ~CShader();
    CShader(const CShader&) = delete;
    CShader& operator=(const CShader&) = delete;

    void init(const char* name, unsigned type);
    /// Compiles once: false when already compiled (the first shader is kept) or on a compile error
    /// (no GL name is kept then).
    bool Compile(const char* source, unsigned char debug);
    void DeleteID();

    char name[64] = {};
    unsigned type = 0;
    unsigned shaderId = 0;
};

struct GlslUniformEntry {
    char name[64];
    unsigned type;
    int location;
    int reserved;
};

struct GlslAttribEntry {
    char name[64];
    unsigned type;
    int location;
};

using GlslCallback = void (*)(void*);

class CGlslProgram {
public:
    CGlslProgram() = default;
    virtual ~CGlslProgram();
    CGlslProgram(const CGlslProgram&) = delete;
    CGlslProgram& operator=(const CGlslProgram&) = delete;

    /// Releases what the program held, compiles both shaders and links them: 1 linked, 0 not.
    /// bindAttrib is called with a pointer to the program name before linking.
    int Create(const char* vertexName, const char* vertexSource, const char* fragmentName,
               const char* fragmentSource, unsigned char debug, GlslCallback bindAttrib = nullptr,
               GlslCallback draw = nullptr, void* drawUserData = nullptr);
    /// 0 when already linked or on a link error, else 1 with attributes and uniforms recorded.
    int Link(unsigned char debug);
    void Draw();
    void DeleteID();
    void FreeResourse();

    /// Recorded location, or -1 when the program does not use the name.
    int GetUniformLocation(const char* name) const;
    int GetVertexAttribLocation(const char* name) const;
    unsigned AddUniform(const char* name, unsigned type);
    unsigned AddVertexAttrib(const char* name, unsigned type);
    void SetDrawCallback(GlslCallback fn) { drawCallback = fn; }
    void SetBindAttribLocationCallback(GlslCallback fn) { bindAttribCallback = fn; }

    CShader vertexShader;
    CShader fragmentShader;
    unsigned programId = 0;
    unsigned uniformCount = 0;
    GlslUniformEntry* uniforms = nullptr;
    unsigned attribCount = 0;
    GlslAttribEntry* attribs = nullptr;
    GlslCallback drawCallback = nullptr;
    void* drawUserData = nullptr;
    GlslCallback bindAttribCallback = nullptr;
};

}  // namespace libZelkoRenderGLES
