/*
 * Runs the life cycle of screen controllers: it loads each one's view on first use, moves views in
 * and out of a shared parent, and pairs every move with will/did appearance calls. Presentation,
 * the navigation stack and the window's root follow the same pattern: the outgoing side is told it
 * is disappearing, the incoming one appearing, and the did-calls follow once the change is
 * complete. Animated changes slide a view's centre and put the last steps in the animation's
 * completion; unanimated ones run them at once. The on-screen flag kept by appearing() and
 * disappearing() decides whether a transition sends the covered or uncovered side any calls.
 */
#include "platform/ui/ViewController.h"

#include "platform/ui/Gesture.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"

namespace platform::ui {

// ---- ViewController ----

ViewController::~ViewController() = default;

// Loads on first call. view_ is set before viewDidLoad() runs, so that method may call view()
// freely; a loadView() override must not, because view_ is still null there and the call would
// recurse without end.
const std::shared_ptr<View>& ViewController::view() {
    assertMainThread("ViewController::view");
    if (!view_) {
        loadView();
        if (!view_) view_ = std::make_shared<View>(mainScreenBounds());
        // The controller owns the view and the view owns this handler, so a strong capture would
        // form a cycle and neither would be freed.
        std::weak_ptr<ViewController> weak = weak_from_this();
        view_->setDidLayoutSubviewsHandler([weak] {
            if (auto self = weak.lock()) self->viewDidLayoutSubviews();
        });
        view_->setNeedsLayout();
        viewDidLoad();
    }
    return view_;
}

void ViewController::loadView() { view_ = std::make_shared<View>(mainScreenBounds()); }

NavigationController* ViewController::navigationController() const {
    // The lock is released on return, so the raw pointer holds only while someone else owns the
    // navigation controller.
    if (auto n = navigation_.lock()) return n.get();
    // A controller presented from inside a navigation stack has none of its own.
    return nullptr;
}

// The flag is set before viewWillAppear() and, in disappearing(), cleared after
// viewWillDisappear(), so both overrides run with the controller counted as on screen.
void ViewController::appearing(bool animated) {
    onScreen_ = true;
    viewWillAppear(animated);
}
void ViewController::appeared(bool animated) { viewDidAppear(animated); }
void ViewController::disappearing(bool animated) {
    viewWillDisappear(animated);
    onScreen_ = false;
}
void ViewController::disappeared(bool animated) { viewDidDisappear(animated); }

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion) {
    assertMainThread("presentViewController");
    // One controller can be presented at a time; a second request is dropped and its completion is
    // not called.
    if (!controller || presented_ || controller.get() == this) return;
    presented_ = controller;
    controller->presenting_ = weak_from_this();
    View* window = view()->rootView();
    TouchDriver::cancelTouchesOf(window);
    const auto& v = controller->view();
    // Placing the view each time matters for a repeat presentation: an animated dismissal leaves
    // its centre one window height too low.
    v->setFrame(window->bounds());
    // Read before disappearing() clears the flag; finish needs the earlier value to pair the
    // did-call with the will-call.
    const bool visible = onScreen_;
    if (visible) disappearing(animated);
    controller->appearing(animated);
    window->addSubview(v);
    // The presented controller is held strongly until the transition ends, the presenter only
    // weakly, so the presenter may go away meanwhile and just misses its call.
    auto finish = [self = weak_from_this(), controller, visible, animated, completion = std::move(completion)] {
        auto me = self.lock();
        if (me && visible) me->disappeared(animated);
        controller->appeared(animated);
        if (completion) completion();
    };
    if (!animated) {
        finish();
        return;
    }
    const Point end = v->center();
    // Sets the starting point without animating it, even if the caller is inside an animation
    // block. In a window 800 points high the centre jumps from y 400 to 1200, then slides back to
    // 400.
    View::performWithoutAnimation([&] { v->setCenter({end.x, end.y + window->bounds().size.height}); });
    // The finished flag is ignored: an animation cut short still has to deliver the did-calls and
    // the completion.
    View::animate(kTransitionDuration, [&] { v->setCenter(end); }, [finish](bool) { finish(); });
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    assertMainThread("dismissViewController");
    // A controller that presents nothing passes the request to its presenter, so a presented
    // controller can dismiss itself. With neither, nothing happens and the completion is not
    // called.
    if (!presented_) {
        if (auto p = presenting_.lock()) p->dismissViewController(animated, std::move(completion));
        return;
    }
    // The link is cut in both directions before any callback runs, so presented_ is already empty
    // when the overrides are called; the local pointer and finish keep the controller alive
    // through the slide.
    auto controller = std::move(presented_);
    presented_.reset();
    controller->presenting_.reset();
    TouchDriver::cancelTouchesOf(view()->rootView());
    const bool wasVisible = controller->onScreen_;
    controller->disappearing(animated);
    if (wasVisible) appearing(animated);
    auto finish = [self = weak_from_this(), controller, wasVisible, animated, completion = std::move(completion)] {
        controller->view()->removeFromSuperview();
        controller->disappeared(animated);
        auto me = self.lock();
        if (me && wasVisible) me->appeared(animated);
        if (completion) completion();
    };
    if (!animated) {
        finish();
        return;
    }
    const auto& v = controller->view();
    View* window = v->rootView();
    const Point start = v->center();
    View::animate(kTransitionDuration, [&] { v->setCenter({start.x, start.y + window->bounds().size.height}); },
                  [finish](bool) { finish(); });
}

// ---- NavigationController ----

