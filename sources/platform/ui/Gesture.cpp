/*
 * Recognises taps, long presses, pans, pinches and swipes from finger positions and decides which
 * of them may run. The touch handlers measure movement and ask transition() for a new state. A
 * start has to pass the checks there: the shouldBegin callback, the recognisers required to fail,
 * and members already running. setState() then records the state and runs the actions. A start
 * that depends on an undecided recogniser is parked in waiting_, and the arena's resolveWaiting()
 * retries it once others have failed or started.
 */
#include "platform/ui/Gesture.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/MainLoop.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {

// Also the distance at which a swipe in a wrong direction gives up.
constexpr double kTapSlop = 10;
constexpr double kPanHysteresis = 10;
constexpr double kPinchThreshold = 0.05;
constexpr double kSwipeDistance = 50;
constexpr double kSwipeTime = 0.5;

// Ended counts as active, so a recogniser that has finished still blocks others while it stays in
// that state.
bool active(GestureRecognizer::State s) {
    return s == GestureRecognizer::State::kBegan || s == GestureRecognizer::State::kChanged ||
           s == GestureRecognizer::State::kEnded;
}

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A vector given in root coordinates, in `v`'s directions.
Point vectorInView(Point d, const View* v) {
    if (!v) return d;
    // Converting both the origin and the vector's tip and subtracting cancels the view's position,
    // leaving only its scale and rotation. In a view at (100, 50) drawn at twice its size, (10, 0)
    // becomes (-45, -25) minus (-50, -25), which is (5, 0).
    const Point o = v->convertPointFromView({0, 0}, nullptr);
    const Point e = v->convertPointFromView(d, nullptr);
    return {e.x - o.x, e.y - o.y};
}

}  // namespace

const char* GestureRecognizer::stateName(State s) {
    switch (s) {
        case State::kPossible: return "possible";
        case State::kBegan: return "began";
        case State::kChanged: return "changed";
        case State::kEnded: return "ended";
        case State::kCancelled: return "cancelled";
        case State::kFailed: return "failed";
    }
    return "?";
}

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::setEnabled(bool on) {
    // A recogniser still in the possible state is left as it is; transition() reads this flag and
    // fails it when it tries to start.
    enabled_ = on;
    // Switching off a recogniser that is running cancels it.
    if (!on && (state() == State::kBegan || state() == State::kChanged)) setState(State::kCancelled);
}

Point GestureRecognizer::centroid() const {
    // Without fingers there is nothing to average, and the division below would be by zero.
    // Fingers at (0, 0) and (10, 20) give (5, 10).
    if (touches_.empty()) return lastCentroid_;
    Point c{0, 0};
    for (const Touch* t : touches_) {
        c.x += t->location.x;
        c.y += t->location.y;
    }
    c.x /= double(touches_.size());
    c.y /= double(touches_.size());
    return c;
}

Point GestureRecognizer::locationInView(const View* v) const {
    const Point c = centroid();
    return v ? v->convertPointFromView(c, nullptr) : c;
}

void GestureRecognizer::cancelled(const std::vector<Touch*>&) {
    // Only a running gesture is reported as cancelled. One that had not started fails instead, and
    // setState() runs no actions for that.
    if (state() == State::kBegan || state() == State::kChanged) transition(State::kCancelled);
    else if (state() == State::kPossible) transition(State::kFailed);
}

void GestureRecognizer::setState(State s) {
    // State and history are written first, so actions read the new state. The object must be owned
    // by a shared_ptr, because shared_from_this() below holds it while the actions run.
    state_ = s;
    history_.push_back(s);
    if (s == State::kFailed || s == State::kPossible) return;
    // A copy: an action may add actions.
    auto keep = shared_from_this();
    const auto actions = actions_;
    for (const auto& a : actions)
        if (a) a(*this);
}

bool GestureRecognizer::mayRunWith(GestureRecognizer& other) {
    // Consent from either side is enough; with no callback set on either, the two exclude each
    // other.
    return (shouldRecognizeSimultaneously && shouldRecognizeSimultaneously(*this, other)) ||
           (other.shouldRecognizeSimultaneously && other.shouldRecognizeSimultaneously(other, *this));
}

