// Animations and easing: the eight curves against their formulas, the step rules (waiting,
// cycles, repeat modes, gap, hold), the engine (ordering, ids, cancel), the view-changing
// subclasses, frame sequences and particle emission.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "render/AnimEngine.h"
#include "render/Animation.h"
#include "render/Equation.h"
#include "render/FramesAnimation.h"
#include "render/ParticleAnimation.h"
#include "render/view/View3D.h"
#include "support/TempDir.h"

using namespace korva::render;

namespace {

// A view that draws nothing and refuses every operation, so animations can change its position,
// alpha, bitmap and mesh without a GL context and the tests can read that state back.
class StubView : public View3D {
public:
    using View3D::View3D;
    int32_t draw(int64_t) override { return 0; }
    int32_t handleOwn(RenderOperationPtr&) override { return OpResult::kNotHandled; }
    /// Lets the pending picture go, as a drawing view does once it has uploaded it.
    void upload() { bitmap_.reset(); }
};

// The defaults give one linear cycle of 100 that starts at 0: repeat 0 runs once, and easing 1
// returns its input. The tests fill this with designated initialisers, which must follow the
// declaration order, so moving a field breaks their compilation.
struct AnimArgs {
    int64_t start = 0;
    int64_t duration = 100;
    int32_t repeat = 0;
    int32_t easing = 1;
    int64_t gap = 0;
    int64_t hold = 0;
    uint32_t id = 0;
    uint32_t target = 0;
};

// Builds the part of a record that the animation kinds in these tests share. Callers add the
// fields of their own kind, such as angles or frame lists, before they construct the animation
// from it.
RenderOperationPtr animRecord(uint32_t code, const AnimArgs& s) {
    auto r = RenderOperation::create(code, s.start);
    r->setDuration(s.duration);
    r->setObjectId(s.id);
    r->setTargetId(s.target);
    r->set<int64_t>(AnimField::kGap, s.gap);
    r->set<int64_t>(AnimField::kHold, s.hold);
    r->set<int32_t>(AnimField::kRepeat, s.repeat);
    r->set<int32_t>(AnimField::kEasing, s.easing);
    return r;
}

// Records what the base asks of a subclass.
class Probe : public Animation {
public:
    // The record is a temporary that is gone once the base is constructed, so nothing here may
    // refer to it later. The alpha code only fills the record's code: apply is replaced below, so
    // no alpha changes.
    explicit Probe(const AnimArgs& s) : Animation(*animRecord(OpCode::kAlphaAnimation, s)) {}
    std::vector<float> progress;
    std::vector<int64_t> elapsed;
    int waits = 0, cycles = 0, finishes = 0, cancels = 0, attaches = 0;
    // Both lists grow together, so index i in each belongs to the same applied step. stepAt
    // watches the length of progress to learn whether a step reached this method.
    void apply(float p, int64_t e) override {
        progress.push_back(p);
        elapsed.push_back(e);
    }
    void onWaiting() override { ++waits; }
    void onCycle() override { ++cycles; }
    void onFinish() override { ++finishes; }
    void onCancel() override { ++cancels; }
    void onAttach() override { ++attaches; }
};

// Independent statement of each curve, in double precision.
double expected(int type, double t) {
    constexpr double pi = std::numbers::pi;
    // A damped oscillation around 1. At x = 0 the sine is -1, which gives 0. At x = 1 it gives 1 +
    // 0.5 / 1024, about 1.0005, so the curve does not end exactly at 1, and checks against a round
    // 1 need a tolerance above that.
    auto elastic = [&](double x) { return std::pow(2.0, -10 * x) * std::sin((x - 0.03) * 2 * pi / 0.12) + 1; };
    switch (type) {
        case 1: return t;
        // Pulls back before it moves forward: the value is negative until t = 3.4 / 4.4, about
        // 0.77. For example, t = 0.5 gives 0.25 x (2.2 - 3.4) = -0.3, so progress below 0 is a
        // legal value.
        case 2: return t * t * (4.4 * t - 3.4);
        case 3: return elastic(t);
        case 4: return 1 - (1 - t) * (1 - t);
        // A bounce up to 1 in the first third, a rest at 1 in the second and a straight fall to 0
        // in the last. For t = 0.2, u is 0.6, which lies in the second arc: 7.5625 x (0.6 -
        // 6/11)^2 + 0.75 = 0.7725.
        case 5: {
            const double u = 3 * t;
            if (u < 4.0 / 11) return 7.5625 * u * u;
            if (u < 8.0 / 11) return 7.5625 * std::pow(u - 6.0 / 11, 2) + 0.75;
            if (u < 10.0 / 11) return 7.5625 * std::pow(u - 9.0 / 11, 2) + 0.9375;
            if (u < 1) return 7.5625 * std::pow(u - 10.5 / 11, 2) + 0.984375;
            if (u < 2) return 1;
            return 3 - u;
        }
        // The cycle is split into 202 parts: 32 for a decelerating rise to 1, then 170 for an
        // elastic return towards 0. The pieces meet at w = 32, where elastic(0) is 0 and the value
        // is 1.
        case 6: {
            const double w = 202 * t;
            if (w < 32) return 1 - std::pow(1 - w / 32, 2);
            return 1 - elastic((w - 32) / 170);
        }
        case 7: return 2 * t < 1 ? 2 * t : 2 - 2 * t;
        // Type 0 lands here: it is the constant curve, complete from the first moment.
        default: return 1;
    }
}

}  // namespace

TEST(Easing, EveryCurveMatchesItsFormulaAtATableOfPoints) {
    const float points[] = {0.0f, 0.05f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 1.0f / 3, 0.4f, 0.5f,
                            0.6f, 2.0f / 3, 0.7f, 0.75f, 0.8f, 0.9f, 0.95f, 1.0f};
    // The loop follows the table's own size, so a curve added to the table also needs a case in
    // expected(), or it is compared with the constant 1.
    for (int type = 0; type < EquaBox::kTypes; ++type) {
        auto curve = EquaBox::create(type);
        ASSERT_TRUE(curve) << type;
        for (float t : points) {
            SCOPED_TRACE(testing::Message() << "type " << type << " t " << t);
            EXPECT_NEAR(curve->value(t), expected(type, t), 2e-5);
        }
    }
}

