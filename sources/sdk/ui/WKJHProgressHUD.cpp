/*
 * Shows a progress overlay that fills its superview: a backdrop, and over it a bezel with an
 * indicator, a title, details and a button. showAnimated() leads to visibleShow(), at once or
 * after the grace time; hideAnimated() leads to visibleHide(), at once or when the minimum show
 * time is up, and from there to done(), which detaches the view and tells the listeners.
 * `finished_` records which of the two was asked for last, and `showStarted_` is set while the HUD
 * counts as visible. Timers, frame callbacks and fades hold the HUD weakly, so none of them
 * prolongs its life.
 */
#include "sdk/ui/WKJHProgressHUD.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/AppNotifications.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/ViewController.h"

namespace mivora::ui {

using platform::ui::ActivityIndicator;
using platform::ui::Appearance;
using platform::ui::DisplayLink;
using platform::ui::Label;
using platform::ui::Point;
using platform::ui::Timer;
using platform::ui::View;

namespace {

constexpr double kTransitionSeconds = 0.3;
// The backdrop's colour while dimBackground is set.
constexpr Color kDimColor{0, 0, 0, 0.2};

// Two unset colours are equal, and an unset one differs from any set one. The components are
// compared exactly, with no tolerance.
bool sameColor(const std::optional<Color>& a, const std::optional<Color>& b) {
    if (!a || !b) return !a && !b;
    return a->red == b->red && a->green == b->green && a->blue == b->blue && a->alpha == b->alpha;
}

// Replaces the alpha and does not scale it: 0.7 with 0.1 gives 0.1, not 0.07.
Color withAlpha(Color c, double alpha) {
    c.alpha = alpha;
    return c;
}

// NaN needs its own test because `NaN < 0` is false and would let it through to the layout.
double nonNegative(double v) { return std::isnan(v) || v < 0 ? 0.0 : v; }

// A timer that was never scheduled, or is already gone, locks to null and is skipped, so callers
// need not know whether one is pending.
void invalidate(const std::weak_ptr<Timer>& timer) {
    if (auto t = timer.lock()) t->invalidate();
}

}  // namespace

// ---- creation ----

std::shared_ptr<WKJHProgressHUD> WKJHProgressHUD::createWithView(View* view) {
    // A null view gives an empty frame; didMoveToSuperview() sets the real one once the HUD is
    // attached.
    return create(view ? view->bounds() : Rect{});
}

std::shared_ptr<WKJHProgressHUD> WKJHProgressHUD::create(Rect frame) { return std::make_shared<WKJHProgressHUD>(frame); }

// No shared pointer owns the HUD yet while commonInit() runs, so nothing called from there may use
// weakSelf() or shared_from_this().
WKJHProgressHUD::WKJHProgressHUD(Rect frame) : View(frame) { commonInit(); }

WKJHProgressHUD::~WKJHProgressHUD() {
    // The observer captured a raw `this`, so it has to be gone before the object is.
    platform::ui::NotificationCenter::defaultCenter().removeObserver(orientationObserver_);
    // Timers and frames hold the HUD weakly and find it gone; stop them all the same.
    invalidate(graceTimer_);
    invalidate(minShowTimer_);
    invalidate(hideDelayTimer_);
    if (auto link = progressLink_.lock()) link->invalidate();
}

void WKJHProgressHUD::commonInit() {
    contentColor_ = Color{0, 0, 0, 0.7};
    setBackgroundColor(Color{0, 0, 0, 0});
    // The HUD stays invisible until visibleShow() sets this to 1. The bezel starts at 0 as well,
    // which is what transition() tests before it gives the bezel a starting scale.
    setAlpha(0);
    setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);

    background_ = WKJHBackgroundView::create(bounds());
    background_->setName("backgroundView");
    background_->setStyle(0);
    background_->setBackgroundColor(Color{0, 0, 0, 0});
    background_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    background_->setAlpha(0);
    // Added ahead of the bezel, so the backdrop lies behind it.
    addSubview(background_);

