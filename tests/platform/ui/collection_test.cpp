// Scroll, collection and table views: dragging without physics and its delegate calls, the flow
// layout's frames, cells only for what is visible, item at a point, taps selecting, and updates
// checked against the data source (a disagreement is logged and reloads).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Touch.h"
#include "support/LogCapture.h"

namespace {
namespace collection_tests {

using namespace platform::ui;

class CollectionTest : public ui_test::UiTest {};

// Stands in as delegate for both collection and table views, so one object gathers the scroll
// calls and the selections. The size and height answers fall back to nullopt, which leaves the
// choice to the layout or the table.
struct Recorder : CollectionViewDelegate, TableViewDelegate {
    std::vector<std::string> calls;
    std::vector<IndexPath> selected;
    // Keyed by item number alone, so an entry applies to that item in each section.
    std::map<int64_t, Size> sizes;
    void scrollViewDidScroll(ScrollView&) override {
        // Consecutive scroll calls are merged into one entry. The number of moves in a drag then
        // doesn't matter to the expected list, only where scrolling falls among the other calls.
        if (calls.empty() || calls.back() != "scroll") calls.push_back("scroll");
    }
    void scrollViewWillBeginDragging(ScrollView&) override { calls.push_back("willBeginDragging"); }
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
        calls.push_back(decelerate ? "didEndDragging decelerate" : "didEndDragging");
    }
    void scrollViewDidEndDecelerating(ScrollView&) override { calls.push_back("didEndDecelerating"); }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { calls.push_back("didEndScrollingAnimation"); }
    void didSelectItem(CollectionView&, IndexPath p) override { selected.push_back(p); }
    void didSelectRow(TableView&, IndexPath p) override { selected.push_back(p); }
    std::optional<Size> sizeForItem(CollectionView&, IndexPath p) override {
        if (auto it = sizes.find(p.item); it != sizes.end()) return it->second;
        return std::nullopt;
    }
    std::optional<double> heightForRow(TableView&, IndexPath p) override {
        // Only row 0 has a height of its own; the nullopt for the others lets the table's row
        // height apply.
        if (p.item == 0) return 80.0;
        return std::nullopt;
    }
};

// Data source for both kinds of view, driven by a plain list of counts, one entry per section.
// Tests change the list directly, so a view knows of a change only once it is told to update or
// reload.
struct Items : CollectionViewDataSource, TableViewDataSource {
    // Starts as one section with no items, not as no sections.
    std::vector<int64_t> counts{0};
    int made = 0;
    int64_t numberOfSections(CollectionView&) override { return int64_t(counts.size()); }
    // The section indexes the list unchecked, so it must lie in 0 to numberOfSections() - 1.
    int64_t numberOfItems(CollectionView&, int64_t s) override { return counts[size_t(s)]; }
    std::shared_ptr<CollectionViewCell> cellForItem(CollectionView& cv, IndexPath p) override {
        auto cell = cv.dequeueReusableCell("cell", p);
        // The name is written on each fill, for new and recycled cells alike. Tests compare it
        // with the index path to catch a cell that still shows an earlier item.
        cell->setName(std::to_string(p.section) + "." + std::to_string(p.item));
        return cell;
    }
    int64_t numberOfSections(TableView&) override { return int64_t(counts.size()); }
    int64_t numberOfRows(TableView&, int64_t s) override { return counts[size_t(s)]; }
    std::shared_ptr<TableViewCell> cellForRow(TableView& t, IndexPath p) override {
        auto cell = t.dequeueReusableTableCell("row", p);
        cell->textLabel()->setText("row " + std::to_string(p.item));
        return cell;
    }
};

TEST_F(CollectionTest, DraggingMovesTheOffsetWithinTheContentWithoutPhysics) {
    auto root = std::make_shared<View>(Rect{{0, 0}, {320, 480}});
    auto scroll = std::make_shared<ScrollView>(Rect{{0, 0}, {320, 400}});
    scroll->setContentSize({320, 1000});
    root->addSubview(scroll);
    auto rec = std::make_shared<Recorder>();
    // Recorder has two delegate bases; the cast names the one through which the scroll view is to
    // reach it.
    scroll->setDelegate(std::static_pointer_cast<CollectionViewDelegate>(rec));
    TouchDriver d(*root);
    bool draggingMidway = false;
    auto id = d.down({100, 300});
    // Ten steps of 30 points take the finger from y 300 to y 0, so the offset is expected to grow
    // by the same 300.
    for (int i = 1; i <= 10; ++i) {
        MainLoop::advance(0.05);
        d.move(id, {100, 300.0 - 30 * i});
        // Sampled during the moves because isDragging() is false again once the finger is up.
        draggingMidway = draggingMidway || scroll->isDragging();
    }
    d.up(id);
    EXPECT_TRUE(draggingMidway);
    EXPECT_FALSE(scroll->isDragging());
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 300);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 0) << "content no wider than the view stays";
    // The end of the drag is announced with decelerate set although the offset won't move further,
    // so a delegate that waits for didEndDecelerating still gets its call.
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"willBeginDragging", "scroll", "didEndDragging decelerate"}));
    EXPECT_TRUE(scroll->isDecelerating());
    // Runs a turn of the main loop without moving the clock. The end of deceleration arrives here,
    // not inside d.up().
    MainLoop::advance(0);
    EXPECT_EQ(rec->calls.back(), "didEndDecelerating");
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 300) << "no coasting";
    // Far past the end: clamped.
    d.pan({100, 50}, {100, 450}, 0.5, 5);
    // The drag goes 400 down from an offset of 300, which would give -100; it stops at 0.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 0);
    // Two drags of 390 would add up to 780, past the largest offset of 1000 - 400 = 600.
    d.pan({100, 390}, {100, 0}, 0.5, 5);
    d.pan({100, 390}, {100, 0}, 0.5, 5);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 600);
    // Insets give room beyond the content's ends.
    scroll->setContentInset({20, 0, 30, 0});
    // With insets of 20 at the top and 30 at the bottom the offset may run from -20 to 630. Two
    // drags of 340 from 600 would reach -80 and stop at -20.
    d.pan({100, 50}, {100, 390}, 0.5, 5);
    d.pan({100, 50}, {100, 390}, 0.5, 5);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, -20);
    // Two more drags of 390 from -20 would reach 760 and stop at 600 + 30.
    d.pan({100, 390}, {100, 0}, 0.5, 5);
    d.pan({100, 390}, {100, 0}, 0.5, 5);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 630);
    scroll->setContentInset({});
    // An animated offset: the model at once, the presentation over 0.3 s.
    rec->calls.clear();
    scroll->setContentOffset({0, 100}, true);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 100);
    MainLoop::advance(0.1);
    // The offset comes down from the far end of the content, so a third of the way through the
    // animation the shown origin is still above the target of 100.
    EXPECT_GT(scroll->presentationBounds().origin.y, 100);
    // Brings the clock to 0.3 s after the call, when the animation is due to end and its delegate
    // call is made.
    MainLoop::advance(0.2);
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"scroll", "didEndScrollingAnimation"}));
}

