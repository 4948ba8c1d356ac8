// Stands in for the platform's view controllers, navigation controller and window.
//
// ViewController: its view is made on first access (loadView(): a view of the main screen's
// bounds, then viewDidLoad()). Appearance callbacks (viewWillAppear, viewDidAppear,
// viewWillDisappear, viewDidDisappear) come only to controllers on screen: the root of a window,
// the top of a navigation controller on screen, or a presented controller.
//
// NavigationController: a stack; push and pop swap the top controller's view inside its own view.
// On screen, the leaving controller gets will-disappear and the coming one will-appear first;
// did-disappear and did-appear follow at once, or when the 0.35 s slide ends when animated. Its
// interactive pop gesture is a pan recogniser on its view (the stand-in gives it no behaviour).
//
// present/dismiss: the presented controller's view covers the presenting view's window (the root
// of its tree) from the top of that window's subviews, with the same callback order, then the
// completion.
//
// Each of these changes (present, dismiss, a push or pop on screen, a new root of a window) takes
// away the touches of the window it happens in (TouchDriver::cancelTouchesOf).
//
// Layout: the controller's view is laid out once after loading, then when its size changes or
// its layout is asked for (setNeedsLayout); viewDidLayoutSubviews() follows each pass.
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class NavigationController;
class GestureRecognizer;

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    static constexpr double kTransitionDuration = 0.35;

    ViewController() = default;
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    /// The view, loaded on first access.
    const std::shared_ptr<View>& view();
    bool isViewLoaded() const { return view_ != nullptr; }
    /// Sets the view (before it loads: loadView() is then skipped).
    void setView(std::shared_ptr<View> view) { view_ = std::move(view); }

    NavigationController* navigationController() const;
    ViewController* presentedViewController() const { return presented_.get(); }
    ViewController* presentingViewController() const { return presenting_.lock().get(); }
    /// True from will-appear until will-disappear.
    bool isOnScreen() const { return onScreen_; }

    void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                               std::function<void()> completion = {});
    /// Dismisses the controller this one presented (or, called on a presented one, itself).
    void dismissViewController(bool animated, std::function<void()> completion = {});

    std::string title;
    virtual bool prefersStatusBarHidden() const { return false; }

    // ---- what subclasses override ----
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    /// After each layout pass of the controller's view: once when the view is loaded, then when
    /// its size changes or its layout is asked for (setNeedsLayout).
    virtual void viewDidLayoutSubviews() {}

protected:
    /// Appearance passes down to what the controller shows (a navigation controller: its top).
    virtual void appearing(bool animated);
    virtual void appeared(bool animated);
    virtual void disappearing(bool animated);
    virtual void disappeared(bool animated);

private:
    friend class NavigationController;
    friend class Window;
    std::shared_ptr<View> view_;
    std::weak_ptr<NavigationController> navigation_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    bool onScreen_ = false;
};

class NavigationController : public ViewController {
public:
    static std::shared_ptr<NavigationController> create(const std::shared_ptr<ViewController>& root);

    void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    /// The popped controller; null when only the root is left.
    std::shared_ptr<ViewController> popViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
    ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);
    const std::shared_ptr<GestureRecognizer>& interactivePopGestureRecognizer();

    void viewDidLoad() override;

protected:
    void appearing(bool animated) override;
    void appeared(bool animated) override;
    void disappearing(bool animated) override;
    void disappeared(bool animated) override;

private:
    NavigationController() = default;
    void show(const std::shared_ptr<ViewController>& from, const std::shared_ptr<ViewController>& to, bool animated,
              bool forward);
    std::vector<std::shared_ptr<ViewController>> stack_;
    bool barHidden_ = false;
    std::shared_ptr<GestureRecognizer> popGesture_;
};

/// The root of an on-screen tree: a view of the main screen's bounds showing a root controller.
class Window : public View {
public:
    static std::shared_ptr<Window> create();
    Window();
    void setRootViewController(const std::shared_ptr<ViewController>& controller);
    const std::shared_ptr<ViewController>& rootViewController() const { return root_; }

private:
    std::shared_ptr<ViewController> root_;
};

}  // namespace platform::ui
