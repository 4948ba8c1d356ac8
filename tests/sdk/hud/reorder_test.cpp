// Drag-to-reorder on a 3-column grid of 100 x 100 items (spacing 10) filling a 320 x 480 view:
// lifting, moving with the data source's consent, settling, edge auto-scroll frame by frame, and
// the drag cut short (resign active, reload, detach).
#include <gtest/gtest.h>

#include <mivora/MivoraImage.h>

#include <string>
#include <vector>

#include "platform/ui/AppNotifications.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Touch.h"
#include "platform/ui/UiTestSupport.h"
#include "sdk/ui/WKReorderableCollectionViewFlowLayout.h"

namespace {

using namespace mivora::ui;
using platform::ui::CollectionViewCell;
using platform::ui::MainLoop;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;
using State = platform::ui::GestureRecognizer::State;

// Writes the item number alone, which is enough for the log because the tests address section 0
// only.
std::string path(IndexPath p) { return std::to_string(p.item); }

// Answers from `model`, a list of values in display order, and logs each question and move, so a
// test can compare both the order of the calls and the resulting order of the items.
class Source : public platform::ui::CollectionViewDataSource, public WKReorderableCollectionViewDataSource {
public:
    // Each value starts equal to its own index, so after a drag the list shows where every item
    // went.
    Source(int count, std::vector<std::string>& log) : log_(log) {
        for (int i = 0; i < count; ++i) model.push_back(i);
    }
    int64_t numberOfItems(CollectionView&, int64_t) override { return int64_t(model.size()); }
    // Matches `noCell` against the item's value, not its position, so the missing cell follows its
    // item through moves. The change shows only once the collection view asks again, after a
    // reload.
    std::shared_ptr<CollectionViewCell> cellForItem(CollectionView& cv, IndexPath p) override {
        if (model[size_t(p.item)] == noCell) return nullptr;
        auto cell = cv.dequeueReusableCell("cell", p);
        cell->setBackgroundColor(platform::ui::Color{1, 1, 1, 1});
        return cell;
    }
    // Refusal also goes by value. The default of -1 matches nothing, since values count up from 0.
    std::optional<bool> canMoveItemAtIndexPath(CollectionView&, IndexPath p) override {
        log_.push_back("canMove " + path(p));
        return model[size_t(p.item)] != refused;
    }
    // Left unanswered: counts as YES.
    std::optional<bool> canMoveToIndexPath(CollectionView&, IndexPath from, IndexPath to) override {
        log_.push_back("canMoveTo " + path(from) + ">" + path(to));
        return std::nullopt;
    }
    // Updates the model before the matching didMove call. The erase comes first, so `to` is an
    // index into the shortened list and the item ends exactly there: moving 0 to 1 in {0, 1, 2}
    // leaves {1, 2}, then {1, 0, 2}.
    void willMoveToIndexPath(CollectionView&, IndexPath from, IndexPath to) override {
        log_.push_back("willMove " + path(from) + ">" + path(to));
        const int v = model[size_t(from.item)];
        model.erase(model.begin() + from.item);
        model.insert(model.begin() + to.item, v);
    }
    void didMoveToIndexPath(CollectionView&, IndexPath from, IndexPath to) override {
        log_.push_back("didMove " + path(from) + ">" + path(to));
    }
    std::vector<int> model;
    int refused = -1;
    // An item given no cell, as one off screen has none.
    int noCell = -1;

private:
    // The fixture's log, shared with Delegate, so that the calls of both interleave in one
    // sequence. It must outlive this object, which the fixture ensures by declaring the log ahead
    // of both.
    std::vector<std::string>& log_;
};

// Logs the four stages of a drag with the item's index path at that moment. After moves, the end
// calls therefore carry the place reached, not the place lifted from.
class Delegate : public platform::ui::CollectionViewDelegate, public WKReorderableCollectionViewDelegateFlowLayout {
public:
    explicit Delegate(std::vector<std::string>& log) : log_(log) {}
    void willBeginDraggingItemAtIndexPath(CollectionView&, WKReorderableCollectionViewFlowLayout&, IndexPath p) override {
        log_.push_back("willBegin " + path(p));
    }
    void didBeginDraggingItemAtIndexPath(CollectionView&, WKReorderableCollectionViewFlowLayout&, IndexPath p) override {
        log_.push_back("didBegin " + path(p));
    }
    void willEndDraggingItemAtIndexPath(CollectionView&, WKReorderableCollectionViewFlowLayout&, IndexPath p) override {
        log_.push_back("willEnd " + path(p));
    }
    void didEndDraggingItemAtIndexPath(CollectionView&, WKReorderableCollectionViewFlowLayout&, IndexPath p) override {
        log_.push_back("didEnd " + path(p));
    }

private:
    std::vector<std::string>& log_;
};

class ReorderTest : public ui_test::UiTest {
protected:
    // Has to come first in a test, since the other helpers use what it creates. Columns are
    // centred on x = 50, 160 and 270 and rows repeat every 110 points, so item 4 is centred on
    // (160, 160).
    void build(int count) {
        root_ = std::make_shared<View>(Rect{{0, 0}, {320, 480}});
        layout_ = WKReorderableCollectionViewFlowLayout::create();
        layout_->itemSize = {100, 100};
        layout_->minimumInteritemSpacing = 10;
        layout_->minimumLineSpacing = 10;
        cv_ = CollectionView::create(Rect{{0, 0}, {320, 480}}, layout_);
        // The fixture keeps its own pointer so that a test can change the model, `refused` or
        // `noCell` after the view has been built.
        source_ = std::make_shared<Source>(count, log_);
        delegate_ = std::make_shared<Delegate>(log_);
        cv_->setDataSource(source_);
        cv_->setCollectionDelegate(delegate_);
        root_->addSubview(cv_);
        cv_->reloadData();
        // Gives the reload a turn of the loop before any touch needs laid-out items to land on.
        MainLoop::turn();
        touches_ = std::make_unique<platform::ui::TouchDriver>(*root_);
    }
    // Finger down at `p` (root coordinates), held past the long press.
    uint64_t lift(Point p) {
        const uint64_t id = touches_->down(p);
        MainLoop::advance(0.5);
        return id;
    }
    // The finger to `p`, then `seconds` pass (at least one turn: the batch's completion).
    void moveTo(uint64_t id, Point p, double seconds = 0) {
        touches_->move(id, p);
        if (seconds > 0) MainLoop::advance(seconds);
        else MainLoop::turn();
    }
    // Samples the vertical offset after each display-link interval, so every entry shows the
    // effect of one auto-scroll frame.
    std::vector<double> offsetsOverFrames(int frames) {
        std::vector<double> out;
        for (int i = 0; i < frames; ++i) {
            MainLoop::advance(platform::ui::DisplayLink::kFrameInterval);
            out.push_back(cv_->contentOffset().y);
        }
        return out;
    }

