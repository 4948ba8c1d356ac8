// Stands in for the platform's scroll view, without physics: the content offset is the bounds'
// origin; a pan on the view drags the content, clamped to the content size; a release that still
// moves "decelerates" for no time: the delegate hears didEndDragging(willDecelerate YES) and, on
// the next turn of the main loop, didEndDecelerating, the offset staying where the finger left it.
// setContentOffset(animated) moves the model at once and the presentation over 0.3 s, then
// didEndScrollingAnimation.
//
// Threading: main thread only.
#pragma once

#include <memory>

#include "platform/ui/View.h"

namespace platform::ui {

class ScrollView;
class PanGestureRecognizer;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    virtual void scrollViewDidEndDragging(ScrollView&, bool willDecelerate) { (void)willDecelerate; }
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
};

class ScrollView : public View {
public:
    static constexpr double kScrollAnimationDuration = 0.3;

    explicit ScrollView(Rect frame = {});

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    Point contentOffset() const { return bounds().origin; }
    /// Not clamped (as on the platform); the pan clamps.
    void setContentOffset(Point offset, bool animated = false);
    /// The largest offset the content allows (with the insets; the smallest is minus the top and
    /// left insets).
    Point maximumContentOffset() const;
    /// Room around the content that dragging may show.
    const EdgeInsets& contentInset() const { return inset_; }
    void setContentInset(EdgeInsets inset) { inset_ = inset; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool on);
    bool bounces() const { return bounces_; }
    void setBounces(bool on) { bounces_ = on; }
    bool isTracking() const { return tracking_; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }

    void dumpFields(DumpFields& out) const override;

protected:
    /// After every change of the offset (the collection view places its cells here).
    virtual void contentOffsetChanged() {}
    std::shared_ptr<ScrollViewDelegate> scrollDelegate() const { return delegate_.lock(); }

private:
    void panned();
    Size contentSize_;
    EdgeInsets inset_;
    bool scrollEnabled_ = true;
    bool bounces_ = true;
    bool tracking_ = false;
    bool dragging_ = false;
    bool decelerating_ = false;
    Point dragStart_;
    std::weak_ptr<ScrollViewDelegate> delegate_;
    std::shared_ptr<PanGestureRecognizer> pan_;
};

}  // namespace platform::ui
