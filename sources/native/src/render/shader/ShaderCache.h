// korva::render::ShaderCache: the named programs of the render engine, one cache per thread.
//
// Each thread that asks gets its own cache holding the registered sources of the 21 named
// programs; a program is compiled on the first get() of its name on that thread, in the context
// current there, and kept until clear(). The skin-smoothing program "pPreviewBty" comes in a
// reduced variant when the renderer quirk flag (RenderFlags.h) is set at the time the thread's
// cache is built.
//
// Threading: instance() returns the calling thread's cache; nothing is shared between threads and
// nothing is locked. get() and clear() need a current GL context on the calling thread. When a
// thread ends, its cache is freed; programs it still holds are left to their context (which frees
// them when destroyed), since that context may no longer be current.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/shader/ShaderProgram.h"

namespace korva::render {

class ShaderCache {
public:
    /// The calling thread's cache, created on its first call.
    static ShaderCache& instance();

    /// The program registered under `name`, built now if it was not yet; nullptr (nothing logged)
    /// when no vertex and fragment sources are registered under the name.
    ShaderProgram* get(const std::string& name);

    /// Deletes every built program; the sources stay, so a later get() builds afresh.
    void clear();

    /// Registered sources (nullptr when none) and the registered names.
    const char* vertexSource(const std::string& name) const;
    const char* fragmentSource(const std::string& name) const;
    std::vector<std::string> names() const;
    /// Number of programs built and not cleared.
    size_t builtCount() const { return programs_.size(); }

    ~ShaderCache();
    ShaderCache(const ShaderCache&) = delete;
    ShaderCache& operator=(const ShaderCache&) = delete;

private:
    ShaderCache();
    void addVertex(const char* name, const char* source);
    void addFragment(const char* name, const char* source);
    void add(const char* name, const char* vertex, const char* fragment);
    /// Frees the programs without GL calls (thread exit).
    void abandonAll();
    friend void destroyThreadShaderCache(void*);

    std::map<std::string, std::unique_ptr<ShaderProgram>> programs_;
    std::map<std::string, const char*> vertexSources_;
    std::map<std::string, const char*> fragmentSources_;
};

}  // namespace korva::render
