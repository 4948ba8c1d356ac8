// The internal side of the exported FaceMapInterface (<mivora/native/face_map.h>): its state and
// the access the library's own code and tests have to it.
//
// Threading: as the exported class: everything on the rendering thread.
#pragma once

#include <array>
#include <memory>
#include <unordered_map>

#include <mivora/native/face_map.h>

#include "panel/GeomMatrix.h"
#include "panel/PreviewAnimationClock.h"
#include "panel/StickerRecords.h"
#include "panel/resource/Dongtu.h"
#include "render/render.h"

struct FaceMapInterface::State {
    /// The camera view's id.
    static constexpr uint32_t kViewId = 98;

    std::unique_ptr<KorvaRenderer> render;
    std::unordered_map<int32_t, std::unique_ptr<Dongtu>> stickers;
    GifStickerViews gifViews;
    float aspect = 1.0f;
    /// Camera to display; all zero (no usable transform) until setTransforamMatrix.
    GeomMatrix transform{};
    bool transformUsable = false;
    std::array<float, 6> facePoints{};
    PreviewAnimationClock clock;
};

/// Reaches the state of a face map (the library's own code and tests).
struct FaceMapAccess {
    static PreviewAnimationClock& clock(FaceMapInterface& f) { return f.state_->clock; }
    static KorvaRenderer& renderer(FaceMapInterface& f) { return *f.state_->render; }
    static const Dongtu* sticker(const FaceMapInterface& f, int id) {
        auto it = f.state_->stickers.find(id);
        return it == f.state_->stickers.end() ? nullptr : it->second.get();
    }
};
