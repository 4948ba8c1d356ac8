/*
 * Checks that a counting semaphore spends one count per successful wait, reports a count of zero
 * as a refused or timed-out wait, and lets a waiter go on after another thread's post.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/sync/Semaphore.h"

using platform::sync::Semaphore;
using namespace std::chrono_literals;

TEST(Semaphore, CountsPostsAndWaits) {
    Semaphore s(2);
    EXPECT_TRUE(s.tryWait());
    EXPECT_TRUE(s.tryWait());
    EXPECT_FALSE(s.tryWait());
    EXPECT_EQ(s.waitFor(0us), Semaphore::WaitResult::TimedOut);
    s.post();
    EXPECT_EQ(s.waitFor(0us), Semaphore::WaitResult::Success);
}

TEST(Semaphore, TimedWaitTimesOutThenWakesOnPost) {
    Semaphore s(0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.waitFor(20ms), Semaphore::WaitResult::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);

    std::thread poster([&] { s.post(); });
    // The post may land before or during this wait; both give Success, so 30 s is only an upper
    // bound.
    EXPECT_EQ(s.waitFor(30s), Semaphore::WaitResult::Success);
    poster.join();

    std::thread poster2([&] { s.post(); });
    s.wait();  // blocks until the post
    poster2.join();
    EXPECT_FALSE(s.tryWait());
}
