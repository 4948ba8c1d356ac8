/*
 * Fills a ViewFactory with the engine's own classes. The helpers give each concrete class a
 * creation function with the signature the factory's fields expect, returning the base type.
 */
#include "render/ViewFactory.h"

#include "render/view/BlurView.h"
#include "render/view/CamView.h"
#include "render/view/DissolveView.h"
#include "render/view/EffectView.h"
#include "render/view/FlakeView.h"
#include "render/view/ImageView.h"
#include "render/view/MergeView.h"
#include "render/view/ParticleView.h"
#include "render/view/PlayerView.h"
#include "render/view/ShakeView.h"
#include "render/view/SoulView.h"

namespace korva::render {

namespace {

// Converts the new object to a View3D pointer, so make<V> fits any MakeView field; V must be
// constructible from an id.
template <class V>
std::shared_ptr<View3D> make(uint32_t id) {
    return std::make_shared<V>(id);
}

// A kind outside 1 to 5, such as 0, gives null, which the canvas takes as nothing created.
std::shared_ptr<View3D> makeAnimatedEffect(uint32_t kind, uint32_t id) {
    switch (kind) {
        case 1: return std::make_shared<SoulView>(id);
        case 2: return std::make_shared<FlakeView>(id);
        case 3: return std::make_shared<DissolveView>(id);
        case 4: return std::make_shared<ShakeView>(id);
        case 5: return std::make_shared<BlurView>(id);
        default: return nullptr;
    }
}

// Passes take no id, unlike views.
template <class P>
std::unique_ptr<Process> makePass() {
    return std::make_unique<P>();
}

}  // namespace

ViewFactory ViewFactory::standard() {
    ViewFactory f;
    f.camView = make<CamView>;
    f.playerView = make<PlayerView>;
    f.particleView = make<ParticleView>;
    f.imageView = make<ImageView>;
    f.effectView = make<EffectView>;
    f.animatedEffect = makeAnimatedEffect;
    f.filterPass = makePass<PProcess<EffectView, false>>;
    f.mvLayer = makePass<PProcess<MergeView, false>>;
    return f;
}

}  // namespace korva::render
