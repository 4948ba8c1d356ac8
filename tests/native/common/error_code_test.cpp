#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ErrorCallbackHolder.h"
#include "common/WkErrorCode.h"
#include "support/LogCapture.h"

namespace {

struct Recorded {
    int32_t code;
    std::string text;
};

class RecordingSink : public WkLoggerCallback {
public:
    void notify(int32_t code, std::string description) override {
        std::lock_guard<std::mutex> lock(mu);
        seen.push_back({code, std::move(description)});
    }
    std::mutex mu;
    std::vector<Recorded> seen;
};

class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink = std::make_shared<RecordingSink>();
        errorLoggerSetSink(ErrorCallbackHolder::Instance(), sink);
    }
    void TearDown() override { errorLoggerSetSink(ErrorCallbackHolder::Instance(), nullptr); }
    std::shared_ptr<RecordingSink> sink;
};

TEST(ErrorTable, HoldsExactlyTheDecimalDigitCodes) {
    EXPECT_EQ(WkErrorCode::Count(), 92u);
    int found = 0;
    for (int32_t code = 0x40003000; code <= 0x400030FF; ++code) {
        const int lo = code & 0xF, hi = (code >> 4) & 0xF;
        const bool decimal = lo <= 9 && hi <= 9 && code <= 0x40003091;
        EXPECT_EQ(WkErrorCode::Contains(code), decimal) << std::hex << code;
        EXPECT_EQ(!WkErrorCode::Describe(code).empty(), decimal) << std::hex << code;
        found += decimal;
    }
    EXPECT_EQ(found, 92);
}

TEST(ErrorTable, TextsAreKeptByteForByte) {
    struct Case { int32_t code; const char* text; };
    const Case cases[] = {
        {0x40003000, "输入视频路径为空"},
        {0x40003001, "输入视频数量超过限制 "},                 // trailing space kept
        {0x40003013, "视频路径为空 "},
        {0x40003014, "视频路径为空 "},                         // same text as 0x40003013
        {0x40003035, "录制时muxer初始化失败"},
        {0x40003053, "iOS硬编compression sesstion初始化失败"},
        {0x40003091, "动效滤镜资源路径为空"},
    };
    for (const auto& c : cases) EXPECT_EQ(WkErrorCode::Describe(c.code), c.text) << std::hex << c.code;

    int trailingSpace = 0;
    for (int32_t code = 0x40003000; code <= 0x40003091; ++code) {
        const std::string t = WkErrorCode::Describe(code);
        trailingSpace += !t.empty() && t.back() == ' ';
    }
    EXPECT_EQ(trailingSpace, 15);
}

TEST_F(ErrorReportTest, ReportLogsNotifiesAndReturnsTheCode) {
    struct Case { uint32_t code; std::string text; };
    const Case cases[] = {
        {0x40003035, "录制时muxer初始化失败"},
        {0x40003019, "录制编码队列创建失败 "},
        {0x4000300A, ""},  // not a code: empty text, still logged, notified and returned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        sink->seen.clear();
        mivora_test::LogCapture log;
        const int line = __LINE__ + 1;
        const uint32_t rv = WkErrorCode::Report(c.code);
        EXPECT_EQ(rv, c.code);
        char hex[16];
        snprintf(hex, sizeof hex, "%x", c.code);
        const auto events = log.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].level, kWkLogError);
        EXPECT_EQ(events[0].file, "error_code_test.cpp");
        EXPECT_EQ(events[0].line, line);
        EXPECT_EQ(events[0].message, std::string("error: error code:0x") + hex + " desc:" + c.text + "\n");
        EXPECT_EQ(events[0].text, "DeDavo-VIV-Idov [error_code_test.cpp " + std::to_string(line) + "] " +
                                      events[0].message);
        ASSERT_EQ(sink->seen.size(), 1u);
        EXPECT_EQ(sink->seen[0].code, static_cast<int32_t>(c.code));
        EXPECT_EQ(sink->seen[0].text, c.text);
    }
    EXPECT_EQ(WkErrorCode::Count(), 92u);
}

TEST_F(ErrorReportTest, LastRegistrationWinsAndNoSinkOnlyLogs) {
    auto newer = std::make_shared<RecordingSink>();
    errorLoggerSetSink(ErrorCallbackHolder::Instance(), newer);
    mivora_test::LogCapture log;
    WkErrorCode::Report(0x40003047);
    errorLoggerSetSink(ErrorCallbackHolder::Instance(), nullptr);
    WkErrorCode::Report(0x40003048);
    EXPECT_TRUE(sink->seen.empty());
    ASSERT_EQ(newer->seen.size(), 1u);
    EXPECT_EQ(newer->seen[0].code, 0x40003047);
    EXPECT_EQ(log.count(kWkLogError, "desc:视频输入参数非法\n"), 1u);
}

TEST_F(ErrorReportTest, ReportsFromManyThreadsWhileTheSinkIsReplaced) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    mivora_test::LogCapture log;
    for (int t = 0; t < 4; ++t)
        reporters.emplace_back([&] {
            for (int i = 0; i < 200; ++i) WkErrorCode::Report(0x40003078);
        });
    std::thread swapper([&] {
        while (!stop) errorLoggerSetSink(ErrorCallbackHolder::Instance(), std::make_shared<RecordingSink>());
    });
    for (auto& t : reporters) t.join();
    stop = true;
    swapper.join();
    EXPECT_EQ(log.count(kWkLogError, "error code:0x40003078"), 800u);
}

}  // namespace