TEST_F(CollectionTest, FlowLayoutPlacesLinesAndOnlyVisibleItemsHaveCells) {
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->itemSize = {100, 100};
    layout->minimumInteritemSpacing = 5;
    layout->minimumLineSpacing = 8;
    layout->sectionInset = {4, 0, 4, 0};
    auto cv = CollectionView::create({{0, 0}, {320, 300}}, layout);
    auto items = std::make_shared<Items>();
    items->counts = {100, 2};
    auto rec = std::make_shared<Recorder>();
    rec->sizes[1] = {100, 50};  // item 1 of each section is shorter, centred in its line
    cv->setCollectionDelegate(rec);
    cv->setDataSource(items);
    // Dereferences the attributes without a check, so ask only for items that exist.
    auto frame = [&](int64_t s, int64_t i) { return cv->layoutAttributesForItem({s, i})->frame; };
    // Three in a line, spread to the edges: (320 - 300) / 2 = 10 between them.
    EXPECT_EQ(frame(0, 0), (Rect{{0, 4}, {100, 100}}));
    // The line is as tall as its tallest item, 100, so the 50-point item sits at 4 + (100 - 50) /
    // 2 = 29.
    EXPECT_EQ(frame(0, 1), (Rect{{110, 29}, {100, 50}}));
    EXPECT_EQ(frame(0, 2), (Rect{{220, 4}, {100, 100}}));
    // The second line starts at 4 + 100 + 8 = 112: top inset, first line, line spacing.
    EXPECT_EQ(frame(0, 3), (Rect{{0, 112}, {100, 100}}));
    // 34 lines of 100 with 8 between, the insets, then section 1's last line keeps the minimum spacing.
    const double section1 = 4 + 34 * 100 + 33 * 8 + 4;
    EXPECT_EQ(frame(1, 0), (Rect{{0, section1 + 4}, {100, 100}}));
    // Two items don't fill the line, and as the section's last line it isn't spread: x is 100 + 5,
    // not 110.
    EXPECT_EQ(frame(1, 1), (Rect{{105, section1 + 4 + 25}, {100, 50}}));
    EXPECT_EQ(cv->contentSize(), (Size{320, section1 + 108}));
    // Three lines show: nine cells, not a hundred.
    EXPECT_EQ(cv->indexPathsForVisibleItems().size(), 9u);
    ASSERT_NE(cv->cellForItem({0, 4}), nullptr);
    EXPECT_EQ(cv->cellForItem({0, 4})->name(), "0.4");
    EXPECT_EQ(cv->cellForItem({0, 50}), nullptr);
    EXPECT_EQ(cv->indexPathForItemAtPoint({150, 150}), (IndexPath{0, 4}));
    EXPECT_EQ(cv->indexPathForItemAtPoint({105, 50}), std::nullopt) << "between items";
    // Scrolling recycles cells: the views made stay few.
    const size_t before = cv->subviews().size();
    // Scrolls in steps shorter than the view, as a user would, so cells leave and enter a few at a
    // time instead of all at once.
    for (int i = 1; i <= 20; ++i) cv->setContentOffset({0, 100.0 * i});
    EXPECT_EQ(cv->cellForItem({0, 60})->name(), "0.60");
    // The 300-point window can meet four lines instead of three: at offset 100 it still touches
    // the line ending at 104 and the one starting at 328. That is one more line of three cells.
    EXPECT_LE(cv->subviews().size(), before + 3);
    // A layout learns when it is given to a collection view, and can hide items (a dragged one).
    struct Hiding : CollectionViewFlowLayout {
        int attached = 0;
        // Counts only calls made while a collection view is set, so a call without one would not
        // add to the total.
        void collectionViewDidChange() override { attached += collectionView() ? 1 : 0; }
        std::vector<LayoutAttributes> layoutAttributesForElementsInRect(Rect r) const override {
            auto all = CollectionViewFlowLayout::layoutAttributesForElementsInRect(r);
            // The frames stay as the base class placed them and only the flag changes, so a hidden
            // item keeps its space and its neighbours don't move.
            for (auto& a : all) a.hidden = a.indexPath.item == 1;
            return all;
        }
    };
    auto hiding = std::make_shared<Hiding>();
    auto other = CollectionView::create({{0, 0}, {320, 300}}, hiding);
    EXPECT_EQ(hiding->attached, 1);
    other->setDataSource(items);
    // A hidden item still gets a cell, which is why cellForItem() can be dereferenced here.
    EXPECT_TRUE(other->cellForItem({0, 1})->isHidden());
    EXPECT_FALSE(other->cellForItem({0, 2})->isHidden());
    // A horizontal strip of thumbnails side by side.
    auto strip = std::make_shared<CollectionViewFlowLayout>();
    strip->scrollDirection = CollectionViewFlowLayout::ScrollDirection::kHorizontal;
    strip->itemSize = {40, 40};
    // In a horizontal layout the lines are columns. A 40-point view holds one item per column, so
    // the line spacing is what separates the thumbnails.
    strip->minimumLineSpacing = 0;
    auto row = CollectionView::create({{0, 0}, {320, 40}}, strip);
    auto thumbs = std::make_shared<Items>();
    thumbs->counts = {10};
    row->setDataSource(thumbs);
    // Nine columns of 40 come before item 9: 9 * 40 = 360.
    EXPECT_EQ(row->layoutAttributesForItem({0, 9})->frame, (Rect{{360, 0}, {40, 40}}));
    EXPECT_EQ(row->contentSize(), (Size{400, 40}));
    // 320 / 40 = 8. Item 8 starts exactly at the view's right edge, and touching an edge doesn't
    // make it visible.
    EXPECT_EQ(row->indexPathsForVisibleItems().size(), 8u);
}