    bezel_ = WKJHBackgroundView::create();
    bezel_->setName("bezelView");
    bezel_->layer()->setCornerRadius(5.0);
    bezel_->setAlpha(0);
    addSubview(bezel_);

    label_ = Label::create();
    label_->setName("label");
    label_->setTextAlignment(platform::ui::TextAlignment::kCenter);
    label_->setTextColor(contentColor_);
    label_->setFont(platform::text::boldSystemFontOfSize(16));
    label_->setBackgroundColor(Color{0, 0, 0, 0});

    details_ = Label::create();
    details_->setName("detailsLabel");
    details_->setTextAlignment(platform::ui::TextAlignment::kCenter);
    details_->setTextColor(contentColor_);
    details_->setNumberOfLines(0);
    details_->setFont(platform::text::boldSystemFontOfSize(12));
    details_->setBackgroundColor(Color{0, 0, 0, 0});

    button_ = WKJHProgressHUDRoundedButton::create();
    button_->setName("button");
    button_->titleLabel()->setTextAlignment(platform::ui::TextAlignment::kCenter);
    button_->titleLabel()->setFont(platform::text::boldSystemFontOfSize(12));
    button_->setTitleColor(contentColor_);

    // shared_from_this() works here because create() has already put each of the three under a
    // shared pointer.
    for (View* v : {static_cast<View*>(label_.get()), static_cast<View*>(details_.get()), static_cast<View*>(button_.get())})
        bezel_->addSubview(v->shared_from_this());

    topSpacer_ = std::make_shared<View>();
    topSpacer_->setName("topSpacer");
    topSpacer_->setHidden(true);
    bezel_->addSubview(topSpacer_);
    bottomSpacer_ = std::make_shared<View>();
    bottomSpacer_->setName("bottomSpacer");
    bottomSpacer_->setHidden(true);
    bezel_->addSubview(bottomSpacer_);

    // Has to come after the labels, the button and the bezel are made: it colours the first three
    // and inserts the indicator into the last.
    updateIndicators();
    orientationObserver_ = platform::ui::NotificationCenter::defaultCenter().addObserver(
        platform::ui::kDidChangeStatusBarOrientation, nullptr, [this](const platform::ui::Notification&) {
            // Without a superview there is nothing to fit; didMoveToSuperview() catches up when
            // the HUD is attached.
            if (superview()) applyOrientation();
        });
}

// Needs a shared pointer that already owns the HUD; without one shared_from_this() throws.
std::weak_ptr<WKJHProgressHUD> WKJHProgressHUD::weakSelf() {
    return std::static_pointer_cast<WKJHProgressHUD>(shared_from_this());
}

// ---- class operations ----

std::shared_ptr<WKJHProgressHUD> WKJHProgressHUD::showHUDAddedTo(View* view, bool animated) {
    auto hud = createWithView(view);
    hud->removeFromSuperViewOnHide = true;
    // Attached before it is shown, so it has its superview's size when the transition starts. With
    // a null view the HUD is still made and shown, but belongs to no tree.
    if (view) view->addSubview(hud);
    hud->showAnimated(animated);
    return hud;
}

// Hides the topmost HUD and no other. It returns true once the hide has been asked for, which can
// be well before the view is removed.
bool WKJHProgressHUD::hideHUDForView(View* view, bool animated) {
    auto hud = HUDForView(view);
    if (!hud) return false;
    hud->removeFromSuperViewOnHide = true;
    hud->hideAnimated(animated);
    return true;
}

std::shared_ptr<WKJHProgressHUD> WKJHProgressHUD::HUDForView(View* view) {
    if (!view) return nullptr;
    const auto& subs = view->subviews();
    // Later subviews lie on top, so the search runs backwards: with HUDs A and then B added, B is
    // found. Only direct subviews are looked at.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it)
        if (auto hud = std::dynamic_pointer_cast<WKJHProgressHUD>(*it)) return hud;
    return nullptr;
}

// ---- older names ----

