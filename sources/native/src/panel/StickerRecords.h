// What the preview and the face map share about GIF stickers: the render operations that show a
// paster/GIF package on an image view, and the placement of a sticker on three face points.
//
// Threading: plain functions; the records they build belong to the caller until posted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "panel/resource/Dongtu.h"
#include "render/RenderOperation.h"

/// Why a picture of `package` cannot be used, read from each picture's header (missing, no
/// picture, beyond the kit's picture limit), naming the picture; empty when every one can.
std::string stickerPicturesFault(const Dongtu& package);

/// The display time of a sticker added with `duration` us at media time `now`: now + duration,
/// or now + 0x7FFFFFFF when duration is below 1 (saturating).
int64_t stickerDisplayEnd(int64_t now, int64_t duration);

/// 0x01000074 for view `target`: shown from `start` for `duration` us, hold 0x7FFFFFFF, easing 1;
/// registered under `animationId` unless it is 0.
korva::render::RenderOperationPtr makeDisplayRecord(uint32_t target, int64_t start, int64_t duration,
                                                    uint32_t animationId = 0);
/// 0x01000075: ends the animation registered under `animationId`.
korva::render::RenderOperationPtr makeCancelRecord(uint32_t animationId, int64_t time);

/// 0x01000070 playing `package` on view `target` from `now`, looping for ever: duration du, the
/// last frame held for du - (last frame time), picture cache 4, copies of the frame paths,
/// pictures, times and time sections, and the placement given; registered under `animationId`
/// unless it is 0.
korva::render::RenderOperationPtr makeFramesRecord(const Dongtu& package, uint32_t target, int64_t now, float x,
                                                   float y, float w, float h, float rotation, bool flip,
                                                   uint32_t animationId = 0);

/// The animations that show the GIF of one sticker view, and whether its view was created and
/// not deleted since. A GIF added again under the same view id ends the animations of the one
/// before and plays on the same view (the canvas gives an id that a living view holds to no new
/// view).
class GifStickerViews {
public:
    struct Animations {
        uint32_t display = 0;
        uint32_t frames = 0;
    };
    /// The ids for a GIF added to `viewId` now; `previous` gets those of the GIF it replaces (0
    /// when none) and `createView` whether the view must be created.
    Animations add(uint32_t viewId, Animations& previous, bool& createView);
    /// The view was deleted: the next GIF under its id needs a new view.
    void viewDeleted(uint32_t viewId);

private:
    struct Entry {
        Animations animations;
        bool viewAlive = false;
    };
    std::unordered_map<uint32_t, Entry> views_;
    uint32_t nextId_ = 0x70000000;
};

/// A sticker's placement on a face: centre, size and the rotation r (the view is turned by -r).
struct StickerPlacement {
    float cx = 0, cy = 0, w = 0, h = 0, r = 0;
    /// True when the centre lies in the unit square (NaN fails).
    bool visible() const { return cx >= 0.0f && cx <= 1.0f && cy >= 0.0f && cy <= 1.0f; }
};

/// Orders the three mapped face points (x, y pairs; p0 and p1 exchanged when the triangle runs
/// the other way), divides their y by `aspect` and places the package on them: the width spans
/// the p0-p1 distance x 0.5 x fw, the height keeps the package's h / w, the centre is offset by
/// fx along p1 and fy towards p2 from the foot of p2 on p0-p1; cy and the height are given back in
/// display units (x aspect).
StickerPlacement placeSticker(std::array<float, 6> points, const Dongtu& package, float aspect);