// The items a rect meets are found without a pass over all of them: every rect finds exactly the
// items whose frames meet it (lines of mixed heights, empty items and an empty section among
// them, either scrolling direction), and an item outside the data answers nothing.
TEST_F(CollectionTest, TheItemsInARectAreExactlyThoseWhoseFramesMeetIt) {
    for (const auto direction :
         {CollectionViewFlowLayout::ScrollDirection::kVertical, CollectionViewFlowLayout::ScrollDirection::kHorizontal}) {
        const bool vertical = direction == CollectionViewFlowLayout::ScrollDirection::kVertical;
        SCOPED_TRACE(vertical ? "vertical" : "horizontal");
        auto layout = std::make_shared<CollectionViewFlowLayout>();
        layout->scrollDirection = direction;
        layout->itemSize = {60, 60};
        layout->minimumInteritemSpacing = 3;
        layout->minimumLineSpacing = 7;
        layout->sectionInset = {5, 6, 5, 6};
        auto cv = CollectionView::create({{0, 0}, {200, 200}}, layout);
        auto items = std::make_shared<Items>();
        // An empty section and a section of one item sit between two longer ones, so a search has
        // to step over a section that has no lines.
        items->counts = {37, 0, 1, 23};
        auto rec = std::make_shared<Recorder>();
        // Sizes go by item number, so the odd sizes turn up in both long sections, 0 and 3.
        rec->sizes[2] = {60, 20};   // shorter, centred in its line
        rec->sizes[5] = {0, 0};     // no size at all
        rec->sizes[9] = {90, 90};   // taller than its line's others
        rec->sizes[13] = {250, 250};  // wider than the view: a line of its own
        cv->setCollectionDelegate(rec);
        cv->setDataSource(items);
        // Filled in section and item order, so the lists of expected items taken from it are
        // already sorted.
        std::vector<LayoutAttributes> all;
        for (int64_t s = 0; s < int64_t(items->counts.size()); ++s)
            for (int64_t i = 0; i < items->counts[size_t(s)]; ++i) {
                const auto a = cv->layoutAttributesForItem({s, i});
                ASSERT_TRUE(a) << s << "." << i;
                EXPECT_EQ(a->indexPath, (IndexPath{s, i}));
                all.push_back(*a);
            }
        // Strict comparisons: rects that only share an edge don't meet. An item of no size still
        // meets a rect that holds its point strictly inside.
        const auto meets = [](const Rect& a, const Rect& b) {
            return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
                   a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
        };
        const double extent = vertical ? cv->contentSize().height : cv->contentSize().width;
        std::vector<Rect> rects;
        // Starts before the content and runs past its end. The step of 13.5 doesn't divide the
        // 67-point pitch of a regular line, so the rect edges fall at differing places within
        // lines and gaps.
        for (double at = -40; at < extent + 40; at += 13.5) {
            // The lengths range from 0.5, which fits inside the 7-point gap between lines, through
            // one line pitch of 60 + 7, to the whole view.
            for (const double length : {0.5, 1.0, 67.0, 200.0}) {
                rects.push_back(vertical ? Rect{{0, at}, {200, length}} : Rect{{at, 0}, {length, 200}});
                // A strip one point wide tests the direction across the lines. In a full vertical
                // line of 60s the items span 6..66, 70..130 and 134..194, so it meets only the
                // middle one.
                rects.push_back(vertical ? Rect{{70, at}, {1, length}} : Rect{{at, 70}, {length, 1}});
            }
        }
        for (const auto& a : all) rects.push_back(a.frame);  // each item's own frame, edges exact
        rects.push_back({{0, 0}, {0, 0}});
        rects.push_back({{-100, -100}, {50, 50}});
        for (const Rect& r : rects) {
            std::vector<IndexPath> want, got;
            for (const auto& a : all)
                if (meets(a.frame, r)) want.push_back(a.indexPath);
            // Asks the layout directly, so the result doesn't depend on which cells the view has
            // made.
            for (const auto& a : layout->layoutAttributesForElementsInRect(r)) got.push_back(a.indexPath);
            // The order in which the layout returns items isn't under test. Sorting keeps
            // duplicates, so an item returned twice still fails the comparison.
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, want) << r.origin.x << "," << r.origin.y << " " << r.size.width << "x" << r.size.height;
        }
        // Covers negative indices, one past the end of a section, an item of the empty section and
        // a section that doesn't exist.
        for (const IndexPath outside : {IndexPath{-1, 0}, IndexPath{0, -1}, IndexPath{0, 37}, IndexPath{1, 0},
                                        IndexPath{3, 23}, IndexPath{4, 0}})
            EXPECT_FALSE(cv->layoutAttributesForItem(outside)) << outside.section << "." << outside.item;
    }
}