TEST(Easing, NamedValuesAndTypesOutsideTheTable) {
    struct Case {
        int type;
        float t;
        float value;
    } cases[] = {
        {5, 0.5f, 1.0f},  {5, 1.0f, 0.0f},   {5, 0.2f, 0.7725f}, {7, 0.25f, 0.5f}, {7, 0.75f, 0.5f},
        {2, 1.0f, 1.0f},  {4, 0.5f, 0.75f},  {0, 0.3f, 1.0f},    {3, 1.0f, 1.0f},  {6, 32.0f / 202, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " t " << c.t);
        // The tolerance is wider than in the table test because the elastic curve is about 1.0005
        // at t = 1, while the table above states a plain 1.
        EXPECT_NEAR(EquaBox::create(c.type)->value(c.t), c.value, 1e-3);
    }
    EXPECT_EQ(EquaBox::create(8), nullptr);
    EXPECT_EQ(EquaBox::create(-1), nullptr);
    // An animation with such a type eases with the constant curve.
    Probe p({.easing = 12});
    EXPECT_EQ(p.ease(0.25f), 1.0f);
    Probe q({.easing = -3});
    EXPECT_EQ(q.ease(0.25f), 1.0f);
}

// Steps `a` at each time and records (time, progress) of the applied steps.
struct StepRun {
    std::vector<int64_t> applied;
    // Stays -1 when the times run out before step reports the end, which is how the tests
    // recognise an animation that is still going.
    int64_t endedAt = -1;
};
// Drives an animation by hand, without an engine. The view belongs to this call and setView does
// not keep it alive, so the animation cannot usefully be stepped again after the return; tests
// read the recorded lists instead.
StepRun stepAt(Probe& a, const std::vector<int64_t>& times) {
    auto view = std::make_shared<StubView>(1);
    a.setView(view);
    // The first elapsed time is measured from here. With a start of 1000, a first step at 1000
    // reports 0 rather than the distance from some other time.
    a.setLastStep(a.start());
    StepRun run;
    for (int64_t t : times) {
        // The result of step only says whether the animation goes on. Whether this step applied
        // anything, or merely waited, shows in the growth of the progress list.
        const size_t before = a.progress.size();
        const bool more = a.step(t);
        if (a.progress.size() > before) run.applied.push_back(t);
        // Stops at the first false, as an ended animation must not be stepped further. Times later
        // in the list are then never used, such as 1200 in the single-cycle test.
        if (!more) {
            run.endedAt = t;
            break;
        }
    }
    return run;
}

// Both ends are included when the distance is a multiple of step: range(0, 400, 50) gives nine
// values. The step must be positive, or the loop does not run towards its end.
std::vector<int64_t> range(int64_t from, int64_t to, int64_t step) {
    std::vector<int64_t> v;
    for (int64_t t = from; t <= to; t += step) v.push_back(t);
    return v;
}

TEST(AnimationStep, BeforeItsStartOnlyWaits) {
    Probe a({.start = 1000, .duration = 100});
    StepRun run = stepAt(a, {0, 500, 999});
    EXPECT_EQ(a.waits, 3);
    EXPECT_TRUE(a.progress.empty());
    EXPECT_EQ(run.endedAt, -1);
}

TEST(AnimationStep, OneCycleAppliesFullProgressAndFinishesInTheSameStep) {
    Probe a({.start = 1000, .duration = 100});
    StepRun run = stepAt(a, {1000, 1050, 1099, 1100, 1200});
    EXPECT_EQ(a.progress, (std::vector<float>{0.0f, 0.5f, 0.99f, 1.0f}));
    EXPECT_EQ(a.finishes, 1);
    // The last cycle reports onFinish and not onCycle, so a single cycle leaves this at 0.
    EXPECT_EQ(a.cycles, 0);
    EXPECT_EQ(run.endedAt, 1100);
    EXPECT_TRUE(a.ended());
    // The elapsed time is measured from the previous step (the start at first).
    EXPECT_EQ(a.elapsed, (std::vector<int64_t>{0, 50, 49, 1}));
}

TEST(AnimationStep, RepeatCountRunsFurtherCyclesEachFollowedByTheGap) {
    // Mode 2: three cycles of 100 with a gap of 50: [1000, 1100], [1150, 1250], [1300, 1400].
    Probe a({.start = 1000, .duration = 100, .repeat = 2, .gap = 50});
    StepRun run = stepAt(a, range(1000, 2000, 10));
    // The ends of the first two cycles call onCycle and the third calls onFinish instead. The end
    // is 1000 + 3 x 100 + 2 x 50 = 1400, as no gap follows the last cycle.
    EXPECT_EQ(a.cycles, 2);
    EXPECT_EQ(a.finishes, 1);
    EXPECT_EQ(run.endedAt, 1400);
    // Nothing is applied in the gaps: only waiting.
    for (int64_t t : run.applied) {
        const bool inCycle = (t >= 1000 && t <= 1100) || (t >= 1150 && t <= 1250) || (t >= 1300 && t <= 1400);
        EXPECT_TRUE(inCycle) << t;
    }
    EXPECT_EQ(a.waits, 8);  // 1110..1140 and 1260..1290
}