std::vector<std::shared_ptr<WKJHProgressHUD>> WKJHProgressHUD::allHUDsForView(View* view) {
    std::vector<std::shared_ptr<WKJHProgressHUD>> huds;
    if (!view) return huds;
    for (const auto& sub : view->subviews())
        if (auto hud = std::dynamic_pointer_cast<WKJHProgressHUD>(sub)) huds.push_back(std::move(hud));
    return huds;
}

size_t WKJHProgressHUD::hideAllHUDsForView(View* view, bool animated) {
    // Works on a copy of the list: a hide without animation can remove the HUD from `view` at
    // once, which would change subviews() in the middle of the loop.
    const auto huds = allHUDsForView(view);
    for (const auto& hud : huds) {
        hud->removeFromSuperViewOnHide = true;
        hud->hideAnimated(animated);
    }
    return huds.size();
}

std::shared_ptr<WKJHProgressHUD> WKJHProgressHUD::createWithWindow(platform::ui::Window* window) {
    return createWithView(window);
}

const std::string& WKJHProgressHUD::labelText() const { return label_->text(); }
void WKJHProgressHUD::setLabelText(std::string text) { label_->setText(std::move(text)); }
const platform::text::Font& WKJHProgressHUD::labelFont() const { return label_->font(); }
void WKJHProgressHUD::setLabelFont(platform::text::Font font) { label_->setFont(std::move(font)); }
const std::optional<Color>& WKJHProgressHUD::labelColor() const { return label_->textColor(); }
// Lasts until the next updateViewsForColor(), which a change of mode or content colour triggers
// and which paints the title in the content colour again.
void WKJHProgressHUD::setLabelColor(std::optional<Color> color) { label_->setTextColor(color); }
const std::string& WKJHProgressHUD::detailsLabelText() const { return details_->text(); }
void WKJHProgressHUD::setDetailsLabelText(std::string text) { details_->setText(std::move(text)); }
const platform::text::Font& WKJHProgressHUD::detailsLabelFont() const { return details_->font(); }
void WKJHProgressHUD::setDetailsLabelFont(platform::text::Font font) { details_->setFont(std::move(font)); }
const std::optional<Color>& WKJHProgressHUD::detailsLabelColor() const { return details_->textColor(); }
void WKJHProgressHUD::setDetailsLabelColor(std::optional<Color> color) { details_->setTextColor(color); }

const Color& WKJHProgressHUD::color() const { return bezel_->color(); }
void WKJHProgressHUD::setColor(Color color) { bezel_->setColor(color); }
double WKJHProgressHUD::cornerRadius() const { return bezel_->layer()->cornerRadius(); }
void WKJHProgressHUD::setCornerRadius(double radius) { bezel_->layer()->setCornerRadius(radius); }

// Worked out from the backdrop and not stored, so giving the backdrop another style or colour
// turns this false.
bool WKJHProgressHUD::dimBackground() const {
    return background_->style() == 0 && sameColor(background_->color(), kDimColor);
}

void WKJHProgressHUD::setDimBackground(bool dim) {
    // Runs for both values of `dim`, so turning the dimming off also drops any other style the
    // backdrop had.
    background_->setStyle(0);
    background_->setColor(dim ? kDimColor : Color{0, 0, 0, 0});
}

// The bezel's size; the HUD's own frame covers the whole superview.
Size WKJHProgressHUD::size() const { return bezel_->frame().size; }

// ---- showing and hiding ----

void WKJHProgressHUD::showAnimated(bool animated) {
    platform::ui::assertMainThread("WKJHProgressHUD::showAnimated");
    // A hide still waiting for the minimum show time belongs to the previous showing and would
    // take this one down.
    invalidate(minShowTimer_);
    useAnimation_ = animated;
    finished_ = false;
    // With graceTime 0.5 and work that ends after 0.2 s, hideAnimated() cancels the timer and the
    // HUD never appears, yet done() still runs the completion block.
    if (graceTime > 0) {
        auto weak = weakSelf();
        graceTimer_ = Timer::scheduled(graceTime, false, weak, [weak](Timer&) {
            auto self = weak.lock();
            // `useAnimation_` is read when the timer fires, so the latest request decides.
            if (self && !self->finished_) self->visibleShow(self->useAnimation_);
        });
        return;
    }
    visibleShow(useAnimation_);
}

