/*
 * Steps a timed change of one view and turns each step into a value set on that view. step() is
 * the one entry for the engine: it works out the cycle's progress, sends it through ease(), gives
 * it to the subclass's apply(), and then decides whether a new cycle begins or the animation ends.
 * start_ doubles as the state: it moves forward with every new cycle, and -1 means over.
 * Subclasses read their own arguments in read(), which the constructor and reset() share, and
 * reach the view through a weak pointer that they lock for each call.
 */
#include "render/Animation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "render/view/View3D.h"

namespace korva::render {

// Two numbers overflow on addition only when they have the same sign, so the sign of b alone tells
// which end of the range was passed.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t r = 0;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

namespace {

// A difference overflows only when the signs differ: taking away a negative b goes past the top, a
// positive b past the bottom.
int64_t saturatingSub(int64_t a, int64_t b) {
    int64_t r = 0;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

std::array<float, 3> readVec3(const RenderOperation& r, size_t offset) {
    return {r.get<float>(offset), r.get<float>(offset + 4), r.get<float>(offset + 8)};
}

float lerp(float from, float to, float p) {
    return from + (to - from) * p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Animation

Animation::Animation(const RenderOperation& record)
    : start_(record.get<int64_t>(AnimField::kStart)),
      duration_(record.get<int64_t>(AnimField::kDuration)),
      // A negative pause or hold would move a cycle's start backwards: taken as none.
      gap_(std::max<int64_t>(0, record.get<int64_t>(AnimField::kGap))),
      hold_(std::max<int64_t>(0, record.get<int64_t>(AnimField::kHold))),
      repeat_(record.get<int32_t>(AnimField::kRepeat)),
      easingType_(record.get<int32_t>(AnimField::kEasing)),
      id_(record.get<uint32_t>(AnimField::kId)) {}

Animation::~Animation() = default;

void Animation::reset(RenderOperationPtr) {}

void Animation::apply(float, int64_t) {}

float Animation::ease(float t) {
    // A type outside the table uses the shared constant() curve, which keeps the index below in
    // range.
    if (easingType_ < 0 || easingType_ >= EquaBox::kTypes) return EquaBox::constant().value(t);
    std::unique_ptr<Equation>& slot = easings_[size_t(easingType_)];
    // Each curve is built at its first use and kept, so later steps allocate nothing.
    if (!slot) slot = EquaBox::create(easingType_);
    return slot->value(t);
}

bool Animation::step(int64_t now) {
    // A view that has gone ends the animation without onFinish().
    if (start_ == -1 || view_.expired()) return false;
    if (start_ > now) {
        onWaiting();
        return true;
    }

    // Stays 0 for a duration of 0 or less, even when reversed, and the division below is skipped.
    float progress = 0.0f;
    if (duration_ > 0) {
        // The subtraction is done in int64 before the conversion, so large media times keep their
        // precision: start 1000000, duration 500000 and now 1250000 give 0.5.
        float t = float(saturatingSub(now, start_)) / float(duration_);
        // Wrapping turns 2.25 into 0.25; exactly 1.0 becomes 0, so a loop restarts there instead
        // of showing its end.
        if (repeat_ == RepeatMode::kLoop) t = t - std::floor(t);
        // A late step, or one during the hold, would have t above 1; the clamp keeps it at the end
        // of the curve.
        progress = ease(std::min(1.0f, t));
        if (reversed_) progress = 1.0f - progress;
    }
    // AnimEngine::add() sets lastStep_ to the start, so the first elapsed time counts from there.
    apply(progress, saturatingSub(now, lastStep_));
    lastStep_ = now;
    // apply() may have ended the animation (an emitter that ran out of time).
    if (start_ == -1) return true;

    // A cycle without length is over at its first step; otherwise an animation of duration 0
    // (a delete, or a step between two keyframes at the same time) would never end.
    const int64_t length = std::max<int64_t>(0, duration_);
    if (saturatingAdd(start_, length) <= now) {
        const int64_t next = saturatingAdd(saturatingAdd(start_, length), gap_);
        switch (repeat_) {
            case RepeatMode::kForwardBackward:
                // The way back is an ordinary single cycle, which then ends through the default
                // branch.
                repeat_ = RepeatMode::kOnce;
                reversed_ = !reversed_;
                start_ = next;
                onCycle();
                break;
            case RepeatMode::kLoopReversing:
                reversed_ = !reversed_;
                start_ = next;
                onCycle();
                break;
            case RepeatMode::kLoop:
                start_ = next;
                onCycle();
                break;
            default:
                if (repeat_ > 0) {
                    --repeat_;
                    start_ = next;
                    onCycle();
                } else if (saturatingAdd(saturatingAdd(start_, length), hold_) <= now) {
                    // Reached only after the hold: with start 0, length 100 and hold 50, steps
                    // from 100 to 149 keep applying the end value and the one at 150 finishes. The
                    // mark is set first, so ended() is already true inside onFinish().
                    start_ = -1;
                    onFinish();
                    return false;
                }
                break;
        }
        // A start that saturated at the end of time, or landed on the "ended" mark, can never
        // come round again: the animation is over.
        if (start_ == -1) start_ = std::numeric_limits<int64_t>::max();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Subclasses

TransAnimation::TransAnimation(const RenderOperation& record) : Animation(record) {
    read(record);
}

void TransAnimation::read(const RenderOperation& record) {
    from_ = readVec3(record, AnimField::kFrom);
    to_ = readVec3(record, AnimField::kTo);
    // Only x and y are converted, y with a flip: (0, 0) becomes (-1, 1) and (0.5, 0.5) becomes (0,
    // 0). z stays as read.
    for (auto* v : {&from_, &to_}) {
        (*v)[0] = 2.0f * (*v)[0] - 1.0f;
        (*v)[1] = 1.0f - 2.0f * (*v)[1];
    }
}

void TransAnimation::reset(RenderOperationPtr record) {
    // A null record keeps the old arguments; start, duration and repeat mode are not read again in
    // either case.
    if (record) read(*record);
}

void TransAnimation::apply(float p, int64_t) {
    if (auto v = view()) v->setOffset(lerp(from_[0], to_[0], p), lerp(from_[1], to_[1], p), lerp(from_[2], to_[2], p));
}

ScaleAnimation::ScaleAnimation(const RenderOperation& record) : Animation(record) {
    read(record);
}

void ScaleAnimation::read(const RenderOperation& record) {
    from_ = readVec3(record, AnimField::kFrom);
    to_ = readVec3(record, AnimField::kTo);
}

void ScaleAnimation::reset(RenderOperationPtr record) {
    if (record) read(*record);
}

void ScaleAnimation::apply(float p, int64_t) {
    if (auto v = view()) v->setScale(lerp(from_[0], to_[0], p), lerp(from_[1], to_[1], p), 1.0f);
}

RotateAnimation::RotateAnimation(const RenderOperation& record) : Animation(record) {
    read(record);
}

void RotateAnimation::read(const RenderOperation& record) {
    pivot_ = readVec3(record, AnimField::kPivot);
    axis_ = readVec3(record, AnimField::kAxis);
    fromAngle_ = record.get<float>(AnimField::kFromAngle);
    toAngle_ = record.get<float>(AnimField::kToAngle);
}

void RotateAnimation::reset(RenderOperationPtr record) {
    if (record) read(*record);
}

void RotateAnimation::apply(float p, int64_t) {
    auto v = view();
    if (!v) return;
    // Axis and pivot are written at every step, so values from a reset() take effect at the next
    // one.
    v->setRotationAxis(axis_[0], axis_[1], axis_[2]);
    v->setPivot(pivot_[0], pivot_[1], pivot_[2]);
    v->setAngle(lerp(fromAngle_, toAngle_, p));
}

void RotateAnimation::onFinish() {
    // Runs at a natural end only; a cancelled rotation leaves the view's rotation as the last step
    // set it.
    if (auto v = view()) v->setRotationReset(true);
}

AlphaAnimation::AlphaAnimation(const RenderOperation& record) : Animation(record) {
    read(record);
}

void AlphaAnimation::read(const RenderOperation& record) {
    from_ = record.get<float>(AnimField::kFromAlpha);
    to_ = record.get<float>(AnimField::kToAlpha);
}

void AlphaAnimation::reset(RenderOperationPtr record) {
    if (record) read(*record);
}

void AlphaAnimation::apply(float p, int64_t) {
    if (auto v = view()) v->setAlpha(lerp(from_, to_, p));
}

void DelAnimation::onFinish() {
    // The view is only marked here; Canvas::drawList() takes it out of its list when it next
    // draws.
    if (auto v = view()) v->discard();
}

void DisplayAnimation::apply(float p, int64_t) {
    if (auto v = view()) v->setDrawFlag(View3D::kDrawShown, p < 1.0f);
}

void DisplayAnimation::onWaiting() {
    // Also runs in the gap between cycles, because start_ then lies ahead of now again.
    if (auto v = view()) v->setDrawFlag(View3D::kDrawShown, false);
}

}  // namespace korva::render
