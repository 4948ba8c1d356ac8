/*
 * Turns a GIF package into render operations, keeps the animation ids per sticker view, and works
 * out where a sticker sits on a face. GifStickerViews::add hands out the ids under which the
 * display and frames records register, and returns the replaced ids, which makeCancelRecord takes
 * as targets. The record builders and the placement keep no state; ids and view liveness live in
 * GifStickerViews alone.
 */
#include "panel/StickerRecords.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "panel/GeomMatrix.h"
#include "platform/media/PictureDecoder.h"
#include "render/Animation.h"
#include "render/FramesAnimation.h"

namespace AnimField = korva::render::AnimField;
using korva::render::RenderOperation;
using korva::render::RenderOperationPtr;

// Stops at the first picture that fails; a package without frame paths passes.
std::string stickerPicturesFault(const Dongtu& package) {
    for (const std::string& path : package.framePaths) {
        platform::media::PictureInfo info;
        std::string why;
        if (platform::media::readPictureInfo(path, &info, &why, false) != platform::media::PictureError::kNone)
            return "picture " + path + ": " + why;
    }
    return {};
}

// With now = 1000000 and duration 0 the end is 2148483647, about 36 minutes on.
int64_t stickerDisplayEnd(int64_t now, int64_t duration) {
    return korva::render::saturatingAdd(now, duration < 1 ? int64_t{0x7FFFFFFF} : duration);
}

RenderOperationPtr makeDisplayRecord(uint32_t target, int64_t start, int64_t duration, uint32_t animationId) {
    RenderOperationPtr r = RenderOperation::create(korva::render::OpCode::kDisplayAnimation, start);
    r->setObjectId(animationId);
    r->setTargetId(target);
    r->setDuration(duration);
    r->set<int64_t>(AnimField::kHold, 0x7FFFFFFF);
    r->set<int32_t>(AnimField::kEasing, 1);
    return r;
}

// The target here is the id an animation was registered under, not a view.
RenderOperationPtr makeCancelRecord(uint32_t animationId, int64_t time) {
    RenderOperationPtr r = RenderOperation::create(korva::render::OpCode::kCancelAnimation, time);
    r->setTargetId(animationId);
    return r;
}

RenderOperationPtr makeFramesRecord(const Dongtu& package, uint32_t target, int64_t now, float x, float y, float w,
                                    float h, float rotation, bool flip, uint32_t animationId) {
    RenderOperationPtr r = RenderOperation::create(korva::render::OpCode::kFramesAnimation, now);
    r->setObjectId(animationId);
    r->setTargetId(target);
    r->setDuration(package.du);
    // Frame times 0, 40000, 80000 with du 120000 hold the last frame for 40000 us; without times
    // the hold is the whole du.
    const int64_t lastFrame = package.frameTimes.empty() ? 0 : package.frameTimes.back();
    r->set<int64_t>(AnimField::kHold, package.du - lastFrame);
    r->set<int32_t>(AnimField::kRepeat, korva::render::RepeatMode::kLoop);
    r->set<int32_t>(AnimField::kEasing, 1);
    r->set<int32_t>(AnimField::kFrameCache, 4);
    r->set<int64_t>(AnimField::kPackageDuration, package.du);
    r->emplace<std::vector<std::string>>(AnimField::kFramePaths, package.framePaths);
    r->emplace<std::vector<int32_t>>(AnimField::kFramePics, package.pics);
    r->emplace<std::vector<int64_t>>(AnimField::kFrameTimes, package.frameTimes);
    std::vector<korva::render::FrameTimeSection> sections;
    sections.reserve(package.timeSections.size());
    for (const PasterTimeSection& s : package.timeSections)
        sections.push_back({s.beginTime, s.endTime, s.shrink, s.minTime, s.maxTime});
    r->emplace<std::vector<korva::render::FrameTimeSection>>(AnimField::kFrameSections, std::move(sections));
    const float values[] = {x, y, 0.0f, w, h, 1.0f, rotation, 0.0f, 0.0f, 1.0f};
    // Field keys lie 4 apart, so the array's order is the layout: w goes to kFramePosition + 12,
    // rotation to + 24.
    for (size_t i = 0; i < 10; ++i) r->set<float>(AnimField::kFramePosition + 4 * i, values[i]);
    r->set<uint8_t>(AnimField::kFrameFlip, flip ? 1 : 0);
    return r;
}

