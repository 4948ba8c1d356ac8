#include "face/render/GlassTryon.h"

namespace libZelkoRenderGLES {

int CGlassTryon::Initialize(int /*width*/, int /*height*/) { return 0; }

int CGlassTryon::InitializeShadow(int /*width*/, int /*height*/) { return 0; }

int CGlassTryon::render(Zelko_FL51PT_FACE_RESULT* /*faces*/, int /*count*/) { return 0; }

int CGlassTryon::renderShadow(Zelko_FL51PT_FACE_RESULT* /*faces*/, int /*count*/) { return 0; }

// No model parser lives here yet: a buffer is not taken, so the try-on stays without glasses.
int CGlassTryon::SetGlassData(unsigned char* /*data*/, int /*size*/) { return 0; }

int CGlassTryon::SetGlassBackImage(unsigned char* /*image*/, int /*width*/, int /*height*/, int /*format*/) {
    return 0;
}

}  // namespace libZelkoRenderGLES