void WKJHProgressHUD::hideAnimated(bool animated) {
    platform::ui::assertMainThread("WKJHProgressHUD::hideAnimated");
    invalidate(graceTimer_);
    useAnimation_ = animated;
    finished_ = true;
    // Applies only to a HUD that became visible. With minShowTime 1.0 and 0.3 s on screen, the
    // hide waits the remaining 0.7 s; after 1.0 s or more it goes ahead at once.
    if (minShowTime > 0 && showStarted_) {
        const double shown = platform::ui::absoluteTimeGetCurrent() - *showStarted_;
        if (shown < minShowTime) {
            auto weak = weakSelf();
            minShowTimer_ = Timer::scheduled(minShowTime - shown, false, weak, [weak](Timer&) {
                if (auto self = weak.lock()) self->visibleHide(self->useAnimation_);
            });
            return;
        }
    }
    visibleHide(useAnimation_);
}

void WKJHProgressHUD::hideAnimated(bool animated, double afterDelay) {
    auto weak = weakSelf();
    // Ends in the plain hideAnimated(), so the minimum show time still counts after the delay.
    // Until then `finished_` is unchanged. visibleShow() and done() cancel the timer.
    hideDelayTimer_ = Timer::scheduled(afterDelay, false, weak, [weak, animated](Timer&) {
        if (auto self = weak.lock()) self->hideAnimated(animated);
    });
}

void WKJHProgressHUD::showWhileExecuting(bool animated, std::function<void()> work, std::function<void()> completion) {
    showWhileExecuting(animated, std::move(work), nullptr, std::move(completion));
}

void WKJHProgressHUD::showWhileExecuting(bool animated, std::function<void()> work,
                                         std::shared_ptr<platform::dispatch::Queue> queue,
                                         std::function<void()> completion) {
    if (!queue) queue = platform::dispatch::globalQueue();
    taskInProgress_ = true;
    // Replaces any block set earlier, and it stays set for later hides too. It is stored before
    // the work is queued, so even work that ends at once finds it.
    setCompletionBlock(std::move(completion));
    // The clean-up holds the HUD until it has run on the main thread.
    auto self = std::static_pointer_cast<WKJHProgressHUD>(shared_from_this());
    queue->async([self = std::move(self), work = std::move(work)]() mutable {
        if (work) work();
        // The hold moves on to the main thread, so the HUD is never let go of on this one.
        platform::dispatch::mainAsync([self = std::move(self)] {
            self->taskInProgress_ = false;
            self->hideAnimated(self->useAnimation_);
        });
    });
    // Comes after the work is queued, yet cannot be overtaken by its hide: that is posted to the
    // main thread, which is busy here until this call returns.
    showAnimated(animated);
}

void WKJHProgressHUD::visibleShow(bool animated) {
    // A fade still running would go on driving the alpha and scale that are set below.
    bezel_->layer()->removeAllAnimations();
    background_->layer()->removeAllAnimations();
    invalidate(hideDelayTimer_);
    // Starts the minimum show time and tells visibleHide() that there is something to fade out.
    showStarted_ = platform::ui::absoluteTimeGetCurrent();
    setAlpha(1.0);
    enableProgressLink(true);
    if (animated) {
        transition(true, animationType, {});
    } else {
        bezel_->setAlpha(opacity);
        background_->setAlpha(1.0);
    }
}

void WKJHProgressHUD::visibleHide(bool animated) {
    // With no start time the HUD never reached the screen, for example when it was hidden during
    // the grace time, so there is nothing to fade and done() runs directly.
    if (animated && showStarted_) {
        showStarted_.reset();
        auto weak = weakSelf();
        transition(false, animationType, [weak] {
            if (auto self = weak.lock()) self->done();
        });
    } else {
        showStarted_.reset();
        bezel_->setAlpha(0.0);
        background_->setAlpha(1.0);
        done();
    }
}

