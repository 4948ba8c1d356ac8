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

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/AppNotifications.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/MainLoop.h"

namespace mivora::ui {

using platform::ui::CollectionView;
using platform::ui::IndexPath;

class WKReorderableCollectionViewFlowLayout;

// The eight optional methods below stand for selectors that all begin with `collectionView:`
// and, three of them and all four of the delegate's, take the same arguments: C++ cannot tell
// them apart by that first keyword, so each is named by the keyword that tells it apart, and its
// comment gives the selector.

/// Implemented by a collection view's data source that takes part in reordering.
class WKReorderableCollectionViewDataSource {
public:
    virtual ~WKReorderableCollectionViewDataSource() = default;
    /// `collectionView:canMoveItemAtIndexPath:`: NO refuses to lift the item.
    virtual std::optional<bool> canMoveItemAtIndexPath(CollectionView&, IndexPath) { return std::nullopt; }
    /// `collectionView:itemAtIndexPath:canMoveToIndexPath:`: NO refuses the move from `from` to `to`.
    virtual std::optional<bool> canMoveToIndexPath(CollectionView&, IndexPath from, IndexPath to) {
        (void)from, (void)to;
        return std::nullopt;
    }
    /// `collectionView:itemAtIndexPath:willMoveToIndexPath:`: before the view moves the item;
    /// update the model here.
    virtual void willMoveToIndexPath(CollectionView&, IndexPath from, IndexPath to) { (void)from, (void)to; }
    /// `collectionView:itemAtIndexPath:didMoveToIndexPath:`: the move's batch update has completed.
    virtual void didMoveToIndexPath(CollectionView&, IndexPath from, IndexPath to) { (void)from, (void)to; }
};

/// Implemented by a collection view's delegate that follows drags.
class WKReorderableCollectionViewDelegateFlowLayout {
public:
    virtual ~WKReorderableCollectionViewDelegateFlowLayout() = default;
    /// `collectionView:layout:willBeginDraggingItemAtIndexPath:`.
    virtual void willBeginDraggingItemAtIndexPath(CollectionView&, WKReorderableCollectionViewFlowLayout&, IndexPath) {}
    /// `collectionView:layout:didBeginDraggingItemAtIndexPath:`.
    virtual void didBeginDraggingItemAtIndexPath(CollectionView&, WKReorderableCollectionViewFlowLayout&, IndexPath) {}
    /// `collectionView:layout:willEndDraggingItemAtIndexPath:`.
    virtual void willEndDraggingItemAtIndexPath(CollectionView&, WKReorderableCollectionViewFlowLayout&, IndexPath) {}
    /// `collectionView:layout:didEndDraggingItemAtIndexPath:`.
    virtual void didEndDraggingItemAtIndexPath(CollectionView&, WKReorderableCollectionViewFlowLayout&, IndexPath) {}
};

/// `CADisplayLink(WK_userInfo)`: the dictionary a display link carries (here its std::any holds
/// it). The layout keeps its scrolling direction under kWKScrollingDirection.
using DisplayLinkUserInfo = std::map<std::string, int64_t>;
inline constexpr const char kWKScrollingDirection[] = "WKScrollingDirection";
/// The link's dictionary; null when it carries none.
const DisplayLinkUserInfo* WK_userInfo(const platform::ui::DisplayLink& link);
/// Stores a copy of `info` with the link.
void setWK_userInfo(platform::ui::DisplayLink& link, DisplayLinkUserInfo info);

/// `UICollectionViewCell(WKReorderableCollectionViewFlowLayout)`: a view that looks like the
/// cell. The cells here cannot make a live snapshot view (`snapshotViewAfterScreenUpdates:`), so
/// it is an image view of the cell rendered at its scale, filling its bounds.
std::shared_ptr<platform::ui::View> WK_snapshotView(platform::ui::CollectionViewCell& cell);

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

    /// Does nothing: the recognizers are set up when a collection view is attached. Kept so that
    /// callers that still set them up themselves build unchanged.
    void setUpGestureRecognizersOnCollectionView() {}

    std::vector<platform::ui::LayoutAttributes> layoutAttributesForElementsInRect(platform::ui::Rect rect) const override;
    /// `layoutAttributesForItemAtIndexPath:` (the base layout's name for it).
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
    /// The direction `link` carries under kWKScrollingDirection (none without one).
    static ScrollingDirection directionOf(const platform::ui::DisplayLink& link);
    void applyHidden(platform::ui::LayoutAttributes& a) const;

    CollectionView* view_ = nullptr;
    std::shared_ptr<platform::ui::LongPressGestureRecognizer> longPress_;
    std::shared_ptr<platform::ui::PanGestureRecognizer> pan_;
    platform::ui::ObserverToken resignObserver_ = 0;

    std::optional<IndexPath> selected_;
    std::shared_ptr<platform::ui::View> currentView_;
    platform::ui::Point currentViewCenter_{0, 0};
    platform::ui::Point liftCenter_{0, 0};
    platform::ui::Point panTranslationInCollectionView_{0, 0};
    std::shared_ptr<platform::ui::DisplayLink> displayLink_;
};

}  // namespace mivora::ui