TEST(AnimationStep, HoldKeepsTheLastValueUntilItPasses) {
    Probe a({.start = 0, .duration = 100, .hold = 50});
    StepRun run = stepAt(a, {0, 100, 120, 149, 150});
    // The steps at 120 and 149 lie past the cycle but still apply the full progress. The finish
    // waits for 100 + 50 = 150, and that step applies once more before it ends.
    EXPECT_EQ(a.progress, (std::vector<float>{0.0f, 1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(run.endedAt, 150);
    EXPECT_EQ(a.finishes, 1);
}

TEST(AnimationStep, RepeatModesShapeTheProgress) {
    struct Case {
        const char* name;
        int32_t repeat;
        std::vector<float> progress;
        int64_t endedAt;
    } cases[] = {
        // -7: forward, backward, forward ... forever.
        {"reversing loop", RepeatMode::kLoopReversing, {0, 0.5f, 1, 0.5f, 0, 0.5f, 1, 0.5f, 0}, -1},
        // -8: once forward, once backward, then the end.
        {"forward and back", RepeatMode::kForwardBackward, {0, 0.5f, 1, 0.5f, 0}, 200},
        // -6: forward forever; the wrapped progress restarts at 0 when a cycle ends.
        {"loop", RepeatMode::kLoop, {0, 0.5f, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0}, -1},
        // Other negative values: one cycle.
        {"other negative", -3, {0, 0.5f, 1}, 100},
        {"once", 0, {0, 0.5f, 1}, 100},
        {"one more", 1, {0, 0.5f, 1, 0.5f, 1}, 200},
    };
    // Sampling every 50 hits each cycle's middle and end, which is where the modes differ. At 100
    // the endless loop has already wrapped to 0, while a counted repeat still applies 1 there and
    // begins its next cycle afterwards. Forward and back takes two legs of 100, so it ends at 200.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe a({.start = 0, .duration = 100, .repeat = c.repeat});
        StepRun run = stepAt(a, range(0, 400, 50));
        EXPECT_EQ(a.progress, c.progress);
        EXPECT_EQ(run.endedAt, c.endedAt);
    }
}

TEST(AnimationStep, ZeroDurationAppliesNoProgressAndEndsAtItsStart) {
    Probe a({.start = 500, .duration = 0});
    StepRun run = stepAt(a, {400, 500, 600});
    // The step at 400 waits, and the one at 500 applies 0 once and finishes at once. Progress must
    // not come from a division by the duration here. Kinds that act on finishing, such as
    // DelAnimation, rely on this path for records without a duration.
    EXPECT_EQ(a.progress, (std::vector<float>{0.0f}));
    EXPECT_EQ(run.endedAt, 500);
    EXPECT_EQ(a.finishes, 1);
}

TEST(AnimationStep, HugeTimesSaturateInsteadOfOverflowing) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    // Start plus duration, gap or hold goes past the largest 64-bit value. The sums have to stay
    // at that maximum; a wrapped, negative end would finish the loop at the first step.
    Probe a({.start = max - 10, .duration = max, .repeat = RepeatMode::kLoop, .gap = max, .hold = max});
    StepRun run = stepAt(a, {max - 10, max - 5, max});
    EXPECT_EQ(run.endedAt, -1);
    EXPECT_EQ(a.progress.size(), 3u);
    // With the smallest possible start, the distance to time 0 is 2^63, one more than int64_t can
    // hold. All four cycles are long over by then, yet something must still have been applied.
    Probe b({.start = std::numeric_limits<int64_t>::min(), .duration = 1000, .repeat = 3});
    stepAt(b, {0, max});
    EXPECT_FALSE(b.progress.empty());
    // Negative gaps and holds count as none.
    Probe c({.start = 0, .duration = 100, .repeat = 1, .gap = -1000, .hold = -50});
    EXPECT_EQ(c.gap(), 0);
    EXPECT_EQ(c.hold(), 0);
}

TEST(AnimationStep, AnAnimationWhoseViewIsGoneIsOver) {
    Probe a({.start = 0, .duration = 100});
    {
        // This block holds the only owner of the view, so the view dies at the closing brace. The
        // step at 20 is well within the 100 of the cycle, so its false result comes from the
        // missing view and not from the time.
        auto view = std::make_shared<StubView>(1);
        a.setView(view);
        EXPECT_TRUE(a.step(10));
    }
    EXPECT_FALSE(a.step(20));
    Probe b({.start = 0, .duration = 100});
    EXPECT_FALSE(b.step(0));  // never given a view
}

TEST(AnimEngineTest, StoppedEngineMovesNothingAndStartedOneStepsNewestFirst) {
    AnimEngineSync engine;
    auto view = std::make_shared<StubView>(1);
    std::vector<int> order;
    // Replaces apply so that both animations write their tag to one shared list, which shows the
    // order of the calls across objects. The inherited progress lists stay empty.
    struct Ordered : Probe {
        std::vector<int>* log;
        int tag;
        Ordered(std::vector<int>* l, int t) : Probe({.start = 0, .duration = 1000}), log(l), tag(t) {}
        void apply(float, int64_t) override { log->push_back(tag); }
    };
    auto a = std::make_shared<Ordered>(&order, 1);
    auto b = std::make_shared<Ordered>(&order, 2);
    a->setView(view);
    b->setView(view);
    engine.add(a);
    engine.add(b);
    // onAttach is called by add itself, even though the engine has not been started.
    EXPECT_EQ(a->attaches, 1);
    engine.request(10);
    EXPECT_TRUE(order.empty());
    // A request to a stopped engine neither steps the added animations nor counts them as running.
    EXPECT_EQ(engine.runningCount(), 0u);
    engine.start();
    engine.request(10);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    engine.stop();
    engine.request(20);
    EXPECT_EQ(order.size(), 2u);
}

TEST(AnimEngineTest, CancelRemovesAtTheNextRequestWithoutFinishing) {
    AnimEngineSync engine;
    engine.start();
    auto view = std::make_shared<StubView>(1);
    auto a = std::make_shared<Probe>(AnimArgs{.start = 0, .duration = 100, .id = 7});
    a->setView(view);
    // Registering an id and adding the animation are separate steps. cancel and find go through
    // the registration, so the id in the record is not enough to reach an animation.
    ASSERT_TRUE(engine.registerId(7, a));
    engine.add(a);
    engine.request(0);
    engine.cancel(12345);  // unknown: nothing happens
    engine.request(10);
    EXPECT_EQ(engine.runningCount(), 1u);
    const size_t applied = a->progress.size();

    engine.cancel(7);
    // onCancel runs within cancel itself, while the removal waits for the next request. The count
    // of applied steps taken before the cancel shows that this request drops the animation without
    // moving it once more.
    EXPECT_EQ(a->cancels, 1);
    engine.request(20);
    EXPECT_EQ(engine.runningCount(), 0u);
    EXPECT_EQ(a->progress.size(), applied);
    EXPECT_EQ(a->finishes, 0);
    EXPECT_EQ(engine.find(7), nullptr);
}

TEST(AnimEngineTest, AnIdHeldByALivingAnimationIsNotTakenAgain) {
    AnimEngineSync engine;
    engine.start();
    auto view = std::make_shared<StubView>(1);
    auto first = std::make_shared<Probe>(AnimArgs{.start = 0, .duration = 100, .id = 3});
    auto second = std::make_shared<Probe>(AnimArgs{.start = 0, .duration = 1000, .id = 3});
    first->setView(view);
    second->setView(view);
    EXPECT_TRUE(engine.registerId(3, first));
    // The refusal only concerns the id. The second animation can still be added and run, but it
    // cannot be reached through 3, as the cancel at the end shows.
    EXPECT_FALSE(engine.registerId(3, second));
    engine.add(first);
    engine.add(second);
    engine.request(0);
    EXPECT_EQ(engine.find(3), first);
    // The first ends; its registration goes, the second's was never made.
    engine.request(100);
    EXPECT_EQ(engine.find(3), nullptr);
    EXPECT_EQ(engine.runningCount(), 1u);
    engine.cancel(3);
    EXPECT_EQ(second->cancels, 0);
}

// ---------------------------------------------------------------------------------------------
// Subclasses on a view

namespace {

// Sets up an animation for stepping by hand, with the first elapsed time counted from its start.
// No engine is involved, so onAttach is not called; kinds that prepare their view there need
// emitter() instead. The caller must keep the view alive, and the record is released on return.
template <class A>
std::shared_ptr<A> attached(RenderOperationPtr record, const std::shared_ptr<View3D>& view) {
    auto a = std::make_shared<A>(*record);
    a->setView(view);
    a->setLastStep(a->start());
    return a;
}

// Writes three consecutive floats from byte offset at, which is why the steps are 4 and 8.
void setVec3(RenderOperation& r, size_t at, float x, float y, float z) {
    r.set<float>(at, x);
    r.set<float>(at + 4, y);
    r.set<float>(at + 8, z);
}

}  // namespace

TEST(AnimationKinds, TransScaleRotateAndAlphaInterpolateOnTheView) {
    auto view = std::make_shared<StubView>(1);

    auto trans = animRecord(OpCode::kTransAnimation, {.start = 0, .duration = 100});
    setVec3(*trans, AnimField::kFrom, 0.5f, 0.5f, 0.0f);  // the centre: clip (0, 0)
    setVec3(*trans, AnimField::kTo, 1.0f, 0.0f, 2.0f);    // top right: clip (1, 1)
    auto t = attached<TransAnimation>(std::move(trans), view);
    t->step(50);
    // Record positions run from 0 to 1 with y downwards, and clip positions from -1 to 1 with y
    // upwards: x becomes 2x - 1 and y becomes 1 - 2y. Halfway between (0, 0) and (1, 1) is (0.5,
    // 0.5). The z value is not converted, so 0 to 2 gives 1.
    EXPECT_EQ(view->offset(), (std::array<float, 3>{0.5f, 0.5f, 1.0f}));

    auto scale = animRecord(OpCode::kScaleAnimation, {.start = 0, .duration = 100});
    setVec3(*scale, AnimField::kFrom, 1.0f, 2.0f, 5.0f);
    setVec3(*scale, AnimField::kTo, 3.0f, 0.0f, 9.0f);
    auto s = attached<ScaleAnimation>(std::move(scale), view);
    s->step(25);
    // A quarter of the way takes x from 1 to 1.5 and y from 2 to 1.5. The z values 5 and 9 in the
    // record are ignored and the view keeps 1.
    EXPECT_EQ(view->scale(), (std::array<float, 3>{1.5f, 1.5f, 1.0f}));

    auto rotate = animRecord(OpCode::kRotateAnimation, {.start = 0, .duration = 100});
    setVec3(*rotate, AnimField::kPivot, 0.1f, 0.2f, 0.3f);
    setVec3(*rotate, AnimField::kAxis, 0.0f, 0.0f, 1.0f);
    rotate->set<float>(AnimField::kFromAngle, 0.0f);
    rotate->set<float>(AnimField::kToAngle, 2.0f);
    auto r = attached<RotateAnimation>(std::move(rotate), view);
    r->step(75);
    ASSERT_TRUE(view->rotationAxis());
    EXPECT_EQ(*view->rotationAxis(), (std::array<float, 3>{0, 0, 1}));
    EXPECT_EQ(view->pivot(), (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
    EXPECT_FLOAT_EQ(view->angle(), 1.5f);
    EXPECT_FALSE(view->rotationReset());
    // The step that ends the rotation also raises the reset flag on the view, which was still down
    // at 75.
    EXPECT_FALSE(r->step(100));
    EXPECT_TRUE(view->rotationReset());

    auto alpha = animRecord(OpCode::kAlphaAnimation, {.start = 0, .duration = 100, .easing = 4});
    alpha->set<float>(AnimField::kFromAlpha, 1.0f);
    alpha->set<float>(AnimField::kToAlpha, 0.0f);
    auto a = attached<AlphaAnimation>(std::move(alpha), view);
    a->step(50);
    EXPECT_FLOAT_EQ(view->alpha(), 0.25f);  // decelerate: 0.75 of the way
}

TEST(AnimationKinds, DelAnimationDiscardsItsViewWhenItFinishes) {
    auto view = std::make_shared<StubView>(1);
    // The cycle runs from 100 to 150. The view is untouched in the middle of it and is discarded
    // by the finishing step, not by the applied progress.
    auto d = attached<DelAnimation>(animRecord(OpCode::kDelAnimation, {.start = 100, .duration = 50}), view);
    d->step(120);
    EXPECT_FALSE(view->isDiscarded());
    d->step(150);
    EXPECT_TRUE(view->isDiscarded());

    // With no duration (as keyframe tracks post it) the view goes at the start.
    auto other = std::make_shared<StubView>(2);
    auto z = attached<DelAnimation>(animRecord(OpCode::kDelAnimation, {.start = 100, .duration = 0, .easing = 1}), other);
    z->step(99);
    EXPECT_FALSE(other->isDiscarded());
    EXPECT_FALSE(z->step(100));
    EXPECT_TRUE(other->isDiscarded());
}

TEST(AnimationKinds, DisplayAnimationShowsTheViewOnlyWithinItsCycle) {
    auto view = std::make_shared<StubView>(1);
    // The long hold keeps the animation alive after its cycle, so it can go on hiding the view:
    // the step at 9000 still returns true.
    auto d = attached<DisplayAnimation>(
        animRecord(OpCode::kDisplayAnimation, {.start = 1000, .duration = 500, .easing = 1, .hold = 0x7FFFFFFF}), view);
    struct Case {
        int64_t now;
        bool shown;
    } cases[] = {{0, false}, {999, false}, {1000, true}, {1499, true}, {1500, false}, {9000, false}};
    // The view is shown for start <= now < start + duration, so 1000 counts and 1500 does not. It
    // is hidden before the start as well, although such steps apply no progress, so waiting has to
    // hide it too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        EXPECT_TRUE(d->step(c.now));
        EXPECT_EQ(view->drawMode() == View3D::kDrawAll, c.shown);
    }
}

// ---------------------------------------------------------------------------------------------
// Frame sequences

namespace {

// Fills all four channels, alpha included, with shade. A decoded picture can then be compared as
// one run of equal bytes, and this holds only while decoding leaves the colours unmultiplied by
// alpha.
bool writePng(const std::filesystem::path& p, uint32_t w, uint32_t h, uint8_t shade) {
    std::vector<uint8_t> px(size_t(w) * h * 4, shade);
    png_image image;
    // libpng's simplified interface requires a cleared structure with the version set before the
    // first call. The row stride of 0 further down means tightly packed rows.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    const bool ok = png_image_write_to_file(&image, p.c_str(), 0, px.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// Arguments for a frame sequence, where pics[i] is shown from times[i] on. The package and the
// animation last equally long by default, so elapsed times are not remapped.
struct FramesArgs {
    int32_t cache = -1;
    int64_t packageDuration = 400;
    std::vector<std::string> paths;
    std::vector<int32_t> pics;
    std::vector<int64_t> times;
    std::vector<FrameTimeSection> sections = {};
    int32_t repeat = RepeatMode::kLoop;
    int64_t duration = 400;
    bool flip = false;
};

RenderOperationPtr framesRecord(const FramesArgs& f) {
    auto r = animRecord(OpCode::kFramesAnimation, {.start = 0, .duration = f.duration, .repeat = f.repeat});
    r->set<int32_t>(AnimField::kFrameCache, f.cache);
    r->set<int64_t>(AnimField::kPackageDuration, f.packageDuration);
    // The emplace results are checked here so that a list the record refuses fails at its cause
    // and not in a later check of the pictures. EXPECT is needed, as ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(r->emplace<std::vector<std::string>>(AnimField::kFramePaths, f.paths));
    EXPECT_TRUE(r->emplace<std::vector<int32_t>>(AnimField::kFramePics, f.pics));
    EXPECT_TRUE(r->emplace<std::vector<int64_t>>(AnimField::kFrameTimes, f.times));
    EXPECT_TRUE(r->emplace<std::vector<FrameTimeSection>>(AnimField::kFrameSections, f.sections));
    // Position (0.25, 0.75) becomes clip (2 x 0.25 - 1, 1 - 2 x 0.75) = (-0.5, -0.5). The z values
    // 0.5 here and 7 in the size are there to show that they are not taken over: the view ends up
    // with 0 and 1.
    setVec3(*r, AnimField::kFramePosition, 0.25f, 0.75f, 0.5f);
    setVec3(*r, AnimField::kFrameSize, 0.5f, 0.25f, 7.0f);
    r->set<float>(AnimField::kFrameAngle, 0.5f);
    setVec3(*r, AnimField::kFrameAxis, 0.0f, 0.0f, 1.0f);
    r->set<uint8_t>(AnimField::kFrameFlip, f.flip ? 1 : 0);
    return r;
}

}  // namespace

// Provides four one-row pictures. paths_[k] is k + 1 pixels wide and filled with 10 x (k + 1), so
// both the width and the bytes identify a decoded picture.
class FramesAnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Pictures numbered as packages number them: "f1.png" .. "f4.png", widths tell them apart.
        for (uint32_t i = 1; i <= 4; ++i) {
            const auto p = dir_ / ("f" + std::to_string(i) + ".png");
            ASSERT_TRUE(writePng(p, i, 1, uint8_t(i * 10)));
            paths_.push_back(p.string());
        }
    }
    mivora::test::TempDir dir_{"frames-anim"};
    std::vector<std::string> paths_;
};

TEST_F(FramesAnimationTest, ShowsTheFrameWhoseIntervalHoldsTheElapsedTime) {
    auto view = std::make_shared<StubView>(5);
    // Pictures 1, 2, 3, 4 at 0, 100, 200, 300 of a 400 us cycle: numbered from 1, so each number
    // selects the path of its rank.
    auto record = framesRecord({.paths = paths_, .pics = {1, 2, 3, 4}, .times = {0, 100, 200, 300}, .flip = true});
    auto a = attached<FramesAnimation>(std::move(record), view);
    // The number 4 is no index into four paths, so the numbers are not taken as indexes: they are
    // ranked, and 1 to 4 become 0 to 3.
    EXPECT_EQ(a->framePaths(), (std::vector<int32_t>{0, 1, 2, 3}));

    struct Case {
        int64_t now;
        int32_t frame;
        uint32_t width;
    } cases[] = {{0, 0, 1}, {99, 0, 1}, {100, 1, 2}, {250, 2, 3}, {399, 3, 4}};
    // A frame begins exactly at its time: 99 still shows frame 0 and 100 already shows frame 1.
    // The last frame lasts until the cycle ends.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        a->step(c.now);
        EXPECT_EQ(a->currentFrame(), c.frame);
        ASSERT_TRUE(view->bitmap());
        EXPECT_EQ(view->bitmap()->width(), c.width);
    }
    // The first step placed the view: clip position, size with z 1, rotation, flipped x.
    EXPECT_EQ(view->position(), (std::array<float, 3>{-0.5f, -0.5f, 0.0f}));
    EXPECT_EQ(view->size(), (std::array<float, 3>{0.5f, 0.25f, 1.0f}));
    EXPECT_FLOAT_EQ(view->angle(), 0.5f);
    EXPECT_EQ(view->scale()[0], -1.0f);

    // A new cycle shows its first frame again.
    a->step(400);
    a->step(410);
    EXPECT_EQ(a->currentFrame(), 0);
    EXPECT_EQ(view->bitmap()->width(), 1u);
}

