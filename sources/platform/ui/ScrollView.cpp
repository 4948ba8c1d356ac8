/*
 * Turns a pan on the view into movement of its bounds' origin. The recogniser's action enters
 * panned(), which works out an offset from where the drag began and hands it to
 * setContentOffset(); that changes the bounds, runs the contentOffsetChanged() hook, then tells
 * the delegate. The tracking, dragging and decelerating flags are written by panned() and the task
 * it schedules, so an offset set by other code leaves them alone.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Gesture.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Render.h"

namespace platform::ui {

ScrollView::ScrollView(Rect frame) : View(frame), pan_(PanGestureRecognizer::create()) {
    setClipsToBounds(true);
    pan_->name = "scroll";
    pan_->setCancelsTouchesInView(false);
    // The recogniser lives as long as the view; its action finds the view through its own pointer.
    pan_->addAction([this](GestureRecognizer&) { panned(); });
    addGestureRecognizer(pan_);
}

void ScrollView::setContentSize(Size size) {
    contentSize_ = size;
    contentOffsetChanged();
}

// Content 300 wide in a view 100 wide with a right inset of 10 gives 210. Content 50 wide with a
// left inset of 5 gives -5, the same as the minimum, which panned() reads as no room to move.
Point ScrollView::maximumContentOffset() const {
    const Size s = bounds().size;
    return {std::max(-inset_.left, contentSize_.width + inset_.right - s.width),
            std::max(-inset_.top, contentSize_.height + inset_.bottom - s.height)};
}

void ScrollView::setScrollEnabled(bool on) {
    scrollEnabled_ = on;
    pan_->setEnabled(on);
}

void ScrollView::setContentOffset(Point offset, bool animated) {
    const Rect b = bounds();
    if (b.origin == offset) return;
    if (animated) {
        AnimationOptions o;
        o.duration = kScrollAnimationDuration;
        std::weak_ptr<View> weak = weak_from_this();
        View::animate(o, [&] { setBounds({offset, b.size}); }, [weak](bool) {
            auto self = std::static_pointer_cast<ScrollView>(weak.lock());
            if (!self) return;
            if (auto d = self->scrollDelegate()) d->scrollViewDidEndScrollingAnimation(*self);
        });
    } else {
        // Hides any enclosing animation block, so a drag's offset jumps instead of trailing the
        // finger.
        View::performWithoutAnimation([&] { setBounds({offset, b.size}); });
    }
    contentOffsetChanged();
    if (auto d = scrollDelegate()) d->scrollViewDidScroll(*this);
}

void ScrollView::panned() {
    using S = GestureRecognizer::State;
    // A delegate or the offset hook may drop the last reference to this view; this one holds it
    // until the method returns.
    const auto keep = weak_from_this().lock();
    switch (pan_->state()) {
        case S::kBegan:
            tracking_ = dragging_ = true;
            decelerating_ = false;
            // Each later offset is this start minus the translation: from 100, a translation of
            // -30 gives 130.
            dragStart_ = contentOffset();
            if (auto d = scrollDelegate()) d->scrollViewWillBeginDragging(*this);
            [[fallthrough]];
        case S::kChanged: {
            const Point t = pan_->translationInView(this);
            const Point max = maximumContentOffset();
            Point o{dragStart_.x - t.x, dragStart_.y - t.y};
            // Content no wider (or taller) than the view does not move that way.
            o.x = max.x > -inset_.left ? std::clamp(o.x, -inset_.left, max.x) : contentOffset().x;
            o.y = max.y > -inset_.top ? std::clamp(o.y, -inset_.top, max.y) : contentOffset().y;
            setContentOffset(o, false);
            break;
        }
        case S::kEnded:
        case S::kCancelled: {
            tracking_ = dragging_ = false;
            const Point v = pan_->velocityInView(this);
            // A cancelled pan does not decelerate, whatever its velocity.
            const bool decelerate = pan_->state() == S::kEnded && std::hypot(v.x, v.y) > 0;
            if (auto d = scrollDelegate()) d->scrollViewDidEndDragging(*this, decelerate);
            if (!decelerate) break;
            decelerating_ = true;
            std::weak_ptr<View> weak = weak_from_this();
            MainLoop::schedule(0, weak, this, [weak] {
                auto self = std::static_pointer_cast<ScrollView>(weak.lock());
                // A new drag clears the flag, so the stop it interrupted is not reported.
                if (!self || !self->decelerating_) return;
                self->decelerating_ = false;
                if (auto d = self->scrollDelegate()) d->scrollViewDidEndDecelerating(*self);
            });
            break;
        }
        default: break;
    }
}

void ScrollView::dumpFields(DumpFields& out) const {
    View::dumpFields(out);
    out.number("contentWidth", contentSize_.width);
    out.number("contentHeight", contentSize_.height);
    out.number("offsetX", contentOffset().x);
    out.number("offsetY", contentOffset().y);
}

}  // namespace platform::ui
