// korva::render::ViewFactory: how the canvas makes the views and passes that render operations
// ask for, one creation function per kind. ViewFactory::standard() holds the engine's own view
// classes; a canvas built with another factory (tests, tools) draws whatever views it supplies.
//
// A creation function that is empty, or that answers null, creates nothing: the canvas logs the
// operation and goes on as the operation's rules say for a missing view.
//
// Threading: the functions are called on the render thread, from the canvas dispatcher.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "render/view/Process.h"
#include "render/view/View3D.h"

namespace korva::render {

struct ViewFactory {
    using MakeView = std::function<std::shared_ptr<View3D>(uint32_t id)>;
    using MakeEffect = std::function<std::shared_ptr<View3D>(uint32_t kind, uint32_t id)>;
    using MakePass = std::function<std::unique_ptr<Process>()>;

    MakeView camView;         ///< 0x00100068: CamView
    MakeView playerView;      ///< 0x00100069: PlayerView
    MakeView particleView;    ///< 0x0010006A: ParticleView
    MakeView imageView;       ///< 0x0010006B and 0x1000007B: ImageView
    MakeView effectView;      ///< 0x1000007C and 0x00010037: EffectView
    MakeEffect animatedEffect;  ///< 0x1000007D: 1 SoulView, 2 FlakeView, 3 DissolveView, 4 ShakeView, 5 BlurView
    MakePass filterPass;      ///< PProcess<EffectView, false>
    MakePass mvLayer;         ///< PProcess<MergeView, false>

    /// The engine's own views and passes.
    static ViewFactory standard();
};

}  // namespace korva::render
