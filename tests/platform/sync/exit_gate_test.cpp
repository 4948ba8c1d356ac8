// The exit gate: close() refuses later scopes and waits for those under way on other threads,
// admits (and waits for) a thread's final scope until it has finished waiting, and gives up after
// its patience, saying how many threads it left, without waiting for them again. Each test has a
// gate of its own (one per tag): a gate never opens again.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/sync/ExitGate.h"

using namespace std::chrono_literals;

namespace {
namespace exit_gate_tests {

// A thread inside a scope of Gate until let go.
template <class Gate>
class Holder {
public:
    Holder() {
        thread_ = std::thread([this] {
            typename Gate::Scope scope;
            entered_.set_value(bool(scope));
            release_.get_future().wait();
        });
        inside_ = entered_.get_future().get();
    }
    ~Holder() {
        letGo();
        thread_.join();
    }
    bool inside() const { return inside_; }
    void letGo() {
        if (!released_) release_.set_value();
        released_ = true;
    }

private:
    std::promise<bool> entered_;
    std::promise<void> release_;
    bool released_ = false;
    bool inside_ = false;
    std::thread thread_;
};

// True once a scope begun on another thread is refused: the gate has closed.
template <class Gate>
void waitUntilClosed() {
    for (;;) {
        const bool entered = std::async(std::launch::async, [] { return bool(typename Gate::Scope()); }).get();
        if (!entered) return;
        std::this_thread::yield();
    }
}

template <class Gate, class ScopeKind>
bool enteredOnAnotherThread() {
    return std::async(std::launch::async, [] { return bool(ScopeKind()); }).get();
}

TEST(ExitGate, CloseWaitsForTheScopesUnderWayAndTheFinalOnesBegunMeanwhile) {
    struct Tag;
    using Gate = platform::sync::ExitGate<Tag>;
    Holder<Gate> holder;
    ASSERT_TRUE(holder.inside());
    auto closed = std::async(std::launch::async, [] {
        const int left = Gate::close(60s);
        return std::make_pair(left, Gate::closedByThisThread());
    });
    waitUntilClosed<Gate>();
    EXPECT_FALSE(Gate::closedByThisThread());
    // A thread that ends while close() waits still releases what it holds.
    EXPECT_TRUE((enteredOnAnotherThread<Gate, Gate::FinalScope>()));
    EXPECT_EQ(closed.wait_for(0s), std::future_status::timeout);
    holder.letGo();
    const auto [left, byCloser] = closed.get();
    EXPECT_EQ(left, 0);
    EXPECT_TRUE(byCloser);
    EXPECT_FALSE((enteredOnAnotherThread<Gate, Gate::Scope>()));
    EXPECT_FALSE((enteredOnAnotherThread<Gate, Gate::FinalScope>()));
}

TEST(ExitGate, GivesUpAfterItsPatienceOnceAndSaysHowManyThreadsItLeft) {
    struct Tag;
    using Gate = platform::sync::ExitGate<Tag>;
    Holder<Gate> first, second;
    ASSERT_TRUE(first.inside() && second.inside());
    EXPECT_EQ(Gate::close(20ms), 2);
    // A later close (the next exit handler) neither waits for them again nor reports them again.
    auto again = std::async(std::launch::async, [] { return Gate::close(60s); });
    ASSERT_EQ(again.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(again.get(), 0);
    EXPECT_FALSE((enteredOnAnotherThread<Gate, Gate::FinalScope>()));
}

TEST(ExitGate, AnExitFromInsideAScopeDoesNotWaitForItself) {
    struct Tag;
    using Gate = platform::sync::ExitGate<Tag>;
    auto closed = std::async(std::launch::async, [] {
        Gate::Scope scope;
        const int left = Gate::close(60s);
        Gate::Scope inner;  // nested in the entered scope: the exiting work goes on
        return std::make_pair(left, bool(inner));
    });
    ASSERT_EQ(closed.wait_for(30s), std::future_status::ready);
    const auto [left, inner] = closed.get();
    EXPECT_EQ(left, 0);
    EXPECT_TRUE(inner);
}

}  // namespace exit_gate_tests
}  // namespace
