// The view base: geometry, the subview list and how a size change reaches flexible subviews and
// the layout hook.
#include <gtest/gtest.h>

#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

using platform::ui::Rect;
using platform::ui::View;

namespace {

// Counts its layout passes and remembers the bounds it saw in the last one.
class CountingView : public View {
public:
    using View::View;
    void layoutSubviews() override {
        ++layouts;
        seen = bounds();
    }
    int layouts = 0;
    Rect seen;
};

}  // namespace

TEST(View, FrameBoundsAndCentreAgree) {
    View v({{10, 20}, {100, 50}});
    EXPECT_EQ(v.bounds(), (Rect{{0, 0}, {100, 50}}));
    EXPECT_EQ(v.center().x, 60);
    EXPECT_EQ(v.center().y, 45);
    v.setCenter({0, 0});
    EXPECT_EQ(v.frame(), (Rect{{-50, -25}, {100, 50}}));
    v.setBounds({{5, 5}, {20, 10}});
    EXPECT_EQ(v.frame(), (Rect{{-10, -5}, {20, 10}}));
    EXPECT_EQ(v.bounds().origin.x, 5);
}

TEST(View, ContentScaleStartsAtTheMainScreens) {
    platform::ui::setMainScreenScale(3.0);
    View dense;
    platform::ui::setMainScreenScale(1.0);
    EXPECT_EQ(dense.contentScaleFactor(), 3.0);
    EXPECT_EQ(View().contentScaleFactor(), 1.0);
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
    a->insertSubview(x, 99);  // past the end: last, not twice
    EXPECT_EQ(a->subviews(), (std::vector<std::shared_ptr<View>>{z, y, x}));
    b->insertSubview(y, 0);
    EXPECT_EQ(a->subviews(), (std::vector<std::shared_ptr<View>>{z, x}));
    EXPECT_EQ(y->superview(), b.get());
    // Cycles and null are refused.
    x->addSubview(a);
    a->addSubview(a);
    a->addSubview(nullptr);
    EXPECT_TRUE(x->subviews().empty());
    EXPECT_EQ(a->subviews().size(), 2u);
    z->removeFromSuperview();
    EXPECT_EQ(z->superview(), nullptr);
    EXPECT_EQ(a->subviews(), (std::vector<std::shared_ptr<View>>{x}));
    a.reset();
    EXPECT_EQ(x->superview(), nullptr);
}

TEST(View, SizeChangesReachFlexibleSubviewsThenLayout) {
    auto host = std::make_shared<CountingView>(Rect{{0, 0}, {300, 200}});
    auto both = std::make_shared<CountingView>(Rect{{10, 10}, {280, 180}});
    both->setAutoresizingMask(View::kAutoresizingFlexibleWidth | View::kAutoresizingFlexibleHeight);
    auto wide = std::make_shared<CountingView>(Rect{{0, 0}, {300, 20}});
    wide->setAutoresizingMask(View::kAutoresizingFlexibleWidth);
    auto fixed = std::make_shared<CountingView>(Rect{{0, 0}, {50, 50}});
    host->addSubview(both);
    host->addSubview(wide);
    host->addSubview(fixed);

    host->setFrame({{0, 0}, {375, 667}});
    EXPECT_EQ(host->layouts, 1);
    EXPECT_EQ(host->seen.size, (platform::ui::Size{375, 667}));
    EXPECT_EQ(both->frame(), (Rect{{10, 10}, {355, 647}}));
    EXPECT_EQ(both->layouts, 1);
    EXPECT_EQ(wide->frame().size, (platform::ui::Size{375, 20}));
    EXPECT_EQ(fixed->frame().size, (platform::ui::Size{50, 50}));
    EXPECT_EQ(fixed->layouts, 0);

    host->setFrame({{5, 5}, {375, 667}});  // a move only: no layout
    EXPECT_EQ(host->layouts, 1);
    host->setBounds({{0, 0}, {0, 0}});  // shrinking clamps subviews at zero
    EXPECT_EQ(both->frame().size, (platform::ui::Size{0, 0}));
    EXPECT_EQ(host->layouts, 2);
}