    std::vector<std::string> log_;
    std::shared_ptr<View> root_;
    std::shared_ptr<WKReorderableCollectionViewFlowLayout> layout_;
    std::shared_ptr<CollectionView> cv_;
    std::shared_ptr<Source> source_;
    std::shared_ptr<Delegate> delegate_;
    // Built on a reference to the root view, so it is declared last and destroyed before the view.
    std::unique_ptr<platform::ui::TouchDriver> touches_;
};

TEST_F(ReorderTest, DragAcrossItemsMovesTheModel) {
    build(30);
    const uint64_t id = lift({50, 50});
    ASSERT_EQ(layout_->selectedItemIndexPath(), (IndexPath{0, 0}));
    ASSERT_TRUE(layout_->currentView());
    EXPECT_EQ(layout_->currentView()->superview(), cv_.get());
    // The real cell is hidden while the snapshot stands in for it, otherwise the item would appear
    // twice.
    EXPECT_TRUE(cv_->cellForItem({0, 0})->isHidden());
    // The snapshots are pictures of the (white) cell.
    for (const auto& sub : layout_->currentView()->subviews()) {
        auto* image = dynamic_cast<platform::ui::ImageView*>(sub.get());
        ASSERT_TRUE(image && image->image());
        ASSERT_EQ(image->image()->pixelWidth(), 100);
        ASSERT_EQ(image->image()->pixelHeight(), 100);
        // Row 50, column 50 of a 100-pixel-wide picture: the middle pixel, opaque white like the
        // cell's background.
        EXPECT_EQ(image->image()->pixels()[50 * 100 + 50], 0xffffffffu);
    }

    // These are the centres of items 1, 2, 3 and 4 in turn. Stopping on each gives four moves of
    // one place, where a direct jump to the last would ask for a single move from 0 to 4.
    for (Point p : {Point{160, 50}, Point{270, 50}, Point{50, 160}, Point{160, 160}}) moveTo(id, p, 0.1);
    EXPECT_TRUE(cv_->cellForItem({0, 4})->isHidden()) << "the dragged item's cell stays hidden where it went";
    EXPECT_FALSE(cv_->cellForItem({0, 0})->isHidden());
    touches_->up(id);
    // One turn is not enough to finish the settling, so the snapshot must still exist here. The
    // 0.3 seconds that follow cover the whole of it.
    MainLoop::turn();
    EXPECT_TRUE(layout_->currentView()) << "settling";
    MainLoop::advance(0.3);
    EXPECT_FALSE(layout_->currentView());
    EXPECT_EQ(cv_->viewNamed("reorder.snapshot"), nullptr);
    EXPECT_FALSE(cv_->cellForItem({0, 4})->isHidden());

    // Permission to lift is asked once, at the start. Each later move starts from the place the
    // previous one reached, and the end calls name the final place, 4.
    const std::vector<std::string> want{
        "canMove 0",  "willBegin 0", "didBegin 0",
        "canMoveTo 0>1", "willMove 0>1", "didMove 0>1",
        "canMoveTo 1>2", "willMove 1>2", "didMove 1>2",
        "canMoveTo 2>3", "willMove 2>3", "didMove 2>3",
        "canMoveTo 3>4", "willMove 3>4", "didMove 3>4",
        "willEnd 4", "didEnd 4"};
    EXPECT_EQ(log_, want);
    // Items 1 to 4 each moved forward one place to fill the gap, item 0 sits at index 4, and item
    // 5 is untouched.
    EXPECT_EQ(std::vector<int>(source_->model.begin(), source_->model.begin() + 6), (std::vector<int>{1, 2, 3, 4, 0, 5}));
}

// A refusal has to hold for the whole touch: dragging on over other items neither asks again nor
// reaches the delegate.
TEST_F(ReorderTest, RefusedItemStartsNothing) {
    build(30);
    source_->refused = 0;
    const uint64_t id = lift({50, 50});
    moveTo(id, {160, 50});
    moveTo(id, {200, 200});
    touches_->up(id);
    MainLoop::advance(0.5);
    EXPECT_EQ(log_, std::vector<std::string>{"canMove 0"});
    EXPECT_FALSE(layout_->currentView());
    // The whole history is searched, because the final state alone would not reveal a pan that
    // began and then ended.
    for (State s : layout_->panGestureRecognizer()->history()) EXPECT_NE(s, State::kBegan);
    EXPECT_EQ(source_->model[0], 0);
}

TEST_F(ReorderTest, AutoScrollUpStepsToTheTopInset) {
    build(30);
    cv_->setContentOffset({0, 12});
    MainLoop::turn();
    // Item 3's centre (content (50, 160)), then 10 points below the visible top.
    const uint64_t id = lift({50, 148});
    moveTo(id, {50, 10});
    ASSERT_EQ(layout_->scrollingDirection(), WKReorderableCollectionViewFlowLayout::kScrollingUp);
    const DisplayLinkUserInfo* info = WK_userInfo(*layout_->displayLink());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(*info, (DisplayLinkUserInfo{{"WKScrollingDirection", 1}}));
    // Each frame scrolls 5 points: 12, 7, 2, and then 2 - 5 = -3 is held at 0, the top. The first
    // entry is 7, so the turn inside moveTo scrolled nothing.
    EXPECT_EQ(offsetsOverFrames(4), (std::vector<double>{7, 2, 0, 0}));
    // The finger's move from 148 to 10 takes the centre from 160 to 22 in content coordinates, and
    // scrolling by -12 takes it to 10. That keeps it under the finger, which rests at view y 10.
    EXPECT_DOUBLE_EQ(layout_->currentView()->center().y, 10) << "the snapshot moves with the content";

    // Staying in the band keeps the link; crossing to the other band replaces it.
    const auto up = layout_->displayLink();
    moveTo(id, {60, 12});
    EXPECT_EQ(layout_->displayLink(), up);
    // y = 470 is 10 points above the bottom edge of the 480-point view, inside the lower band.
    moveTo(id, {60, 470});
    ASSERT_TRUE(layout_->displayLink());
    EXPECT_NE(layout_->displayLink(), up);
    EXPECT_FALSE(up->isValid());
    EXPECT_EQ(layout_->scrollingDirection(), WKReorderableCollectionViewFlowLayout::kScrollingDown);
    EXPECT_EQ(offsetsOverFrames(2), (std::vector<double>{5, 10}));

    // Back in the middle: auto-scroll stops, the link is invalidated.
    const auto down = layout_->displayLink();
    moveTo(id, {60, 240});
    EXPECT_FALSE(layout_->displayLink());
    EXPECT_FALSE(down->isValid());
    touches_->up(id);
    MainLoop::advance(0.3);
}

TEST_F(ReorderTest, StoppingAutoScrollInvalidatesAPausedLink) {
    build(30);
    const uint64_t id = lift({160, 160});
    moveTo(id, {160, 470});
    const auto link = layout_->displayLink();
    ASSERT_TRUE(link);
    // Pausing keeps the link from delivering frames, so its invalidation has to come from the
    // finger leaving the band and not from a later frame.
    link->setPaused(true);
    moveTo(id, {160, 240});
    EXPECT_FALSE(layout_->displayLink());
    EXPECT_FALSE(link->isValid()) << "a paused link left valid stays on the loop for ever";
    touches_->up(id);
    MainLoop::advance(0.3);
}

// Three items fill one row of 100 points, far less than the 480-point view. The offset may still
// grow by the bottom inset: 5, 10, then 15 held at 12. Working from the content height alone would
// give 100 + 12 - 480 = -368, a limit above the starting offset.
TEST_F(ReorderTest, ScrollingDownOverShortContentStopsAtTheInset) {
    build(3);
    cv_->setContentInset({0, 0, 12, 0});
    const uint64_t id = lift({50, 50});
    moveTo(id, {50, 470});
    EXPECT_EQ(offsetsOverFrames(4), (std::vector<double>{5, 10, 12, 12}));
    touches_->up(id);
    MainLoop::advance(0.3);
}

// The two recognisers have separate duties here. Cancelling the pan stops the auto-scroll but
// leaves the item selected, and the drag is finished by the long press when the finger lifts.
TEST_F(ReorderTest, ResignActiveCancelsThePanButTheLongPressEndsTheDrag) {
    build(30);
    const uint64_t id = lift({160, 160});
    moveTo(id, {160, 470});
    ASSERT_TRUE(layout_->displayLink());
    platform::ui::postWillResignActive();
    EXPECT_EQ(layout_->panGestureRecognizer()->state(), State::kCancelled);
    EXPECT_FALSE(layout_->displayLink());
    EXPECT_TRUE(layout_->selectedItemIndexPath());
    touches_->up(id);
    MainLoop::advance(0.3);
    // Guards the `size() - 2` below, which would wrap round on a shorter log.
    ASSERT_GE(log_.size(), 2u);
    // Finding the text at position 0 is a starts-with test. The item number is left out, as it
    // depends on the moves made on the way down.
    EXPECT_EQ(log_[log_.size() - 2].rfind("willEnd", 0), 0u);
    EXPECT_EQ(log_.back().rfind("didEnd", 0), 0u);
    EXPECT_FALSE(layout_->currentView());
}

TEST_F(ReorderTest, ReloadRemovingTheDraggedItemSendsTheSnapshotBack) {
    build(3);
    const uint64_t id = lift({270, 50});
    moveTo(id, {280, 60}, 0.4);
    // Removes value 2, the last item and the one being dragged, so its index path no longer exists
    // after the reload.
    source_->model.pop_back();
    cv_->reloadData();
    MainLoop::turn();
    auto snapshot = layout_->currentView();
    // Over another item: the data source is asked about no move of an item that has gone.
    const size_t before = log_.size();
    moveTo(id, {50, 50});
    EXPECT_EQ(log_.size(), before) << log_.back();
    EXPECT_EQ(source_->model, (std::vector<int>{0, 1}));
    touches_->up(id);
    MainLoop::advance(0.15);
    MainLoop::advance(0.15);
    // (270, 50) is the centre of the place where item 2 was lifted. The snapshot returns there
    // although no item occupies it now, and the delegate still gets its closing call for item 2.
    EXPECT_DOUBLE_EQ(snapshot->center().x, 270);
    EXPECT_DOUBLE_EQ(snapshot->center().y, 50);
    EXPECT_EQ(snapshot->superview(), nullptr);
    EXPECT_EQ(log_.back(), "didEnd 2");
    // A recogniser left disabled would let no further drag start.
    EXPECT_TRUE(layout_->longPressGestureRecognizer()->isEnabled());
}

TEST_F(ReorderTest, ADragWithoutACellSettlesOnTheItemsPlace) {
    build(30);
    source_->noCell = 4;
    // The cells were already made by build(), so the source has to be asked again for `noCell` to
    // take effect.
    cv_->reloadData();
    MainLoop::turn();
    ASSERT_EQ(cv_->cellForItem({0, 4}), nullptr);

    const uint64_t id = lift({160, 160});
    ASSERT_EQ(layout_->selectedItemIndexPath(), (IndexPath{0, 4}));
    auto snapshot = layout_->currentView();
    ASSERT_TRUE(snapshot);
    // With no cell to copy, the snapshot has no size and no pictures, but the view and its two
    // image views exist, so the rest of the drag needs no special case in this test.
    EXPECT_EQ(snapshot->bounds().size.width, 0);
    EXPECT_EQ(snapshot->bounds().size.height, 0);
    ASSERT_EQ(snapshot->subviews().size(), 2u) << "plain and highlighted";
    for (const auto& sub : snapshot->subviews()) {
        auto* image = dynamic_cast<platform::ui::ImageView*>(sub.get());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->image(), nullptr);
        EXPECT_EQ(image->frame().size.width, 0);
    }

