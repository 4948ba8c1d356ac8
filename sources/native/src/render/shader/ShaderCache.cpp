/*
 * Gives each thread its own table of programs through a pthread key and builds the programs
 * lazily. The constructor records pointers to the sources without building a program; get() pairs
 * the vertex and fragment source of a name, builds the program and keeps it in programs_. Programs
 * leave that map either through clear(), which deletes them in GL, or through abandonAll() at
 * thread exit, which makes no GL call.
 */
#include "render/shader/ShaderCache.h"

#include <pthread.h>

#include <mutex>

#include "render/RenderFlags.h"
#include "render/shader/ShaderSources.h"

namespace korva::render {

// The key's destructor: pthread runs it on the ending thread with that thread's cache, and skips
// threads whose slot is null.
void destroyThreadShaderCache(void* p) {
    auto* cache = static_cast<ShaderCache*>(p);
    cache->abandonAll();
    delete cache;
}

namespace {
pthread_key_t gKey;
std::once_flag gKeyOnce;
}  // namespace

ShaderCache& ShaderCache::instance() {
    // The key is made once for the process, while the value behind it is separate for each thread
    // and starts as null.
    std::call_once(gKeyOnce, [] { pthread_key_create(&gKey, &destroyThreadShaderCache); });
    auto* cache = static_cast<ShaderCache*>(pthread_getspecific(gKey));
    if (!cache) {
        cache = new ShaderCache();
        pthread_setspecific(gKey, cache);
    }
    return *cache;
}

ShaderCache::ShaderCache() {
    namespace s = shader_sources;
    add("pCommon", s::kVertexQuad, s::kFragmentCopyHigh);
    add("pParticle", s::kVertexParticle, s::kFragmentParticle);
    add("pSakura", s::kVertexSakura, s::kFragmentSakura);
    add("pSpirit", s::kVertexMesh, s::kFragmentSpirit);
    add("pPreview", s::kVertexMesh, s::kFragmentCopyHigh);
    // The choice is fixed for the life of this cache: clear() keeps the sources, so a later change
    // of the flag does not reach it.
    add("pPreviewBty", s::kVertexMesh, adreno200Quirk() ? s::kFragmentPreviewBtyReduced : s::kFragmentPreviewBty);
    add("pBasic", s::kVertexQuad, s::kFragmentCopyHigh);
    add("pColorExchange", s::kVertexQuad, s::kFragmentColorExchange);
    add("pBlurRelay", s::kVertexBlurRelay, s::kFragmentBlurRelay);
    add("pI420", s::kVertexMesh, s::kFragmentI420);
    add("pI420sp", s::kVertexMesh, s::kFragmentI420sp);
    add("pJ420", s::kVertexMesh, s::kFragmentJ420);
    add("pJ420sp", s::kVertexMesh, s::kFragmentJ420sp);
    add("pV709sp", s::kVertexMesh, s::kFragmentV709sp);
    add("pRGBA", s::kVertexMesh, s::kFragmentCopyMedium);
    add("pRGBAnormal", s::kVertexMesh, s::kFragmentCopyMedium);
    add("pJ444", s::kVertexMesh, s::kFragmentJ444);
    add("pMerScreen", s::kVertexMerge, s::kFragmentMerScreen);
    add("pMerMinus", s::kVertexMerge, s::kFragmentMerMinus);
    add("pMerDark", s::kVertexMerge, s::kFragmentMerDark);
    add("pMerAdd", s::kVertexMerge, s::kFragmentMerAdd);
    add("pMerSimple", s::kVertexMerge, s::kFragmentMerSimple);
}

ShaderCache::~ShaderCache() = default;

void ShaderCache::add(const char* name, const char* vertex, const char* fragment) {
    addVertex(name, vertex);
    addFragment(name, fragment);
}

void ShaderCache::addVertex(const char* name, const char* source) {
    vertexSources_.emplace(name, source);  // the first registration wins
}

// Keeps the pointer, not a copy of the text, so a source must outlive the cache; the registered
// ones are constants.
void ShaderCache::addFragment(const char* name, const char* source) {
    fragmentSources_.emplace(name, source);
}

// A program that failed to build is kept and returned like a good one, without a retry until
// clear(), so linked() tells them apart. The pointer stays valid while other programs are added,
// since the map holds unique_ptrs.
ShaderProgram* ShaderCache::get(const std::string& name) {
    auto built = programs_.find(name);
    if (built != programs_.end()) return built->second.get();
    auto v = vertexSources_.find(name);
    auto f = fragmentSources_.find(name);
    if (v == vertexSources_.end() || f == fragmentSources_.end()) return nullptr;
    auto program = std::make_unique<ShaderProgram>(v->second, f->second);
    ShaderProgram* raw = program.get();
    programs_.emplace(name, std::move(program));
    return raw;
}

void ShaderCache::clear() {
    programs_.clear();
}

void ShaderCache::abandonAll() {
    // abandon() sets the program name to 0, which makes the destructor run by clear() skip
    // glDeleteProgram.
    for (auto& entry : programs_) entry.second->abandon();
    programs_.clear();
}

const char* ShaderCache::vertexSource(const std::string& name) const {
    auto it = vertexSources_.find(name);
    return it == vertexSources_.end() ? nullptr : it->second;
}

const char* ShaderCache::fragmentSource(const std::string& name) const {
    auto it = fragmentSources_.find(name);
    return it == fragmentSources_.end() ? nullptr : it->second;
}

std::vector<std::string> ShaderCache::names() const {
    std::vector<std::string> out;
    for (const auto& entry : vertexSources_) {
        if (fragmentSources_.count(entry.first)) out.push_back(entry.first);
    }
    return out;
}

}  // namespace korva::render