void WKJHProgressHUD::transition(bool in, int type, std::function<void()> completion) {
    // kZoom grows the bezel from 0.5 to 1 on the way in and shrinks it back to 0.5 on the way out.
    // kZoomIn grows both ways (0.5 to 1, then 1 to 1.5), and kZoomOut shrinks both ways (1.5 to 1,
    // then 1 to 0.5). Any other type only fades.
    if (type == kZoom) type = in ? kZoomIn : kZoomOut;
    const auto small = platform::ui::AffineTransform::scale(0.5, 0.5);
    const auto large = platform::ui::AffineTransform::scale(1.5, 1.5);
    // The starting scale is set only on a fully transparent bezel; one that can be seen would
    // jump.
    if (in && bezel_->alpha() == 0.0) {
        if (type == kZoomIn) bezel_->setTransform(small);
        else if (type == kZoomOut) bezel_->setTransform(large);
    }
    // Copied into locals so that the animation captures the two views and the number but not
    // `this`; the HUD may go away while the animation runs.
    const double shownAlpha = opacity;
    auto bezel = bezel_;
    auto background = background_;
    View::animateWithSpring(
        kTransitionSeconds, 0, 1.0,
        [=] {
            if (in) bezel->setTransform(platform::ui::AffineTransform::identity());
            else if (type == kZoomIn) bezel->setTransform(large);
            else if (type == kZoomOut) bezel->setTransform(small);
            bezel->setAlpha(in ? shownAlpha : 0.0);
            background->setAlpha(in ? 1.0 : 0.0);
        },
        [completion = std::move(completion)](bool) {
            if (completion) completion();
        });
}

void WKJHProgressHUD::done() {
    auto self = shared_from_this();  // removal from the superview may drop the last hold
    invalidate(hideDelayTimer_);
    enableProgressLink(false);
    // False when the HUD was shown again after the hide was asked for; it then stays visible and
    // attached.
    if (finished_) {
        setAlpha(0.0);
        if (removeFromSuperViewOnHide) removeFromSuperview();
    }
    // The listeners come last, so they find the HUD already hidden and, if so set, detached. They
    // may drop their own holds on it, since `self` lasts to the end of the function.
    if (auto block = completionBlock()) block();
    if (auto d = delegate.lock()) d->hudWasHidden(*this);
}

void WKJHProgressHUD::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(completionMutex_);
    completion_ = std::move(block);
}

std::function<void()> WKJHProgressHUD::completionBlock() const {
    std::lock_guard lock(completionMutex_);
    // Returns a copy, so done() runs the block with the mutex released and the block may itself
    // call setCompletionBlock().
    return completion_;
}

// ---- progress ----

void WKJHProgressHUD::setProgress(float progress) {
    if (progress == progress_) return;
    // Kept even when the current indicator cannot show it; updateIndicators() hands it to the next
    // one. 0.4 set in text mode appears as soon as the mode becomes kDeterminate.
    progress_ = progress;
    if (auto* p = dynamic_cast<ProgressIndicator*>(indicator_.get())) p->setProgress(progress);
}

void WKJHProgressHUD::setProgressObject(std::shared_ptr<ProgressObject> object) {
    if (object == progressObject_) return;
    progressObject_ = std::move(object);
    // Passing true also covers a null object: enableProgressLink() then has no link to make and
    // stops the running one.
    enableProgressLink(true);
}