// A section whose items are all one size is placed from each item's index: its frames are those
// of the same items sized one by one (full lines spread to the edges, the last line at the
// minimum spacing, an item wider than the view on a line of its own, items of no size), a rect
// finds exactly the items whose frames meet it, and the cells in sight after a reload and after
// scrolling are exactly those items.
TEST_F(CollectionTest, AGridOfEqualItemsIsPlacedAsItsItemsSizedOneByOne) {
    using Direction = CollectionViewFlowLayout::ScrollDirection;
    // One grid to be laid out twice, once with a size for the whole section and once with the same
    // size given item by item.
    struct Case {
        const char* what;
        Direction direction;
        Size view, item;
        double interitem, line;
        EdgeInsets inset;
        std::vector<int64_t> counts;
    };
    // (375 - 12) / 4 = 90.75, and 4 * 90.75 + 3 * 4 = 375. The line has no slack, so a fit test
    // that is off by the smallest amount would put three in a line.
    const double side = (375 - 12) * 0.25;  // four to a line with 4 between fill 375 exactly
    // The counts decide how the last line ends: 401 items at four a line leave one over, while 40
    // fill ten lines. In the one-a-line case 100 - 3 - 5 = 92 points are free, too few for two
    // items of 80.
    const Case cases[] = {
        {"exact fit, last line short", Direction::kVertical, {375, 559}, {side, side}, 4, 4, {}, {401}},
        {"exact fit, last line full", Direction::kVertical, {375, 559}, {side, side}, 4, 4, {}, {40}},
        {"spread lines, insets, sections", Direction::kVertical, {200, 170}, {60, 45}, 3, 7, {5, 6, 5, 6}, {37, 0, 1, 23}},
        {"one a line", Direction::kVertical, {100, 300}, {80, 30}, 10, 0, {2, 3, 4, 5}, {9}},
        {"wider than the view", Direction::kVertical, {100, 300}, {250, 40}, 10, 5, {}, {6}},
        {"no size", Direction::kVertical, {100, 300}, {0, 0}, 0, 0, {}, {5}},
        {"no spacing", Direction::kVertical, {90, 100}, {30, 30}, 0, 0, {1, 0, 1, 0}, {11}},
        {"horizontal strip", Direction::kHorizontal, {320, 40}, {40, 40}, 10, 0, {}, {10}},
        {"horizontal grid", Direction::kHorizontal, {150, 200}, {60, 60}, 3, 7, {5, 6, 5, 6}, {29, 4}},
    };
    struct Sizes : CollectionViewDelegate {
        Size size;
        bool grid = false;
        std::optional<Size> sizeForItem(CollectionView&, IndexPath) override { return size; }
        // The grid flag selects the path under test: a size here covers the section at once, while
        // nullopt sends the layout to sizeForItem() for each item.
        std::optional<Size> sizeForItemsInSection(CollectionView&, int64_t) override {
            return grid ? std::optional<Size>(size) : std::nullopt;
        }
    };
    // Positions worked out from an index and positions added up line by line can round
    // differently, so they get a tolerance. Sizes are passed through unchanged and must be equal.
    const auto near = [](const Rect& a, const Rect& b) {
        return std::abs(a.origin.x - b.origin.x) < 1e-9 && std::abs(a.origin.y - b.origin.y) < 1e-9 &&
               a.size == b.size;
    };
    const auto meets = [](const Rect& a, const Rect& b) {
        return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
               a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<CollectionView> views[2];
        std::shared_ptr<Sizes> sizes[2];
        auto items = std::make_shared<Items>();
        items->counts = c.counts;
        // View 0 takes the section-wide size and view 1, the reference, the item-by-item one. Each
        // has its own layout and delegate; they share the data source.
        for (int k = 0; k < 2; ++k) {
            auto layout = std::make_shared<CollectionViewFlowLayout>();
            layout->scrollDirection = c.direction;
            layout->minimumInteritemSpacing = c.interitem;
            layout->minimumLineSpacing = c.line;
            layout->sectionInset = c.inset;
            views[k] = CollectionView::create({{0, 0}, c.view}, layout);
            sizes[k] = std::make_shared<Sizes>();
            sizes[k]->size = c.item;
            sizes[k]->grid = k == 0;
            views[k]->setCollectionDelegate(sizes[k]);
            views[k]->setDataSource(items);
        }
        CollectionView& grid = *views[0];
        EXPECT_NEAR(grid.contentSize().width, views[1]->contentSize().width, 1e-9);
        EXPECT_NEAR(grid.contentSize().height, views[1]->contentSize().height, 1e-9);
        std::vector<LayoutAttributes> all;
        for (int64_t s = 0; s < int64_t(c.counts.size()); ++s)
            for (int64_t i = 0; i < c.counts[size_t(s)]; ++i) {
                const auto a = grid.layoutAttributesForItem({s, i});
                const auto b = views[1]->layoutAttributesForItem({s, i});
                ASSERT_TRUE(a && b) << s << "." << i;
                EXPECT_EQ(a->indexPath, (IndexPath{s, i}));
                ASSERT_TRUE(near(a->frame, b->frame)) << s << "." << i << ": " << a->frame.origin.x << ","
                                                      << a->frame.origin.y << " against " << b->frame.origin.x << ","
                                                      << b->frame.origin.y;
                // Keeps the grid's own frames, not the reference's. The checks below use strict
                // edges, and a difference in rounding could make touching neighbours seem to meet.
                all.push_back(*a);
            }
        for (const IndexPath outside : {IndexPath{0, -1}, IndexPath{0, c.counts[0]}, IndexPath{int64_t(c.counts.size()), 0}})
            EXPECT_FALSE(grid.layoutAttributesForItem(outside));
        const bool vertical = c.direction == Direction::kVertical;
        const double extent = vertical ? grid.contentSize().height : grid.contentSize().width;
        std::vector<Rect> rects;
        // The step grows with the content to limit the number of rects: the 401-item grid is about
        // 9566 points long and is covered in steps of about 416.
        for (double at = -30; at < extent + 30; at += extent / 23 + 0.5)
            for (const double length : {0.5, 33.0, 200.0})
                rects.push_back(vertical ? Rect{{0, at}, {c.view.width, length}} : Rect{{at, 0}, {length, c.view.height}});
        for (const auto& a : all) rects.push_back(a.frame);
        for (const Rect& r : rects) {
            std::vector<IndexPath> want, got;
            for (const auto& a : all)
                if (meets(a.frame, r)) want.push_back(a.indexPath);
            for (const auto& a : grid.layout()->layoutAttributesForElementsInRect(r)) got.push_back(a.indexPath);
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, want) << r.origin.x << "," << r.origin.y << " " << r.size.width << "x" << r.size.height;
        }
        // The cells in sight: after the reload, then scrolled to the middle and to the end.
        for (const double at : {0.0, extent / 2, extent - (vertical ? c.view.height : c.view.width)}) {
            // Content shorter than the view makes the last position negative, so it is raised to
            // 0. The expected cells are then taken from grid.bounds(), the offset the view really
            // has.
            grid.setContentOffset(vertical ? Point{0, std::max(0.0, at)} : Point{std::max(0.0, at), 0});
            std::vector<IndexPath> want;
            for (const auto& a : all)
                if (meets(a.frame, grid.bounds())) want.push_back(a.indexPath);
            auto shown = grid.indexPathsForVisibleItems();
            std::sort(shown.begin(), shown.end());
            EXPECT_EQ(shown, want) << "at " << at;
            // The right set of paths isn't enough: a recycled cell must also have been refilled
            // for its new item.
            for (const auto& path : shown)
                EXPECT_EQ(grid.cellForItem(path)->name(), std::to_string(path.section) + "." + std::to_string(path.item));
        }
    }
}

