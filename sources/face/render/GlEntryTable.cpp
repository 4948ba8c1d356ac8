/*
 * One entry list is expanded three times here, to define the pointers, to count them at compile
 * time and to test them for null, so the three cannot drift apart.
 */
#include "face/render/GlEntryTable.h"

namespace libZelkoRenderGLES {

#define ZELKO_GL_DEFINE(name) decltype(&::name) name = &::name;
ZELKO_GL_ENTRIES(ZELKO_GL_DEFINE)
#undef ZELKO_GL_DEFINE

namespace {
#define ZELKO_GL_COUNT(name) +1
static_assert(0 ZELKO_GL_ENTRIES(ZELKO_GL_COUNT) == kGlEntryCount, "one pointer per ES 2.0 entry point");
#undef ZELKO_GL_COUNT
}  // namespace

bool glstubInit() {
    bool all = true;
#define ZELKO_GL_CHECK(name) all = all && (name != nullptr);
    ZELKO_GL_ENTRIES(ZELKO_GL_CHECK)
#undef ZELKO_GL_CHECK
    return all;
}

}  // namespace libZelkoRenderGLES