// Brings the frame callback in line with the state: it runs only when it is enabled and there is a
// progress object. Otherwise `next` stays null and a running link is invalidated.
void WKJHProgressHUD::enableProgressLink(bool enable) {
    std::shared_ptr<DisplayLink> next;
    if (enable && progressObject_) {
        // A running link can stay when the progress object is swapped, because its callback reads
        // `progressObject_` afresh on each frame.
        if (progressLink_.lock()) return;
        auto weak = weakSelf();
        next = DisplayLink::create(weak, [weak](DisplayLink&) {
            if (auto self = weak.lock(); self && self->progressObject_)
                self->setProgress(float(self->progressObject_->fractionCompleted()));
        });
    }
    auto current = progressLink_.lock();
    if (current == next) return;
    if (current) current->invalidate();
    progressLink_ = next;
}

// ---- indicator and colours ----

void WKJHProgressHUD::setMode(int mode) {
    if (mode == mode_) return;
    mode_ = mode;
    updateIndicators();
}

void WKJHProgressHUD::setCustomView(std::shared_ptr<View> view) {
    if (view == customView_) return;
    customView_ = std::move(view);
    // In other modes the view is just stored; updateIndicators() picks it up when the mode becomes
    // kCustomView.
    if (mode_ == kCustomView) updateIndicators();
}

// Swaps the indicator to suit the mode, then gives it the stored progress and the colours, and
// asks for a layout. An indicator of the right class is kept, so a running spinner is not
// restarted.
void WKJHProgressHUD::updateIndicators() {
    auto replace = [this](std::shared_ptr<View> next) {
        if (indicator_) indicator_->removeFromSuperview();
        indicator_ = std::move(next);
        // Between the top spacer and the title.
        if (indicator_) bezel_->insertSubview(indicator_, 0);
    };
    switch (mode_) {
    case kIndeterminate:
        if (!std::dynamic_pointer_cast<ActivityIndicator>(indicator_)) {
            auto spinner = ActivityIndicator::create(ActivityIndicator::Style::kWhiteLarge);
            spinner->startAnimating();
            replace(spinner);
        }
        break;
    case kDeterminateHorizontalBar:
        replace(WKJHBarProgressView::create());
        break;
    case kDeterminate:
    case kAnnularDeterminate: {
        if (!std::dynamic_pointer_cast<WKJHRoundProgressView>(indicator_)) replace(WKJHRoundProgressView::create());
        // The round view is reused between the two modes, so the drawing follows the mode.
        std::static_pointer_cast<WKJHRoundProgressView>(indicator_)->setAnnular(mode_ == kAnnularDeterminate);
        break;
    }
    case kCustomView:
        // A null custom view removes the old indicator and leaves the bezel with its text and
        // button.
        if (customView_ != indicator_) replace(customView_);
        break;
    case kText:
        replace(nullptr);
        break;
    default:
        // An unknown mode keeps whatever indicator is there.
        break;
    }
    if (indicator_) {
        indicator_->setName("indicator");
        if (auto* p = dynamic_cast<ProgressIndicator*>(indicator_.get())) p->setProgress(progress_);
    }
    updateViewsForColor(contentColor_);
    setNeedsUpdateConstraints();
}

void WKJHProgressHUD::setContentColor(std::optional<Color> color) {
    if (sameColor(color, contentColor_)) return;
    contentColor_ = color;
    updateViewsForColor(color);
}

void WKJHProgressHUD::setActivityIndicatorColor(std::optional<Color> color) {
    if (sameColor(color, activityIndicatorColor_)) return;
    activityIndicatorColor_ = color;
    // Only a spinner takes the colour at once; the other indicators get it at the next
    // updateViewsForColor().
    if (auto spinner = std::dynamic_pointer_cast<ActivityIndicator>(indicator_)) spinner->setColor(color);
}