TEST_F(CollectionTest, ACellIsTheSizeOfItsItemWhenTheDataSourceFillsIt) {
    // A data source that lays the cell's content out from its size at once (a picture filling the
    // content view) sees the item's size, for a new cell, a reused one and an inserted item.
    struct Filling : CollectionViewDataSource {
        int64_t count = 0;
        // The content view's size at the moment of each dequeue, in call order. Reading it later
        // would show only the final layout, not what the data source had to work with.
        std::vector<Size> seen;
        int64_t numberOfItems(CollectionView&, int64_t) override { return count; }
        std::shared_ptr<CollectionViewCell> cellForItem(CollectionView& cv, IndexPath p) override {
            auto cell = cv.dequeueReusableCell("cell", p);
            seen.push_back(cell->contentView()->bounds().size);
            return cell;
        }
    };
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->scrollDirection = CollectionViewFlowLayout::ScrollDirection::kHorizontal;
    layout->itemSize = {40, 40};
    layout->minimumLineSpacing = 0;
    auto rec = std::make_shared<Recorder>();
    // Item 3 spans 120..160, outside the 100-point view at first, so the shorter size doesn't
    // appear until the row is scrolled.
    rec->sizes[3] = {40, 20};
    auto row = CollectionView::create({{0, 0}, {100, 40}}, layout);
    row->setCollectionDelegate(rec);
    auto source = std::make_shared<Filling>();
    source->count = 2;
    row->setDataSource(source);
    // The source must already report the new count when insertItems() is called, because the
    // update is checked against it. Item 2 spans 80..120 and is partly in view, so it needs a cell
    // at once.
    source->count = 3;
    row->insertItems({{0, 2}});
    ASSERT_GE(source->seen.size(), 3u);
    for (const Size& s : source->seen) EXPECT_EQ(s, (Size{40, 40}));
    // Scrolled on to item 3, which is shorter.
    source->seen.clear();
    source->count = 6;
    row->reloadData();
    // Drops the sizes recorded by the reload, leaving only the cells filled by the scroll below.
    source->seen.clear();
    // The window becomes 60..160. Items 1 and 2 were already in view, so item 3 is the first to be
    // filled; item 4 starts at 160 and only touches the edge.
    row->setContentOffset({60, 0});
    ASSERT_FALSE(source->seen.empty());
    EXPECT_EQ(source->seen.front(), (Size{40, 20}));
}