TEST_F(FramesAnimationTest, PictureNumbersIndexThePathsWhenTheyFit) {
    auto view = std::make_shared<StubView>(5);
    auto a = attached<FramesAnimation>(framesRecord({.paths = paths_, .pics = {3, 0, 3}, .times = {0, 100, 200}}), view);
    // All numbers are valid indexes into the four paths, so they are used as they stand. Ranking
    // them would have given 1, 0, 1.
    EXPECT_EQ(a->framePaths(), (std::vector<int32_t>{3, 0, 3}));
    // Numbers that fit neither way show nothing; a picture that cannot be read keeps the last.
    std::vector<std::string> withMissing = {paths_[0], (dir_ / "missing.png").string()};
    auto b = attached<FramesAnimation>(framesRecord({.paths = withMissing, .pics = {0, 1, 7}, .times = {0, 100, 200}}), view);
    // With two paths, 7 is not an index, and three different numbers cannot be ranked onto two
    // paths either, so that frame gets -1 while 0 and 1 keep their direct meaning.
    EXPECT_EQ(b->framePaths(), (std::vector<int32_t>{0, 1, -1}));
    b->step(0);
    // Frame 1 names a missing file and frame 2 has no path, so after both steps the view still
    // holds the one-pixel picture from time 0.
    b->step(150);
    b->step(250);
    ASSERT_TRUE(view->bitmap());
    EXPECT_EQ(view->bitmap()->width(), 1u);
    // Uneven sequences keep the frames that have both a time and a picture.
    auto c = attached<FramesAnimation>(framesRecord({.paths = paths_, .pics = {0, 1, 2}, .times = {0, 100}}), view);
    EXPECT_EQ(c->framePaths().size(), 2u);
    // No frames at all: nothing happens.
    auto d = attached<FramesAnimation>(framesRecord({.paths = {}, .pics = {}, .times = {}}), view);
    EXPECT_TRUE(d->step(10));
}

