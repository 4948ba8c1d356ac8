/*
 * Logs through the WK_LOG macros and compares what comes out, either as captured standard output
 * or as the events a sink received. The sink, its user pointer and the level are shared by the
 * whole process, so the fixture puts them back after each test. Expected lines are rebuilt with
 * Prefix from the line number of the macro call, which ties two tests to their exact layout. The
 * last two tests cover a sink replaced while other threads log, and a sink that calls the logger
 * itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Log.h"
#include "common/LogLevel.h"
#include "support/LogCapture.h"
#include "support/TestLog.h"

namespace {

using mivora_test::LogCapture;

// Every test leaves the suites' sink and level behind, whatever it changed.
class LogTest : public ::testing::Test {
protected:
    // GoogleTest runs this even after a failed ASSERT has left the test early, so the next test
    // does not inherit a changed level.
    void TearDown() override { mivora_test::restoreTestLog(); }
};

std::string Prefix(int line) { return "DeDavo-VIV-Idov [log_test.cpp " + std::to_string(line) + "] "; }

TEST_F(LogTest, DefaultSinkWritesTodaysLinesOnStandardOutput) {
    const std::string longText(700, 'x');  // past the formatter's stack buffer
    wkLogSetSink(nullptr, nullptr);
    wkLogSetLevel(kWkLogInfo);
    testing::internal::CaptureStdout();
    // __LINE__ + 1 is the number of the very next line, so nothing may be inserted between such a
    // constant and its macro call.
    const int l1 = __LINE__ + 1;
    WK_LOG("opened %s with %d streams\n", "a.mp4", 2);
    const int l2 = __LINE__ + 1;
    WK_LOGE("no newline of its own");
    const int l3 = __LINE__ + 1;
    WK_LOGW("%s\n", longText.c_str());
    WK_LOGD("debug is off at information level\n");
    const std::string out = testing::internal::GetCapturedStdout();
    // The second message had no newline and gains one, while the others keep just the one they
    // came with; the debug line is absent because the level stops at information.
    EXPECT_EQ(out, Prefix(l1) + "opened a.mp4 with 2 streams\n" + Prefix(l2) + "no newline of its own\n" +
                       Prefix(l3) + longText + "\n");
}

TEST_F(LogTest, SinkReceivesEachLineAndStandardOutputStaysQuiet) {
    testing::internal::CaptureStdout();
    std::vector<LogCapture::Event> events;
    int line = 0;
    {
        // The capture ends with this block, so the events are copied out before it goes away.
        LogCapture capture;
        line = __LINE__ + 1;
        WK_LOGW("dropped %d of %d\n", 1, 25);
        events = capture.events();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, kWkLogWarning);
    EXPECT_EQ(events[0].file, "log_test.cpp");
    EXPECT_EQ(events[0].line, line);
    EXPECT_EQ(events[0].message, "dropped 1 of 25\n");
    EXPECT_EQ(events[0].text, Prefix(line) + "dropped 1 of 25\n");
}

TEST_F(LogTest, LevelChoosesTheLeastSevereLineWritten) {
    struct Case {
        WkLogLevel threshold;
        std::vector<WkLogLevel> written;
    };
    const Case cases[] = {
        {kWkLogError, {kWkLogError}},
        {kWkLogWarning, {kWkLogError, kWkLogWarning}},
        {kWkLogInfo, {kWkLogError, kWkLogWarning, kWkLogInfo}},
        {kWkLogDebug, {kWkLogError, kWkLogWarning, kWkLogInfo, kWkLogDebug}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        wkLogSetLevel(c.threshold);
        EXPECT_EQ(wkLogGetLevel(), c.threshold);
        LogCapture capture;
        int formatted = 0;
        auto arg = [&] { return ++formatted; };
        WK_LOGE("e %d\n", arg());
        WK_LOGW("w %d\n", arg());
        WK_LOG("i %d\n", arg());
        WK_LOGD("d %d\n", arg());
        std::vector<WkLogLevel> seen;
        for (const auto& e : capture.events()) seen.push_back(e.level);
        // The macros ran from most to least severe, so order counts too: at kWkLogWarning the list
        // must be exactly error, warning.
        EXPECT_EQ(seen, c.written);
    }
}

// MIVORA_LOG_LEVEL names the level in words, in any case, or by its number; anything else leaves
// the quiet default (warnings and errors).
TEST_F(LogTest, EnvironmentLevelNames) {
    // Matching takes the whole text: "info " fails on its trailing space, and "350" is not rounded
    // to 300 or 400.
    const struct {
        const char* text;
        std::optional<WkLogLevel> level;
    } cases[] = {
        {"error", kWkLogError}, {"WARNING", kWkLogWarning}, {"warn", kWkLogWarning}, {"Info", kWkLogInfo},
        {"debug", kWkLogDebug}, {"300", kWkLogInfo},         {"400", kWkLogDebug},   {nullptr, std::nullopt},
        {"", std::nullopt},     {"verbose", std::nullopt},   {"350", std::nullopt},  {"info ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_EQ(Wk::common::LogLevelFromText(c.text), c.level);
    }
}

// A sink replaced while other threads log is never entered again once wkLogSetSink has returned,
// so its user data may be freed right away (ASan sees a late call as a use after free).
TEST_F(LogTest, ReplacedSinkIsNeverCalledAfterTheReplacementReturns) {
    struct State {
        std::atomic<bool> retired{false};
        std::atomic<int> calls{0};
    };
    // Static so that the sink can reach it without a capture, as only a captureless lambda
    // converts to a plain function pointer; cleared below because the value would survive a
    // repeated run.
    static std::atomic<int> lateCalls{0};
    lateCalls = 0;
    auto sink = [](const WkLogRecord*, void* user) {
        auto* s = static_cast<State*>(user);
        if (s->retired.load()) ++lateCalls;
        ++s->calls;
    };
    testing::internal::CaptureStdout();  // the moments between sinks use the default one
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t)
        loggers.emplace_back([&] {
            while (!stop.load()) WK_LOG("line\n");
        });
    int delivered = 0;
    for (int round = 0; round < 300; ++round) {
        auto* s = new State();
        wkLogSetSink(sink, s);
        while (s->calls.load() == 0) std::this_thread::yield();  // wait for a line to arrive
        // Has to wait for sink calls still in progress; only then may the state be retired and
        // deleted.
        wkLogSetSink(nullptr, nullptr);
        s->retired = true;
        // The wait above guarantees at least one call per round, hence 300 or more after 300
        // rounds.
        delivered += s->calls.load();
        delete s;
    }
    stop = true;
    for (auto& t : loggers) t.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_GE(delivered, 300);
}

TEST_F(LogTest, SinkThatLogsOrReplacesItselfDoesNotHang) {
    struct State {
        int calls = 0;
    } state;
    auto sink = [](const WkLogRecord* r, void* user) {
        auto* s = static_cast<State*>(user);
        ++s->calls;
        // Only the first message takes this branch; "after" then shows that the sink is still
        // installed.
        if (std::string(r->message) == "outer\n") {
            WK_LOG("from inside the sink\n");        // goes to standard output
            wkLogSetSink(nullptr, nullptr);          // refused: the sink stays
        }
    };
    wkLogSetSink(sink, &state);
    testing::internal::CaptureStdout();
    WK_LOG("outer\n");
    WK_LOG("after\n");
    const std::string out = testing::internal::GetCapturedStdout();
    // Must happen here, since state is a local that is gone by the time TearDown runs.
    wkLogSetSink(nullptr, nullptr);
    EXPECT_EQ(state.calls, 2);  // "outer" and "after": the sink was not replaced from inside
    EXPECT_NE(out.find("] from inside the sink\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] wkLogSetSink called from inside the log sink"), std::string::npos) << out;
    EXPECT_EQ(out.find("] outer\n"), std::string::npos) << out;
}

}  // namespace
