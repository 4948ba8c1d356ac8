// The eyeglass model as a flat translucent black silhouette (0, 0, 0, 0.5), for the try-on's
// shadow texture. Its program draws without the camera flip.
//
// Threading and ownership: as CSingleObjectRender.
#pragma once

#include "face/render/SingleObjectRender.h"

namespace libZelkoRenderGLES {

class CGlassMaskRender : public CSingleObjectRender {
public:
    void CreateProgram() override;
};

}  // namespace libZelkoRenderGLES
