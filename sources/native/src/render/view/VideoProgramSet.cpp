/*
 * Picks the shader program for a pixel format. Formats with a named program come from the shared
 * cache; a few others get a program that the set builds and owns. The two lookups do not overlap,
 * and supports() asks both without building anything.
 */
#include "render/view/VideoProgramSet.h"

#include "common/BufferDescriptor.h"
#include "render/shader/ShaderCache.h"
#include "render/shader/ShaderProgram.h"
#include "render/shader/ShaderSources.h"

namespace korva::render {

namespace {

using namespace Wk::common;

const char* privateFragment(int32_t format) {
    switch (format) {
        case kImageFormatBGR24:
        case kImageFormatBGRA: return shader_sources::kFragmentColorExchange;  // BGR/BGRA uploaded as RGB/RGBA
        case kImageFormatNV21: return shader_sources::kFragmentNv21;
        default: return nullptr;
    }
}

}  // namespace

VideoProgramSet::VideoProgramSet() = default;
VideoProgramSet::~VideoProgramSet() = default;

const char* VideoProgramSet::cacheName(int32_t format) {
    switch (format) {
        case kImageFormatRGB24:
        case kImageFormatRGBA: return "pRGBAnormal";
        case kImageFormatI420: return "pI420";
        case kImageFormatNV12: return "pI420sp";
        case kImageFormatJ420: return "pJ420";
        case 9: return "pJ420sp";
        case kImageFormatI444: return "pJ444";
        default: return nullptr;
    }
}

bool VideoProgramSet::supports(int32_t format) {
    return cacheName(format) != nullptr || privateFragment(format) != nullptr;
}

// A cached program belongs to the cache, a private one to this set. The set keeps one private
// program at a time, so asking for another private format deletes the previous one and any pointer
// to it becomes invalid. Asking for a cached format in between leaves it in place: 6, then 1, then
// 6 builds only once.
ShaderProgram* VideoProgramSet::get(int32_t format) {
    if (const char* name = cacheName(format)) return ShaderCache::instance().get(name);
    const char* fragment = privateFragment(format);
    if (!fragment) return nullptr;
    if (!own_ || ownFormat_ != format) {
        own_ = std::make_unique<ShaderProgram>(shader_sources::kVertexMesh, fragment);
        ownFormat_ = format;
    }
    return own_.get();
}

}  // namespace korva::render
