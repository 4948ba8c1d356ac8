// Animations: blocks set the model at once while the presentation follows the clock; completions
// run when due with YES, or with NO when the animation is removed, replaced or its view leaves
// the tree; key-frame layer animations change only the presentation.
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "UiTestSupport.h"
#include "platform/ui/Layer.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/View.h"

namespace {
namespace animation_tests {

using namespace platform::ui;

class AnimationTest : public ui_test::UiTest {
protected:
    // Advances to `t` seconds since the test began.
    void at(double t) { MainLoop::advance(t - elapsed()); }
    AnimationOptions linear(double duration, double delay = 0) {
        AnimationOptions o;
        o.duration = duration;
        o.delay = delay;
        o.curve = AnimationCurve::kLinear;
        return o;
    }
};

TEST_F(AnimationTest, ModelChangesAtOnceAndPresentationFollowsTheClock) {
    auto root = std::make_shared<View>(Rect{{0, 0}, {300, 300}});
    auto v = std::make_shared<View>(Rect{{0, 0}, {100, 100}});
    root->addSubview(v);
    std::vector<std::pair<double, bool>> done;
    View::animate(linear(1.0, 0.5), [&] {
        v->setAlpha(0);
        v->setCenter({150, 50});
        v->setBackgroundColor(Color{0, 0, 1, 1});
    }, [&](bool finished) { done.push_back({elapsed(), finished}); });
    EXPECT_EQ(v->alpha(), 0);
    EXPECT_EQ(v->center().x, 150);
    EXPECT_EQ(v->presentationAlpha(), 1);  // the delay shows the old values
    at(0.25);
    EXPECT_EQ(v->presentationAlpha(), 1);
    EXPECT_DOUBLE_EQ(v->presentationCenter().x, 50);
    at(1.0);
    EXPECT_NEAR(v->presentationAlpha(), 0.5, 1e-9);
    EXPECT_NEAR(v->presentationCenter().x, 100, 1e-9);
    // A colour animation from no colour runs from clear.
    EXPECT_NEAR(v->layer()->presentationBackgroundColor()->alpha, 0.5, 1e-9);
    EXPECT_TRUE(done.empty());
    at(1.5);
    ASSERT_EQ(done.size(), 1u);  // one completion for the three properties
    EXPECT_NEAR(done[0].first, 1.5, 1e-9);
    EXPECT_TRUE(done[0].second);
    EXPECT_EQ(v->presentationAlpha(), 0);
    EXPECT_TRUE(v->layer()->animationKeys().empty());
    // The default curve eases: slower than linear early on.
    View::animate(1.0, [&] { v->setAlpha(1); });
    at(1.75);
    EXPECT_LT(v->presentationAlpha(), 0.25);
    EXPECT_GT(v->presentationAlpha(), 0.0);
}

TEST_F(AnimationTest, InterruptedAnimationsCompleteWithNoOnTheNextTurn) {
    struct Case {
        const char* what;
        std::function<void(View& root, const std::shared_ptr<View>& v)> interrupt;
        double presentationAfter;  // the alpha shown right after
    };
    const Case cases[] = {
        {"removeAllAnimations", [](View&, const auto& v) { v->layer()->removeAllAnimations(); }, 0.0},
        {"set outside an animation", [](View&, const auto& v) { v->setAlpha(1); }, 1.0},
        {"removed from the superview", [](View&, const auto& v) { v->removeFromSuperview(); }, 0.0},
        {"superview removed", [](View& root, const auto&) { root.subviews()[0]->removeFromSuperview(); }, 0.0},
        {"replaced by another block",
         [](View&, const auto& v) { View::animate(1.0, [&] { v->setAlpha(0.5); }); }, 0.5 /* from 0.5 */},
    };
    for (const auto& c : cases) {
        MainLoop::reset();
        auto root = std::make_shared<View>(Rect{{0, 0}, {100, 100}});
        auto holder = std::make_shared<View>(Rect{{0, 0}, {100, 100}});
        auto v = std::make_shared<View>(Rect{{0, 0}, {10, 10}});
        root->addSubview(holder);
        holder->addSubview(v);
        std::optional<bool> finished;
        int delayed = 0;
        View::animate(linear(1.0), [&] { v->setAlpha(0); }, [&](bool f) { finished = f; });
        performAfterDelay(v, 0.8, [&] { ++delayed; });
        MainLoop::advance(0.5);
        EXPECT_NEAR(v->presentationAlpha(), 0.5, 1e-9) << c.what;
        c.interrupt(*root, v);
        EXPECT_FALSE(finished.has_value()) << c.what << ": not inside the call";
        EXPECT_NEAR(v->presentationAlpha(), c.presentationAfter, 1e-9) << c.what;
        MainLoop::advance(0);
        ASSERT_TRUE(finished.has_value()) << c.what;
        EXPECT_FALSE(*finished) << c.what;
        MainLoop::advance(2);
        // Removing a view also drops the calls aimed at it.
        const bool removed = v->rootView() != root.get();
        EXPECT_EQ(delayed, removed ? 0 : 1) << c.what;
    }
}

TEST_F(AnimationTest, KeyframesChangeOnlyThePresentation) {
    auto label = std::make_shared<View>(Rect{{0, 0}, {100, 22}});
    Animation fade;
    fade.keyPath = "opacity";
    fade.values = {{0}, {1}, {1}, {0}};
    fade.keyTimes = {0, 0.3, 0.7, 1.0};
    fade.duration = 1.0;
    fade.removedOnCompletion = false;
    fade.fillForwards = true;
    label->layer()->addAnimation(fade, "flash");
    const std::pair<double, double> expected[] = {{0.0, 0.0}, {0.15, 0.5}, {0.3, 1.0}, {0.5, 1.0}, {0.85, 0.5}, {1.2, 0.0}};
    for (const auto& [t, alpha] : expected) {
        at(t);
        EXPECT_NEAR(label->presentationAlpha(), alpha, 1e-9) << t;
        EXPECT_EQ(label->alpha(), 1) << t;
    }
    // Kept after its end (not removed), it keeps the label invisible until taken off.
    EXPECT_EQ(label->layer()->animationKeys(), std::vector<std::string>{"flash"});
    label->layer()->removeAnimation("flash");
    EXPECT_EQ(label->presentationAlpha(), 1);
    // A repeated scale pulse, and values of the wrong size are refused.
    Animation pulse;
    pulse.keyPath = "transform.scale";
    pulse.values = {{1}, {2}};
    pulse.duration = 0.5;
    pulse.repeatCount = HUGE_VAL;
    label->layer()->addAnimation(pulse, "pulse");
    at(1.45);
    EXPECT_NEAR(label->presentationTransform().a, 1.5, 1e-9);
    EXPECT_EQ(label->transform(), AffineTransform::identity());
    Animation bad;
    bad.keyPath = "position";
    bad.values = {{1}, {2}};
    label->layer()->addAnimation(bad, "bad");
    EXPECT_EQ(label->layer()->animationForKey("bad"), nullptr);
}

TEST_F(AnimationTest, BlocksWithoutChangesOrDurationCompleteAtOnce) {
    auto v = std::make_shared<View>(Rect{{0, 0}, {10, 10}});
    std::vector<bool> results;
    View::animate(0.3, [] {}, [&](bool f) { results.push_back(f); });
    View::animate(0, [&] { v->setAlpha(0.2); }, [&](bool f) { results.push_back(f); });
    EXPECT_EQ(v->presentationAlpha(), 0.2);
    EXPECT_TRUE(results.empty());
    MainLoop::advance(0);
    EXPECT_EQ(results, (std::vector<bool>{true, true}));
    // Without animation even inside a block.
    View::animate(1.0, [&] { View::performWithoutAnimation([&] { v->setAlpha(0.9); }); });
    EXPECT_EQ(v->presentationAlpha(), 0.9);
}

}  // namespace animation_tests
}  // namespace