TEST_F(FramesAnimationTest, PictureCacheSettings) {
    const std::vector<int32_t> pics = {0, 1, 2, 3};
    const std::vector<int64_t> times = {0, 100, 200, 300};
    // Nine steps with eight changes of picture: four in the first cycle, the wrap to the first
    // frame at 400, none at 410, then three more. That gives the 8 decodes without a cache. With
    // two frames ahead, the 10 decodes are the 8 pictures shown plus the 2 still in the cache.
    const std::vector<int64_t> steps = {0, 100, 200, 300, 400, 410, 500, 600, 700};
    struct Case {
        int32_t cache;
        uint64_t decodes;
        size_t cachedAtEnd;
    } cases[] = {
        {-1, 4, 4},  // keep everything: each picture decoded once
        // Decode at every change of picture, keep nothing: two cycles of four (the last step of
        // a cycle wraps to its first frame, which the second cycle starts on without decoding it
        // again: the view shows it already).
        {0, 8, 0},
        // Decode ahead two frames, one per step; a picture shown leaves the cache.
        {2, 10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cache);
        auto view = std::make_shared<StubView>(5);
        auto a = attached<FramesAnimation>(framesRecord({.cache = c.cache, .paths = paths_, .pics = pics, .times = times}), view);
        for (int64_t t : steps) a->step(t);
        EXPECT_EQ(a->decodeCount(), c.decodes);
        EXPECT_EQ(a->cachedCount(), c.cachedAtEnd);
        EXPECT_EQ(view->bitmap()->width(), 4u);
    }
}