std::shared_ptr<NavigationController> NavigationController::create(const std::shared_ptr<ViewController>& root) {
    std::shared_ptr<NavigationController> n(new NavigationController());
    if (root) {
        // The back link is weak, so the stack's ownership of its controllers makes no cycle.
        root->navigation_ = n;
        n->stack_.push_back(root);
    }
    return n;
}

void NavigationController::viewDidLoad() {
    // Controllers stacked before the view existed were not shown by show(); only the top one is
    // inserted here.
    if (auto top = stack_.empty() ? nullptr : stack_.back()) {
        top->view()->setFrame(view()->bounds());
        view()->addSubview(top->view());
    }
}

const std::shared_ptr<GestureRecognizer>& NavigationController::interactivePopGestureRecognizer() {
    // Created on first request, which also loads the navigation controller's view in order to
    // attach it.
    if (!popGesture_) {
        popGesture_ = PanGestureRecognizer::create();
        view()->addGestureRecognizer(popGesture_);
    }
    return popGesture_;
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) { barHidden_ = hidden; }

// Appearance calls are passed on to the top controller alone: the container goes first when
// appearing, and last when disappearing.
void NavigationController::appearing(bool animated) {
    ViewController::appearing(animated);
    if (auto* top = topViewController()) top->appearing(animated);
}
void NavigationController::appeared(bool animated) {
    ViewController::appeared(animated);
    if (auto* top = topViewController()) top->appeared(animated);
}
void NavigationController::disappearing(bool animated) {
    if (auto* top = topViewController()) top->disappearing(animated);
    ViewController::disappearing(animated);
}
void NavigationController::disappeared(bool animated) {
    if (auto* top = topViewController()) top->disappeared(animated);
    ViewController::disappeared(animated);
}

// Swaps the visible view after the caller has already changed stack_. `from` may be null, when the
// first controller is pushed; `forward` only picks the side the new view enters from.
void NavigationController::show(const std::shared_ptr<ViewController>& from, const std::shared_ptr<ViewController>& to,
                                 bool animated, bool forward) {
    if (!isViewLoaded()) return;  // the new top's view goes in when this view loads
    const bool visible = isOnScreen();
    // Off screen the swap is immediate and sends no appearance calls.
    animated = animated && visible;
    const auto& container = view();
    if (visible) TouchDriver::cancelTouchesOf(container->rootView());
    const auto& toView = to->view();
    toView->setFrame(container->bounds());
    if (visible && from) from->disappearing(animated);
    if (visible) to->appearing(animated);
    container->addSubview(toView);
    // Both controllers are captured strongly, since a popped one may have no other owner while the
    // slide runs.
    auto finish = [from, to, visible, animated, forward] {
        // The leaving view goes, unless it came back meanwhile.
        if (from && from->isViewLoaded() && from->view()->superview() && !from->isOnScreen()) from->view()->removeFromSuperview();
        if (visible && from) from->disappeared(animated);
        if (visible) to->appeared(animated);
        (void)forward;
    };
    if (!animated) {
        finish();
        return;
    }
    const double w = container->bounds().size.width;
    const Point end = toView->center();
    // With a width of 400 and an end centre of 200, a push starts at 600 and a pop at -200. The
    // incoming view was added last, so it slides over the leaving one.
    View::performWithoutAnimation([&] { toView->setCenter({end.x + (forward ? w : -w), end.y}); });
    View::animate(kTransitionDuration, [&] { toView->setCenter(end); }, [finish](bool) { finish(); });
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
    assertMainThread("pushViewController");
    // A controller already in a live navigation stack, this one included, is refused. The link is
    // weak, so it stops counting once that navigation controller is gone.
    if (!controller || controller->navigation_.lock()) return;
    auto from = stack_.empty() ? nullptr : stack_.back();
    controller->navigation_ = std::static_pointer_cast<NavigationController>(shared_from_this());
    stack_.push_back(controller);
    show(from, controller, animated, true);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    assertMainThread("popViewController");
    // The root is never popped; null tells the caller that nothing changed.
    if (stack_.size() < 2) return nullptr;
    auto from = stack_.back();
    stack_.pop_back();
    // Clearing the link lets the controller be pushed again later.
    from->navigation_.reset();
    show(from, stack_.back(), animated, false);
    return from;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    std::vector<std::shared_ptr<ViewController>> popped;
    if (stack_.size() < 2) return popped;
    auto from = stack_.back();
    // Copied before the stack shrinks, in stack order: from A, B, C, D the result is B, C, D. Only
    // D and A take part in the transition; B and C get no appearance calls.
    popped.assign(stack_.begin() + 1, stack_.end());
    stack_.resize(1);
    for (auto& c : popped) c->navigation_.reset();
    show(from, stack_.back(), animated, false);
    return popped;
}

// ---- Window ----

std::shared_ptr<Window> Window::create() { return std::make_shared<Window>(); }

Window::Window() : View(mainScreenBounds()) {}

// Replaces the root without animation, finishing the old one's whole departure before the new
// one's view is placed. Null leaves the window without a root; setting the current root again does
// nothing.
void Window::setRootViewController(const std::shared_ptr<ViewController>& controller) {
    assertMainThread("Window::setRootViewController");
    if (controller == root_) return;
    TouchDriver::cancelTouchesOf(this);
    if (root_) {
        root_->disappearing(false);
        root_->view()->removeFromSuperview();
        root_->disappeared(false);
    }
    root_ = controller;
    if (!root_) return;
    const auto& v = root_->view();
    v->setFrame(bounds());
    root_->appearing(false);
    addSubview(v);
    root_->appeared(false);
}

}  // namespace platform::ui
