// Stands in for the platform's gesture recognisers: tap, long press, pan, pinch and swipe, fed by
// TouchDriver (Touch.h).
//
// States: possible -> began -> changed* -> ended or cancelled for continuous gestures (long
// press, pan, pinch); possible -> ended ("recognised") or failed for discrete ones (tap, swipe).
// Actions run on every change to began, changed, ended and cancelled.
//
// Arbitration within one touch sequence, when a recogniser is about to begin or recognise:
// - not enabled, or shouldBegin answers NO: it fails;
// - it waits while a recogniser it requires to fail (requireToFail) is still possible in the
//   sequence; it goes on when that one fails and fails when that one recognises;
// - it fails when another has already begun or recognised, unless either allows recognising
//   simultaneously (shouldRecognizeSimultaneously);
// - once it begins or recognises, every other still possible recogniser that may not recognise
//   with it fails, and when it cancels touches in its view (the default) the hit views get
//   touchesCancelled.
// At the end of the sequence, recognisers still possible fail. history() lists the states one
// took in the last sequence.
//
// Thresholds: a tap fails when a finger moves more than 10 points; a long press begins after
// minimumPressDuration (0.5 s) unless a finger moved more than allowableMovement (10 points) or
// lifted; a pan begins once the fingers' centre moved 10 points; a pinch needs two fingers and
// begins when the scale leaves 1 by more than 0.05; a swipe is recognised when the centre moved
// 50 points in an allowed direction within 0.5 s, at most half as far across it, and fails once it
// moved 10 points in no allowed direction.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Touch.h"

namespace platform::ui {

class View;

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    enum class State { kPossible, kBegan, kChanged, kEnded, kCancelled, kFailed };
    static constexpr State kRecognized = State::kEnded;
    static const char* stateName(State s);

    virtual ~GestureRecognizer();
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    State state() const { return state_; }
    /// The states taken in the current or last sequence, in order.
    const std::vector<State>& history() const { return history_; }
    View* view() const { return view_; }
    void addAction(std::function<void(GestureRecognizer&)> action) { actions_.push_back(std::move(action)); }

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on);
    bool cancelsTouchesInView() const { return cancelsTouches_; }
    void setCancelsTouchesInView(bool on) { cancelsTouches_ = on; }
    /// The delegate's questions; unset: YES to begin, NO to simultaneous recognition.
    std::function<bool(GestureRecognizer&)> shouldBegin;
    std::function<bool(GestureRecognizer& self, GestureRecognizer& other)> shouldRecognizeSimultaneously;
    /// This one waits for `other` to fail (held weakly).
    void requireToFail(const std::shared_ptr<GestureRecognizer>& other) { requiredToFail_.push_back(other); }

    /// The centre of its touches (of the last ones once they lifted) in `v`'s coordinates (null:
    /// the root's).
    Point locationInView(const View* v) const;
    size_t numberOfTouches() const { return touches_.size(); }

    /// A name for dumps and tests.
    std::string name;

protected:
    GestureRecognizer() = default;
    virtual bool isDiscrete() const { return false; }
    virtual void began(const std::vector<Touch*>& touches) = 0;
    virtual void moved(const std::vector<Touch*>& touches) = 0;
    virtual void ended(const std::vector<Touch*>& touches) = 0;
    virtual void cancelled(const std::vector<Touch*>& touches);
    /// Back to possible for a new sequence.
    virtual void reset() {}
    /// Asks for a state; began and recognised pass arbitration first.
    void transition(State s);
    /// Centre of the touches in root coordinates.
    Point centroid() const;
    const std::vector<Touch*>& touches() const { return touches_; }
    bool hasActiveSequence() const { return arena_ != nullptr; }

private:
    friend class TouchDriver;
    friend class View;
    // The recognisers of one touch sequence (TouchDriver's).
    struct Arena {
        std::vector<std::shared_ptr<GestureRecognizer>> members;
        std::function<void(GestureRecognizer&)> cancelViewTouches;
        void resolveWaiting();
    };
    void attach(View* v) { view_ = v; }
    void setState(State s);
    bool mayRunWith(GestureRecognizer& other);

    State state_ = State::kPossible;
    std::vector<State> history_;
    View* view_ = nullptr;
    std::vector<std::function<void(GestureRecognizer&)>> actions_;
    bool enabled_ = true;
    bool cancelsTouches_ = true;
    std::vector<std::weak_ptr<GestureRecognizer>> requiredToFail_;
    std::vector<Touch*> touches_;
    Point lastCentroid_;
    Arena* arena_ = nullptr;
    std::optional<State> waiting_;  // a began or recognised state held back by requireToFail
};

class TapGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<TapGestureRecognizer> create() { return std::shared_ptr<TapGestureRecognizer>(new TapGestureRecognizer()); }
    int numberOfTouchesRequired = 1;

protected:
    bool isDiscrete() const override { return true; }
    void began(const std::vector<Touch*>& touches) override;
    void moved(const std::vector<Touch*>& touches) override;
    void ended(const std::vector<Touch*>& touches) override;
    void reset() override;

private:
    TapGestureRecognizer() = default;
    std::vector<std::pair<uint64_t, Point>> starts_;
    size_t seen_ = 0;
};

class LongPressGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<LongPressGestureRecognizer> create() {
        return std::shared_ptr<LongPressGestureRecognizer>(new LongPressGestureRecognizer());
    }
    ~LongPressGestureRecognizer() override;
    double minimumPressDuration = 0.5;
    double allowableMovement = 10;

protected:
    void began(const std::vector<Touch*>& touches) override;
    void moved(const std::vector<Touch*>& touches) override;
    void ended(const std::vector<Touch*>& touches) override;
    void reset() override;

private:
    LongPressGestureRecognizer() = default;
    void cancelTimer();
    Point start_;
    uint64_t timer_ = 0;
};

class PanGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<PanGestureRecognizer> create() { return std::shared_ptr<PanGestureRecognizer>(new PanGestureRecognizer()); }
    size_t minimumNumberOfTouches = 1;
    size_t maximumNumberOfTouches = 10;
    /// Movement of the fingers' centre since the start (or since setTranslation), in `v`'s
    /// coordinate directions.
    Point translationInView(const View* v) const;
    void setTranslation(Point t, const View* v);
    /// Points per second in `v`'s directions, over the last move.
    Point velocityInView(const View* v) const;

protected:
    void began(const std::vector<Touch*>& touches) override;
    void moved(const std::vector<Touch*>& touches) override;
    void ended(const std::vector<Touch*>& touches) override;
    void reset() override;

private:
    PanGestureRecognizer() = default;
    Point start_;
    Point offset_;
    Point velocity_;
    double lastTime_ = 0;
    Point lastPoint_;
    bool tracking_ = false;
};

class PinchGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<PinchGestureRecognizer> create() { return std::shared_ptr<PinchGestureRecognizer>(new PinchGestureRecognizer()); }
    double scale() const { return scale_; }
    /// Sets the scale (the distance now counts as this scale from here on).
    void setScale(double s);
    /// Scale change per second over the last move.
    double velocity() const { return velocity_; }

protected:
    void began(const std::vector<Touch*>& touches) override;
    void moved(const std::vector<Touch*>& touches) override;
    void ended(const std::vector<Touch*>& touches) override;
    void reset() override;

private:
    PinchGestureRecognizer() = default;
    double distance() const;
    double startDistance_ = 0;
    double scale_ = 1;
    double base_ = 1;
    double velocity_ = 0;
    double lastTime_ = 0;
};

class SwipeGestureRecognizer : public GestureRecognizer {
public:
    enum Direction : uint32_t { kRight = 1, kLeft = 2, kUp = 4, kDown = 8 };
    static std::shared_ptr<SwipeGestureRecognizer> create(uint32_t direction = kRight) {
        auto r = std::shared_ptr<SwipeGestureRecognizer>(new SwipeGestureRecognizer());
        r->direction = direction;
        return r;
    }
    uint32_t direction = kRight;
    int numberOfTouchesRequired = 1;

protected:
    bool isDiscrete() const override { return true; }
    void began(const std::vector<Touch*>& touches) override;
    void moved(const std::vector<Touch*>& touches) override;
    void ended(const std::vector<Touch*>& touches) override;
    void reset() override;

private:
    SwipeGestureRecognizer() = default;
    Point start_;
    double startTime_ = 0;
    bool started_ = false;
};

}  // namespace platform::ui