void GestureRecognizer::transition(State s) {
    assertMainThread("GestureRecognizer");
    // Ended straight from possible is a start as well, for gestures that have no running phase.
    const bool starting = state() == State::kPossible && (s == State::kBegan || s == State::kEnded);
    if (!starting) {
        if (state() == State::kPossible && s == State::kFailed) {
            // Failing may free recognisers that wait for this one, so the arena is asked to look
            // again after the state is set.
            waiting_.reset();
            setState(s);
            if (arena_) arena_->resolveWaiting();
            return;
        }
        if ((state() == State::kBegan || state() == State::kChanged) &&
            (s == State::kChanged || s == State::kEnded || s == State::kCancelled))
            setState(s);
        // Other requests are dropped silently. The handlers rely on this: they ask for changed or
        // ended whenever the state is not possible, which includes failed.
        return;
    }
    if (!arena_) return;
    // Asked again when a parked start is retried, since resolveWaiting() comes back through this
    // method; shouldBegin may therefore be called more than once for one gesture.
    if (!enabled_ || (shouldBegin && !shouldBegin(*this))) {
        transition(State::kFailed);
        return;
    }
    auto inArena = [this](GestureRecognizer* r) {
        return std::any_of(arena_->members.begin(), arena_->members.end(), [r](const auto& m) { return m.get() == r; });
    };
    for (const auto& w : requiredToFail_) {
        auto other = w.lock();
        // A requirement that has gone away or is not in this arena does not hold the start back.
        if (!other || !inArena(other.get())) continue;
        if (other->state() == State::kPossible) {
            // The state remains possible while the start is parked; only the wanted state is
            // remembered.
            waiting_ = s;
            return;
        }
        if (active(other->state_)) {
            transition(State::kFailed);
            return;
        }
    }
    // Whoever started first keeps running, and a later one that may not run beside it fails.
    for (const auto& other : arena_->members) {
        if (other.get() == this || !active(other->state_)) continue;
        if (!mayRunWith(*other)) {
            transition(State::kFailed);
            return;
        }
    }
    waiting_.reset();
    auto keep = shared_from_this();
    // Read before setState(), whose actions can run arbitrary code, so the steps below use the
    // same arena throughout.
    Arena* arena = arena_;
    setState(s);
    for (const auto& other : std::vector(arena->members)) {
        if (other.get() == this || other->state() != State::kPossible) continue;
        if (!mayRunWith(*other)) {
            other->waiting_.reset();
            // The losers are failed through setState() and not transition(), so waiting members
            // are resolved once at the end, after every loser has its final state.
            other->setState(State::kFailed);
        }
    }
    // Reached only by a start that passed the checks; a parked or failed attempt returns earlier
    // and leaves the views' touches alone.
    if (cancelsTouches_ && arena->cancelViewTouches) arena->cancelViewTouches(*this);
    arena->resolveWaiting();
}

void GestureRecognizer::Arena::resolveWaiting() {
    // Passes repeat until one changes nothing, since a result can decide a member already visited.
    // For example, a tap that needs a pan to fail is parked on lifting; when the pan fails too,
    // the tap starts from here.
    bool progress = true;
    while (progress) {
        progress = false;
        for (const auto& r : std::vector(members)) {
            if (!r->waiting_ || r->state() != State::kPossible) continue;
            bool stillWaiting = false;
            bool lost = false;
            for (const auto& w : r->requiredToFail_) {
                auto other = w.lock();
                if (!other) continue;
                const bool member = std::any_of(members.begin(), members.end(), [&](const auto& m) { return m == other; });
                if (!member) continue;
                if (other->state() == State::kPossible) stillWaiting = true;
                else if (active(other->state_)) lost = true;
            }
            // A required recogniser that is active settles the matter at once, even if another is
            // still undecided.
            if (stillWaiting && !lost) continue;
            const State wanted = *r->waiting_;
            // Cleared before the call, because transition() may park the recogniser again and that
            // new value must survive.
            r->waiting_.reset();
            if (lost) r->transition(State::kFailed);
            else r->transition(wanted);
            progress = true;
        }
    }
}

// ---- tap ----

void TapGestureRecognizer::began(const std::vector<Touch*>& touches) {
    for (Touch* t : touches) starts_.push_back({t->id, t->location});
    // Counts fingers over the whole sequence, including those already lifted. With two required, a
    // third touch fails the tap even if the first has gone.
    seen_ += touches.size();
    if (seen_ > size_t(std::max(1, numberOfTouchesRequired))) transition(State::kFailed);
}

void TapGestureRecognizer::moved(const std::vector<Touch*>& touches) {
    for (Touch* t : touches)
        for (const auto& [id, p] : starts_)
            if (id == t->id && dist(p, t->location) > kTapSlop) {
                transition(State::kFailed);
                return;
            }
}

void TapGestureRecognizer::ended(const std::vector<Touch*>& touches) {
    // The lifting position may itself lie beyond the slop, so it is checked like a move; the state
    // test below catches a failure from that. When two fingers lift one by one, the first lift
    // decides nothing and the second completes the tap.
    moved(touches);
    if (state() != State::kPossible) return;
    // Recognised when the last finger lifts and the required number took part.
    if (touches.size() == this->touches().size() && seen_ == size_t(std::max(1, numberOfTouchesRequired)))
        transition(kRecognized);
    else if (touches.size() == this->touches().size())
        transition(State::kFailed);
}