// Pictures are decoded into pooled bitmaps: over several cycles each picture shown is the right
// one, a bitmap somebody still holds is never refilled, and once the first cycle has filled the
// pool it stops growing (the cache's pictures, the one the view holds and the one held here).
TEST_F(FramesAnimationTest, PooledPicturesStayCorrectAndThePoolStopsGrowing) {
    struct Case {
        int32_t cache;
        // Bitmaps needed at once. Keeping everything takes one for each of the four pictures, and
        // the held one is among them. Without a cache it is the held one and the one being shown.
        // With two frames ahead, the two cached ones are added to those, which makes 4.
        size_t pooled;
    } cases[] = {{-1, 4}, {0, 2}, {2, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cache);
        auto view = std::make_shared<StubView>(5);
        auto a = attached<FramesAnimation>(
            framesRecord({.cache = c.cache, .paths = paths_, .pics = {0, 1, 2, 3}, .times = {0, 100, 200, 300}}), view);
        std::shared_ptr<DrawBitmap> held;
        size_t pooledAfterFirstCycle = 0;
        for (int64_t t = 25; t < 1200; t += 50) {  // off the cycle's boundaries
            a->step(t);
            // upload() empties the view after each step, so a step that stays on the same frame
            // may find no bitmap here. Each frame gets two steps, 50 apart.
            if (const auto& shown = view->bitmap()) {
                // Frame i shows picture i + 1: i + 1 pixels wide, every byte 10 x (i + 1).
                const uint32_t w = uint32_t(t % 400 / 100) + 1;
                // For example, t = 225 lies in frame 2, so the picture is 3 pixels wide and each
                // of its bytes is 30.
                ASSERT_EQ(shown->width(), w) << t;
                EXPECT_EQ(std::vector<uint8_t>(shown->pixels(), shown->pixels() + shown->byteSize()),
                          std::vector<uint8_t>(size_t(w) * 4, uint8_t(w * 10)))
                    << t;
                if (!held) held = shown;
            }
            // Gives up the view's reference so that the bitmap can be refilled for a later
            // picture. While the view kept it, the next decode might need a further bitmap and the
            // pool sizes above would not hold.
            view->upload();
            // 425 is the first step of the second cycle (25 + 8 x 50), by which time each picture
            // has been decoded once.
            if (t == 425) pooledAfterFirstCycle = a->pooledCount();
        }
        ASSERT_TRUE(held);
        // Held since the first step, this bitmap must still be picture 1 after three cycles: one
        // pixel wide with bytes of 10. A refill would have changed its contents.
        EXPECT_EQ(held->width(), 1u);
        EXPECT_EQ(held->pixels()[0], 10);
        EXPECT_EQ(a->pooledCount(), pooledAfterFirstCycle);
        EXPECT_EQ(a->pooledCount(), c.pooled);
    }
}

