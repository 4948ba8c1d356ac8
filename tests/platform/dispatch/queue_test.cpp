// Serial queues, groups, after-delay work on the replaceable clock, and run-loop threads.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/RunLoopThread.h"

namespace {
namespace queue_tests {

namespace dispatch = platform::dispatch;
using namespace std::chrono_literals;

constexpr auto kWait = 30s;

// The OS names of this process's threads.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

bool hasThreadNamed(const std::string& name) {
    for (const auto& n : threadNames())
        if (n == name) return true;
    return false;
}

TEST(SerialQueue, RunsEachProducersWorkInOrderOneAtATimeUnderItsLabel) {
    auto q = dispatch::Queue::createSerial("com.tolvek.sdk.recorder.video.output");
    EXPECT_EQ(q->label(), "com.tolvek.sdk.recorder.video.output");
    constexpr int kProducers = 3, kItems = 300;
    std::vector<std::pair<int, int>> order;  // touched only by the queue's work
    std::atomic<int> running{0};
    bool overlapped = false, labelled = true, current = true;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kItems; ++i)
                q->async([&, p, i] {
                    if (running.fetch_add(1) != 0) overlapped = true;
                    order.emplace_back(p, i);
                    labelled = labelled && dispatch::currentQueueLabel() == q->label();
                    current = current && q->isCurrent();
                    running.fetch_sub(1);
                });
        });
    for (auto& t : producers) t.join();
    q->sync([] {});  // queued last: everything before it has run
    ASSERT_EQ(order.size(), size_t{kProducers * kItems});
    std::vector<int> next(kProducers, 0);
    for (const auto& [p, i] : order) EXPECT_EQ(i, next[p]++) << "producer " << p;
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(labelled);
    EXPECT_TRUE(current);
    EXPECT_FALSE(q->isCurrent());
    EXPECT_EQ(dispatch::currentQueueLabel(), "");
    EXPECT_TRUE(hasThreadNamed("com.tolvek.sdk."));
}

TEST(SerialQueue, DroppingTheLastReferenceRunsWhatIsQueuedFirst) {
    std::atomic<int> ran{0};
    {
        auto q = dispatch::Queue::createSerial("com.mivora.test.drop");
        std::latch hold(1);
        q->async([&] { hold.wait(); });
        for (int i = 0; i < 10; ++i) q->async([&] { ++ran; });
        hold.count_down();
    }
    EXPECT_EQ(ran.load(), 10);
    // A queue whose last reference goes with its own work item ends without waiting for itself.
    std::atomic<bool> after{false};
    std::latch done(1);
    {
        auto q = dispatch::Queue::createSerial("com.mivora.test.self");
        q->async([q, &after, &done]() mutable {
            q.reset();
            after = true;
            done.count_down();
        });
    }
    done.wait();
    EXPECT_TRUE(after);
}

TEST(MainQueueSync, AWorkersSyncCompletesOnlyWhileTheOwnerDrains) {
    while (dispatch::drainMain() > 0) {
    }
    std::atomic<bool> returned{false};
    bool ran = false;
    std::thread::id ranOn;
    std::string label;
    std::thread worker([&] {
        dispatch::mainQueue()->sync([&] {
            ranOn = std::this_thread::get_id();
            label = dispatch::currentQueueLabel();
            ran = true;
        });
        returned = true;
    });
    // The work is queued once the descriptor turns readable; it cannot run, and the worker cannot
    // return, until this (the owner) thread drains.
    pollfd p{dispatch::mainQueueEventFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())), 1);
    EXPECT_FALSE(returned.load());
    ASSERT_TRUE(dispatch::runUntil([&] { return ran; }, kWait));
    worker.join();  // returns now that the drain has run the work
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(label, "com.mivora.main-thread");
}

TEST(GlobalQueue, SyncRunsOnAWorkerUnderTheGlobalLabel) {
    std::string label;
    dispatch::globalQueue()->sync([&] { label = dispatch::currentQueueLabel(); });
    EXPECT_EQ(label, "com.mivora.global");
}

// Calls scheduled on the manual clock fire in due order (ties in scheduling order), each seeing
// its due time as now(); one scheduled by a fired call within the span fires in the same advance.
TEST(ManualClock, AdvanceFiresWhatFallsDueInOrder) {
    dispatch::ManualClock clock(10s);
    std::vector<std::pair<std::string, std::chrono::nanoseconds>> fired;
    auto record = [&](std::string name) { return [&, name] { fired.emplace_back(name, clock.now()); }; };
    clock.schedule(12s, record("c"));
    clock.schedule(11s, record("a"));
    clock.schedule(11s, record("b"));
    const uint64_t cancelled = clock.schedule(11500ms, record("never"));
    clock.schedule(11200ms, [&] {
        fired.emplace_back("chain", clock.now());
        clock.schedule(11700ms, record("chained"));
    });
    clock.schedule(30s, record("late"));
    EXPECT_TRUE(clock.cancel(cancelled));
    EXPECT_FALSE(clock.cancel(cancelled));
    clock.advance(1999ms);
    EXPECT_EQ(clock.now(), 11999ms);
    using F = std::vector<std::pair<std::string, std::chrono::nanoseconds>>;
    EXPECT_EQ(fired, (F{{"a", 11s}, {"b", 11s}, {"chain", 11200ms}, {"chained", 11700ms}}));
    clock.advance(1ms);
    ASSERT_EQ(fired.size(), 5u);
    EXPECT_EQ(fired.back(), (std::pair<std::string, std::chrono::nanoseconds>{"c", 12s}));
    EXPECT_EQ(clock.pendingCount(), 1u);
    // A call scheduled in the past fires at the next advance, even one of no length.
    clock.schedule(1s, record("past"));
    clock.advance(0s);
    EXPECT_EQ(fired.back().first, "past");
    clock.advance(-5s);
    EXPECT_EQ(clock.now(), 12s);
}

