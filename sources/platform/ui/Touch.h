// Stands in for the platform's touches and their delivery: a TouchDriver is the window of a view
// tree (its root) and the finger of the tests.
//
// Delivery: a touch going down hit-tests the root (View::hitTest) and keeps the view it found for
// its life. The gesture recognisers of that view and of its ancestors take part in the touch
// sequence (from the first finger down to the last one up), except those of the ancestors of a
// control that is hit (the control takes the touch) and disabled ones; each phase goes to them
// first, then to the hit view (touchesBegan/Moved/Ended), unless a recogniser that cancels touches
// has recognised: the view then gets touchesCancelled once and nothing more of that touch. A touch
// that hits nothing is delivered to no view. A touch whose view has left the tree (its screen went
// while the finger was down) gets no more moves there, and its end or cancel reaches that view
// as touchesCancelled, so a control that took it stops tracking and is no longer highlighted.
// Recognisers are arbitrated as gestures are (Gesture.h); their states stay readable after the
// sequence and return to possible when the next one starts. A recogniser whose view leaves the
// tree stops when one of its touches ends or is cancelled, or when the next finger goes down,
// whichever comes first (cancelled when it had begun, failed when undecided), so a view that has
// gone holds back no other; a gesture still under way when the last finger lifts is cancelled.
//
// The system takes every touch of a window away (cancelled, as cancel() does) when a screen of it
// is presented or dismissed, pushed or popped, or becomes its root (ViewController.h), and every
// touch of every window when the application goes to the background (kDidEnterBackground): the
// touches of one screen never reach the next. Asked from inside a delivery (a button's action that
// pushes a screen), it happens once that delivery is over.
//
// Scripts move the virtual clock (MainLoop::advance, a ManualClock must be installed) between
// their steps, so timers, long presses and animations run at their times while a finger is down.
// Points are in the root's coordinates.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class View;
class GestureRecognizer;

enum class TouchPhase { kBegan, kMoved, kStationary, kEnded, kCancelled };

struct Touch {
    uint64_t id = 0;
    TouchPhase phase = TouchPhase::kBegan;
    /// In the root's coordinates.
    Point location;
    Point previousLocation;
    /// Seconds of the clock at the last change.
    double timestamp = 0;
    int tapCount = 1;
    /// The view hit when the touch went down (null when none, or once it has gone).
    View* view = nullptr;
    View* root = nullptr;

    Point locationInView(const View* v) const;
    Point previousLocationInView(const View* v) const;
};

class TouchDriver {
public:
    /// Drives touches into the tree of `root`, which must outlive the driver.
    explicit TouchDriver(View& root);
    ~TouchDriver();
    TouchDriver(const TouchDriver&) = delete;
    TouchDriver& operator=(const TouchDriver&) = delete;

    // ---- single steps (no time passes) ----
    /// A new finger down at `p`; its id.
    uint64_t down(Point p);
    /// Several fingers down in one event.
    std::vector<uint64_t> down(const std::vector<Point>& points);
    void move(uint64_t id, Point p);
    /// Several fingers moved in one event.
    void move(const std::vector<std::pair<uint64_t, Point>>& moves);
    void up(uint64_t id);
    void up(const std::vector<uint64_t>& ids);
    /// The system took the touch away (an alert, a call).
    void cancel(uint64_t id);
    /// The system took every touch away (a screen change, the application going to the background).
    void cancelAll();
    size_t activeTouches() const { return touches_.size(); }
    /// True while touch `id` is down (neither lifted nor cancelled).
    bool isDown(uint64_t id) const { return touches_.count(id) != 0; }

    /// cancelAll() on the drivers of the tree whose root is `root`.
    static void cancelTouchesOf(const View* root);
    /// cancelAll() on every driver.
    static void cancelEveryTouch();

    // ---- scripts (the clock moves) ----
    /// Down, `hold` seconds, up.
    void tap(Point p, double hold = 0.05);
    /// A timed press: down, `seconds`, up.
    void press(Point p, double seconds) { tap(p, seconds); }
    /// A long press: down, `seconds` (0.6 by default: beyond the 0.5 s of the recogniser), up.
    void longPress(Point p, double seconds = 0.6) { tap(p, seconds); }
    /// One finger from `from` to `to` in `steps` even moves over `duration` seconds.
    void pan(Point from, Point to, double duration, int steps = 10);
    /// A quick flick (0.1 s, 5 moves).
    void swipe(Point from, Point to) { pan(from, to, 0.1, 5); }
    /// Two fingers on a horizontal line through `center`, their distance going from `from` to `to`
    /// in `steps` moves over `duration` seconds.
    void pinch(Point center, double from, double to, double duration, int steps = 10);

private:
    struct Sequence;
    void begin(const std::vector<uint64_t>& ids);
    void deliver(TouchPhase phase, const std::vector<uint64_t>& ids);
    void deliverNow(TouchPhase phase, const std::vector<uint64_t>& ids);
    /// Stops `r` where it stands: cancelled when under way, failed when undecided.
    static void stop(GestureRecognizer& r);
    void leaveRecognisersOfGoneViews();
    void endSequenceIfDone();
    View* liveView(const Touch& t) const;
    /// The view a touch went down on, in the tree or not (the root by address); null once
    /// destroyed.
    std::shared_ptr<View> targetView(const Touch& t) const;

    View& root_;
    uint64_t next_ = 1;
    std::map<uint64_t, Touch> touches_;
    std::unique_ptr<Sequence> sequence_;
    int delivering_ = 0;         // deliveries under way (a handler may start another)
    bool cancelPending_ = false;  // cancelAll() asked during one
};

}  // namespace platform::ui