TEST_F(CollectionTest, UpdatesThatDisagreeWithTheDataSourceAreLoggedAndReload) {
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    auto cv = CollectionView::create({{0, 0}, {320, 300}}, layout);
    auto items = std::make_shared<Items>();
    items->counts = {2};
    cv->setDataSource(items);
    mivora_test::LogCapture log;
    // Agreeing: one more item, inserted.
    items->counts = {3};
    bool done = false;
    // The updates are applied before the call returns, so the counts and cells can be checked at
    // once. The completion waits for the next main loop turn.
    cv->performBatchUpdates([&] { cv->insertItems({{0, 2}}); }, [&](bool f) { done = f; });
    EXPECT_EQ(cv->numberOfItemsInSection(0), 3);
    EXPECT_NE(cv->cellForItem({0, 2}), nullptr);
    EXPECT_FALSE(done);
    MainLoop::advance(0);
    EXPECT_TRUE(done);
    EXPECT_TRUE(log.events().empty());
    struct Case {
        const char* what;
        // The counts the source reports by the time the updates run. Each case starts from what
        // the case before it left in the view.
        std::vector<int64_t> sourceAfter;
        std::function<void()> updates;
    };
    // The starting counts are 3, 3, 5, 2 and 4. In the second case, for example, 3 items plus one
    // inserted make 4, but the source says 5.
    const Case cases[] = {
        {"insert without a new item", {3}, [&] { cv->insertItems({{0, 0}}); }},
        {"two added, one inserted", {5}, [&] { cv->insertItems({{0, 3}}); }},
        {"delete out of range", {2}, [&] { cv->deleteItems({{0, 7}}); }},
        {"insert into a missing section", {4}, [&] { cv->insertItems({{3, 0}}); }},
        {"move from nowhere", {3}, [&] { cv->moveItem({0, 9}, {0, 0}); }},
    };
    for (const auto& c : cases) {
        const size_t before = log.events().size();
        items->counts = c.sourceAfter;
        cv->performBatchUpdates(c.updates);
        // Exactly one event per failed batch, however the updates went wrong.
        EXPECT_EQ(log.events().size(), before + 1) << c.what;
        EXPECT_EQ(cv->numberOfItemsInSection(0), c.sourceAfter[0]) << c.what << ": reloaded from the data source";
        // At most five items are present and all fit in view, so each must have a cell again after
        // the reload.
        EXPECT_EQ(cv->indexPathsForVisibleItems().size(), size_t(c.sourceAfter[0])) << c.what;
    }
    EXPECT_NE(log.events().back().message.find("updates disagree with the data source"), std::string::npos);
    // A consistent delete and move outside a batch.
    const size_t logged = log.events().size();
    // Three items less one deleted agree with the source's 2, and a move leaves the count alone.
    // Each call is checked on its own here, so the source has to be right before the first.
    items->counts = {2};
    cv->deleteItems({{0, 0}});
    cv->moveItem({0, 0}, {0, 1});
    EXPECT_EQ(log.events().size(), logged);
    EXPECT_EQ(cv->numberOfItemsInSection(0), 2);
}