TEST(ManualClock, AfterDelayFiresAtHalfASecondNotBefore) {
    dispatch::ScopedManualClock clock;
    EXPECT_EQ(dispatch::clock(), clock.get());
    const auto start = clock->now();
    EXPECT_GT(start.count(), 0);
    auto q = dispatch::Queue::createSerial("com.mivora.test.after");
    std::atomic<bool> fired{false};
    std::chrono::nanoseconds firedAt{0};
    std::string label;
    q->asyncAfter(500ms, [&] {
        firedAt = dispatch::clock()->now();
        label = dispatch::currentQueueLabel();
        fired = true;
    });
    clock->advance(499ms);
    q->sync([] {});
    EXPECT_FALSE(fired.load());
    clock->advance(1ms);
    q->sync([] {});
    EXPECT_TRUE(fired.load());
    EXPECT_EQ(firedAt, start + 500ms);
    EXPECT_EQ(label, "com.mivora.test.after");

    // On the main queue too, once drained.
    bool onMain = false;
    dispatch::mainQueue()->asyncAfter(500ms, [&] { onMain = true; });
    clock->advance(499ms);
    while (dispatch::drainMain() > 0) {
    }
    EXPECT_FALSE(onMain);
    clock->advance(1ms);
    EXPECT_TRUE(dispatch::runUntil([&] { return onMain; }, kWait));
}

