#include "platform/ui/Touch.h"

#include <algorithm>
#include <set>

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/AppNotifications.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/View.h"

namespace platform::ui {

Point Touch::locationInView(const View* v) const { return v ? v->convertPointFromView(location, nullptr) : location; }
Point Touch::previousLocationInView(const View* v) const {
    return v ? v->convertPointFromView(previousLocation, nullptr) : previousLocation;
}

namespace {

// The drivers alive (main thread only), for the system's cancellations.
std::vector<TouchDriver*>& liveDrivers() {
    static auto* drivers = new std::vector<TouchDriver*>();
    return *drivers;
}

// The application going to the background takes every touch away, once for the process.
void observeResignActive() {
    static const bool once = [] {
        NotificationCenter::defaultCenter().addObserver(kDidEnterBackground, nullptr, [](const Notification&) {
            if (isMainThread()) TouchDriver::cancelEveryTouch();
            else dispatch::mainAsync([] { TouchDriver::cancelEveryTouch(); });
        });
        return true;
    }();
    (void)once;
}

}  // namespace

struct TouchDriver::Sequence {
    GestureRecognizer::Arena arena;
    // The hit views, held weakly (the root by address: it outlives the driver).
    std::map<uint64_t, std::weak_ptr<View>> views;
    // Touches whose view got touchesCancelled, or never had a view.
    std::set<uint64_t> viewDone;
};

TouchDriver::TouchDriver(View& root) : root_(root) {
    assertMainThread("TouchDriver");
    observeResignActive();
    liveDrivers().push_back(this);
}

TouchDriver::~TouchDriver() {
    std::erase(liveDrivers(), this);
    cancelPending_ = false;
    std::vector<uint64_t> ids;
    for (const auto& [id, t] : touches_) ids.push_back(id);
    if (!ids.empty()) deliver(TouchPhase::kCancelled, ids);
}

void TouchDriver::cancelAll() {
    assertMainThread("TouchDriver::cancelAll");
    if (delivering_ > 0) {
        cancelPending_ = true;
        return;
    }
    std::vector<uint64_t> ids;
    for (const auto& [id, t] : touches_) ids.push_back(id);
    if (!ids.empty()) deliver(TouchPhase::kCancelled, ids);
}

void TouchDriver::cancelTouchesOf(const View* root) {
    assertMainThread("TouchDriver::cancelTouchesOf");
    for (TouchDriver* d : std::vector(liveDrivers()))
        if (&d->root_ == root && std::find(liveDrivers().begin(), liveDrivers().end(), d) != liveDrivers().end())
            d->cancelAll();
}

void TouchDriver::cancelEveryTouch() {
    assertMainThread("TouchDriver::cancelEveryTouch");
    // A cancelled touch's handler may make or destroy drivers: each is looked up again.
    for (TouchDriver* d : std::vector(liveDrivers()))
        if (std::find(liveDrivers().begin(), liveDrivers().end(), d) != liveDrivers().end()) d->cancelAll();
}

void TouchDriver::stop(GestureRecognizer& r) {
    using S = GestureRecognizer::State;
    const bool underWay = r.state_ == S::kBegan || r.state_ == S::kChanged;
    if (!underWay && r.state_ != S::kPossible) return;
    if (!r.view()) {
        // Its view was destroyed (or it was taken off it): what its actions act on may have gone
        // with the view, so it stops without them.
        r.waiting_.reset();
        r.state_ = underWay ? S::kCancelled : S::kFailed;
        r.history_.push_back(r.state_);
        return;
    }
    r.transition(underWay ? S::kCancelled : S::kFailed);
}

void TouchDriver::leaveRecognisersOfGoneViews() {
    auto& members = sequence_->arena.members;
    for (const auto& r : std::vector(members)) {
        if (r->view() && r->view()->isDescendantOf(&root_)) continue;
        if (std::find(members.begin(), members.end(), r) == members.end()) continue;
        // It stops where it stands and takes part in no arbitration of this sequence any more.
        stop(*r);
        r->waiting_.reset();
        r->touches_.clear();
        r->arena_ = nullptr;
        std::erase(members, r);
    }
    sequence_->arena.resolveWaiting();
}

View* TouchDriver::liveView(const Touch& t) const {
    if (!sequence_) return nullptr;
    const auto it = sequence_->views.find(t.id);
    View* v = nullptr;
    if (it != sequence_->views.end()) {
        auto strong = it->second.lock();
        v = strong.get();
    } else if (t.view == &root_) {
        v = &root_;
    }
    // A view that left the tree gets nothing more.
    if (v && !v->isDescendantOf(&root_)) return nullptr;
    return v;
}

std::shared_ptr<View> TouchDriver::targetView(const Touch& t) const {
    if (!sequence_) return nullptr;
    const auto it = sequence_->views.find(t.id);
    if (it != sequence_->views.end()) return it->second.lock();
    // The root by address, never owned here: it outlives the driver.
    if (t.view == &root_) return std::shared_ptr<View>(std::shared_ptr<View>(), &root_);
    return nullptr;
}

uint64_t TouchDriver::down(Point p) { return down(std::vector<Point>{p}).front(); }

std::vector<uint64_t> TouchDriver::down(const std::vector<Point>& points) {
    assertMainThread("TouchDriver::down");
    std::vector<uint64_t> ids;
    const double now = absoluteTimeGetCurrent();
    if (!sequence_) {
        sequence_ = std::make_unique<Sequence>();
        sequence_->arena.cancelViewTouches = [this](GestureRecognizer& r) {
            std::vector<Touch*> cancelled;
            for (Touch* t : r.touches_) {
                if (sequence_->viewDone.count(t->id)) continue;
                sequence_->viewDone.insert(t->id);
                if (const auto v = targetView(*t)) {
                    const TouchPhase was = t->phase;
                    t->phase = TouchPhase::kCancelled;
                    v->touchesCancelled({t});
                    t->phase = was;
                }
            }
        };
    } else {
        leaveRecognisersOfGoneViews();
    }
    for (const Point& p : points) {
        const uint64_t id = next_++;
        Touch t;
        t.id = id;
        t.phase = TouchPhase::kBegan;
        t.location = t.previousLocation = p;
        t.timestamp = now;
        t.root = &root_;
        t.view = root_.hitTest(root_.convertPointFromView(p, nullptr));
        touches_[id] = t;
        if (t.view && t.view != &root_) sequence_->views[id] = t.view->weak_from_this();
        if (!t.view) sequence_->viewDone.insert(id);
        ids.push_back(id);
        // The recognisers on the way up from the hit view, stopping above a control.
        bool pastControl = false;
        for (View* v = t.view; v; v = v->superview()) {
            if (pastControl) break;
            for (const auto& r : v->gestureRecognizers()) {
                if (!r->isEnabled()) continue;
                auto& members = sequence_->arena.members;
                if (std::find(members.begin(), members.end(), r) != members.end()) continue;
                // Recognisers start afresh: their states are kept from the last sequence until now.
                if (r->arena_ != &sequence_->arena) {
                    r->state_ = GestureRecognizer::State::kPossible;
                    r->history_.clear();
                    r->touches_.clear();
                    r->waiting_.reset();
                    r->reset();
                    r->arena_ = &sequence_->arena;
                }
                members.push_back(r);
            }
            if (v->isControl()) pastControl = true;
        }
    }
    deliver(TouchPhase::kBegan, ids);
    return ids;
}

void TouchDriver::move(uint64_t id, Point p) { move(std::vector<std::pair<uint64_t, Point>>{{id, p}}); }

void TouchDriver::move(const std::vector<std::pair<uint64_t, Point>>& moves) {
    assertMainThread("TouchDriver::move");
    std::vector<uint64_t> ids;
    const double now = absoluteTimeGetCurrent();
    for (const auto& [id, p] : moves) {
        const auto it = touches_.find(id);
        if (it == touches_.end()) continue;
        it->second.previousLocation = it->second.location;
        it->second.location = p;
        it->second.timestamp = now;
        it->second.phase = TouchPhase::kMoved;
        ids.push_back(id);
    }
    if (!ids.empty()) deliver(TouchPhase::kMoved, ids);
}

void TouchDriver::up(uint64_t id) { up(std::vector<uint64_t>{id}); }

void TouchDriver::up(const std::vector<uint64_t>& ids) {
    assertMainThread("TouchDriver::up");
    std::vector<uint64_t> known;
    for (uint64_t id : ids)
        if (touches_.count(id)) known.push_back(id);
    if (!known.empty()) deliver(TouchPhase::kEnded, known);
}

void TouchDriver::cancel(uint64_t id) {
    assertMainThread("TouchDriver::cancel");
    if (touches_.count(id)) deliver(TouchPhase::kCancelled, {id});
}

void TouchDriver::deliver(TouchPhase phase, const std::vector<uint64_t>& ids) {
    ++delivering_;
    deliverNow(phase, ids);
    if (--delivering_ == 0 && cancelPending_) {
        cancelPending_ = false;
        cancelAll();
    }
}

void TouchDriver::deliverNow(TouchPhase phase, const std::vector<uint64_t>& ids) {
    if (!sequence_) return;
    const double now = absoluteTimeGetCurrent();
    std::vector<Touch*> all;
    for (uint64_t id : ids) {
        Touch& t = touches_[id];
        t.phase = phase;
        t.timestamp = now;
        if (t.view && !liveView(t)) t.view = nullptr;
        all.push_back(&t);
    }
    const bool finishing = phase == TouchPhase::kEnded || phase == TouchPhase::kCancelled;
    // Recognisers first, each with the touches inside its view.
    for (const auto& r : std::vector(sequence_->arena.members)) {
        using S = GestureRecognizer::State;
        const bool gone = !r->view() || !r->view()->isDescendantOf(&root_);
        std::vector<Touch*> mine;
        for (Touch* t : all) {
            const View* hit = liveView(*t);
            const bool held = std::find(r->touches_.begin(), r->touches_.end(), t) != r->touches_.end();
            if (hit && r->view() && hit->isDescendantOf(r->view())) {
                mine.push_back(t);
            } else if (phase != TouchPhase::kBegan && held && (gone ? finishing : !hit)) {
                // The view it went down on left the tree (a cell moved away): the recognisers
                // that took the touch keep following it while their own view stays. One whose
                // own view has gone (its screen was taken away) still hears its touches end.
                mine.push_back(t);
            }
        }
        if (mine.empty()) continue;
        if (phase == TouchPhase::kBegan)
            for (Touch* t : mine) r->touches_.push_back(t);
        const bool running = r->state_ == S::kPossible || r->state_ == S::kBegan || r->state_ == S::kChanged;
        if (running && gone) {
            // Its view is no longer on screen: the gesture stops there, whether the finger
            // lifted or was taken away.
            stop(*r);
        } else if (running) {
            switch (phase) {
                case TouchPhase::kBegan: r->began(mine); break;
                case TouchPhase::kMoved:
                case TouchPhase::kStationary: r->moved(mine); break;
                case TouchPhase::kEnded: r->ended(mine); break;
                case TouchPhase::kCancelled: r->cancelled(mine); break;
            }
        }
        if (phase == TouchPhase::kEnded || phase == TouchPhase::kCancelled) {
            r->lastCentroid_ = r->centroid();
            auto& list = r->touches_;
            for (Touch* t : mine) list.erase(std::remove(list.begin(), list.end(), t), list.end());
        }
    }
    // Then the hit views, grouped by view in the order of the touches. A view that left the tree
    // (its screen went while a finger was on it) is still the touch's: it gets no more moves, and
    // touchesCancelled in place of the end, so that a control stops tracking without an action.
    std::vector<std::pair<std::shared_ptr<View>, std::vector<Touch*>>> byView;
    for (Touch* t : all) {
        if (sequence_ && sequence_->viewDone.count(t->id)) continue;
        std::shared_ptr<View> v = targetView(*t);
        if (!v) continue;
        auto it = std::find_if(byView.begin(), byView.end(), [&v](const auto& e) { return e.first == v; });
        if (it == byView.end()) byView.push_back({std::move(v), {t}});
        else it->second.push_back(t);
    }
    for (auto& [v, list] : byView) {
        // A handler may remove views: each is checked again before its turn.
        if (!v->isDescendantOf(&root_)) {
            if (!finishing) continue;
            for (Touch* t : list) {
                if (sequence_) sequence_->viewDone.insert(t->id);
                t->phase = TouchPhase::kCancelled;
            }
            v->touchesCancelled(list);
            for (Touch* t : list) t->phase = phase;
            continue;
        }
        switch (phase) {
            case TouchPhase::kBegan: v->touchesBegan(list); break;
            case TouchPhase::kMoved:
            case TouchPhase::kStationary: v->touchesMoved(list); break;
            case TouchPhase::kEnded: v->touchesEnded(list); break;
            case TouchPhase::kCancelled: v->touchesCancelled(list); break;
        }
    }
    if (finishing) {
        for (uint64_t id : ids) {
            touches_.erase(id);
            if (sequence_) {
                sequence_->views.erase(id);
                sequence_->viewDone.erase(id);
            }
        }
        endSequenceIfDone();
    }
}

void TouchDriver::endSequenceIfDone() {
    if (!touches_.empty() || !sequence_) return;
    using S = GestureRecognizer::State;
    auto& arena = sequence_->arena;
    // A gesture still under way once every finger is up heard none of their ends (its view left the
    // tree before they lifted): it is cancelled rather than left running.
    for (const auto& r : std::vector(arena.members))
        if (r->state_ == S::kBegan || r->state_ == S::kChanged) stop(*r);
    // What is still undecided fails, which may let waiting recognisers go on.
    for (const auto& r : std::vector(arena.members))
        if (r->state_ == S::kPossible && !r->waiting_) r->transition(S::kFailed);
    arena.resolveWaiting();
    for (const auto& r : std::vector(arena.members))
        if (r->state_ == S::kPossible) r->transition(S::kFailed);
    for (const auto& r : arena.members) {
        r->arena_ = nullptr;
        r->touches_.clear();
    }
    sequence_.reset();
}

// ---- scripts ----

void TouchDriver::tap(Point p, double hold) {
    const uint64_t id = down(p);
    MainLoop::advance(hold);
    up(id);
    MainLoop::advance(0);
}

void TouchDriver::pan(Point from, Point to, double duration, int steps) {
    steps = std::max(1, steps);
    const uint64_t id = down(from);
    for (int i = 1; i <= steps; ++i) {
        MainLoop::advance(duration / steps);
        const double f = double(i) / steps;
        move(id, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    up(id);
    MainLoop::advance(0);
}

void TouchDriver::pinch(Point center, double from, double to, double duration, int steps) {
    steps = std::max(1, steps);
    auto ids = down({Point{center.x - from / 2, center.y}, Point{center.x + from / 2, center.y}});
    for (int i = 1; i <= steps; ++i) {
        MainLoop::advance(duration / steps);
        const double d = from + (to - from) * double(i) / steps;
        move({{ids[0], Point{center.x - d / 2, center.y}}, {ids[1], Point{center.x + d / 2, center.y}}});
    }
    up(ids);
    MainLoop::advance(0);
}

}  // namespace platform::ui
