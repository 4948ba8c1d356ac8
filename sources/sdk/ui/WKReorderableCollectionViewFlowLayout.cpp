/*
 * Lets a collection view's items be dragged to new places by a long press followed by a pan. The
 * long press chooses the item and lifts a snapshot of its cell; the pan then moves that snapshot,
 * reorders items as it passes over them, and starts a display link near an edge to scroll the
 * content. `selected_` ties these together: it opens the pan, names the cell to hide, and follows
 * the item from place to place until release. Releasing clears it and animates the snapshot home.
 * Handlers hold the layout weakly, and detach() undoes whatever attach() set up.
 */
#include "sdk/ui/WKReorderableCollectionViewFlowLayout.h"

#include <cmath>

#include "platform/ui/ImageView.h"
#include "platform/ui/Render.h"

namespace mivora::ui {

using platform::ui::GestureRecognizer;
using platform::ui::LayoutAttributes;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;
using State = GestureRecognizer::State;

namespace {

Point centerOf(const Rect& r) { return {platform::ui::RectGetMidX(r), platform::ui::RectGetMidY(r)}; }

// A snapshot of `cell` filling its container (an empty image view without one).
std::shared_ptr<View> snapshotOf(platform::ui::CollectionViewCell* cell, double alpha) {
    std::shared_ptr<View> view = cell ? WK_snapshotView(*cell) : platform::ui::ImageView::create(Rect{}, nullptr);
    // Both snapshots share one container during the lift, and flexible sizes keep them filling it
    // together.
    view->setAutoresizingMask(View::kAutoresizingFlexibleWidth | View::kAutoresizingFlexibleHeight);
    view->setAlpha(alpha);
    return view;
}

}  // namespace

// The pointer form of any_cast gives null, not an exception, when the link carries nothing or a
// value of another type.
const DisplayLinkUserInfo* WK_userInfo(const platform::ui::DisplayLink& link) {
    return std::any_cast<DisplayLinkUserInfo>(&link.userInfo);
}

void setWK_userInfo(platform::ui::DisplayLink& link, DisplayLinkUserInfo info) { link.userInfo = std::move(info); }

// Renders the cell as it looks at the moment of the call, so any highlight must be set beforehand.
std::shared_ptr<View> WK_snapshotView(platform::ui::CollectionViewCell& cell) {
    return platform::ui::ImageView::create(cell.bounds(), platform::ui::renderImage(cell, cell.contentScaleFactor()));
}

std::shared_ptr<WKReorderableCollectionViewFlowLayout> WKReorderableCollectionViewFlowLayout::create() {
    return std::make_shared<WKReorderableCollectionViewFlowLayout>();
}

// The collection view can outlive the layout, so the recognisers and the observer registered by
// attach() are taken back here.
WKReorderableCollectionViewFlowLayout::~WKReorderableCollectionViewFlowLayout() {
    invalidatesScrollTimer();
    detach();
}

// Null when there is no view, no data source, or one that lacks the reordering interface; the drag
// code then allows every move and sends no notices.
WKReorderableCollectionViewDataSource* WKReorderableCollectionViewFlowLayout::dataSource() const {
    if (!view_) return nullptr;
    return dynamic_cast<WKReorderableCollectionViewDataSource*>(view_->dataSource().get());
}

WKReorderableCollectionViewDelegateFlowLayout* WKReorderableCollectionViewFlowLayout::delegate() const {
    if (!view_) return nullptr;
    return dynamic_cast<WKReorderableCollectionViewDelegateFlowLayout*>(view_->collectionDelegate().get());
}

WKReorderableCollectionViewFlowLayout::ScrollingDirection WKReorderableCollectionViewFlowLayout::directionOf(
    const platform::ui::DisplayLink& link) {
    const DisplayLinkUserInfo* info = WK_userInfo(link);
    if (!info) return kScrollingNone;
    // The stored integer is range-checked before it becomes an enum; a missing or out-of-range
    // value means no scrolling.
    const auto it = info->find(kWKScrollingDirection);
    if (it == info->end() || it->second < kScrollingNone || it->second > kScrollingRight) return kScrollingNone;
    return ScrollingDirection(it->second);
}

WKReorderableCollectionViewFlowLayout::ScrollingDirection WKReorderableCollectionViewFlowLayout::scrollingDirection() const {
    return displayLink_ ? directionOf(*displayLink_) : kScrollingNone;
}

// ---- attributes: the dragged item's cell stays hidden under the snapshot ----

void WKReorderableCollectionViewFlowLayout::applyHidden(LayoutAttributes& a) const {
    // Hiding travels through layout attributes, so a change of `selected_` shows only after the
    // layout is next asked for them. That is why lifting and settling each call
    // invalidateLayout().
    if (selected_ && a.indexPath == *selected_) a.hidden = true;
}

std::vector<LayoutAttributes> WKReorderableCollectionViewFlowLayout::layoutAttributesForElementsInRect(Rect rect) const {
    auto all = CollectionViewFlowLayout::layoutAttributesForElementsInRect(rect);
    for (auto& a : all) applyHidden(a);
    return all;
}

std::optional<LayoutAttributes> WKReorderableCollectionViewFlowLayout::layoutAttributesForItem(IndexPath path) const {
    auto a = CollectionViewFlowLayout::layoutAttributesForItem(path);
    if (a) applyHidden(*a);
    return a;
}

// ---- attaching and detaching ----

void WKReorderableCollectionViewFlowLayout::collectionViewDidChange() {
    if (CollectionView* v = collectionView()) {
        // Being told of the same view again does nothing, which keeps the recognisers from being
        // added twice. A different view first takes them off the old one.
        if (v != view_) {
            detach();
            attach(*v);
        }
    } else {
        detach();
    }
}

void WKReorderableCollectionViewFlowLayout::attach(CollectionView& view) {
    view_ = &view;
    // The layout must already be owned by a shared_ptr here, or this weak pointer is empty and the
    // handlers do nothing.
    const std::weak_ptr<WKReorderableCollectionViewFlowLayout> weak = weak_from_this();

    longPress_ = platform::ui::LongPressGestureRecognizer::create();
    longPress_->name = "reorder.longPress";
    longPress_->addAction([weak](GestureRecognizer& r) {
        if (auto self = weak.lock()) self->handleLongPress(r);
    });
    // Long presses already on the view wait for this one to fail, so a lift wins over them. The
    // loop runs before our own recogniser is added, which keeps it from waiting on itself.
    for (const auto& other : view.gestureRecognizers())
        if (std::dynamic_pointer_cast<platform::ui::LongPressGestureRecognizer>(other)) other->requireToFail(longPress_);
    view.addGestureRecognizer(longPress_);

    pan_ = platform::ui::PanGestureRecognizer::create();
    pan_->name = "reorder.pan";
    pan_->addAction([weak](GestureRecognizer& r) {
        if (auto self = weak.lock()) self->handlePan(r);
    });
    view.addGestureRecognizer(pan_);

    // The pan may begin only during a drag; the long press and the pan run together.
    auto shouldBegin = [weak](GestureRecognizer& r) {
        auto self = weak.lock();
        if (!self || &r != self->pan_.get()) return true;
        // Without a lifted item the pan is refused, which leaves ordinary scrolling to the view's
        // own gestures.
        return self->selected_.has_value();
    };
    auto simultaneous = [weak](GestureRecognizer& a, GestureRecognizer& b) {
        auto self = weak.lock();
        if (!self) return false;
        GestureRecognizer* lp = self->longPress_.get();
        GestureRecognizer* pan = self->pan_.get();
        // Tested both ways round, since either recogniser may be passed first.
        return (&a == lp && &b == pan) || (&a == pan && &b == lp);
    };
    for (auto* r : {static_cast<GestureRecognizer*>(longPress_.get()), static_cast<GestureRecognizer*>(pan_.get())}) {
        r->shouldBegin = shouldBegin;
        r->shouldRecognizeSimultaneously = simultaneous;
    }

    // The cancelled pan comes back through handlePan(), which stops the auto-scroll while the
    // application is inactive.
    resignObserver_ = platform::ui::addWillResignActiveObserver([weak] {
        auto self = weak.lock();
        if (!self || !self->pan_) return;
        // Switching the pan off and on again cancels one in progress.
        self->pan_->setEnabled(false);
        self->pan_->setEnabled(true);
    });
}

void WKReorderableCollectionViewFlowLayout::detach() {
    invalidatesScrollTimer();
    // A drag cut short: its snapshot goes with it.
    if (currentView_) {
        currentView_->removeFromSuperview();
        currentView_.reset();
    }
    // Cleared so that a later attachment does not hide a cell, or let the pan begin, because of an
    // old drag.
    selected_.reset();
    for (auto* r : {static_cast<GestureRecognizer*>(longPress_.get()), static_cast<GestureRecognizer*>(pan_.get())}) {
        if (!r) continue;
        // Goes through the recogniser's own view rather than `view_`, which may be an earlier
        // collection view by now.
        if (View* v = r->view()) v->removeGestureRecognizer(r);
        r->shouldBegin = nullptr;
        r->shouldRecognizeSimultaneously = nullptr;
    }
    longPress_.reset();
    pan_.reset();
    platform::ui::removeObserver(resignObserver_);
    resignObserver_ = 0;
    view_ = nullptr;
}

// ---- long press: lifting and settling ----

void WKReorderableCollectionViewFlowLayout::handleLongPress(GestureRecognizer& r) {
    CollectionView* cv = view_;
    if (!cv) return;
    const std::weak_ptr<WKReorderableCollectionViewFlowLayout> weak = weak_from_this();
    switch (r.state()) {
    case State::kBegan: {
        const auto path = cv->indexPathForItemAtPoint(r.locationInView(cv));
        if (!path) return;
        auto* source = dataSource();
        // No data source, or one that gives no answer, counts as permission.
        if (source && !source->canMoveItemAtIndexPath(*cv, *path).value_or(true)) return;
        selected_ = path;
        if (auto* d = delegate()) d->willBeginDraggingItemAtIndexPath(*cv, *this, *path);

        auto* cell = cv->cellForItem(*path);
        currentView_ = std::make_shared<View>(cell ? cell->frame() : Rect{});
        currentView_->setName("reorder.snapshot");
        // The highlight is on just long enough to render the first snapshot; the second is taken
        // after it is off. The lift then fades from one picture to the other.
        if (cell) cell->setHighlighted(true);
        auto highlighted = snapshotOf(cell, 1.0);
        if (cell) cell->setHighlighted(false);
        auto plain = snapshotOf(cell, 0.0);
        currentView_->addSubview(plain);
        currentView_->addSubview(highlighted);
        cv->addSubview(currentView_);
        // Two copies with different lives: `currentViewCenter_` shifts with auto-scroll, while
        // `liftCenter_` stays put as the fallback for a vanished item.
        currentViewCenter_ = liftCenter_ = currentView_->center();
        if (auto* d = delegate()) d->didBeginDraggingItemAtIndexPath(*cv, *this, *path);

        auto lifted = currentView_;
        View::animate(
            platform::ui::AnimationOptions{kSettleSeconds, 0, platform::ui::AnimationCurve::kEaseInOut},
            [weak, lifted, highlighted, plain] {
                if (!weak.lock()) return;
                lifted->setTransform(platform::ui::AffineTransform::scale(1.1, 1.1));
                highlighted->setAlpha(0.0);
                plain->setAlpha(1.0);
            },
            [weak, highlighted](bool) {
                if (weak.lock()) highlighted->removeFromSuperview();
            });
        // The snapshot is already in place, so hiding the real cell leaves no visible gap.
        invalidateLayout();
        return;
    }
    case State::kEnded:
    case State::kCancelled: {
        if (!selected_) return;
        // Copied because `selected_` is cleared below, while the closing delegate calls still need
        // the path. After moves it names the item's latest place, not where it was lifted.
        const IndexPath current = *selected_;
        if (auto* d = delegate()) d->willEndDraggingItemAtIndexPath(*cv, *this, current);
        selected_.reset();
        currentViewCenter_ = {0, 0};
        // The item may have gone (a reload during the drag): then back to where it was lifted.
        const auto attributes = layoutAttributesForItem(current);
        const Point home = attributes ? centerOf(attributes->frame) : liftCenter_;
        auto settling = currentView_;
        if (!settling) return;
        // No new lift can start while the snapshot settles; the completion switches the recogniser
        // on again.
        longPress_->setEnabled(false);
        View::animate(
            platform::ui::AnimationOptions{kSettleSeconds, 0, platform::ui::AnimationCurve::kEaseInOut},
            [weak, settling, home] {
                if (!weak.lock()) return;
                settling->setTransform(platform::ui::AffineTransform::identity());
                settling->setCenter(home);
            },
            [weak, settling, current](bool) {
                auto self = weak.lock();
                if (!self) return;
                // A detach during the animation leaves this null.
                if (self->longPress_) self->longPress_->setEnabled(true);
                settling->removeFromSuperview();
                // Only this drag's snapshot is let go; a newer one in its place is kept.
                if (self->currentView_ == settling) self->currentView_.reset();
                // Asked for only now, so that the real cell is brought back once the snapshot has
                // landed on its place.
                self->invalidateLayout();
                if (self->view_) {
                    if (auto* d = self->delegate()) d->didEndDraggingItemAtIndexPath(*self->view_, *self, current);
                }
            });
        return;
    }
    default:
        return;
    }
}

// ---- pan: dragging, moving and auto-scroll ----

void WKReorderableCollectionViewFlowLayout::handlePan(GestureRecognizer& r) {
    CollectionView* cv = view_;
    if (!cv) return;
    switch (r.state()) {
    case State::kBegan:
    case State::kChanged: {
        panTranslationInCollectionView_ = pan_->translationInView(cv);
        // The translation counts from the start of the pan, so it is added to the base centre and
        // not to the last position. A base of (100, 200) with a translation of (0, 30) gives (100,
        // 230).
        const Point c{currentViewCenter_.x + panTranslationInCollectionView_.x, currentViewCenter_.y + panTranslationInCollectionView_.y};
        if (currentView_) currentView_->setCenter(c);
        invalidateLayoutIfMoved();
        const Rect b = cv->bounds();
        const auto& e = scrollingTriggerEdgeInsets;
        if (scrollDirection == ScrollDirection::kVertical) {
            // The bounds origin moves with scrolling, so the edges are in content coordinates like
            // the centre. With origin y 300, height 500 and insets of 50, a centre above 350
            // scrolls up, one below 750 scrolls down, and anything between stops the scrolling.
            if (c.y < b.origin.y + e.top) setupScrollTimer(kScrollingUp);
            else if (c.y > b.origin.y + b.size.height - e.bottom) setupScrollTimer(kScrollingDown);
            else invalidatesScrollTimer();
        } else if (scrollDirection == ScrollDirection::kHorizontal) {
            if (c.x < b.origin.x + e.left) setupScrollTimer(kScrollingLeft);
            else if (c.x > b.origin.x + b.size.width - e.right) setupScrollTimer(kScrollingRight);
            else invalidatesScrollTimer();
        }
        return;
    }
    case State::kEnded:
    case State::kCancelled:
        invalidatesScrollTimer();
        return;
    default:
        return;
    }
}

void WKReorderableCollectionViewFlowLayout::invalidateLayoutIfMoved() {
    CollectionView* cv = view_;
    if (!cv || !currentView_ || !selected_) return;
    // The centre of the snapshot decides the target, not the finger. Over a gap between items
    // there is no path and the item keeps its place.
    const auto next = cv->indexPathForItemAtPoint(currentView_->center());
    const IndexPath previous = *selected_;
    if (!next || *next == previous) return;
    // A reload took the dragged item away: there is nothing left to move, and the release sends
    // the snapshot back where it was lifted.
    if (previous.item >= cv->numberOfItemsInSection(previous.section)) return;
    auto* source = dataSource();
    if (source && !source->canMoveToIndexPath(*cv, previous, *next).value_or(true)) return;
    // Updated before the batch, so layout passes during it hide the item at its new path and the
    // next pan event compares against that path.
    selected_ = next;
    // Told before the batch, so the data source can have its items in the new order when the view
    // applies the change.
    if (source) source->willMoveToIndexPath(*cv, previous, *next);
    const std::weak_ptr<WKReorderableCollectionViewFlowLayout> weak = weak_from_this();
    const IndexPath to = *next;
    cv->performBatchUpdates(
        [weak, cv, previous, to] {
            if (!weak.lock()) return;
            // The deleted path refers to the order before the update and the inserted one to the
            // order after it. Moving item 1 to 3 in A B C D therefore gives A C D B.
            cv->deleteItems({previous});
            cv->insertItems({to});
        },
        [weak, previous, to](bool) {
            auto self = weak.lock();
            if (!self || !self->view_) return;
            if (auto* s = self->dataSource()) s->didMoveToIndexPath(*self->view_, previous, to);
        });
}

void WKReorderableCollectionViewFlowLayout::setupScrollTimer(ScrollingDirection direction) {
    // Pan events near an edge call this again and again; a link already running that way is kept
    // instead of being restarted on each one.
    if (displayLink_ && !displayLink_->isPaused() && scrollingDirection() == direction) return;
    invalidatesScrollTimer();
    const std::weak_ptr<WKReorderableCollectionViewFlowLayout> weak = weak_from_this();
    displayLink_ = platform::ui::DisplayLink::create(weak, [weak](platform::ui::DisplayLink& link) {
        if (auto self = weak.lock()) self->handleScroll(link);
    });
    // The direction travels with the link and handleScroll() reads it from there; without it a
    // frame does nothing.
    setWK_userInfo(*displayLink_, {{kWKScrollingDirection, int64_t(direction)}});
}

void WKReorderableCollectionViewFlowLayout::invalidatesScrollTimer() {
    // Paused or not: a link left valid would stay on the loop for ever.
    if (displayLink_) displayLink_->invalidate();
    displayLink_.reset();
}

void WKReorderableCollectionViewFlowLayout::handleScroll(platform::ui::DisplayLink& link) {
    CollectionView* cv = view_;
    const ScrollingDirection direction = directionOf(link);
    if (!cv || direction == kScrollingNone) return;
    const platform::ui::Size F = cv->bounds().size;
    const platform::ui::Size S = cv->contentSize();
    const Point O = cv->contentOffset();
    const platform::ui::EdgeInsets I = cv->contentInset();
    // Rounded to whole points per frame: a speed of 300 at 1/60 s gives 5. A product under one
    // half rounds to 0 and moves nothing.
    const double d = std::nearbyint(scrollingSpeed * link.duration());
    Point t{0, 0};
    switch (direction) {
    case kScrollingUp:
        // The last step is cut to land exactly on the top inset. With inset 10, offset -8 and a
        // step of 5, -13 would pass -10, so the step becomes -2.
        t.y = O.y - d <= -I.top ? -O.y - I.top : -d;
        break;
    case kScrollingDown: {
        // Content shorter than the view counts as being as tall as the view, so the limit is never
        // below the bottom inset. Content 1200, view 500 and inset 20 give 720; from 718 a step of
        // 5 is cut to 2.
        const double maxY = std::max(S.height, F.height) - F.height + I.bottom;
        t.y = O.y + d >= maxY ? maxY - O.y : d;
        break;
    }
    // The horizontal cases apply the same limits along x, with the left and right insets.
    case kScrollingLeft:
        t.x = O.x - d <= -I.left ? -O.x - I.left : -d;
        break;
    case kScrollingRight: {
        const double maxX = std::max(S.width, F.width) - F.width + I.right;
        t.x = O.x + d >= maxX ? maxX - O.x : d;
        break;
    }
    default:
        break;
    }
    // The base centre moves by the same step as the content, so the snapshot stays under a finger
    // at rest. The pan's translation is left alone, and handlePan() adds it to this shifted base
    // at the next event.
    currentViewCenter_ = {currentViewCenter_.x + t.x, currentViewCenter_.y + t.y};
    if (currentView_)
        currentView_->setCenter({currentViewCenter_.x + panTranslationInCollectionView_.x, currentViewCenter_.y + panTranslationInCollectionView_.y});
    cv->setContentOffset({O.x + t.x, O.y + t.y});
}

}  // namespace mivora::ui
