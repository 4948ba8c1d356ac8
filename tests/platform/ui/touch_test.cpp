// Touches: scripted taps, presses, pans, pinches, swipes and long presses through a TouchDriver
// give the recognisers' states; controls track touches (touch-down, drag exit beyond 70 points,
// up inside or outside) and take them from their ancestors' recognisers; touches outside, on
// disabled, hidden or removed views do nothing; the system's cancellations (screen changes, the
// application going to the background) end a finger left down and reach the leaving screen's
// controls and gestures, and a gone view's gesture holds back none and ends when its finger lifts.
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/ui/Control.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/AppNotifications.h"
#include "platform/ui/Touch.h"
#include "platform/ui/ViewController.h"

namespace {
namespace touch_tests {

using namespace platform::ui;
using State = GestureRecognizer::State;

class TouchTest : public ui_test::UiTest {
protected:
    TouchTest() {
        root = std::make_shared<View>(Rect{{0, 0}, {400, 400}});
        pad = std::make_shared<View>(Rect{{50, 50}, {300, 300}});
        root->addSubview(pad);
    }
    std::shared_ptr<View> root;
    std::shared_ptr<View> pad;
};

struct Recognizers {
    std::shared_ptr<TapGestureRecognizer> tap = TapGestureRecognizer::create();
    std::shared_ptr<LongPressGestureRecognizer> longPress = LongPressGestureRecognizer::create();
    std::shared_ptr<PanGestureRecognizer> pan = PanGestureRecognizer::create();
    std::shared_ptr<PinchGestureRecognizer> pinch = PinchGestureRecognizer::create();
    std::shared_ptr<SwipeGestureRecognizer> swipe = SwipeGestureRecognizer::create(SwipeGestureRecognizer::kRight);
    std::vector<GestureRecognizer*> all() { return {tap.get(), longPress.get(), pan.get(), pinch.get(), swipe.get()}; }
    std::string states() {
        std::string s;
        for (auto* r : all()) s += std::string(s.empty() ? "" : " ") + GestureRecognizer::stateName(r->state());
        return s;
    }
};

TEST_F(TouchTest, TouchScriptsGiveTheRecognisersStates) {
    struct Case {
        const char* what;
        std::function<void(Recognizers&)> configure;
        std::function<void(TouchDriver&)> script;
        const char* states;  // tap, long press, pan, pinch, swipe
    };
    const Point c{200, 200};
    const Case cases[] = {
        {"tap", nullptr, [&](TouchDriver& d) { d.tap(c); }, "ended failed failed failed failed"},
        {"press of 0.3 s", nullptr, [&](TouchDriver& d) { d.press(c, 0.3); }, "ended failed failed failed failed"},
        {"long press", nullptr, [&](TouchDriver& d) { d.longPress(c); }, "failed ended failed failed failed"},
        {"press of 0.45 s is no long press", nullptr, [&](TouchDriver& d) { d.press(c, 0.45); },
         "ended failed failed failed failed"},
        {"slow pan", nullptr, [&](TouchDriver& d) { d.pan(c, {c.x + 100, c.y}, 1.0); }, "failed failed ended failed failed"},
        {"swipe taken by the pan", nullptr, [&](TouchDriver& d) { d.swipe(c, {c.x + 100, c.y}); },
         "failed failed ended failed failed"},
        {"swipe when the pan waits for it to fail",
         [](Recognizers& r) { r.pan->requireToFail(r.swipe); }, [&](TouchDriver& d) { d.swipe(c, {c.x + 100, c.y}); },
         "failed failed failed failed ended"},
        {"slow pan after the swipe it waited for failed",
         [](Recognizers& r) { r.pan->requireToFail(r.swipe); }, [&](TouchDriver& d) { d.pan(c, {c.x + 100, c.y}, 2.0, 20); },
         "failed failed ended failed failed"},
        {"swipe the wrong way", [](Recognizers& r) { r.pan->requireToFail(r.swipe); },
         [&](TouchDriver& d) { d.swipe(c, {c.x - 100, c.y}); }, "failed failed ended failed failed"},
        {"pinch", nullptr, [&](TouchDriver& d) { d.pinch(c, 50, 150, 0.5); }, "failed failed failed ended failed"},
        {"pinch with a simultaneous pan", [](Recognizers& r) {
             r.pan->minimumNumberOfTouches = 2;
             r.pan->shouldRecognizeSimultaneously = [](GestureRecognizer&, GestureRecognizer&) { return true; };
         },
         [&](TouchDriver& d) {
             auto ids = d.down({Point{150, 200}, Point{250, 200}});
             for (int i = 1; i <= 5; ++i) {
                 MainLoop::advance(0.05);
                 d.move({{ids[0], Point{150.0 - 10 * i, 200.0 + 10 * i}}, {ids[1], Point{250.0 + 10 * i, 200.0 + 10 * i}}});
             }
             d.up(ids);
         },
         "failed failed ended ended failed"},
        // The swipe is free to take the 50 points it made in 0.5 s.
        {"pan refused by should-begin", [](Recognizers& r) { r.pan->shouldBegin = [](GestureRecognizer&) { return false; }; },
         [&](TouchDriver& d) { d.pan(c, {c.x + 100, c.y}, 1.0); }, "failed failed failed failed ended"},
        {"disabled long press", [](Recognizers& r) { r.longPress->setEnabled(false); },
         [&](TouchDriver& d) { d.longPress(c); }, "ended possible failed failed failed"},
        {"long press and tap together", [](Recognizers& r) {
             r.tap->shouldRecognizeSimultaneously = [](GestureRecognizer&, GestureRecognizer& o) { return o.name == "long"; };
         },
         [&](TouchDriver& d) { d.longPress(c); }, "ended ended failed failed failed"},
        {"outside the view", nullptr, [&](TouchDriver& d) { d.tap({10, 10}); }, "possible possible possible possible possible"},
    };
    for (const auto& cs : cases) {
        MainLoop::reset();
        auto target = std::make_shared<View>(Rect{{0, 0}, {300, 300}});
        pad->addSubview(target);
        Recognizers r;
        r.longPress->name = "long";
        if (cs.configure) cs.configure(r);
        for (auto* g : r.all()) target->addGestureRecognizer(g->shared_from_this());
        {
            TouchDriver d(*root);
            cs.script(d);
        }
        EXPECT_EQ(r.states(), cs.states) << cs.what;
        target->removeFromSuperview();
    }
}

TEST_F(TouchTest, ContinuousGesturesReportTheirValuesAtTheirTimes) {
    auto lp = LongPressGestureRecognizer::create();
    auto pan = PanGestureRecognizer::create();
    auto pinch = PinchGestureRecognizer::create();
    pan->shouldRecognizeSimultaneously = [](GestureRecognizer&, GestureRecognizer&) { return true; };
    for (const auto& g : std::vector<std::shared_ptr<GestureRecognizer>>{lp, pan, pinch}) pad->addGestureRecognizer(g);
    std::vector<std::string> log;
    lp->addAction([&](GestureRecognizer& g) {
        log.push_back(std::string("long ") + GestureRecognizer::stateName(g.state()) + "@" + std::to_string(std::lround(elapsed() * 1000)));
    });
    std::vector<Point> translations, velocities;
    pan->addAction([&](GestureRecognizer&) {
        translations.push_back(pan->translationInView(pad.get()));
        velocities.push_back(pan->velocityInView(pad.get()));
    });
    std::vector<std::pair<double, double>> pinches;  // scale, velocity
    std::vector<size_t> fingers;
    pinch->addAction([&](GestureRecognizer& g) {
        pinches.push_back({pinch->scale(), pinch->velocity()});
        fingers.push_back(g.numberOfTouches());
    });
    TouchDriver d(*root);
    // Long press: begins at 0.5 s while still down, ends at the lift.
    d.longPress({200, 200}, 0.8);
    EXPECT_EQ(log, (std::vector<std::string>{"long began@500", "long ended@800"}));
    // A pan of 100 points down over 0.5 s in 5 moves: 200 points per second.
    d.pan({200, 100}, {200, 200}, 0.5, 5);
    ASSERT_FALSE(translations.empty());
    EXPECT_NEAR(translations.back().y, 100, 1e-9);
    EXPECT_NEAR(translations.back().x, 0, 1e-9);
    EXPECT_NEAR(velocities.back().y, 200, 1e-6);
    EXPECT_EQ(pan->state(), State::kEnded);
    // A pinch from 100 to 200 points apart over 1 s in 10 moves: scale 2, 1 per second.
    d.pinch({200, 200}, 100, 200, 1.0, 10);
    ASSERT_FALSE(pinches.empty());
    EXPECT_NEAR(pinches.back().first, 2.0, 1e-9);
    EXPECT_NEAR(pinches.back().second, 1.0, 1e-6);
    EXPECT_EQ(fingers.front(), 2u);
    EXPECT_EQ(pinch->state(), State::kEnded);
    // The pan did not take the pinch's fingers: its centre stayed put.
    EXPECT_EQ(pan->history(), std::vector<State>{State::kFailed});
}

TEST_F(TouchTest, ControlsTrackTouchesWithADragMarginOf70Points) {
    auto button = Button::create({{100, 100}, {40, 40}});  // in pad: root (150..190, 150..190)
    pad->addSubview(button);
    std::vector<std::string> events;
    const std::pair<uint32_t, const char*> names[] = {
        {kTouchDown, "down"}, {kTouchDragInside, "in"}, {kTouchDragOutside, "out"}, {kTouchDragEnter, "enter"},
        {kTouchDragExit, "exit"}, {kTouchUpInside, "upInside"}, {kTouchUpOutside, "upOutside"}, {kTouchCancel, "cancel"}};
    for (const auto& [event, name] : names)
        button->addAction(event, [&events, name = name](Control& c) {
            events.push_back(std::string(name) + (c.isHighlighted() ? "+" : ""));
        });
    TouchDriver d(*root);
    auto id = d.down({170, 170});
    EXPECT_TRUE(button->isHighlighted());
    d.move(id, {190 + 69, 170});  // 69 points beyond the right edge: still inside
    d.move(id, {190 + 71, 170});
    d.move(id, {190 + 75, 170});
    d.move(id, {175, 175});
    d.up(id);
    EXPECT_EQ(events, (std::vector<std::string>{"down+", "in+", "exit", "out", "out", "enter+", "in+", "upInside"}));
    events.clear();
    id = d.down({170, 170});
    d.move(id, {300, 300});
    d.up(id);
    EXPECT_EQ(events, (std::vector<std::string>{"down+", "exit", "out", "upOutside"}));
    events.clear();
    id = d.down({170, 170});
    d.cancel(id);
    EXPECT_EQ(events, (std::vector<std::string>{"down+", "cancel"}));
    EXPECT_FALSE(button->isHighlighted());
}

TEST_F(TouchTest, TouchesOutsideOnDisabledHiddenOrRemovedViewsDoNothing) {
    auto button = Button::create({{100, 100}, {40, 40}});
    pad->addSubview(button);
    int buttonEvents = 0;
    button->addAction(kAllTouchEvents, [&](Control&) { ++buttonEvents; });
    auto padTap = TapGestureRecognizer::create();
    int padTaps = 0;
    padTap->addAction([&](GestureRecognizer&) { ++padTaps; });
    pad->addGestureRecognizer(padTap);
    TouchDriver d(*root);

    // A control that is hit takes the touch from its ancestors' recognisers.
    d.tap({170, 170});
    EXPECT_EQ(buttonEvents, 2);  // down, up inside
    EXPECT_EQ(padTaps, 0);
    // Disabled: nothing at all, and the touch still does not reach the pad.
    buttonEvents = 0;
    button->setEnabled(false);
    d.tap({170, 170});
    EXPECT_EQ(buttonEvents, 0);
    EXPECT_EQ(padTaps, 0);
    button->setEnabled(true);
    // Hidden: the button is not there; the pad beneath gets the tap.
    button->setHidden(true);
    d.tap({170, 170});
    EXPECT_EQ(buttonEvents, 0);
    EXPECT_EQ(padTaps, 1);
    button->setHidden(false);
    // Removed while the finger is down: no moves for it, and its end comes as a cancel (no
    // action), so it is not left tracking.
    std::vector<std::string> ends;
    button->addAction(kTouchUpInside | kTouchUpOutside | kTouchDragInside, [&](Control&) { ends.push_back("action"); });
    button->addAction(kTouchCancel, [&](Control&) { ends.push_back("cancel"); });
    auto id = d.down({170, 170});
    EXPECT_EQ(buttonEvents, 1);
    button->removeFromSuperview();
    d.move(id, {171, 171});
    d.up(id);
    EXPECT_EQ(ends, std::vector<std::string>{"cancel"});
    EXPECT_FALSE(button->isTracking());
    EXPECT_FALSE(button->isHighlighted());
    // Outside every view.
    d.tap({-50, 900});
    d.tap({399.5, 0});  // the root itself
    EXPECT_EQ(padTaps, 1);
}

TEST_F(TouchTest, RecognisersThatRecogniseCancelTheViewsTouches) {
    struct Recorder : View {
        using View::View;
        std::vector<std::string> calls;
        void touchesBegan(const std::vector<Touch*>&) override { calls.push_back("began"); }
        void touchesMoved(const std::vector<Touch*>&) override { calls.push_back("moved"); }
        void touchesEnded(const std::vector<Touch*>&) override { calls.push_back("ended"); }
        void touchesCancelled(const std::vector<Touch*>&) override { calls.push_back("cancelled"); }
    };
    auto v = std::make_shared<Recorder>(Rect{{0, 0}, {300, 300}});
    pad->addSubview(v);
    auto pan = PanGestureRecognizer::create();
    v->addGestureRecognizer(pan);
    TouchDriver d(*root);
    d.pan({100, 100}, {100, 150}, 0.5, 5);  // begins at the first move (10 points)
    EXPECT_EQ(v->calls, (std::vector<std::string>{"began", "cancelled"}));
    v->calls.clear();
    pan->setCancelsTouchesInView(false);
    d.pan({100, 100}, {100, 110}, 0.2, 2);
    EXPECT_EQ(v->calls, (std::vector<std::string>{"began", "moved", "moved", "ended"}));
}

// A finger left down (a touch whose end never came) holds back nothing beyond its screen: a
// gesture under way on a view that left the tree is cancelled when the next finger goes down, and
// a screen change or the application going to the background takes every finger away, so the
// next tap is recognised. Asked from inside a delivery (a button that pushes a screen), the
// cancellation comes once that delivery is over.
TEST_F(TouchTest, FingersLeftDownHoldBackNothingBeyondTheirScreen) {
    auto window = Window::create();
    // A screen whose pad (a view beside the strip below) counts its taps.
    const auto screenWithTap = [](int* taps) {
        auto c = std::make_shared<ViewController>();
        auto pad = std::make_shared<View>(Rect{{150, 150}, {200, 200}});
        auto tap = TapGestureRecognizer::create();
        tap->addAction([taps](GestureRecognizer& g) {
            if (g.state() == State::kEnded) ++*taps;
        });
        pad->addGestureRecognizer(tap);
        c->view()->addSubview(pad);
        return c;
    };
    int firstTaps = 0, secondTaps = 0;
    auto first = screenWithTap(&firstTaps);
    auto nav = NavigationController::create(first);
    window->setRootViewController(nav);
    TouchDriver d(*window);

    // A pan under way on a view that then leaves the tree (not by a screen change).
    auto strip = std::make_shared<View>(Rect{{0, 0}, {100, 100}});
    auto pan = PanGestureRecognizer::create();
    strip->addGestureRecognizer(pan);
    first->view()->addSubview(strip);
    const auto held = d.down({50, 50});
    d.move(held, {50, 80});
    ASSERT_EQ(pan->state(), State::kBegan);
    strip->removeFromSuperview();
    d.tap({200, 200});
    EXPECT_EQ(pan->state(), State::kCancelled);
    EXPECT_EQ(firstTaps, 1);
    EXPECT_TRUE(d.isDown(held));

    // A push takes the finger away; the pushed screen's taps are its own.
    auto second = screenWithTap(&secondTaps);
    nav->pushViewController(second, false);
    EXPECT_FALSE(d.isDown(held));
    EXPECT_EQ(d.activeTouches(), 0u);
    d.tap({200, 200});
    d.tap({200, 200});
    EXPECT_EQ(secondTaps, 2);

    // The application going to the background takes a finger away; so does a pop from a
    // button's action, once the button's touch is delivered.
    const auto stale = d.down({300, 300});
    NotificationCenter::defaultCenter().post(kDidEnterBackground);
    EXPECT_FALSE(d.isDown(stale));
    auto back = Button::create({{0, 0}, {60, 60}});
    second->view()->addSubview(back);
    back->addAction(kTouchUpInside, [&](Control&) { nav->popViewController(false); });
    const auto other = d.down({300, 300});
    d.tap({30, 30});
    EXPECT_EQ(nav->topViewController(), first.get());
    EXPECT_FALSE(d.isDown(other));
    d.tap({200, 200});
    EXPECT_EQ(firstTaps, 2);
    EXPECT_EQ(secondTaps, 2);
}

// A screen change made inside a touch (a second finger taps a button whose action pushes or pops
// without animation) reaches every control and recogniser the leaving screen's fingers were
// delivered to, though its views have left the tree by the time the cancel comes: the held button
// is no longer highlighted or tracking and sent its cancel, the pan under way heard its cancel,
// and the screen takes touches as before once it is back.
TEST_F(TouchTest, ScreenChangedInsideATouchCancelsTheLeavingScreensControlsAndGestures) {
    // A screen with a button to hold, a pad that pans and a button that changes the screen.
    struct Screen {
        std::shared_ptr<ViewController> controller = std::make_shared<ViewController>();
        std::shared_ptr<Button> hold = Button::create({{0, 0}, {100, 100}});
        std::shared_ptr<Button> change = Button::create({{220, 0}, {100, 100}});
        std::shared_ptr<View> pad = std::make_shared<View>(Rect{{0, 150}, {300, 200}});
        std::shared_ptr<PanGestureRecognizer> pan = PanGestureRecognizer::create();
        std::vector<std::string> holdEvents, panActions;
        std::function<void()> onChange;
        Screen() {
            controller->view()->addSubview(hold);
            controller->view()->addSubview(change);
            controller->view()->addSubview(pad);
            pad->addGestureRecognizer(pan);
            hold->addAction(kTouchDown, [this](Control&) { holdEvents.push_back("down"); });
            hold->addAction(kTouchUpInside | kTouchUpOutside, [this](Control&) { holdEvents.push_back("up"); });
            hold->addAction(kTouchCancel, [this](Control&) { holdEvents.push_back("cancel"); });
            pan->addAction([this](GestureRecognizer& g) { panActions.push_back(GestureRecognizer::stateName(g.state())); });
            change->addAction(kTouchUpInside, [this](Control&) {
                if (onChange) onChange();
            });
        }
        // The screen takes a tap on the held button and a pan on the pad as it did at first.
        void takesTouches(TouchDriver& d) {
            holdEvents.clear();
            panActions.clear();
            d.tap({50, 50});
            EXPECT_EQ(holdEvents, (std::vector<std::string>{"down", "up"}));
            EXPECT_FALSE(hold->isHighlighted());
            d.pan({100, 250}, {200, 250}, 0.2, 4);
            EXPECT_EQ(panActions, (std::vector<std::string>{"began", "changed", "changed", "changed", "ended"}));
        }
    };
    for (const bool push : {true, false}) {
        SCOPED_TRACE(push ? "push" : "pop");
        auto window = Window::create();
        Screen first, second;
        auto nav = NavigationController::create(first.controller);
        window->setRootViewController(nav);
        TouchDriver d(*window);
        if (!push) nav->pushViewController(second.controller, false);
        Screen& leaving = push ? first : second;
        Screen& other = push ? second : first;
        leaving.onChange = [&] {
            if (push) nav->pushViewController(second.controller, false);
            else nav->popViewController(false);
        };

        // Finger A holds the button, finger P pans the pad, finger B taps the change button.
        const auto a = d.down({50, 50});
        ASSERT_TRUE(leaving.hold->isHighlighted());
        const auto p = d.down({100, 250});
        d.move(p, {130, 250});
        d.move(p, {160, 250});
        ASSERT_EQ(leaving.pan->state(), State::kChanged);
        d.tap({270, 50});
        ASSERT_EQ(nav->topViewController(), other.controller.get());

        EXPECT_FALSE(leaving.hold->isHighlighted());
        EXPECT_FALSE(leaving.hold->isTracking());
        EXPECT_EQ(leaving.holdEvents, (std::vector<std::string>{"down", "cancel"}));
        EXPECT_EQ(leaving.pan->state(), State::kCancelled);
        EXPECT_EQ(leaving.panActions.back(), "cancelled");
        EXPECT_FALSE(d.isDown(a));
        EXPECT_FALSE(d.isDown(p));
        EXPECT_EQ(d.activeTouches(), 0u);
        // The fingers lifting afterwards change nothing.
        d.up({a, p});
        EXPECT_EQ(leaving.holdEvents, (std::vector<std::string>{"down", "cancel"}));
        EXPECT_EQ(leaving.pan->state(), State::kCancelled);

        // The screen now shown takes touches, and so does the leaving one once it is back.
        other.takesTouches(d);
        if (push) nav->popViewController(false);
        else nav->pushViewController(second.controller, false);
        ASSERT_EQ(nav->topViewController(), leaving.controller.get());
        leaving.takesTouches(d);
    }
}

// A gesture whose view leaves the tree (not by a screen change) while its finger is down ends when
// that finger lifts, with no other finger coming: cancelled when it had begun, failed when it was
// still undecided; one whose view was destroyed stops without its actions.
TEST_F(TouchTest, GestureWhoseViewLeftTheTreeEndsWhenItsFingerLifts) {
    auto strip = std::make_shared<View>(Rect{{0, 0}, {200, 200}});
    pad->addSubview(strip);
    auto pan = PanGestureRecognizer::create();
    auto longPress = LongPressGestureRecognizer::create();
    pan->shouldRecognizeSimultaneously = [](GestureRecognizer&, GestureRecognizer&) { return true; };
    std::vector<std::string> panActions;
    pan->addAction([&](GestureRecognizer& g) { panActions.push_back(GestureRecognizer::stateName(g.state())); });
    strip->addGestureRecognizer(pan);
    strip->addGestureRecognizer(longPress);
    TouchDriver d(*root);

    const auto id = d.down({100, 100});
    d.move(id, {100, 130});
    ASSERT_EQ(pan->state(), State::kBegan);
    ASSERT_EQ(longPress->state(), State::kFailed);  // moved beyond its allowance
    strip->removeFromSuperview();
    d.move(id, {100, 160});
    EXPECT_EQ(panActions, (std::vector<std::string>{"began"}));  // no moves once it has gone
    d.up(id);
    EXPECT_EQ(pan->state(), State::kCancelled);
    EXPECT_EQ(panActions, (std::vector<std::string>{"began", "cancelled"}));
    EXPECT_EQ(d.activeTouches(), 0u);

    // Undecided when its view went: it fails at the lift and fires nothing.
    pad->addSubview(strip);
    panActions.clear();
    const auto still = d.down({100, 100});
    strip->removeFromSuperview();
    d.up(still);
    EXPECT_EQ(pan->state(), State::kFailed);
    EXPECT_EQ(longPress->state(), State::kFailed);
    EXPECT_TRUE(panActions.empty());

    // Back in the tree, it recognises as before.
    pad->addSubview(strip);
    d.pan({100, 100}, {100, 150}, 0.2, 2);
    EXPECT_EQ(panActions, (std::vector<std::string>{"began", "changed", "ended"}));

    // A view destroyed while its gesture is under way: the gesture stops at the lift without its
    // actions, which may act on the view that has gone.
    panActions.clear();
    const auto lost = d.down({100, 100});
    d.move(lost, {100, 130});
    ASSERT_EQ(pan->state(), State::kBegan);
    strip->removeFromSuperview();
    strip.reset();
    ASSERT_EQ(pan->view(), nullptr);
    d.up(lost);
    EXPECT_EQ(pan->state(), State::kCancelled);
    EXPECT_EQ(panActions, (std::vector<std::string>{"began"}));
    EXPECT_EQ(d.activeTouches(), 0u);
}

}  // namespace touch_tests
}  // namespace
