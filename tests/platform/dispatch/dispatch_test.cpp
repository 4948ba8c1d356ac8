// Main queue, global queue and repeating timer.
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"

namespace dispatch = platform::dispatch;
using namespace std::chrono_literals;

namespace {

TEST(Dispatch, MainQueueRunsInOrderOnTheDrainingThread) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i)
            dispatch::mainAsync([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
    });
    poster.join();
    ASSERT_TRUE(dispatch::runUntil([&] { return order.size() == 5; }, 30s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    // Nothing queued and a predicate that never holds: the timeout ends the wait.
    EXPECT_FALSE(dispatch::runUntil([] { return false; }, 20ms));
}

TEST(Dispatch, GlobalQueueRunsWorkSideBySide) {
    // Three items that each wait for the other two can only finish if they run at once.
    // The last one wakes the main queue; the test ends when that item has run, so nothing of it
    // is left queued for the next test.
    std::latch all(3);
    std::atomic<int> done{0};
    bool woken = false;
    for (int i = 0; i < 3; ++i)
        dispatch::globalAsync([&] {
            all.arrive_and_wait();
            if (++done == 3) dispatch::mainAsync([&] { woken = true; });
        });
    ASSERT_TRUE(dispatch::runUntil([&] { return woken; }, 30s));
    EXPECT_EQ(done, 3);
}

TEST(Dispatch, WaitingForTheGlobalQueueEndsOnceItsWorkHasRun) {
    std::latch release(1);
    std::atomic<bool> ran{false};
    dispatch::globalAsync([&] {
        release.wait();
        ran = true;
    });
    // Work still running: the timeout ends the wait.
    EXPECT_FALSE(dispatch::waitGlobalQueueIdle(20ms));
    release.count_down();
    ASSERT_TRUE(dispatch::waitGlobalQueueIdle(60s));
    EXPECT_TRUE(ran);
}

TEST(Dispatch, TimerTicksOnTheMainQueueUntilStopped) {
    int ticks = 0;
    dispatch::RepeatingTimer timer(5ms, [&] { ++ticks; });
    ASSERT_TRUE(dispatch::runUntil([&] { return ticks >= 3; }, 30s));
    timer.stop();
    const int atStop = ticks;
    bool sentinel = false;
    dispatch::mainAsync([&] { sentinel = true; });
    ASSERT_TRUE(dispatch::runUntil([&] { return sentinel; }, 30s));
    EXPECT_EQ(ticks, atStop) << "ticks queued before stop() are dropped";
}

}  // namespace
