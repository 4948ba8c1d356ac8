// korva::render::ParticleView: draws the particle mesh that a particle animation fills (positions
// in pixels of the view, one textured, coloured square per live particle), blended with the
// view's factors. The particle picture arrives as the view's pending bitmap (setTextureBitmap)
// and becomes a texture the view owns at the first draw.
//
// Codes: 0x0001005D blend source factor (28-31), 0x0001004F alpha (28-31); others answer 2.
//
// Threading: render thread only.
#pragma once

#include <cstdint>

#include "render/view/View3D.h"

namespace korva::render {

class ParticleView : public View3DExt {
public:
    explicit ParticleView(uint32_t id);
    /// Deletes the owned texture.
    ~ParticleView() override;

    /// Fetches "pParticle".
    void onLayout() override;
    /// 8 while there is no picture; 0 when drawn.
    int32_t draw(int64_t now) override;
    int32_t handleOwn(RenderOperationPtr& record) override;

    uint32_t ownedTexture() const { return texture_; }

private:
    uint32_t texture_ = 0;
    uint32_t textureWidth_ = 0;
    uint32_t textureHeight_ = 0;
};

}  // namespace korva::render