GifStickerViews::Animations GifStickerViews::add(uint32_t viewId, Animations& previous, bool& createView) {
    // A view id seen for the first time gets a fresh entry: previous ids 0, view not alive.
    Entry& e = views_[viewId];
    previous = e.animations;
    createView = !e.viewAlive;
    e.viewAlive = true;
    // Fresh ids each time: the animations they replace are still registered until the canvas's
    // next step removes them.
    auto next = [this] {
        // The counter wraps to 0 after 0xFFFFFFFF, and 0 means unregistered, so it restarts at the
        // base.
        if (nextId_ == 0) nextId_ = 0x70000000;
        return nextId_++;
    };
    e.animations.display = next();
    e.animations.frames = next();
    return e.animations;
}

// The entry keeps its animation ids, so the next add still reports them as previous.
void GifStickerViews::viewDeleted(uint32_t viewId) {
    auto it = views_.find(viewId);
    if (it != views_.end()) it->second.viewAlive = false;
}

StickerPlacement placeSticker(std::array<float, 6> p, const Dongtu& d, float aspect) {
    // The sign of the cross product of A and B seen from E gives the winding. A (0.4, 0.4), B
    // (0.6, 0.4), E (0.5, 0.6) gives 0.04: no exchange.
    if ((p[3] - p[5]) * (p[0] - p[4]) - (p[2] - p[4]) * (p[1] - p[5]) < 0.0f) {
        std::swap(p[0], p[2]);
        std::swap(p[1], p[3]);
    }
    // Puts x and y in one unit, without which the lengths and angles below would be skewed; cy and
    // h are scaled back at the end.
    p[1] /= aspect;
    p[3] /= aspect;
    p[5] /= aspect;
    const float xa = p[0], ya = p[1], xb = p[2], yb = p[3], xe = p[4], ye = p[5];
    // P: the foot of the perpendicular from E onto AB.
    float xp, yp;
    // Coincident A and B also land here, which keeps a zero length out of the division below.
    if (ya == yb) {
        xp = xe;
        yp = ya;
    } else {
        const float dx = xb - xa, dy = yb - ya;
        const float t = ((xe - xa) * dx + (ye - ya) * dy) / (dx * dx + dy * dy);
        xp = xa + t * dx;
        yp = ya + t * dy;
    }
    // The direction of the line AB, read from P towards B; when E projects onto B itself, from A
    // towards B (the limit of P between A and B), instead of 0 / 0.
    float theta;
    if (xp == xb && yp == yb) {
        theta = std::acos((xb - xa) / std::hypot(xa - xb, ya - yb));
        // acos yields only 0 to pi, so the sign comes from y: negative when B has the larger y.
        if (ya < yb) theta = -theta;
    } else {
        theta = std::acos((xb - xp) / std::hypot(xp - xb, yp - yb));
        if (yp < yb) theta = -theta;
    }
    const float phi = d.a * kGeomPi / 180.0f + theta;
    StickerPlacement s;
    // When P lies beyond B in x, P to B points against A to B, and the half turn makes up for it.
    // A (0, 0), B (1, 0), P (2, 0), d.a 0: theta is pi, r is 0, as for P between them.
    s.r = (xa - xb) * (xp - xb) < 0.0f ? kGeomPi - phi : -phi;
    s.w = std::hypot(xa - xb, ya - yb) * 0.5f * d.fw;
    s.h = d.w > 0.0f ? s.w * d.h / d.w : 0.0f;  // a package without a width has no face placement
    // fx and fy are fractions of P-B and P-E. The fy term is subtracted, so a positive fy moves
    // the centre away from E: P (0.5, 0.4), E (0.5, 0.6), fx 0, fy 1 gives (0.5, 0.2).
    s.cx = xp + (xb - xp) * d.fx - (xe - xp) * d.fy;
    s.cy = yp + (yb - yp) * d.fx - (ye - yp) * d.fy;
    s.cy *= aspect;
    s.h *= aspect;
    WK_LOG("ll pos cx %f cy %f w %f h %f\n", double(s.cx), double(s.cy), double(s.w), double(s.h));
    return s;
}
