// The view base: geometry, the subview list and how a size change reaches flexible subviews and
// the layout hook.
#include <gtest/gtest.h>

#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "UiTestSupport.h"

#include <cmath>
#include <functional>

namespace {
namespace view_tests {

using platform::ui::Rect;
using platform::ui::View;

// Counts its layout passes and remembers the bounds it saw in the last one.
class CountingView : public View {
public:
    using View::View;
    // The base hook is not called, so the count shows only how often the view ran a pass. Reading
    // bounds() inside the hook shows whether the new size was already in place when layout ran.
    void layoutSubviews() override {
        ++layouts;
        seen = bounds();
    }
    int layouts = 0;
    Rect seen;
};

TEST(View, FrameBoundsAndCentreAgree) {
    View v({{10, 20}, {100, 50}});
    EXPECT_EQ(v.bounds(), (Rect{{0, 0}, {100, 50}}));
    EXPECT_EQ(v.center().x, 60);
    EXPECT_EQ(v.center().y, 45);
    // Moving the centre keeps the size: half of 100x50 is taken off (0, 0), which puts the frame
    // origin at (-50, -25).
    v.setCenter({0, 0});
    EXPECT_EQ(v.frame(), (Rect{{-50, -25}, {100, 50}}));
    // New bounds resize about the unchanged centre (0, 0), so 20x10 gives the origin (-10, -5).
    // The bounds origin (5, 5) does not enter the frame.
    v.setBounds({{5, 5}, {20, 10}});
    EXPECT_EQ(v.frame(), (Rect{{-10, -5}, {20, 10}}));
    EXPECT_EQ(v.bounds().origin.x, 5);
}

TEST(View, ContentScaleStartsAtTheMainScreens) {
    // The view is built while the scale is 3 and keeps 3 after the shared value drops to 1, so the
    // scale is taken at construction and not looked up later.
    platform::ui::setMainScreenScale(3.0);
    View dense;
    platform::ui::setMainScreenScale(1.0);
    EXPECT_EQ(dense.contentScaleFactor(), 3.0);
    EXPECT_EQ(View().contentScaleFactor(), 1.0);
    // Zero and negative factors are ignored, and the earlier 3.0 stays.
    dense.setContentScaleFactor(0);
    dense.setContentScaleFactor(-2);
    EXPECT_EQ(dense.contentScaleFactor(), 3.0);
}

TEST(View, SubviewsGoInAtTheirIndexAndMoveBetweenParents) {
    auto a = std::make_shared<View>();
    auto b = std::make_shared<View>();
    auto x = std::make_shared<View>();
    auto y = std::make_shared<View>();
    auto z = std::make_shared<View>();
    a->addSubview(x);
    a->addSubview(y);
    a->insertSubview(z, 0);
    EXPECT_EQ(a->subviews(), (std::vector<std::shared_ptr<View>>{z, x, y}));
    // x is already a subview, so this is a reorder: from z, x, y it leaves its old place and lands
    // after y.
    a->insertSubview(x, 99);  // past the end: last, not twice
    EXPECT_EQ(a->subviews(), (std::vector<std::shared_ptr<View>>{z, y, x}));
    // A view has one superview, so inserting y into b also takes it out of a, with no explicit
    // removal.
    b->insertSubview(y, 0);
    EXPECT_EQ(a->subviews(), (std::vector<std::shared_ptr<View>>{z, x}));
    EXPECT_EQ(y->superview(), b.get());
    // Cycles and null are refused.
    x->addSubview(a);
    a->addSubview(a);
    a->addSubview(nullptr);
    // x already sits below a, so accepting a as its subview would close a loop. After the refusals
    // a still holds just z and x.
    EXPECT_TRUE(x->subviews().empty());
    EXPECT_EQ(a->subviews().size(), 2u);
    z->removeFromSuperview();
    EXPECT_EQ(z->superview(), nullptr);
    EXPECT_EQ(a->subviews(), (std::vector<std::shared_ptr<View>>{x}));
    // The test holds the last owning pointer to a, so this destroys it while x lives on through
    // its own pointer. The back pointer must then be null and not dangle.
    a.reset();
    EXPECT_EQ(x->superview(), nullptr);
}

TEST(View, SizeChangesReachFlexibleSubviewsThenLayout) {
    auto host = std::make_shared<CountingView>(Rect{{0, 0}, {300, 200}});
    // The margins are 10 on each side: 10 + 280 + 10 = 300 and 10 + 180 + 10 = 200.
    auto both = std::make_shared<CountingView>(Rect{{10, 10}, {280, 180}});
    both->setAutoresizingMask(View::kAutoresizingFlexibleWidth | View::kAutoresizingFlexibleHeight);
    auto wide = std::make_shared<CountingView>(Rect{{0, 0}, {300, 20}});
    wide->setAutoresizingMask(View::kAutoresizingFlexibleWidth);
    auto fixed = std::make_shared<CountingView>(Rect{{0, 0}, {50, 50}});
    host->addSubview(both);
    host->addSubview(wide);
    host->addSubview(fixed);

    // The host grows by 75 and 467, and a flexible side takes the whole change: 280 + 75 = 355 and
    // 180 + 467 = 647. The origin stays, so the margins stay at 10.
    host->setFrame({{0, 0}, {375, 667}});
    // One pass in total, so adding the three subviews did not run the host's layout.
    EXPECT_EQ(host->layouts, 1);
    EXPECT_EQ(host->seen.size, (platform::ui::Size{375, 667}));
    EXPECT_EQ(both->frame(), (Rect{{10, 10}, {355, 647}}));
    EXPECT_EQ(both->layouts, 1);
    EXPECT_EQ(wide->frame().size, (platform::ui::Size{375, 20}));
    EXPECT_EQ(fixed->frame().size, (platform::ui::Size{50, 50}));
    // Without a mask the size does not change, and so no layout pass follows.
    EXPECT_EQ(fixed->layouts, 0);

    host->setFrame({{5, 5}, {375, 667}});  // a move only: no layout
    EXPECT_EQ(host->layouts, 1);
    // The change is -375 by -667, which would leave 355 - 375 = -20 and 647 - 667 = -20.
    host->setBounds({{0, 0}, {0, 0}});  // shrinking clamps subviews at zero
    EXPECT_EQ(both->frame().size, (platform::ui::Size{0, 0}));
    EXPECT_EQ(host->layouts, 2);
}

// ---- transforms, names, hit testing and coordinates ----

using platform::ui::AffineTransform;
using platform::ui::Point;

class HitTest : public ui_test::UiTest {};

TEST_F(HitTest, FrameFollowsTheTransformAndPointsConvertThroughIt) {
    auto root = std::make_shared<View>(Rect{{0, 0}, {200, 200}});
    auto box = std::make_shared<View>(Rect{{50, 50}, {40, 20}});
    root->addSubview(box);
    box->setTransform(AffineTransform::scale(2, 2));
    EXPECT_EQ(box->frame(), (Rect{{30, 40}, {80, 40}}));  // about the centre (70, 60)
    // Bounds are in the view's own coordinates, so the scale leaves them alone.
    EXPECT_EQ(box->bounds(), (Rect{{0, 0}, {40, 20}}));
    // A null view gives the same result here as root's coordinates: (40, 50) lies (10, 10) from
    // the frame corner (30, 40), and dividing by the scale of 2 gives (5, 5).
    const Point inBox = box->convertPointFromView({40, 50}, nullptr);
    EXPECT_DOUBLE_EQ(inBox.x, 5);
    EXPECT_DOUBLE_EQ(inBox.y, 5);
    const Point back = box->convertPointToView(inBox, root.get());
    EXPECT_DOUBLE_EQ(back.x, 40);
    EXPECT_DOUBLE_EQ(back.y, 50);
    // A quarter turn: the frame swaps its sides.
    box->setTransform(AffineTransform::rotation(M_PI / 2));
    // The rotation replaces the scale; combined they would give 40 by 80. The tolerance is there
    // because the cosine of M_PI / 2 is not exactly zero.
    EXPECT_NEAR(box->frame().size.width, 20, 1e-9);
    EXPECT_NEAR(box->frame().size.height, 40, 1e-9);
    // A scrolled bounds origin moves what the subviews show.
    auto scroller = std::make_shared<View>(Rect{{0, 100}, {100, 100}});
    auto item = std::make_shared<View>(Rect{{0, 150}, {100, 20}});
    root->addSubview(scroller);
    scroller->addSubview(item);
    scroller->setBounds({{0, 140}, {100, 100}});
    // Root y 115 is 15 below the scroller's top, and the bounds origin makes that 155, inside the
    // item's 150 to 170. For y 135 the result is 175, past the item, so the scroller itself is
    // hit.
    EXPECT_EQ(root->hitTest({50, 115}), item.get());
    EXPECT_EQ(root->hitTest({50, 135}), scroller.get());
}

TEST_F(HitTest, SkipsHiddenTransparentAndNonInteractiveViewsWithTheirSubviews) {
    struct Case {
        const char* what;
        std::function<void(View&)> change;
        bool childStillHit;
    };
    // The two small alphas bracket the cut-off: 0.005 counts as transparent, 0.02 does not.
    const Case cases[] = {
        {"plain", [](View&) {}, true},
        {"hidden", [](View& v) { v.setHidden(true); }, false},
        {"alpha 0", [](View& v) { v.setAlpha(0); }, false},
        {"alpha 0.005", [](View& v) { v.setAlpha(0.005); }, false},
        {"alpha 0.02", [](View& v) { v.setAlpha(0.02); }, true},
        {"no interaction", [](View& v) { v.setUserInteractionEnabled(false); }, false},
    };
    for (const auto& c : cases) {
        // A fresh tree for each case keeps one change from carrying over into the next.
        auto root = std::make_shared<View>(Rect{{0, 0}, {100, 100}});
        auto middle = std::make_shared<View>(Rect{{10, 10}, {50, 50}});
        auto child = std::make_shared<View>(Rect{{0, 0}, {20, 20}});
        root->addSubview(middle);
        middle->addSubview(child);
        c.change(*middle);
        // (15, 15) in root is (5, 5) in middle and in child, so the child is hit unless middle is
        // passed over.
        View* hit = root->hitTest({15, 15});
        EXPECT_EQ(hit == child.get(), c.childStillHit) << c.what;
        // Skipping middle must let the point fall through to root, not end the search with null.
        if (!c.childStillHit) {
            EXPECT_EQ(hit, root.get()) << c.what;
        }
    }
    // The later sibling is on top; outside the root nothing is hit.
    auto root = std::make_shared<View>(Rect{{0, 0}, {100, 100}});
    auto under = std::make_shared<View>(Rect{{0, 0}, {50, 50}});
    auto over = std::make_shared<View>(Rect{{0, 0}, {50, 50}});
    root->addSubview(under);
    root->addSubview(over);
    EXPECT_EQ(root->hitTest({5, 5}), over.get());
    // Both siblings cover the same area, so only their order in the list decides which one is hit.
    root->bringSubviewToFront(under.get());
    EXPECT_EQ(root->hitTest({5, 5}), under.get());
    EXPECT_EQ(root->hitTest({-1, 5}), nullptr);
    // The right edge is exclusive: a width of 100 covers x from 0 up to but not including 100.
    EXPECT_EQ(root->hitTest({100, 5}), nullptr);
}

TEST_F(HitTest, ViewsAreFoundByNameAndDumpedByClass) {
    auto root = std::make_shared<View>(Rect{{0, 0}, {10, 10}});
    auto a = std::make_shared<ui_test::PaintedView>();
    auto b = std::make_shared<View>();
    a->setName("a");
    b->setName("b");
    root->addSubview(a);
    a->addSubview(b);
    // b is two levels down, so the search has to go below root's direct subviews.
    EXPECT_EQ(root->viewNamed("b"), b.get());
    EXPECT_EQ(root->viewNamed("none"), nullptr);
    // The pointer's dynamic type supplies the name, qualified by its namespace.
    EXPECT_EQ(a->className(), "ui_test::PaintedView");
    EXPECT_EQ(b->rootView(), root.get());
    EXPECT_TRUE(b->isDescendantOf(root.get()));
    EXPECT_FALSE(root->isDescendantOf(b.get()));
}

}  // namespace view_tests
}  // namespace