    // Released where it was lifted (a pan would carry the snapshot from the origin).
    touches_->up(id);
    MainLoop::advance(0.3);
    // The target comes from the layout, since there is no cell to take it from. Item 4 is in the
    // second column and second row, so its frame starts at (110, 110) and its centre is (160,
    // 160).
    const auto attributes = layout_->layoutAttributesForItem({0, 4});
    ASSERT_TRUE(attributes);
    EXPECT_DOUBLE_EQ(snapshot->center().x, attributes->frame.origin.x + attributes->frame.size.width / 2);
    EXPECT_DOUBLE_EQ(snapshot->center().y, attributes->frame.origin.y + attributes->frame.size.height / 2);
    EXPECT_EQ(snapshot->superview(), nullptr);
    EXPECT_FALSE(layout_->currentView());
    EXPECT_EQ(log_.back(), "didEnd 4");
    EXPECT_EQ(source_->model[4], 4);
}

TEST_F(ReorderTest, DetachingDuringADragStopsEverything) {
    build(30);
    const uint64_t id = lift({160, 160});
    moveTo(id, {160, 470});
    const auto link = layout_->displayLink();
    auto snapshot = layout_->currentView();
    ASSERT_TRUE(link && snapshot);
    // Leaving the root and resetting the fixture's pointer gives up both references the test knows
    // of. The layout stays alive through `layout_`, so what it cleared can be checked afterwards.
    cv_->removeFromSuperview();
    cv_.reset();
    EXPECT_FALSE(link->isValid());
    EXPECT_FALSE(layout_->displayLink());
    EXPECT_FALSE(layout_->currentView());
    EXPECT_EQ(snapshot->superview(), nullptr);
    EXPECT_FALSE(layout_->longPressGestureRecognizer());
    // The finger still lifts and the loop still runs after the view has gone, so a callback left
    // behind would have its chance to fire here.
    touches_->up(id);
    MainLoop::advance(0.5);
}

TEST_F(ReorderTest, ALayoutFreedWhileSettlingIsNotCalled) {
    build(30);
    const uint64_t id = lift({160, 160});
    // y = 200 is still within item 4, whose frame spans 110 to 210, so the drag makes no move.
    moveTo(id, {160, 200});
    touches_->up(id);
    // Stops partway through the settling, for which the other tests allow 0.3 seconds.
    MainLoop::advance(0.1);
    const size_t before = log_.size();
    cv_->removeFromSuperview();
    cv_.reset();
    std::weak_ptr<WKReorderableCollectionViewFlowLayout> weak = layout_;
    layout_.reset();
    // Proves that the unfinished settling holds no owning reference to the layout.
    EXPECT_TRUE(weak.expired());
    // Runs well past the time the settling would have ended, when its closing delegate call would
    // otherwise be due.
    MainLoop::advance(0.5);
    EXPECT_EQ(log_.size(), before) << "no delegate call after the layout went";
}

}  // namespace