void TapGestureRecognizer::reset() {
    starts_.clear();
    seen_ = 0;
}

// ---- long press ----

LongPressGestureRecognizer::~LongPressGestureRecognizer() {
    if (timer_ && isMainThread()) MainLoop::cancel(timer_);
}

void LongPressGestureRecognizer::cancelTimer() {
    if (timer_) MainLoop::cancel(timer_);
    timer_ = 0;
}

void LongPressGestureRecognizer::began(const std::vector<Touch*>&) {
    // A second finger spoils a press that has not begun; one that has begun carries on.
    if (this->touches().size() > 1) {
        cancelTimer();
        if (state() == State::kPossible) transition(State::kFailed);
        return;
    }
    start_ = centroid();
    cancelTimer();
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    timer_ = MainLoop::schedule(minimumPressDuration, weak, this, [this] {
        // The timer has fired, so its id is forgotten before the actions can lead to
        // cancelTimer(). The next check is needed because the press may have failed or its touches
        // ended meanwhile.
        timer_ = 0;
        if (state() == State::kPossible && hasActiveSequence()) transition(State::kBegan);
    });
}

void LongPressGestureRecognizer::moved(const std::vector<Touch*>&) {
    if (state() == State::kPossible) {
        // The movement limit applies only until the press begins; later moves are reported as
        // changes, however far they go.
        if (dist(centroid(), start_) > allowableMovement) {
            cancelTimer();
            transition(State::kFailed);
        }
    } else {
        transition(State::kChanged);
    }
}

void LongPressGestureRecognizer::ended(const std::vector<Touch*>&) {
    cancelTimer();
    if (state() == State::kPossible) transition(State::kFailed);
    else transition(State::kEnded);
}

// Needed when another recogniser's start failed this one: that goes through setState() and leaves
// the timer pending.
void LongPressGestureRecognizer::reset() { cancelTimer(); }

// ---- pan ----

Point PanGestureRecognizer::translationInView(const View* v) const {
    const Point c = centroid();
    return vectorInView({c.x - start_.x + offset_.x, c.y - start_.y + offset_.y}, v);
}

void PanGestureRecognizer::setTranslation(Point t, const View* v) {
    // Stored in root directions: undo the view's.
    const Point unit = vectorInView({1, 1}, v);
    const Point c = centroid();
    // The offset cancels the movement so far. In root coordinates, with start x 100 and centre x
    // 130, setting 0 stores -30; moving on to 140 then reads 10.
    offset_ = {t.x / (unit.x ? unit.x : 1) - (c.x - start_.x), t.y / (unit.y ? unit.y : 1) - (c.y - start_.y)};
    velocity_ = {0, 0};
}

Point PanGestureRecognizer::velocityInView(const View* v) const { return vectorInView(velocity_, v); }

void PanGestureRecognizer::began(const std::vector<Touch*>&) {
    if (!tracking_) {
        tracking_ = true;
        start_ = centroid();
    } else {
        // A finger added: keep the translation continuous.
        const Point before = lastPoint_;
        const Point now = centroid();
        // With start x 0 and the centre at 20, a new finger that pulls the centre to 60 shifts the
        // start to 40, so the translation stays 20.
        start_.x += now.x - before.x;
        start_.y += now.y - before.y;
    }
    lastPoint_ = centroid();
    lastTime_ = absoluteTimeGetCurrent();
    if (touches().size() > maximumNumberOfTouches && state() == State::kPossible) transition(State::kFailed);
}

void PanGestureRecognizer::moved(const std::vector<Touch*>&) {
    const Point c = centroid();
    const double now = absoluteTimeGetCurrent();
    // Two events with the same time keep the previous velocity, which avoids a division by zero.
    if (now > lastTime_) velocity_ = {(c.x - lastPoint_.x) / (now - lastTime_), (c.y - lastPoint_.y) / (now - lastTime_)};
    lastPoint_ = c;
    lastTime_ = now;
    const size_t n = touches().size();
    if (state() == State::kPossible) {
        // The start point is not moved when the pan begins, so the first movement reported already
        // includes these 10 units.
        if (n >= minimumNumberOfTouches && n <= maximumNumberOfTouches && dist(c, start_) >= kPanHysteresis)
            transition(State::kBegan);
    } else {
        transition(State::kChanged);
    }
}

