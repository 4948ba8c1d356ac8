// korva::render::Animation: a timed change of one view (move, scale, rotate, fade, show, delete,
// frame sequence, particle emission), created by the canvas from an animation record and stepped
// once per frame by the animation engine (AnimEngine.h) with the frame's media time.
//
// Animation record (the render operation header plus these fields; byte positions):
//   0-7 start (int64 us), 8-15 duration of one cycle (int64 us; <= 0: no progress),
//   20-23 animation id (0 = anonymous), 24-27 target view id, 32-39 gap between cycles (int64 us),
//   40-47 hold after the last cycle (int64 us), 48-51 repeat mode (int32), 52-55 easing type
//   (int32, 0..7), 60 on: the subclass's arguments.
// Repeat mode: n > 0 runs n further cycles after the first; -6 loops forever; -7 loops forever,
// reversing after every cycle; -8 plays once forward and once backward; anything else, one cycle.
//
// One step (step()): before the start only onWaiting() runs; then the cycle's progress
// t = (now - start) / duration (wrapped to 0..1 in mode -6) goes through the easing curve
// (reversed when the direction is), apply() receives it with the time since the previous step,
// and at the end of a cycle the repeat mode decides between a new cycle (start moves on by
// duration + gap, onCycle()) and the end (after the hold: onFinish(), step answers false).
// A cycle of duration 0 or less applies progress 0 and is over at its first step.
// Times are added with saturation, so huge durations, gaps and holds never overflow; a negative
// gap or hold counts as none.
//
// Threading: created, stepped and destroyed on the render thread; the view is held weakly and
// only touched there.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "render/Equation.h"
#include "render/RenderOperation.h"

namespace korva::render {

class View3D;

/// Byte positions of the animation record.
namespace AnimField {
inline constexpr size_t kStart = 0;
inline constexpr size_t kDuration = 8;
inline constexpr size_t kId = 20;
inline constexpr size_t kTarget = 24;
inline constexpr size_t kGap = 32;
inline constexpr size_t kHold = 40;
inline constexpr size_t kRepeat = 48;
inline constexpr size_t kEasing = 52;
// TransAnimation, ScaleAnimation: from x, y, z and to x, y, z (floats).
inline constexpr size_t kFrom = 60;
inline constexpr size_t kTo = 72;
// RotateAnimation: pivot x, y, z; axis x, y, z; from and to angle (radians).
inline constexpr size_t kPivot = 60;
inline constexpr size_t kAxis = 72;
inline constexpr size_t kFromAngle = 84;
inline constexpr size_t kToAngle = 88;
// AlphaAnimation: from and to alpha.
inline constexpr size_t kFromAlpha = 60;
inline constexpr size_t kToAlpha = 64;
}  // namespace AnimField

/// Repeat modes with a meaning of their own (positive values count further cycles).
namespace RepeatMode {
inline constexpr int32_t kOnce = 0;
inline constexpr int32_t kLoop = -6;
inline constexpr int32_t kLoopReversing = -7;
inline constexpr int32_t kForwardBackward = -8;
}  // namespace RepeatMode

/// a + b, saturated to the int64 range.
int64_t saturatingAdd(int64_t a, int64_t b);

class Animation {
public:
    /// Reads the common fields of `record`; the record stays with the caller.
    explicit Animation(const RenderOperation& record);
    virtual ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    // --- Virtual operations (slot order) -------------------------------------------------------
    /// Called when the engine accepts the animation.
    virtual void onAttach() {}
    virtual void onCancel() {}
    virtual void onFinish() {}
    /// Re-reads the subclass arguments from `record`, which is freed afterwards.
    virtual void reset(RenderOperationPtr record);
    /// Applies the eased progress; `elapsed` is the time since the previous step (us).
    virtual void apply(float progress, int64_t elapsed);
    virtual void reserved5() {}
    /// Called at every step before the start.
    virtual void onWaiting() {}
    /// Called when a new cycle begins.
    virtual void onCycle() {}