TEST(ManualClock, RepeatingTimerTicksByTheInstalledClockUntilStopped) {
    while (dispatch::drainMain() > 0) {
    }
    dispatch::ScopedManualClock clock;
    int ticks = 0;
    dispatch::RepeatingTimer timer(10ms, [&] { ++ticks; });
    clock->advance(9ms);
    dispatch::drainMain();
    EXPECT_EQ(ticks, 0);
    clock->advance(26ms);  // 35 ms: three ticks due
    dispatch::drainMain();
    EXPECT_EQ(ticks, 3);
    clock->advance(10ms);  // a fourth, queued but not drained when stopped: dropped
    timer.stop();
    clock->advance(100ms);
    while (dispatch::drainMain() > 0) {
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST(ScopedManualClock, PutsThePreviousClockBack) {
    const auto before = dispatch::clock();
    EXPECT_EQ(before, dispatch::realClock());
    {
        dispatch::ScopedManualClock clock;
        EXPECT_NE(dispatch::clock(), before);
    }
    EXPECT_EQ(dispatch::clock(), before);
    dispatch::setClock(std::make_shared<dispatch::ManualClock>());
    dispatch::setClock(nullptr);
    EXPECT_EQ(dispatch::clock(), dispatch::realClock());
}

TEST(Group, NotifiesAndReleasesWaitersOnceEveryEntryHasLeft) {
    auto q = dispatch::Queue::createSerial("com.mivora.test.group");
    auto notified = dispatch::Queue::createSerial("com.mivora.test.notified");
    dispatch::Group group;
    std::latch gate(1);
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i)
        q->async(group, [&] {
            gate.wait();
            ++done;
        });
    group.enter();  // an outside piece of work
    std::atomic<int> doneAtNotify{-1};
    std::string notifyLabel;
    std::latch notifiedLatch(1);
    group.notify(notified, [&] {
        doneAtNotify = done.load();
        notifyLabel = dispatch::currentQueueLabel();
        notifiedLatch.count_down();
    });
    EXPECT_FALSE(group.waitFor(1ms));
    gate.count_down();
    std::thread outside([&] { group.leave(); });
    group.wait();
    outside.join();
    EXPECT_EQ(done.load(), 4);
    notifiedLatch.wait();
    EXPECT_EQ(doneAtNotify.load(), 4);
    EXPECT_EQ(notifyLabel, "com.mivora.test.notified");
    // An empty group notifies at once and does not block.
    EXPECT_TRUE(group.waitFor(0ms));
    std::latch again(1);
    group.notify(notified, [&] { again.count_down(); });
    again.wait();
}

TEST(RunLoopThread, KeepsItsLabelRunsBlocksInOrderAndStopsWithTheThreadGone) {
    const std::string label = "com.mivora.preview.render";
    auto thread = std::make_unique<dispatch::RunLoopThread>(label);
    EXPECT_EQ(thread->label(), label);
    EXPECT_TRUE(thread->isRunning());
    // Started by the time the constructor returns, under the label's first 15 characters.
    EXPECT_TRUE(hasThreadNamed("com.mivora.prev"));

    std::vector<int> order;
    pid_t tid = 0;
    std::string seen;
    bool current = false;
    for (int i = 0; i < 50; ++i) thread->perform([&, i] { order.push_back(i); }, false);
    thread->perform(
        [&] {
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
            seen = dispatch::currentQueueLabel();
            current = thread->isCurrent();
            // A waiting perform from the thread itself runs at once.
            bool inner = false;
            thread->perform([&] { inner = true; }, true);
            order.push_back(inner ? 100 : -1);
        },
        true);
    ASSERT_EQ(order.size(), 51u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[size_t(i)], i);
    EXPECT_EQ(order.back(), 100);
    EXPECT_EQ(seen, label);
    EXPECT_TRUE(current);
    EXPECT_FALSE(thread->isCurrent());

    // Blocks queued before stop() still run; stop() returns once the thread has ended (its
    // thread-local objects are destroyed only as the thread exits).
    struct ExitMark {
        std::atomic<bool>* flag = nullptr;
        ~ExitMark() {
            if (flag) *flag = true;
        }
    };
    static std::atomic<bool> exited{false};
    bool lastRan = false;
    thread->perform(
        [&] {
            thread_local ExitMark mark;
            mark.flag = &exited;
            lastRan = true;
        },
        false);
    thread->stop();
    EXPECT_TRUE(lastRan);
    EXPECT_TRUE(exited.load());
    EXPECT_FALSE(thread->isRunning());
    // After stop, blocks are dropped and a waiting perform returns.
    bool late = false;
    thread->perform([&] { late = true; }, true);
    thread->perform([&] { late = true; }, false);
    EXPECT_FALSE(late);
    thread->stop();
    thread.reset();
    // The kernel drops the task entry right after the thread's exit has woken the join.
    const auto taskDir = std::filesystem::path("/proc/self/task") / std::to_string(tid);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::filesystem::exists(taskDir) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(std::filesystem::exists(taskDir));
}

// Blocks keep their captures inside or on the heap by size; either way a capture is released once
// its block has run (a pooled buffer goes back), and order holds while the queue's ring wraps
// round and grows.
TEST(RunLoopThread, BlocksReleaseTheirCapturesAndKeepOrderAsTheQueueGrows) {
    dispatch::RunLoopThread thread("com.mivora.test.blocks");
    auto small = std::make_shared<int>(1);
    struct Big {
        std::shared_ptr<int> held;
        char pad[200] = {};
    };
    auto big = std::make_shared<int>(2);
    std::vector<int> order;
    thread.perform([&order, small] { order.push_back(*small); }, false);
    thread.perform([&order, b = Big{big, {}}] { order.push_back(*b.held); }, false);
    thread.perform(std::function<void()>(), false);  // empty: nothing queued
    thread.perform([] {}, true);
    EXPECT_EQ(small.use_count(), 1);
    EXPECT_EQ(big.use_count(), 1);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // The ring's first slots are used up; then, with the thread held, enough blocks to wrap
    // round and grow it.
    order.clear();
    for (int i = 0; i < 10; ++i) thread.perform([&order, i] { order.push_back(i); }, false);
    std::latch gate(1);
    thread.perform([&gate] { gate.wait(); }, false);
    for (int i = 10; i < 60; ++i) thread.perform([&order, i] { order.push_back(i); }, false);
    gate.count_down();
    thread.perform([] {}, true);
    ASSERT_EQ(order.size(), 60u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(order[size_t(i)], i);
}

TEST(RunLoopThread, StoppedFromItsOwnBlockEndsAfterThatBlock) {
    auto thread = std::make_unique<dispatch::RunLoopThread>("com.mivora.test.selfstop");
    std::atomic<int> ran{0};
    thread->perform(
        [&] {
            thread->stop();  // returns at once: the thread cannot wait for itself
            ++ran;
        },
        true);
    thread->perform([&] { ++ran; }, false);
    thread->stop();
    EXPECT_EQ(ran.load(), 1);
}

using DispatchDeathTest = ::testing::Test;

TEST(DispatchDeathTest, SyncOntoItsOwnQueueAbortsNamingTheLabel) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto q = dispatch::Queue::createSerial("com.tolvek.sdk.recorder.session");
            q->sync([&] { q->sync([] {}); });
        },
        "sync onto the queue running the caller \\(\"com\\.tolvek\\.sdk\\.recorder\\.session\"\\)");
    EXPECT_DEATH(
        {
            dispatch::mainAsync([] { dispatch::mainQueue()->sync([] {}); });
            dispatch::runUntil([] { return false; }, kWait);
        },
        "\\(\"com\\.mivora\\.main-thread\"\\)");
}

}  // namespace queue_tests
}  // namespace