void PanGestureRecognizer::ended(const std::vector<Touch*>& touches) {
    if (touches.size() < this->touches().size()) {
        // A finger lifted, others stay: the centre jumps, the translation does not.
        const Point before = centroid();
        lastPoint_ = before;
        return;
    }
    if (state() == State::kPossible) transition(State::kFailed);
    else transition(State::kEnded);
}

void PanGestureRecognizer::reset() {
    tracking_ = false;
    offset_ = velocity_ = {0, 0};
}

// ---- pinch ----

double PinchGestureRecognizer::distance() const {
    const auto& t = touches();
    if (t.size() < 2) return 0;
    return dist(t[0]->location, t[1]->location);
}

void PinchGestureRecognizer::setScale(double s) {
    // Later moves are measured from the present finger distance. After setScale(1) at distance
    // 200, spreading to 300 gives 1.5.
    base_ = s;
    startDistance_ = distance();
    scale_ = s;
}

void PinchGestureRecognizer::began(const std::vector<Touch*>&) {
    if (touches().size() == 2) {
        startDistance_ = distance();
        base_ = scale_;
        lastTime_ = absoluteTimeGetCurrent();
    } else if (touches().size() > 2 && state() == State::kPossible) {
        transition(State::kFailed);
    }
}

void PinchGestureRecognizer::moved(const std::vector<Touch*>&) {
    // Written as a negated comparison so that NaN is rejected along with zero, the case of two
    // fingers at one spot.
    if (touches().size() != 2 || !(startDistance_ > 0)) return;
    const double now = absoluteTimeGetCurrent();
    const double s = base_ * distance() / startDistance_;
    if (now > lastTime_) velocity_ = (s - scale_) / (now - lastTime_);
    scale_ = s;
    lastTime_ = now;
    if (state() == State::kPossible) {
        // From a distance of 200, spreading to 208 gives 1.04 and is still ignored; 212 gives 1.06
        // and begins the pinch.
        if (std::fabs(s - 1) > kPinchThreshold) transition(State::kBegan);
    } else {
        transition(State::kChanged);
    }
}

void PinchGestureRecognizer::ended(const std::vector<Touch*>&) {
    if (state() == State::kPossible) transition(State::kFailed);
    else transition(State::kEnded);
}

void PinchGestureRecognizer::reset() {
    scale_ = base_ = 1;
    velocity_ = 0;
    startDistance_ = 0;
}

// ---- swipe ----

void SwipeGestureRecognizer::began(const std::vector<Touch*>&) {
    if (!started_) {
        // Time runs from the first finger, so fingers that join later do not extend the limit.
        started_ = true;
        start_ = centroid();
        startTime_ = absoluteTimeGetCurrent();
    }
    if (touches().size() > size_t(std::max(1, numberOfTouchesRequired))) transition(State::kFailed);
}

void SwipeGestureRecognizer::moved(const std::vector<Touch*>&) {
    if (state() != State::kPossible) return;
    if (absoluteTimeGetCurrent() - startTime_ > kSwipeTime) {
        transition(State::kFailed);
        return;
    }
    if (touches().size() != size_t(std::max(1, numberOfTouchesRequired))) return;
    const Point c = centroid();
    const double dx = c.x - start_.x, dy = c.y - start_.y;
    // Gives signed travel along a direction and unsigned drift across it. Since y grows downwards,
    // up is -dy.
    auto along = [&](uint32_t d) {
        switch (d) {
            case kRight: return std::pair(dx, std::fabs(dy));
            case kLeft: return std::pair(-dx, std::fabs(dy));
            case kUp: return std::pair(-dy, std::fabs(dx));
            default: return std::pair(dy, std::fabs(dx));
        }
    };
    bool headingRight = false;  // some allowed direction is being followed
    for (uint32_t d : {kRight, kLeft, kUp, kDown}) {
        if (!(direction & d)) continue;
        const auto [travel, across] = along(d);
        // With right allowed, dx 60 and dy 20 is recognised, as 20 is within half of 60. With dy
        // 40 it is not, but the looser test below keeps the swipe alive.
        if (travel >= kSwipeDistance && across <= travel / 2) {
            transition(kRecognized);
            return;
        }
        if (travel > 0 && across <= travel) headingRight = true;
    }
    // Once the fingers clearly move, a swipe the wrong way fails at once.
    if (!headingRight && std::hypot(dx, dy) >= kTapSlop) transition(State::kFailed);
}

void SwipeGestureRecognizer::ended(const std::vector<Touch*>& touches) {
    // Failing on the last lift also releases recognisers that were waiting for this swipe to fail.
    if (state() == State::kPossible && touches.size() == this->touches().size()) transition(State::kFailed);
}

void SwipeGestureRecognizer::reset() { started_ = false; }

}  // namespace platform::ui
