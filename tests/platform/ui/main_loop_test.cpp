// The main loop on a virtual clock: timers, after-delay calls, display links and posted blocks
// run at their times in order; entries hold their targets weakly; each turn ends with one layout
// and one display pass.
#include <cmath>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/ui/MainLoop.h"

namespace {
namespace main_loop_tests {

using namespace platform::ui;
using ui_test::PaintedView;

class MainLoopTest : public ui_test::UiTest {
protected:
    // "<label>@<ms since start>", in firing order.
    void note(const std::string& label) { log.push_back(label + "@" + std::to_string(std::lround(elapsed() * 1000))); }
    std::vector<std::string> log;
};

TEST_F(MainLoopTest, EntriesFireAtTheirVirtualTimesInOrderWithTiesInSchedulingOrder) {
    auto target = std::make_shared<int>(0);
    auto timer = Timer::scheduled(0.5, true, [this](Timer&) { note("timer"); });
    performAfterDelay(target, 0.75, [this] { note("delayA"); });
    performAfterDelay(target, 0.5, [this] { note("delayB"); });  // due with the timer's first tick, scheduled after it
    auto link = DisplayLink::create({}, [this](DisplayLink& l) {
        if (l.timestamp() - start_ < 0.04) note("frame");
        else l.invalidate();
    });
    platform::dispatch::mainAsync([this] { note("posted"); });
    // Work of the dispatch layer runs at its own time too.
    platform::dispatch::mainQueue()->asyncAfter(std::chrono::milliseconds(600), [this] { note("dispatched"); });
    MainLoop::schedule(1.0, {}, nullptr, [this] {
        // Scheduled from inside the span: it still fires within it, at its own time.
        note("outer");
        MainLoop::schedule(0.25, {}, nullptr, [this] { note("inner"); });
    });
    MainLoop::advance(1.6);
    timer->invalidate();
    // The clock started at 1 s, so frames fall on multiples of 1/60 s of the test. The timer's
    // second tick was scheduled at its first, after "outer".
    EXPECT_EQ(log, (std::vector<std::string>{"posted@0", "frame@17", "frame@33", "timer@500", "delayB@500", "dispatched@600", "delayA@750",
                                             "outer@1000", "timer@1000", "inner@1250", "timer@1500"}));
    EXPECT_EQ(MainLoop::pendingCount(), 0u);
    EXPECT_NEAR(elapsed(), 1.6, 1e-9);
}

TEST_F(MainLoopTest, BlocksPostedByAnEntryRunBeforeTheNextOne) {
    // Two entries due at the same time: what the first posts runs before the second fires.
    MainLoop::schedule(0.5, {}, nullptr, [this] {
        note("first");
        platform::dispatch::mainAsync([this] { note("posted"); });
    });
    MainLoop::schedule(0.5, {}, nullptr, [this] { note("second"); });
    MainLoop::advance(0.5);
    EXPECT_EQ(log, (std::vector<std::string>{"first@500", "posted@500", "second@500"}));
}

TEST_F(MainLoopTest, CancellingByTargetAndWeakTargetsStopEntries) {
    auto kept = std::make_shared<int>(1);
    auto dropped = std::make_shared<int>(2);
    int keptRuns = 0, droppedRuns = 0, ticks = 0;
    performAfterDelay(kept, 0.1, [&] { ++keptRuns; });
    performAfterDelay(kept, 0.2, [&] { ++keptRuns; });
    performAfterDelay(dropped, 0.1, [&] { ++droppedRuns; });
    cancelPreviousPerformRequests(kept.get());
    performAfterDelay(kept, 0.3, [&] { ++keptRuns; });  // a request after the cancel stands
    // A repeating timer whose target goes away stops, and the loop lets it go.
    std::weak_ptr<Timer> weakTimer = Timer::scheduled(0.1, true, dropped, [&](Timer&) { ++ticks; });
    MainLoop::advance(0.15);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(droppedRuns, 1);
    dropped.reset();
    MainLoop::advance(1.0);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(keptRuns, 1);
    EXPECT_TRUE(weakTimer.expired());
    EXPECT_EQ(MainLoop::pendingCount(), 0u);
}

TEST_F(MainLoopTest, ATargetIsTheWholeObjectWhicheverBaseNamesIt) {
    // The view is not the first base: its address differs from the object's.
    struct Listener {
        virtual ~Listener() = default;
        int64_t padding = 0;
    };
    struct Mixed : Listener, View {};
    auto root = std::make_shared<View>();
    auto mixed = std::make_shared<Mixed>();
    ASSERT_NE(static_cast<const void*>(static_cast<View*>(mixed.get())), static_cast<const void*>(mixed.get()));
    root->addSubview(mixed);
    int runs = 0;
    performAfterDelay(mixed, 0.1, [&] { ++runs; });
    mixed->removeFromSuperview();  // View's own code cancels by its View pointer
    performAfterDelay(mixed, 0.1, [&] { ++runs; });
    cancelPreviousPerformRequests(static_cast<Listener*>(mixed.get()));
    performAfterDelay(std::shared_ptr<View>(mixed), 0.1, [&] { ++runs; });
    cancelPreviousPerformRequests(mixed.get());
    MainLoop::advance(1);
    EXPECT_EQ(runs, 0);
}

TEST_F(MainLoopTest, TimersFireWithoutDriftAndStopWhenInvalidatedFromTheirOwnTick) {
    std::vector<double> at;
    auto t = Timer::scheduled(0.3, true, [&](Timer& self) {
        at.push_back(elapsed());
        if (at.size() == 4) self.invalidate();
    });
    MainLoop::advance(5);
    ASSERT_EQ(at.size(), 4u);
    for (size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(at[i], 0.3 * double(i + 1), 1e-9);
    EXPECT_FALSE(t->isValid());
    // A one-shot timer fired early by hand does not fire again.
    int once = 0;
    auto shot = Timer::scheduled(1.0, false, [&](Timer&) { ++once; });
    shot->fire();
    MainLoop::advance(2);
    EXPECT_EQ(once, 1);
}

TEST_F(MainLoopTest, PausedDisplayLinksSkipFramesAndResumeOnTheGrid) {
    std::vector<double> stamps;
    auto link = DisplayLink::create({}, [&](DisplayLink& l) { stamps.push_back(l.timestamp()); });
    MainLoop::advance(0.05);  // frames at 1/60, 2/60, 3/60 s of the test
    link->setPaused(true);
    MainLoop::advance(0.1);
    EXPECT_EQ(stamps.size(), 3u);
    link->setPaused(false);
    MainLoop::advance(0.02);
    link->invalidate();
    MainLoop::advance(0.1);
    ASSERT_EQ(stamps.size(), 4u);
    // Every stamp lies on the 60 Hz grid of the clock.
    for (double s : stamps) EXPECT_NEAR(std::remainder(s * 60, 1.0), 0, 1e-6) << s;
}

TEST_F(MainLoopTest, EachTurnLaysOutThenDrawsEachMarkedViewOnce) {
    auto root = std::make_shared<PaintedView>(Rect{{0, 0}, {100, 100}});
    auto child = std::make_shared<PaintedView>(Rect{{10, 10}, {20, 20}});
    root->addSubview(child);
    std::vector<std::string> order;
    MainLoop::turn();
    EXPECT_EQ(root->draws, 0);  // never placed nor marked again: not drawn
    EXPECT_EQ(child->draws, 1);
    root->setNeedsDisplay();
    child->setNeedsDisplay();
    child->setNeedsDisplay();
    root->setNeedsLayout();
    root->setNeedsLayout();
    EXPECT_EQ(root->layouts, 0);  // not before the turn ends
    MainLoop::turn();
    EXPECT_EQ(root->layouts, 1);
    EXPECT_EQ(root->draws, 1);
    EXPECT_EQ(child->draws, 2);
    MainLoop::turn();
    EXPECT_EQ(root->draws, 1);
    // The turn posted by the request runs from the main queue as an application drains it.
    child->setNeedsDisplay();
    platform::dispatch::drainMain();
    EXPECT_EQ(child->draws, 3);
    EXPECT_NE(child->backingStore(), nullptr);
    // A view that goes away while marked is simply not drawn.
    auto doomed = std::make_shared<PaintedView>();
    doomed->setNeedsDisplay();
    doomed.reset();
    MainLoop::turn();
}

TEST_F(MainLoopTest, AbsoluteTimeReadsTheInstalledClock) {
    const double before = absoluteTimeGetCurrent();
    clock_->advance(std::chrono::milliseconds(250));
    EXPECT_NEAR(absoluteTimeGetCurrent() - before, 0.25, 1e-12);
}

TEST(MainLoopDeathTest, OtherThreadsAbort) {
    ASSERT_TRUE(isMainThread());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread t([] { MainLoop::schedule(1, {}, nullptr, [] {}); });
            t.join();
        },
        "MainLoop::schedule called off the main thread");
}

TEST(MainLoopRealClock, EntriesFireWhileTheApplicationDrainsTheMainQueue) {
    ASSERT_TRUE(isMainThread());
    MainLoop::reset();
    auto view = std::make_shared<PaintedView>(Rect{{0, 0}, {10, 10}});
    bool fired = false;
    auto timer = Timer::scheduled(0.01, false, [&](Timer&) {
        fired = true;
        view->setNeedsDisplay();
    });
    // The real clock wakes the main queue; the turn that fires the timer also draws.
    EXPECT_TRUE(platform::dispatch::runUntil([&] { return fired && view->draws == 1; }, std::chrono::seconds(30)));
}

}  // namespace main_loop_tests
}  // namespace
