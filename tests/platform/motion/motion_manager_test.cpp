/*
 * Each test moves a manual clock forward by hand, which makes motion updates due, and checks what
 * reaches the handler. The handler runs on another thread, so a test must wait for an arrival
 * before it relies on it; advancing the clock alone proves nothing. Scripted motion is state
 * outside the manager, reset after each test.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/motion/MotionManager.h"

using namespace std::chrono_literals;
using platform::dispatch::ScopedManualClock;
using platform::motion::DeviceMotion;
using platform::motion::Gravity;
using platform::motion::MotionManager;

namespace {

// Collects what the handler is given; waits on the arrivals themselves.
struct Updates {
    std::mutex mu;
    std::condition_variable cv;
    // An empty entry records a call with a null pointer, so "no motion" still counts as an
    // arrival.
    std::vector<std::optional<Gravity>> got;
    std::vector<std::string> labels;

    // The returned lambda points back at this object, which must therefore outlive every delivery.
    MotionManager::DeviceMotionHandler handler() {
        return [this](const DeviceMotion* m) {
            std::lock_guard<std::mutex> lock(mu);
            got.push_back(m ? std::optional<Gravity>(m->gravity) : std::nullopt);
            labels.push_back(platform::dispatch::currentQueueLabel());
            cv.notify_all();
        };
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mu);
        // The predicate also covers arrivals from before the wait; false means ten real seconds
        // passed without enough of them.
        return cv.wait_for(lock, 10s, [&] { return got.size() >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mu);
        return got.size();
    }
};

class MotionManagerTest : public ::testing::Test {
protected:
    void TearDown() override { platform::motion::resetScriptedMotion(); }
};

TEST_F(MotionManagerTest, UpdatesFollowTheClockOnTheManagersQueueWithScriptedGravity) {
    ScopedManualClock clock;
    Updates u;
    MotionManager m;
    m.setDeviceMotionUpdateInterval(1s);
    m.startDeviceMotionUpdates(u.handler());
    EXPECT_TRUE(m.isDeviceMotionActive());
    EXPECT_EQ(MotionManager::RunningUpdateCount(), 1u);

    clock->advance(999ms);
    clock->advance(1ms);
    // Waiting here keeps the first update from racing with the gravity change below.
    ASSERT_TRUE(u.waitFor(1));
    platform::motion::setScriptedGravity({1, 0, 0});
    clock->advance(1s);
    ASSERT_TRUE(u.waitFor(2));
    platform::motion::setScriptedNoDeviceMotion();
    clock->advance(1s);
    ASSERT_TRUE(u.waitFor(3));

    // Held to the end because the vectors are read directly; calling count() in this scope would
    // lock the same mutex twice.
    std::lock_guard<std::mutex> lock(u.mu);
    ASSERT_EQ(u.got.size(), 3u);  // one per second, none early
    ASSERT_TRUE(u.got[0].has_value());
    EXPECT_EQ(u.got[0]->x, 0.0);
    EXPECT_EQ(u.got[0]->y, -1.0);
    ASSERT_TRUE(u.got[1].has_value());
    EXPECT_EQ(u.got[1]->x, 1.0);
    EXPECT_FALSE(u.got[2].has_value());
    for (const auto& l : u.labels) EXPECT_EQ(l, "com.mivora.motion");
}

TEST_F(MotionManagerTest, NothingIsDeliveredAfterStopEvenWhenAlreadyQueued) {
    ScopedManualClock clock;
    Updates u;
    MotionManager m;
    m.setDeviceMotionUpdateInterval(1s);
    m.startDeviceMotionUpdates(u.handler());
    clock->advance(1s);
    ASSERT_TRUE(u.waitFor(1));
    // The next update is queued by the tick and stopped before (or while) it runs.
    clock->advance(1s);
    m.stopDeviceMotionUpdates();
    // Either 1 or 2, depending on whether the second update ran before the stop, so later checks
    // compare with this value.
    const size_t atStop = u.count();
    EXPECT_FALSE(m.isDeviceMotionActive());
    EXPECT_EQ(MotionManager::RunningUpdateCount(), 0u);
    EXPECT_EQ(clock->pendingCount(), 0u);
    clock->advance(5s);
    EXPECT_EQ(u.count(), atStop);

    // A later start runs again.
    m.startDeviceMotionUpdates(u.handler());
    clock->advance(1s);
    EXPECT_TRUE(u.waitFor(atStop + 1));
}

TEST_F(MotionManagerTest, StopWaitsForARunningHandlerAndMayBeCalledFromIt) {
    ScopedManualClock clock;
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, release = false, finished = false;
    MotionManager m;
    m.setDeviceMotionUpdateInterval(1s);
    m.startDeviceMotionUpdates([&](const DeviceMotion*) {
        std::unique_lock<std::mutex> lock(mu);
        entered = true;
        cv.notify_all();
        // Waiting gives up the mutex, which lets the test thread see `entered` and the releaser
        // set `release`.
        cv.wait(lock, [&] { return release; });
        finished = true;
    });
    clock->advance(1s);
    {
        // Without this wait, the stop could come before the handler starts, and `finished` would
        // stay false.
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
    }
    // A separate thread has to release the handler, since this one is blocked in the stop below.
    std::thread releaser([&] {
        std::lock_guard<std::mutex> lock(mu);
        release = true;
        cv.notify_all();
    });
    m.stopDeviceMotionUpdates();
    {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_TRUE(finished);  // stop returned only after the handler did
    }
    releaser.join();

    // Stopping from inside the handler does not wait for itself.
    Updates u;
    auto record = u.handler();
    m.startDeviceMotionUpdates([&](const DeviceMotion* motion) {
        // Stopping before recording means that once waitFor(1) succeeds, the stop has already
        // returned.
        m.stopDeviceMotionUpdates();
        record(motion);
    });
    clock->advance(1s);
    ASSERT_TRUE(u.waitFor(1));
    clock->advance(3s);
    EXPECT_EQ(u.count(), 1u);
    EXPECT_FALSE(m.isDeviceMotionActive());
}

}  // namespace
