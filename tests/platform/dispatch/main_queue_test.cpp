// The main queue as an application drains it (<mivora/MivoraMainQueue.h>): what a drain runs, in
// which order and on which thread, the descriptor an event loop polls, and the one-thread rule.
#include <mivora/MivoraMainQueue.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "support/LogCapture.h"

namespace dispatch = platform::dispatch;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 30s;

// Whether the main queue's descriptor is readable, waiting up to `timeout` for it.
bool readable(std::chrono::milliseconds timeout = 0ms) {
    pollfd p{MivoraMainQueue::fileDescriptor(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 && (p.revents & POLLIN);
}

class MainQueueTest : public ::testing::Test {
protected:
    // This (the test) thread is the main thread, and nothing is left queued by an earlier test.
    void SetUp() override {
        ASSERT_GE(MivoraMainQueue::fileDescriptor(), 0);
        while (MivoraMainQueue::drain() > 0) {
        }
        ASSERT_FALSE(readable());
    }
};

TEST_F(MainQueueTest, DrainRunsWhatIsQueuedInOrderOnTheDrainingThreadAndLeavesWhatThatQueues) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    auto record = [&](int i) {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
    };
    std::thread poster([&] {
        for (int i = 0; i < 4; ++i) dispatch::mainAsync([&, i] { record(i); });
        // Queued while the drain runs: due at the next drain, not this one.
        dispatch::mainAsync([&] { dispatch::mainAsync([&] { record(5); }); record(4); });
    });
    poster.join();
    EXPECT_TRUE(readable());

    EXPECT_EQ(MivoraMainQueue::drain(), 5);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(readable()) << "the item queued during the drain is still waiting";

    EXPECT_EQ(MivoraMainQueue::drain(), 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_FALSE(readable()) << "an empty queue leaves the descriptor unreadable";
    EXPECT_EQ(MivoraMainQueue::drain(), 0);
}

TEST_F(MainQueueTest, NestedDrainDoesNotRunAnItemTwiceOrOutOfOrder) {
    std::vector<int> order;
    dispatch::mainAsync([&] {
        order.push_back(0);
        EXPECT_EQ(MivoraMainQueue::drain(), 2);  // items 1 and 2, queued before this one ran
    });
    dispatch::mainAsync([&] { order.push_back(1); });
    dispatch::mainAsync([&] { order.push_back(2); });
    EXPECT_EQ(MivoraMainQueue::drain(), 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(readable());
}

TEST_F(MainQueueTest, RunUntilEndsWhenThePredicateHoldsOrTheTimeoutPasses) {
    // Work posted from other threads while the main thread waits.
    std::atomic<int> done{0};
    int ranOnMain = 0;
    for (int i = 0; i < 3; ++i)
        dispatch::globalAsync([&] {
            ++done;
            dispatch::mainAsync([&] { ++ranOnMain; });
        });
    EXPECT_EQ(MivoraMainQueue::runUntil([&] { return ranOnMain == 3; }, kWait), MivoraMainQueue::kOk);
    EXPECT_EQ(done, 3);

    // The predicate is checked before the first item: holding already, it runs nothing.
    bool ran = false;
    dispatch::mainAsync([&] { ran = true; });
    EXPECT_EQ(MivoraMainQueue::runUntil([] { return true; }, kWait), MivoraMainQueue::kOk);
    EXPECT_FALSE(ran);
    // A predicate that never holds: the queued item runs (the call's time is long enough to reach
    // it on a busy machine), then the timeout ends the call.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MivoraMainQueue::runUntil([] { return false; }, 200ms), MivoraMainQueue::kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_TRUE(ran);
    EXPECT_EQ(MivoraMainQueue::runUntil(nullptr, 0ms), MivoraMainQueue::kTimedOut);
}

TEST_F(MainQueueTest, RunForRunsWorkAsItArrivesForTheWholeDuration) {
    int ran = 0;
    dispatch::mainAsync([&] { ++ran; });
    dispatch::globalAsync([&] { dispatch::mainAsync([&] { ++ran; }); });
    const auto start = std::chrono::steady_clock::now();
    // Long enough for the global queue's post on any machine; it ends early only by failing.
    EXPECT_EQ(MivoraMainQueue::runFor(200ms), MivoraMainQueue::kOk);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    if (ran < 2) {
        EXPECT_EQ(MivoraMainQueue::runUntil([&] { return ran == 2; }, kWait), MivoraMainQueue::kOk);
    }
    EXPECT_EQ(ran, 2);
}

// Work that posts itself again keeps the queue busy for ever (a player's end notice answered by a
// play that ends at once, say): every timed wait still returns once its time has passed, starting
// no item after it, and leaves the work queued. The item gives up after many runs past the time,
// so that a wait that does not return fails here instead of hanging.
TEST_F(MainQueueTest, TimedWaitsReturnOnTimeWhileWorkKeepsComing) {
    using Clock = std::chrono::steady_clock;
    // Generous beside the waits' own times: a wait whose clock reading came a little after the
    // test's (a busy machine) is not taken for one that ran on.
    constexpr auto kSlack = 100ms;
    struct Case {
        const char* name;
        std::chrono::milliseconds time;
        std::function<void()> wait;
    };
    const Case cases[] = {
        {"runFor", 20ms, [] { EXPECT_EQ(MivoraMainQueue::runFor(20ms), MivoraMainQueue::kOk); }},
        {"runUntil", 20ms,
         [] { EXPECT_EQ(MivoraMainQueue::runUntil([] { return false; }, 20ms), MivoraMainQueue::kTimedOut); }},
        {"runUntil, no time", 0ms, [] { EXPECT_EQ(MivoraMainQueue::runUntil(nullptr, 0ms), MivoraMainQueue::kTimedOut); }},
        {"the kit's own runUntil", 20ms, [] { EXPECT_FALSE(dispatch::runUntil([] { return false; }, 20ms)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clock::time_point due;
        int runs = 0, late = 0;
        bool stop = false;
        std::function<void()> again = [&] {
            ++runs;
            if (Clock::now() > due) ++late;
            if (!stop && late < 10000) dispatch::mainAsync(again);
        };
        dispatch::mainAsync(again);
        due = Clock::now() + c.time + kSlack;
        c.wait();
        EXPECT_LE(late, 1) << "items started after the wait's time: " << late;
        if (c.time > 0ms) {
            EXPECT_GT(runs, 0);
        }
        EXPECT_TRUE(readable()) << "the work left queued";
        stop = true;
        while (MivoraMainQueue::drain() > 0) {
        }
    }
}

TEST_F(MainQueueTest, DescriptorWakesAPollLoopForEveryPostAndDrainClearsIt) {
    // An event loop of the application's own: poll, drain, repeat. Items come from another
    // thread one at a time, each after the previous one has run.
    std::vector<int> seen;
    std::mutex mutex;
    std::condition_variable cv;
    int lastRun = -1;
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i) {
            dispatch::mainAsync([&, i] {
                seen.push_back(i);
                std::lock_guard lock(mutex);
                lastRun = i;
                cv.notify_all();
            });
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return lastRun == i; });
        }
    });
    int wakeups = 0;
    while (seen.size() < 5) {
        ASSERT_TRUE(readable(kWait)) << "no wake-up after " << seen.size() << " items";
        ++wakeups;
        ASSERT_GE(MivoraMainQueue::drain(), 1) << "the descriptor was readable with nothing queued";
    }
    poster.join();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(wakeups, 5);
    EXPECT_FALSE(readable());
}

TEST_F(MainQueueTest, ASecondThreadIsRefusedAndRunsNothing) {
    // The refusal is the return code; the kit says nothing about it at its default level.
    mivora_test::LogCapture log;
    bool ran = false;
    dispatch::mainAsync([&] { ran = true; });
    int32_t drained = 0, until = 0, during = 0;
    bool internal = true;
    std::thread other([&] {
        drained = MivoraMainQueue::drain();
        until = MivoraMainQueue::runUntil([] { return false; }, 10ms);
        during = MivoraMainQueue::runFor(10ms);
        internal = dispatch::runUntil([] { return true; }, 10ms);
    });
    other.join();
    EXPECT_EQ(drained, MivoraMainQueue::kNotMainThread);
    EXPECT_EQ(until, MivoraMainQueue::kNotMainThread);
    EXPECT_EQ(during, MivoraMainQueue::kNotMainThread);
    EXPECT_FALSE(internal);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(readable()) << "the refused drains left the work queued";
    for (const auto& e : log.events()) EXPECT_GE(e.level, kWkLogDebug) << e.text;
    EXPECT_EQ(MivoraMainQueue::drain(), 1);
    EXPECT_TRUE(ran);
}

// In a process of its own, so that no thread has drained yet: the first thread to drain becomes
// the main thread, another is refused while it lives and may take over once it has ended.
TEST(MainQueueDeathTest, TheFirstDrainingThreadOwnsTheQueueUntilItEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto firstDrainerOwns = [] {
        std::latch owning(1), refused(1);
        int32_t owner = -1, other = 0, after = -1;
        std::thread first([&] {
            owner = MivoraMainQueue::drain();
            owning.count_down();
            refused.wait();
        });
        owning.wait();
        other = MivoraMainQueue::drain();
        refused.count_down();
        first.join();
        std::thread([&] { after = MivoraMainQueue::drain(); }).join();
        std::exit(owner == 0 && other == MivoraMainQueue::kNotMainThread && after == 0 ? 0 : 1);
    };
    EXPECT_EXIT(firstDrainerOwns(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
