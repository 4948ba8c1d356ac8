/*
 * Drives MivoraDeviceMotion with a manual clock and scripted gravity, and checks which
 * quarter-turn codes reach its callback. Codes gathers them behind a mutex, because they may
 * arrive on another thread than the test's; a test therefore advances the clock, waits for the
 * expected count and then takes a snapshot. The scripted motion outlives a single test, so the
 * fixture resets it afterwards.
 */
#include <gtest/gtest.h>

#include <mivora/MivoraDeviceMotion.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/motion/MotionManager.h"

using namespace std::chrono_literals;
using platform::dispatch::ScopedManualClock;
using platform::motion::Gravity;
using platform::motion::MotionManager;

namespace {

struct Codes {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> got;
    std::function<void(int)> callback() {
        // Captures this unowned, so a Codes object has to outlive the motion object that holds its
        // callback.
        return [this](int c) {
            std::lock_guard<std::mutex> lock(mu);
            got.push_back(c);
            cv.notify_all();
        };
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mu);
        // The ten seconds are real time, not the manual clock's; reaching them returns false.
        return cv.wait_for(lock, 10s, [&] { return got.size() >= n; });
    }
    std::vector<int> snapshot() {
        std::lock_guard<std::mutex> lock(mu);
        return got;
    }
};

class DeviceMotionTest : public ::testing::Test {
protected:
    void TearDown() override { platform::motion::resetScriptedMotion(); }
};

TEST_F(DeviceMotionTest, GravityGivesTheQuarterTurnCodeOncePerSecond) {
    struct Row {
        Gravity g;
        int code;
        int mirrored;
    };
    // Mirroring swaps 1 and 3 and keeps 0 and 2, that is (4 - code) % 4. The -0.0 row must match
    // the plain zero, and the diagonals fix which side a tie falls on.
    const Row rows[] = {
        {{0, -1, 0}, 0, 0},             {{-0.0, -1, 0}, 0, 0},         {{0, 1, 0}, 2, 2},
        {{-1, 0, 0}, 3, 1},             {{1, 0, 0}, 1, 3},             {{-0.7071, 0.7071, 0}, 2, 2},
        {{0.7071, 0.7071, 0}, 2, 2},    {{-0.7071, -0.7071, 0}, 0, 0}, {{0.7071, -0.7071, 0}, 1, 3},
    };
    for (bool mirror : {false, true}) {
        ScopedManualClock clock;
        Codes codes;
        MivoraDeviceMotion motion;
        motion.setCameraMirror(mirror);
        motion.setClockwiseRotateCallback(codes.callback());
        motion.start();
        size_t n = 0;
        for (const Row& r : rows) {
            platform::motion::setScriptedGravity(r.g);
            clock->advance(999ms);  // not yet due
            clock->advance(1ms);
            ASSERT_TRUE(codes.waitFor(++n));
            const auto got = codes.snapshot();
            ASSERT_EQ(got.size(), n) << "one update per second";
            EXPECT_EQ(got.back(), mirror ? r.mirrored : r.code)
                << "gravity (" << r.g.x << ", " << r.g.y << ", " << r.g.z << ") mirror " << mirror;
        }
    }
}

TEST_F(DeviceMotionTest, NoDeviceMotionOrNoCallbackCallsNothing) {
    ScopedManualClock clock;
    Codes codes;
    MivoraDeviceMotion motion;
    motion.setClockwiseRotateCallback(codes.callback());
    motion.start();
    platform::motion::setScriptedNoDeviceMotion();
    clock->advance(3s);
    platform::motion::setScriptedGravity({0, 1, 0});
    clock->advance(1s);
    ASSERT_TRUE(codes.waitFor(1));
    EXPECT_EQ(codes.snapshot(), std::vector<int>{2});  // the three updates without motion gave nothing

    // Only motion has a callback, so two seconds raise the total from one to three.
    MivoraDeviceMotion silent;  // no callback: updates run, nothing is called
    silent.start();
    clock->advance(2s);
    ASSERT_TRUE(codes.waitFor(3));
    motion.stop();
    EXPECT_EQ(codes.snapshot(), (std::vector<int>{2, 2, 2}));
}

TEST_F(DeviceMotionTest, AfterStopOrDestructionNoCallbackRuns) {
    ScopedManualClock clock;
    auto codes = std::make_shared<Codes>();
    {
        MivoraDeviceMotion motion;
        motion.setClockwiseRotateCallback(codes->callback());
        motion.start();
        clock->advance(1s);
        ASSERT_TRUE(codes->waitFor(1));
        // Not waited for, so it may or may not be counted; the baseline below is taken after the
        // destructor returns and must not grow from then on.
        clock->advance(1s);  // an update queued while the object goes away
    }
    const size_t atDestruction = codes->snapshot().size();
    EXPECT_EQ(MotionManager::RunningUpdateCount(), 0u);
    clock->advance(5s);
    EXPECT_EQ(codes->snapshot().size(), atDestruction);

    MivoraDeviceMotion motion;
    // Covers an explicit stop() before the first second is up, where not a single code may arrive.
    motion.setClockwiseRotateCallback(codes->callback());
    motion.start();
    motion.stop();
    EXPECT_EQ(MotionManager::RunningUpdateCount(), 0u);
    clock->advance(5s);
    EXPECT_EQ(codes->snapshot().size(), atDestruction);
}

}  // namespace