    // --- Stepping -----------------------------------------------------------------------------
    /// One step at media time `now`; false = the animation is over (finished, cancelled, or its
    /// view is gone).
    bool step(int64_t now);
    /// The eased progress of a cycle at linear progress t (0..1), for the animation's easing type.
    float ease(float t);

    void setView(std::weak_ptr<View3D> view) { view_ = std::move(view); }
    /// The view, or null once it has expired.
    std::shared_ptr<View3D> view() const { return view_.lock(); }

    uint32_t id() const { return id_; }
    int64_t start() const { return start_; }
    void setStart(int64_t start) { start_ = start; }
    /// Marks the animation over (start -1); the engine drops it at its next request.
    void end() { start_ = -1; }
    bool ended() const { return start_ == -1; }
    int64_t lastStep() const { return lastStep_; }
    void setLastStep(int64_t t) { lastStep_ = t; }
    int64_t duration() const { return duration_; }
    int64_t gap() const { return gap_; }
    int64_t hold() const { return hold_; }
    int32_t repeatMode() const { return repeat_; }
    int32_t easingType() const { return easingType_; }
    bool reversed() const { return reversed_; }

protected:
    int64_t start_;
    int64_t lastStep_ = -1;
    int64_t duration_;
    int64_t gap_;
    int64_t hold_;
    int32_t repeat_;
    int32_t easingType_;
    bool reversed_ = false;
    uint32_t id_;

private:
    std::weak_ptr<View3D> view_;
    std::array<std::unique_ptr<Equation>, EquaBox::kTypes> easings_;
};

/// Moves the view: animated offset = from + (to - from) p; x and y of both ends are given in
/// normalised image coordinates and converted to clip coordinates (2x - 1, 1 - 2y).
class TransAnimation : public Animation {
public:
    explicit TransAnimation(const RenderOperation& record);
    void reset(RenderOperationPtr record) override;
    void apply(float progress, int64_t elapsed) override;

private:
    void read(const RenderOperation& record);
    std::array<float, 3> from_{};
    std::array<float, 3> to_{};
};

/// Scales the view: animated scale x, y = from + (to - from) p, z = 1.
class ScaleAnimation : public Animation {
public:
    explicit ScaleAnimation(const RenderOperation& record);
    void reset(RenderOperationPtr record) override;
    void apply(float progress, int64_t elapsed) override;

private:
    void read(const RenderOperation& record);
    std::array<float, 3> from_{};
    std::array<float, 3> to_{};
};

/// Turns the view about an axis through a pivot; at the finish the view's rotation is reset at
/// its next matrix update.
class RotateAnimation : public Animation {
public:
    explicit RotateAnimation(const RenderOperation& record);
    void reset(RenderOperationPtr record) override;
    void apply(float progress, int64_t elapsed) override;
    void onFinish() override;

private:
    void read(const RenderOperation& record);
    std::array<float, 3> pivot_{};
    std::array<float, 3> axis_{};
    float fromAngle_ = 0;
    float toAngle_ = 0;
};

/// Fades the view: alpha = from + (to - from) p.
class AlphaAnimation : public Animation {
public:
    explicit AlphaAnimation(const RenderOperation& record);
    void reset(RenderOperationPtr record) override;
    void apply(float progress, int64_t elapsed) override;

private:
    void read(const RenderOperation& record);
    float from_ = 0;
    float to_ = 0;
};

/// Discards the view when it finishes.
class DelAnimation : public Animation {
public:
    using Animation::Animation;
    void onFinish() override;
};

/// Shows the view while the progress is below 1; hides it before the start and from the end of
/// the cycle on.
class DisplayAnimation : public Animation {
public:
    using Animation::Animation;
    void apply(float progress, int64_t elapsed) override;
    void onWaiting() override;
};

}  // namespace korva::render