TEST_F(CollectionTest, TapsSelectItemsAndTableRows) {
    auto root = std::make_shared<View>(Rect{{0, 0}, {320, 480}});
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->itemSize = {100, 100};
    auto cv = CollectionView::create({{0, 0}, {320, 200}}, layout);
    auto items = std::make_shared<Items>();
    items->counts = {30};
    auto rec = std::make_shared<Recorder>();
    cv->setDataSource(items);
    cv->setCollectionDelegate(rec);
    root->addSubview(cv);
    cv->setContentOffset({0, 110});
    TouchDriver d(*root);
    d.tap({150, 50});  // content y 160: the second line, middle item
    ASSERT_EQ(rec->selected.size(), 1u);
    EXPECT_EQ(rec->selected[0], (IndexPath{0, 4}));
    // The tap reaches the cell's own state as well as the delegate.
    EXPECT_TRUE(cv->cellForItem({0, 4})->isSelected());

    auto table = TableView::create({{0, 200}, {320, 280}});
    auto rows = std::make_shared<Items>();
    rows->counts = {20};
    auto trec = std::make_shared<Recorder>();
    table->setTableDataSource(rows);
    table->setTableDelegate(trec);
    root->addSubview(table);
    EXPECT_EQ(table->layoutAttributesForItem({0, 0})->frame, (Rect{{0, 0}, {320, 80}}));
    // Row 0 takes 80 from the delegate and row 1 the table's default of 44, so row 2 starts at
    // 124.
    EXPECT_EQ(table->layoutAttributesForItem({0, 2})->frame, (Rect{{0, 124}, {320, 44}}));
    // The lookup returns the general cell type; the cast is needed to reach textLabel() and also
    // proves that the table made a table cell.
    auto* cell = dynamic_cast<TableViewCell*>(table->cellForItem({0, 1}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->textLabel()->text(), "row 1");
    // Taps are given in the root's coordinates. The table starts at y 200, so this lands at 100
    // within it.
    d.tap({160, 200 + 100});  // row 1 spans 80..124
    ASSERT_EQ(trec->selected.size(), 1u);
    EXPECT_EQ(trec->selected[0], (IndexPath{0, 1}));
    // Changes only the rows for which the delegate gives no height: row 0 keeps its 80, so row 2
    // moves to 80 + 20 = 100.
    table->setRowHeight(20);
    EXPECT_EQ(table->layoutAttributesForItem({0, 2})->frame, (Rect{{0, 100}, {320, 20}}));
}

}  // namespace collection_tests
}  // namespace