TEST(FrameTimeRemap, SectionsStretchAndShrinkTheElapsedTime) {
    // A package of 1000 us: an intro [0, 200), a loop [200, 600) with max 0, an outro [600, 1000).
    const std::vector<FrameTimeSection> sections = {
        {0, 200, false, 0, 100}, {200, 600, false, 0, 0}, {600, 1000, false, 0, 100}};
    struct Case {
        const char* name;
        int64_t e, duration, package;
        int64_t result;
    } cases[] = {
        {"equal durations", 700, 1000, 1000, 700},
        {"within 6 us", 700, 1005, 1000, 700},
        {"intro unchanged", 150, 2000, 1000, 150},
        {"loop unchanged", 450, 2000, 1000, 450},
        {"loop wraps", 650, 2000, 1000, 250},
        {"loop wraps twice", 1050, 2000, 1000, 250},
        {"outro shifted", 1700, 2000, 1000, 700},
        {"past the end", 5000, 2000, 1000, 900},
        {"shorter, no shrink", 300, 500, 1000, 300},
    };
    // The loop section is 400 long and starts at 200, so 650 maps to 200 + (450 mod 400) = 250,
    // and 1050 also gives 250. The extra 1000 of the longer animation is spent in the loop, so the
    // outro is shifted: 1700 - 1000 = 700. Time past the last section is held to the final
    // argument, 900.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remapFrameTime(c.e, c.duration, c.package, sections, 900), c.result);
    }
    EXPECT_EQ(remapFrameTime(650, 2000, 1000, {}), 650);  // no sections
    // A duration of 0 allows no ratio between package and animation, so the elapsed time comes
    // back unchanged.
    EXPECT_EQ(remapFrameTime(650, 0, 1000, sections), 650);

    // Shorter: a shrinking section plays faster and wraps inside itself.
    const std::vector<FrameTimeSection> shrink = {{0, 400, true, 0, 0}, {400, 800, true, -1, 0}};
    EXPECT_EQ(remapFrameTime(100, 500, 1000, shrink), 200);   // 100 x 2
    EXPECT_EQ(remapFrameTime(300, 500, 1000, shrink), 200);   // 600 wraps to 200
    EXPECT_EQ(remapFrameTime(450, 500, 1000, shrink), 450);   // negative min: unscaled
    const int64_t max = std::numeric_limits<int64_t>::max();
    // The ratio here is about half the largest 64-bit value, so the scaled time cannot be
    // represented and must be caught before it is used.
    EXPECT_EQ(remapFrameTime(max, 2, max, shrink, 900), 900);  // outside every section, held to the frames
}

// ---------------------------------------------------------------------------------------------
// Particles

namespace {

// An emitter with plain, fixed numbers: particles leave (100, 200) along x at speed 10, live one
// second, shrink from 8 to 4 and fade from 1 to 0. Ten are emitted per second, with at most five
// alive, and a duration of -1 sets no end. The tests change only what they examine.
ParticleDescription quietEmitter() {
    ParticleDescription d;
    d.mode = 0;
    d.emitting = 1;
    d.textureWidth = 1;
    d.textureHeight = 1;
    // Static because the description stores just a pointer to these bytes, which must outlive the
    // returned copy.
    static const uint8_t white[4] = {255, 255, 255, 255};
    d.texturePixels = white;
    d.sourceX = 100;
    d.sourceY = 200;
    d.angle = 0;
    d.speed = 10;
    d.life = 1.0f;
    for (int c = 0; c < 4; ++c) {
        d.startColour[c] = 1.0f;
        d.endColour[c] = 0.0f;
    }
    d.startSize = 8;
    d.endSize = 4;
    d.maxParticles = 5;
    d.emissionRate = 10;
    d.duration = -1;
    d.blendSource = 1;
    d.blendDestination = 1;
    return d;
}

// Builds a particle animation ready to be stepped by hand. The record carries only the address of
// d, so the caller's description must stay alive. The looping cycle of one second lets tests step
// beyond 1000000 without ending the animation.
std::shared_ptr<ParticleAnimation> emitter(const ParticleDescription& d, const std::shared_ptr<View3D>& view) {
    auto r = animRecord(OpCode::kParticleAnimation, {.start = 0, .duration = 1000000, .repeat = RepeatMode::kLoop});
    r->set<const ParticleDescription*>(AnimField::kParticleDescription, &d);
    auto a = std::make_shared<ParticleAnimation>(*r);
    a->setView(view);
    // This engine is never started and goes away on return. It is needed because attaching is what
    // sets up the view's mesh, bitmap and blending.
    AnimEngineSync engine;  // add() attaches
    engine.add(a);
    return a;
}

}  // namespace

TEST(ParticleRandomTest, MinimalStandardSequence) {
    ParticleRandom::seed(1);
    EXPECT_FLOAT_EQ(ParticleRandom::uniform(), 48270 * 4.656613e-10f);
    // The generator multiplies its state by 48271 modulo 2147483647. The second state is
    // 2330089441 - 2147483647 = 182605794, and one less than that is scaled to the unit range. The
    // ull suffix matters, as the product does not fit a signed 32-bit value.
    EXPECT_FLOAT_EQ(ParticleRandom::uniform(), float(48271ull * 48271ull % 2147483647ull - 1) * 4.656613e-10f);
    ParticleRandom::seed(2147483647ull);  // 0 modulo the modulus: seeded with 1
    EXPECT_FLOAT_EQ(ParticleRandom::uniform(), 48270 * 4.656613e-10f);
    for (int i = 0; i < 1000; ++i) {
        const float r = ParticleRandom::signedUnit();
        ASSERT_GE(r, -1.0f);
        ASSERT_LT(r, 1.0f);
    }
}

