// A flow layout that lets the user reorder a collection view's items: a long press lifts a
// snapshot of the item, a pan drags it, the item moves each time the snapshot's centre passes over
// another item (the data source is asked first and updates its model), and the view scrolls by
// itself while the snapshot is held in a band along one of its edges.
//
// The layout talks to its owner only through the collection view's data source and delegate,
// which may also implement the two interfaces below (found with dynamic_cast); an optional
// question left unanswered (nullopt) counts as YES.
//
// Auto-scroll runs on a display link of the main loop (there are no run-loop modes here, so it
// also runs while tracking) carrying its direction; it moves scrollingSpeed x frame duration
// points a frame, rounded half to even. Stopping auto-scroll always invalidates the link, paused
// or not, so no link is left on the loop holding the layout.
//
// Without a cell for the item (off screen) the snapshot has a zero frame and empty images. A
// release after the dragged item went away (a reload) sends the snapshot back where it was lifted,
// and until then the drag moves nothing.
// Detaching the collection view stops auto-scroll and removes the snapshot; animations hold the
// layout weakly and do nothing once it is gone.
//
// Internal: built on platform::ui, which the kit does not export.
// Threading: main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/AppNotifications.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/MainLoop.h"

namespace mivora::ui {

using platform::ui::CollectionView;
using platform::ui::IndexPath;

class WKReorderableCollectionViewFlowLayout;

/// Implemented by a collection view's data source that takes part in reordering.
class WKReorderableCollectionViewDataSource {
public:
    virtual ~WKReorderableCollectionViewDataSource() = default;
    /// NO refuses to lift the item.
    virtual std::optional<bool> canMoveItem(CollectionView&, IndexPath) { return std::nullopt; }
    /// NO refuses the move from `from` to `to`.
    virtual std::optional<bool> canMoveItem(CollectionView&, IndexPath from, IndexPath to) {
        (void)from, (void)to;
        return std::nullopt;
    }
    /// Before the view moves the item: update the model here.
    virtual void willMoveItem(CollectionView&, IndexPath from, IndexPath to) { (void)from, (void)to; }
    /// When the move's batch update has completed.
    virtual void didMoveItem(CollectionView&, IndexPath from, IndexPath to) { (void)from, (void)to; }
};

/// Implemented by a collection view's delegate that follows drags.
class WKReorderableCollectionViewDelegateFlowLayout {
public:
    virtual ~WKReorderableCollectionViewDelegateFlowLayout() = default;
    virtual void willBeginDragging(CollectionView&, WKReorderableCollectionViewFlowLayout&, IndexPath) {}
    virtual void didBeginDragging(CollectionView&, WKReorderableCollectionViewFlowLayout&, IndexPath) {}
    virtual void willEndDragging(CollectionView&, WKReorderableCollectionViewFlowLayout&, IndexPath) {}
    virtual void didEndDragging(CollectionView&, WKReorderableCollectionViewFlowLayout&, IndexPath) {}
};

class WKReorderableCollectionViewFlowLayout : public platform::ui::CollectionViewFlowLayout,
                                              public std::enable_shared_from_this<WKReorderableCollectionViewFlowLayout> {
public:
    enum ScrollingDirection { kScrollingNone = 0, kScrollingUp = 1, kScrollingDown = 2, kScrollingLeft = 3, kScrollingRight = 4 };
    static constexpr double kSettleSeconds = 0.3;

    static std::shared_ptr<WKReorderableCollectionViewFlowLayout> create();
    WKReorderableCollectionViewFlowLayout() = default;
    ~WKReorderableCollectionViewFlowLayout() override;

    /// Points per second of edge auto-scroll.
    double scrollingSpeed = 300.0;
    /// Depth of the edge bands that start auto-scroll.
    platform::ui::EdgeInsets scrollingTriggerEdgeInsets{50, 50, 50, 50};

    const std::shared_ptr<platform::ui::LongPressGestureRecognizer>& longPressGestureRecognizer() const { return longPress_; }
    const std::shared_ptr<platform::ui::PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
    /// The collection view's data source and delegate, when they take part.
    WKReorderableCollectionViewDataSource* dataSource() const;
    WKReorderableCollectionViewDelegateFlowLayout* delegate() const;

    // ---- state, for tests ----
    std::optional<IndexPath> selectedItemIndexPath() const { return selected_; }
    const std::shared_ptr<platform::ui::View>& currentView() const { return currentView_; }
    const std::shared_ptr<platform::ui::DisplayLink>& displayLink() const { return displayLink_; }
    /// The direction the auto-scroll link carries (none without a link).
    ScrollingDirection scrollingDirection() const;

    std::vector<platform::ui::LayoutAttributes> layoutAttributesForElementsInRect(platform::ui::Rect rect) const override;
    std::optional<platform::ui::LayoutAttributes> layoutAttributesForItem(IndexPath path) const override;
    void collectionViewDidChange() override;

private:
    void attach(CollectionView& view);
    void detach();
    void handleLongPress(platform::ui::GestureRecognizer& r);
    void handlePan(platform::ui::GestureRecognizer& r);
    void invalidateLayoutIfMoved();
    void setupScrollTimer(ScrollingDirection direction);
    void invalidatesScrollTimer();
    void handleScroll(platform::ui::DisplayLink& link);
    void applyHidden(platform::ui::LayoutAttributes& a) const;

    CollectionView* view_ = nullptr;
    std::shared_ptr<platform::ui::LongPressGestureRecognizer> longPress_;
    std::shared_ptr<platform::ui::PanGestureRecognizer> pan_;
    platform::ui::ObserverToken resignObserver_ = 0;

    std::optional<IndexPath> selected_;
    std::shared_ptr<platform::ui::View> currentView_;
    platform::ui::Point currentViewCenter_{0, 0};
    platform::ui::Point liftCenter_{0, 0};
    platform::ui::Point panTranslation_{0, 0};
    std::shared_ptr<platform::ui::DisplayLink> displayLink_;
};

}  // namespace mivora::ui
