// Controllers, navigation and presentation: callbacks in order at their times; alerts and their
// buttons; the notification centre delivers in registration order; the activity indicator turns
// only in its presentation.
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Alert.h"
#include "platform/ui/AppNotifications.h"
#include "platform/ui/Render.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "platform/ui/ViewController.h"

namespace {
namespace controller_tests {

using namespace platform::ui;

// Runs controllers, alerts, notifications and the spinner through scripted steps and compares what
// they report with exact expected values. Logged controllers write to the vector g_log points at,
// which the fixture sets to its own log for the length of a test. take() hands over the entries so
// far and empties the log, so each list covers just the steps since the previous take(). Animated
// steps finish when the test moves the main loop's virtual clock, which is how the "will" and
// "did" callbacks can be told apart in time.
std::vector<std::string>* g_log = nullptr;

// Logs "<name> <callback>" for each callback.
class Logged : public ViewController {
public:
    explicit Logged(std::string name) : name_(std::move(name)) {}
    void viewDidLoad() override { log("load"); }
    void viewWillAppear(bool) override { log("willAppear"); }
    void viewDidAppear(bool) override { log("didAppear"); }
    void viewWillDisappear(bool) override { log("willDisappear"); }
    void viewDidDisappear(bool) override { log("didDisappear"); }

private:
    void log(const char* what) {
        // With no fixture alive the pointer is null and the callback is dropped.
        if (g_log) g_log->push_back(name_ + " " + what);
    }
    std::string name_;
};

class ControllerTest : public ui_test::UiTest {
protected:
    ControllerTest() { g_log = &log; }
    // Runs before the log member is destroyed, so a controller torn down later finds null instead
    // of a dead vector.
    ~ControllerTest() override { g_log = nullptr; }
    // The exchange leaves an empty log behind; reading log directly, as the empty() checks do,
    // consumes nothing.
    std::vector<std::string> take() { return std::exchange(log, {}); }
    std::vector<std::string> log;
};

TEST_F(ControllerTest, PushAndPopCallbacksComeInOrderAtTheirTimes) {
    auto window = Window::create();
    auto a = std::make_shared<Logged>("A");
    auto b = std::make_shared<Logged>("B");
    auto nav = NavigationController::create(a);
    // Nothing is animated here, so loading and both appearance callbacks come inside this call,
    // without a turn of the loop.
    window->setRootViewController(nav);
    EXPECT_EQ(take(), (std::vector<std::string>{"A load", "A willAppear", "A didAppear"}));

    nav->pushViewController(b, true);
    // The "did" callbacks are still owed: they wait for the end of the slide.
    EXPECT_EQ(take(), (std::vector<std::string>{"B load", "A willDisappear", "B willAppear"}));
    EXPECT_EQ(nav->topViewController(), b.get());
    EXPECT_EQ(b->navigationController(), nav.get());
    MainLoop::advance(0.3);
    EXPECT_TRUE(log.empty()) << "the slide takes 0.35 s";
    // presentationFrame() gives the position in mid-animation; after 0.3 s B is still to the right
    // of its final place.
    EXPECT_GT(b->view()->presentationFrame().origin.x, 0);
    // Brings the total to 0.3 + 0.05 = 0.35 s, exactly the end of the slide.
    MainLoop::advance(0.05);
    EXPECT_EQ(take(), (std::vector<std::string>{"A didDisappear", "B didAppear"}));
    EXPECT_EQ(a->view()->superview(), nullptr);

    auto popped = nav->popViewController(false);
    EXPECT_EQ(popped, b);
    // Without animation all four arrive before the pop returns, both "will" callbacks ahead of
    // both "did" ones and the leaving controller first in each pair.
    EXPECT_EQ(take(), (std::vector<std::string>{"B willDisappear", "A willAppear", "B didDisappear", "A didAppear"}));
    // The refused pop must not log anything either: a stray callback would show up in the next
    // take().
    EXPECT_EQ(nav->popViewController(false), nullptr) << "the root stays";
    EXPECT_EQ(b->navigationController(), nullptr);
    EXPECT_EQ(a->view()->superview(), nav->view().get());

    // Presenting covers the window and tells both sides.
    auto modal = std::make_shared<Logged>("M");
    bool presented = false;
    a->presentViewController(modal, false, [&] { presented = true; });
    EXPECT_TRUE(presented);
    EXPECT_EQ(take(), (std::vector<std::string>{"M load", "A willDisappear", "M willAppear", "A didDisappear", "M didAppear"}));
    // The last subview is the frontmost, so the modal view lies over the navigation view.
    EXPECT_EQ(window->subviews().back(), modal->view());
    modal->dismissViewController(true);
    EXPECT_EQ(take(), (std::vector<std::string>{"M willDisappear", "A willAppear"}));
    MainLoop::advance(0.35);
    EXPECT_EQ(take(), (std::vector<std::string>{"M didDisappear", "A didAppear"}));
    EXPECT_EQ(modal->view()->superview(), nullptr);
}

TEST_F(ControllerTest, ControllersOffScreenGetNoAppearanceCallbacks) {
    auto a = std::make_shared<Logged>("A");
    auto b = std::make_shared<Logged>("B");
    auto nav = NavigationController::create(a);
    nav->pushViewController(b, true);
    EXPECT_TRUE(log.empty()) << "nothing loads before the navigation view does";
    // Asking for the view loads the top controller's view with it. There is no window, so B loads
    // but gets no appearance callback.
    nav->view();
    EXPECT_EQ(take(), (std::vector<std::string>{"B load"}));
    EXPECT_EQ(b->view()->superview(), nav->view().get());
    // The result holds the popped controllers, here just B. A becomes the top and is loaded at
    // this point, not earlier.
    EXPECT_EQ(nav->popToRootViewController(false).size(), 1u);
    EXPECT_EQ(take(), (std::vector<std::string>{"A load"}));
}

TEST_F(ControllerTest, ViewIsLaidOutAfterLoadingThenOnlyWhenItsSizeChangesOrLayoutIsAsked) {
    // A screen that re-fits its content on every pass (as the crop screen re-centres its window)
    // must not see passes nobody asked for.
    struct Laid : ViewController {
        // Never reset, so the expected values add up: 1 after loading, 2 after the request, 3
        // after the resize.
        int passes = 0;
        void viewDidLayoutSubviews() override { ++passes; }
    };
    auto window = Window::create();
    auto a = std::make_shared<Logged>("A");
    auto nav = NavigationController::create(a);
    window->setRootViewController(nav);
    auto c = std::make_shared<Laid>();
    c->view();
    MainLoop::turn();
    EXPECT_EQ(c->passes, 1);
    // Turns of the loop, a new subview, a move without a new size, a push and its slide: none.
    MainLoop::turn();
    c->view()->addSubview(std::make_shared<View>(Rect{{0, 0}, {10, 10}}));
    MainLoop::turn();
    Rect moved = c->view()->frame();
    moved.origin.y += 20;
    c->view()->setFrame(moved);
    MainLoop::turn();
    nav->pushViewController(c, true);
    // Runs past the 0.35 s slide, so the count also covers whatever the end of the push does.
    MainLoop::advance(0.4);
    EXPECT_EQ(c->passes, 1);
    // Asked for: one pass at the next turn.
    c->view()->setNeedsLayout();
    MainLoop::turn();
    // The second turn shows that one request is used up by one pass.
    MainLoop::turn();
    EXPECT_EQ(c->passes, 2);
    // A new size: one pass.
    Rect bigger = c->view()->frame();
    bigger.size.height += 30;
    c->view()->setFrame(bigger);
    MainLoop::turn();
    EXPECT_EQ(c->passes, 3);
}

// An alert is a window of the screen's size over everything: its buttons share the box's bottom
// row, a touch lifted on one presses it (the handler gets its index, the alert goes and nothing
// keeps it), a touch elsewhere does nothing; clickButton() presses without a touch.
TEST_F(ControllerTest, AlertButtonsShareARowAndATouchOnOnePressesIt) {
    // Fixes the centre the box is checked against: 375 / 2 = 187.5 and 667 / 2 = 333.5.
    setMainScreenSize({375, 667});
    const std::vector<std::vector<std::string>> rows = {{"OK"}, {"取消", "确定"}};
    for (const auto& buttons : rows) {
        SCOPED_TRACE(buttons.size());
        int pressed = -1, calls = 0;
        // The handler is given the alert as an argument and captures no shared_ptr to it; a
        // captured one would keep the alert alive and fail the expired() check below.
        auto alert = Alert::create("标题", "A message long enough to wrap onto a second line of the box", buttons,
                                   [&](Alert&, int i) {
                                       pressed = i;
                                       ++calls;
                                   });
        alert->show();
        ASSERT_EQ(Alert::shownAlerts().size(), 1u);
        ASSERT_TRUE(alert->window() && alert->touchDriver());
        EXPECT_EQ(alert->window()->frame(), (Rect{{0, 0}, {375, 667}}));
        const Rect box = alert->boxFrame();
        EXPECT_EQ(box.size.width, Alert::kBoxWidth);
        EXPECT_NEAR(box.origin.x + box.size.width / 2, 187.5, 1);
        EXPECT_NEAR(box.origin.y + box.size.height / 2, 333.5, 1);
        // The title, then the wrapped message, then the row.
        const Rect title = alert->window()->viewNamed("alertTitle")->convertRectToView(
            alert->window()->viewNamed("alertTitle")->bounds(), nullptr);
        const Rect message = alert->window()->viewNamed("alertMessage")->convertRectToView(
            alert->window()->viewNamed("alertMessage")->bounds(), nullptr);
        EXPECT_LT(title.origin.y + title.size.height, message.origin.y + 1);
        EXPECT_GT(message.size.height, title.size.height);
        // The buttons split the box evenly: one takes the full width, two take half each.
        const double width = box.size.width / double(buttons.size());
        for (size_t i = 0; i < buttons.size(); ++i) {
            View* b = alert->window()->viewNamed("alertButton" + std::to_string(i));
            ASSERT_TRUE(b);
            EXPECT_EQ(b->convertRectToView(b->bounds(), nullptr),
                      (Rect{{box.origin.x + width * double(i), box.origin.y + box.size.height - Alert::kButtonHeight},
                            {width, Alert::kButtonHeight}}));
        }

        // Outside the box, on the box's text, and a press dragged off the button: nothing.
        alert->touchDriver()->tap({20, 20});
        alert->touchDriver()->tap({box.origin.x + box.size.width / 2, box.origin.y + 10});
        // The middle of the last button: with two buttons, 1.5 button widths from the left edge of
        // the box.
        const Point last{box.origin.x + width * (double(buttons.size()) - 0.5),
                         box.origin.y + box.size.height - Alert::kButtonHeight / 2};
        // Starts on the button but lifts 100 points above the box, so it must not count as a
        // press.
        alert->touchDriver()->pan(last, {last.x, box.origin.y - 100}, 0.2);
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(alert->isVisible());

        std::weak_ptr<Alert> gone = alert;
        // Drops the test's own reference while the alert is on screen. It has to stay alive
        // through being shown, and is reached through shownAlerts() from here on.
        alert.reset();
        Alert::shownAlerts().front()->touchDriver()->tap(last);
        EXPECT_EQ(pressed, int(buttons.size()) - 1);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(Alert::shownAlerts().empty());
        EXPECT_TRUE(gone.expired());
    }

    int pressed = -1;
    auto alert = Alert::create("Title", "Message", {"OK", "Cancel"}, [&](Alert&, int i) { pressed = i; });
    alert->show();
    // An index beyond the two buttons neither calls the handler nor closes the alert, since the
    // next click still works.
    alert->clickButton(5);
    EXPECT_EQ(pressed, -1);
    alert->clickButton(1);
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(Alert::shownAlerts().empty());
    alert->clickButton(0);  // gone: nothing
    EXPECT_EQ(pressed, 1);
}

TEST_F(ControllerTest, NotificationsReachObserversInRegistrationOrder) {
    auto& centre = NotificationCenter::defaultCenter();
    std::vector<std::string> got;
    // Their addresses serve as sender identities; the values are not used.
    int sender = 0, other = 0;
    auto owner = std::make_shared<int>(0);
    const auto t1 = centre.addObserver("test.ping", nullptr, [&](const Notification&) { got.push_back("any"); });
    const auto t2 = centre.addObserver("test.ping", &sender, [&](const Notification&) { got.push_back("sender"); });
    // Tied to owner's lifetime: once owner is reset, this observer is no longer called. The second
    // post carries no "k", so at() would throw if it were.
    const auto t3 = centre.addObserver(owner, "test.ping", nullptr, [&](const Notification& n) {
        got.push_back("owned " + std::any_cast<std::string>(n.userInfo.at("k")));
    });
    const auto t4 = centre.addObserver("test.ping", nullptr, [&](const Notification&) { got.push_back("last"); });
    // The value is wrapped as std::string because any_cast needs the exact type; a bare literal
    // would be stored as const char*.
    centre.post(Notification{"test.ping", &sender, {{"k", std::string("v")}}});
    EXPECT_EQ(got, (std::vector<std::string>{"any", "sender", "owned v", "last"}));
    got.clear();
    owner.reset();
    centre.post(Notification{"test.ping", &other, {}});
    EXPECT_EQ(got, (std::vector<std::string>{"any", "last"}));
    // The centre outlives this test and the handlers refer to its locals, so they must not stay
    // registered. Removing t3 after its owner has gone is allowed.
    for (auto t : {t1, t2, t3, t4}) centre.removeObserver(t);
    // The life-cycle helpers are the centre's.
    int resigned = 0;
    const auto t5 = addWillResignActiveObserver([&] { ++resigned; });
    centre.post(kWillResignActive);
    postWillResignActive();
    removeObserver(t5);
    postWillResignActive();
    EXPECT_EQ(resigned, 2);
}

TEST(NotificationCenter, PostsFromSeveralThreadsWhileObserversComeAndGo) {
    auto& centre = NotificationCenter::defaultCenter();
    // Atomic because the handler runs for posts made on four threads at once.
    std::atomic<int> calls{0};
    const auto kept = centre.addObserver("test.threads", nullptr, [&](const Notification&) { ++calls; });
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 200; ++i) centre.post("test.threads");
        });
    // Changes the observer list 200 times while the posts are being delivered.
    for (int i = 0; i < 200; ++i) centre.removeObserver(centre.addObserver("test.threads", nullptr, [](const Notification&) {}));
    // All posts must be over before the counting observer is removed, or the total could fall
    // short of 4 x 200 = 800.
    for (auto& p : posters) p.join();
    centre.removeObserver(kept);
    EXPECT_EQ(calls.load(), 800);
}

TEST_F(ControllerTest, ActivityIndicatorTurnsWhileAnimating) {
    auto spinner = ActivityIndicator::create();
    EXPECT_EQ(spinner->bounds().size, (Size{37, 37}));
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    // A quarter turn in 0.25 s means one full turn a second.
    MainLoop::advance(0.25);
    const AffineTransform quarter = spinner->presentationTransform();
    EXPECT_NEAR(quarter.b, 1.0, 1e-9);  // a quarter turn
    // The rotation lives in the presentation alone; the view's own transform stays untouched.
    EXPECT_EQ(spinner->transform(), AffineTransform::identity());
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_EQ(spinner->presentationTransform(), AffineTransform::identity());
    // Takes effect at once on a spinner that has already stopped and hidden itself.
    spinner->setHidesWhenStopped(false);
    EXPECT_FALSE(spinner->isHidden());
}

}  // namespace controller_tests
}  // namespace