TEST(ParticleAnimationTest, AttachPreparesTheViewAndEmissionFollowsTheRate) {
    auto view = std::make_shared<StubView>(9);
    const ParticleDescription d = quietEmitter();
    auto a = emitter(d, view);
    EXPECT_EQ(view->mesh().layers, 5);
    // Room for the maximum is made on attaching: 5 particles x 6 vertices x 4 colour channels =
    // 120 floats.
    EXPECT_EQ(view->mesh().colours().size(), size_t(5 * 6 * 4));
    ASSERT_TRUE(view->bitmap());
    EXPECT_EQ(view->blendSource(), 1u);

    a->step(0);
    EXPECT_EQ(a->liveCount(), 0u);
    a->step(250000);  // 0.25 s at 10/s: two particles (the accumulator must exceed 0.1)
    EXPECT_EQ(a->liveCount(), 2u);
    // The mesh is allocated for five quads but draws only the vertices of living particles, here
    // 12.
    EXPECT_EQ(view->mesh().count, 2 * 6);
    a->step(2000000);  // a long step: the pool fills, the older ones die within their second
    EXPECT_LE(a->liveCount(), 5u);
}

TEST(ParticleAnimationTest, GravityModeMovesSizesAndColoursEachParticle) {
    ParticleRandom::seed(12345);
    auto view = std::make_shared<StubView>(9);
    ParticleDescription d = quietEmitter();
    d.emissionRate = 1000;  // one particle per millisecond
    d.maxParticles = 1;
    d.gravityY = -20;
    auto a = emitter(d, view);
    a->step(0);
    a->step(2000);  // emits the one particle, then moves it by 2 ms
    ASSERT_EQ(a->liveCount(), 1u);
    // Copied by value, as the next step changes the particle in place and the differences below
    // need its earlier state.
    const Particle p0 = a->particle(0);
    a->step(102000);  // 0.1 s later
    const Particle& p = a->particle(0);
    // Over 0.1 s, gravity of -20 takes 2 off vy and leaves vx at 10, so x grows by 1. Size falls
    // by (8 - 4) x 0.1 = 0.4 and alpha by 0.1. Comparing with p0 cancels out whatever the first 2
    // ms did.
    EXPECT_NEAR(p.vx, 10.0f, 1e-4);
    EXPECT_NEAR(p.vy, p0.vy - 2.0f, 1e-4);
    EXPECT_NEAR(p.x - p0.x, 10.0f * 0.1f, 1e-4);
    EXPECT_NEAR(p.size, p0.size - 0.4f, 1e-4);            // 8 -> 4 over one second
    EXPECT_NEAR(p.colour[3], p0.colour[3] - 0.1f, 1e-4);  // 1 -> 0 over one second
    EXPECT_NEAR(p.life, p0.life - 0.1f, 1e-4);

    // The six vertices of its quad surround its position, each with its colour.
    const std::vector<float>& pos = view->mesh().positions();
    // Positions take three floats per vertex. Vertex 0 is the corner at minus half the size and
    // vertex 4, from index 12, the opposite one. Colours take four, so 5 x 4 + 3 is the alpha of
    // the last vertex.
    EXPECT_NEAR(pos[0], p.x - p.size / 2, 1e-3);
    EXPECT_NEAR(pos[1], p.y - p.size / 2, 1e-3);
    EXPECT_NEAR(pos[4 * 3 + 0], p.x + p.size / 2, 1e-3);
    EXPECT_NEAR(pos[4 * 3 + 1], p.y + p.size / 2, 1e-3);
    EXPECT_FLOAT_EQ(view->mesh().colours()[5 * 4 + 3], p.colour[3]);

    // Its life runs out and the mesh draws nothing.
    a->step(1200000);
    EXPECT_EQ(a->liveCount(), 0u);
    EXPECT_EQ(view->mesh().count, 0);
}

TEST(ParticleAnimationTest, RadiusModeCirclesTheCentreAndEndsBelowTheMinimumRadius) {
    auto view = std::make_shared<StubView>(9);
    ParticleDescription d = quietEmitter();
    d.mode = 1;
    d.centreX = 50;
    d.centreY = 60;
    d.startRadius = 30;
    d.minRadius = 10;
    d.rotatePerSecond = std::numbers::pi_v<float>;  // half a turn per second
    d.maxParticles = 1;
    d.emissionRate = 1000;
    d.life = 2.0f;
    auto a = emitter(d, view);
    a->step(0);
    a->step(2000);
    ASSERT_EQ(a->liveCount(), 1u);
    a->step(502000);
    const Particle& p = a->particle(0);
    const float dx = p.x - 50, dy = p.y - 60;
    // Checks the distance from the centre, which must equal the radius whatever angle the particle
    // has reached.
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), p.radius, 1e-3);
    EXPECT_LT(p.radius, 30.0f);  // shrinking by 15 per second
    // The life of 2 s has about half a second left at this point, so it is the minimum radius and
    // not the age that ends the particle.
    a->step(1502000);            // radius 30 - 22.5 < 10: the particle ends
    a->step(1503000);
    EXPECT_EQ(a->liveCount(), 0u);
}

TEST(ParticleAnimationTest, EmitterEndsAfterItsDurationAndBadDescriptionsAreHeld) {
    auto view = std::make_shared<StubView>(9);
    ParticleDescription d = quietEmitter();
    d.duration = 0.5f;
    auto a = emitter(d, view);
    EXPECT_TRUE(a->step(0));
    // Unlike an animation that finishes its last cycle, this step still returns true although
    // ended() is already set; false follows at the next one.
    EXPECT_TRUE(a->step(600000));  // the age passed the duration: ended, dropped at the next step
    EXPECT_TRUE(a->ended());
    EXPECT_FALSE(a->step(700000));

    // A huge maximum is bounded by what a mesh holds; negative rates and counts emit nothing.
    ParticleDescription huge = quietEmitter();
    huge.maxParticles = 2000000000;
    // The view is a temporary that dies after this statement. It is there for the attaching, and
    // only the capacity is read afterwards, so this animation must not be stepped.
    auto h = emitter(huge, std::make_shared<StubView>(10));
    EXPECT_EQ(h->capacity(), ParticleAnimation::kMaxParticles);
    ParticleDescription none = quietEmitter();
    none.maxParticles = -4;
    none.emissionRate = -10;
    auto view2 = std::make_shared<StubView>(11);
    auto n = emitter(none, view2);
    n->step(0);
    // Five seconds would be ample for any positive rate, so an empty mesh shows that neither the
    // negative count nor the negative rate was used as a size.
    n->step(5000000);
    EXPECT_EQ(n->liveCount(), 0u);
    EXPECT_EQ(view2->mesh().count, 0);
}
