// The mean head of the GL eyeglass try-on as an invisible occluder: drawn with alpha 0, so under
// the renderers' source-alpha blending it leaves the colour buffer as it was and only writes
// depth, hiding the parts of the glasses behind the head.
//
// Its program negates x and y in clip space for camera ids other than 1 (the head is symmetric,
// so the mirror in x keeps it under the face it was placed on).
//
// Threading and ownership: as CSingleObjectRender.
#pragma once

#include "face/render/SingleObjectRender.h"

namespace libZelkoRenderGLES {

class CRenderWithoutTexture : public CSingleObjectRender {
public:
    void CreateProgram() override;
};

}  // namespace libZelkoRenderGLES