void WKJHProgressHUD::updateViewsForColor(const std::optional<Color>& color) {
    // An unset content colour paints nothing, so the labels, the button and the indicator keep the
    // colours they have.
    if (!color) return;
    label_->setTextColor(color);
    details_->setTextColor(color);
    button_->setTitleColor(color);
    // The indicator's own colour, if set, goes before the content colour; the labels and the
    // button always use the content colour.
    const Color c = activityIndicatorColor_.value_or(*color);
    // A colour of the class's appearance inside the HUD wins, and is what the view shows.
    auto pick = [](auto* view, const char* key, Color fallback) {
        using T = std::remove_pointer_t<decltype(view)>;
        return Appearance::color<T, WKJHProgressHUD>(key).value_or(fallback);
    };
    if (auto* spinner = dynamic_cast<ActivityIndicator*>(indicator_.get())) {
        spinner->setColor(pick(spinner, "color", c));
    } else if (auto* round = dynamic_cast<WKJHRoundProgressView*>(indicator_.get())) {
        round->setProgressTintColor(pick(round, "progressTintColor", c));
        // The track uses the same colour at alpha 0.1: with the initial content colour, black at
        // 0.7, the ring is black at 0.7 and its track black at 0.1.
        round->setBackgroundTintColor(pick(round, "backgroundTintColor", withAlpha(c, 0.1)));
    } else if (auto* bar = dynamic_cast<WKJHBarProgressView*>(indicator_.get())) {
        bar->setProgressColor(pick(bar, "progressColor", c));
        bar->setLineColor(pick(bar, "lineColor", c));
    } else if (auto* tinted = dynamic_cast<TintColored*>(indicator_.get())) {
        tinted->setTintColor(c);
    }
}

// ---- layout ----

void WKJHProgressHUD::setOffset(Point offset) {
    if (offset.x == offset_.x && offset.y == offset_.y) return;
    offset_ = offset;
    setNeedsUpdateConstraints();
}

void WKJHProgressHUD::setMargin(double margin) {
    if (margin == margin_) return;
    margin_ = margin;
    setNeedsUpdateConstraints();
}

void WKJHProgressHUD::setMinSize(Size size) {
    if (size.width == minSize_.width && size.height == minSize_.height) return;
    minSize_ = size;
    setNeedsUpdateConstraints();
}

void WKJHProgressHUD::setSquare(bool square) {
    if (square == square_) return;
    square_ = square;
    setNeedsUpdateConstraints();
}

void WKJHProgressHUD::setNeedsUpdateConstraints() {
    needsConstraints_ = true;
    setNeedsLayout();
}

void WKJHProgressHUD::layoutSubviews() {
    // Each pass re-solves: the items' sizes and visibility feed the paddings as well as the frames.
    needsConstraints_ = false;
    // `margin_` keeps the raw value, so a negative or NaN margin is turned into 0 here for each
    // pass.
    const double m = nonNegative(margin_);
    const Size hud = bounds().size;
    // The widest a text line may get: a HUD 320 wide with margin 20 leaves 240. The floor of 1
    // keeps the width positive when the margins use up the whole HUD.
    const double wrap = std::max(1.0, hud.width - 4 * m);
    std::vector<View*> items;
    if (indicator_) items.push_back(indicator_.get());
    // The order matters: sizes go into the solver and frames come back by index. Without an
    // indicator the title is item 0.
    items.insert(items.end(), {label_.get(), details_.get(), button_.get()});

    platform::ui::HudLayoutInput in;
    in.hudSize = hud;
    in.margin = m;
    in.minSize = minSize_;
    in.offset = offset_;
    in.square = square_;
    // Hidden items are passed along with their flag and not left out, so the indexes still match.
    for (View* v : items) in.items.push_back({intrinsicSizeOf(*v, wrap), v->isHidden()});
    const auto out = platform::ui::solveHudLayout(in);

    bezel_->setFrame(out.bezel);
    for (size_t i = 0; i < items.size(); ++i) items[i]->setFrame(out.items[i]);
    topSpacer_->setFrame(out.topSpacer);
    bottomSpacer_->setFrame(out.bottomSpacer);
    paddings_ = out.paddings;
}

void WKJHProgressHUD::didMoveToSuperview() { applyOrientation(); }

void WKJHProgressHUD::applyOrientation() {
    // The superview's bounds, not its frame, because a subview's frame is measured in the
    // superview's own coordinates.
    if (View* s = superview()) setFrame(s->bounds());
}

}  // namespace mivora::ui
