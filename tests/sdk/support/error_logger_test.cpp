// Native codes to public codes, and native reports reaching the application's block.
#include <mivora/MivoraErrorCode.h>
#include <mivora/MivoraErrorLogger.h>

#include <gtest/gtest.h>

#include "common/ErrorCallbackHolder.h"
#include "common/WkErrorCode.h"

namespace {

// A row lists the native codes that share one public code: 0x40003084 and 0x40003086 both become
// -700009. The first loop records them in mapped, the second skips those and expects the rest
// unchanged, so a new mapping in the library needs a row here.
TEST(MivoraErrorCode, MapsTheTableAndPassesEverythingElseThrough) {
    struct Case {
        int32_t public_code;
        std::vector<uint32_t> natives;
    };
    const Case table[] = {
        {-700002, {0x40003000}},
        {-700004, {0x40003002, 0x40003003, 0x40003083}},
        {-700009, {0x40003084, 0x40003086}},
        {-700010, {0x40003087}},
        {-700011, {0x40003026, 0x40003030}},
        {-700012, {0x40003027, 0x40003031}},
        {-700013, {0x40003025, 0x40003029}},
        {-700014, {0x40003032}},
        {-500005, {0x40003010, 0x40003088}},
        {-500006, {0x40003077}},
        {-100006, {0x40003051}},
        {-100009, {0x40003022, 0x40003023, 0x40003024, 0x40003073, 0x40003075, 0x40003078, 0x40003079, 0x40003081,
                   0x40003085}},
        {-100010, {0x40003035, 0x40003036, 0x40003050}},
        {-100011, {0x40003047, 0x40003048}},
        {-100012, {0x40003049}},
        {-100014, {0x40003080}},
        {-100015, {0x40003042, 0x40003043, 0x40003044, 0x40003045, 0x40003046, 0x40003076}},
    };
    std::set<uint32_t> mapped;
    for (const auto& c : table) {
        for (uint32_t n : c.natives) {
            EXPECT_EQ(MivoraErrorCode::code(static_cast<int32_t>(n)), c.public_code) << std::hex << n;
            mapped.insert(n);
        }
    }
    // Every other code of the native table, and values outside it, come back unchanged.
    int passed = 0;
    // Both digits stop at 9, not F: hi 8 and lo 8 give 0x40003088, and 0x4000300A is not formed.
    // Contains then filters the 100 candidates.
    for (uint32_t hi = 0; hi <= 9; ++hi) {
        for (uint32_t lo = 0; lo <= 9; ++lo) {
            const uint32_t n = 0x40003000 + hi * 16 + lo;
            if (!WkErrorCode::Contains(n) || mapped.count(n)) continue;
            EXPECT_EQ(MivoraErrorCode::code(static_cast<int32_t>(n)), static_cast<int32_t>(n)) << std::hex << n;
            ++passed;
        }
    }
    // Guards the loop itself: were Contains to reject everything, no expectation above would run
    // and the test would still pass.
    EXPECT_GT(passed, 40);
    // -700002 is itself a public code from the table, so this also shows that a mapped value is
    // not mapped again.
    for (int32_t v : {0, -1, 1, -700002, 0x4000300A, 0x40003092, INT32_MIN, INT32_MAX})
        EXPECT_EQ(MivoraErrorCode::code(v), v) << v;
}

// Collects what a logger's block is given. The mutex covers add alone; the tests read the fields
// unlocked, after joining the reporting thread or on the thread that reported.
struct Received {
    std::mutex mutex;
    std::vector<std::pair<int32_t, std::string>> reports;
    std::thread::id thread;
    void add(int32_t c, const std::string& d) {
        std::lock_guard lock(mutex);
        reports.emplace_back(c, d);
        thread = std::this_thread::get_id();
    }
};

TEST(MivoraErrorLogger, NativeReportsReachTheLatestLoggersBlockOnTheReportingThread) {
    Received first, second;
    auto a = MivoraErrorLogger::create();
    a->setLogCb([&](int32_t c, const std::string& d) { first.add(c, d); });
    // Creating b installs it in place of a, so the order of the two create calls decides which
    // block is reached.
    auto b = MivoraErrorLogger::create();
    b->setLogCb([&](int32_t c, const std::string& d) { second.add(c, d); });

    std::thread::id reporter;
    std::thread t([&] {
        reporter = std::this_thread::get_id();
        WkErrorCode::Report(WkErrorCode::kTranscodeDurationWrong);
    });
    t.join();

    EXPECT_TRUE(first.reports.empty());
    ASSERT_EQ(second.reports.size(), 1u);
    // MivoraErrorCode::code would turn this value into -700009; the block gets it before any such
    // mapping.
    EXPECT_EQ(second.reports[0].first, static_cast<int32_t>(0x40003086)) << "the block gets the native code";
    EXPECT_EQ(second.reports[0].second, WkErrorCode::Describe(WkErrorCode::kTranscodeDurationWrong));
    EXPECT_EQ(second.thread, reporter);

    // The installed logger lives on after the application drops it; a nil block drops reports.
    std::weak_ptr<MivoraErrorLogger> weak = b;
    b.reset();
    ASSERT_FALSE(weak.expired());
    // The locked pointer is a temporary, so no strong reference stays behind to spoil the last
    // expired check.
    weak.lock()->setLogCb(nullptr);
    EXPECT_NO_THROW(WkErrorCode::Report(WkErrorCode::kStartCalledTwice));
    EXPECT_EQ(second.reports.size(), 1u);

    // A replaced logger is released by the library.
    std::weak_ptr<MivoraErrorLogger> weakFirst = a;
    // This was the one reference left here, so expiry right after the reset shows that installing
    // b had let go of the first logger.
    a.reset();
    EXPECT_TRUE(weakFirst.expired());
    errorLoggerSetSink(ErrorCallbackHolder::Instance(), nullptr);
    EXPECT_TRUE(weak.expired());
}

// Follows who owns what: the holder keeps the sink, the sink reaches its logger, and the logger
// finds its sink without keeping it alive.
TEST(MivoraErrorLogger, CbIsTheInstalledSinkWhileTheHolderKeepsIt) {
    auto& holder = ErrorCallbackHolder::Instance();
    Received first, second;
    auto a = MivoraErrorLogger::create();
    a->setLogCb([&](int32_t c, const std::string& d) { first.add(c, d); });
    auto sinkA = a->cb();
    ASSERT_NE(sinkA, nullptr);
    EXPECT_EQ(holder.callback(), sinkA);
    EXPECT_EQ(sinkA->logger(), a);
    sinkA->notify(0x40003025, "through the sink");
    ASSERT_EQ(first.reports.size(), 1u);
    EXPECT_EQ(first.reports[0], (std::pair<int32_t, std::string>{0x40003025, "through the sink"}));

    // A newer logger replaces the sink; the old one lives only as long as someone keeps it.
    auto b = MivoraErrorLogger::create();
    b->setLogCb([&](int32_t c, const std::string& d) { second.add(c, d); });
    EXPECT_EQ(holder.callback(), b->cb());
    EXPECT_EQ(a->cb(), sinkA) << "still kept here";
    std::weak_ptr<MivoraErrorLoggerCallback> weakSinkA = sinkA;
    // The holder has moved on to b's sink, so this was the last strong reference; the logger a
    // survives, but its cb turns null.
    sinkA.reset();
    EXPECT_TRUE(weakSinkA.expired());
    EXPECT_EQ(a->cb(), nullptr);

    // setCb stores without installing; a sink made for the first logger brings it back.
    a->setCb(b->cb());
    EXPECT_EQ(a->cb(), b->cb());
    auto again = std::make_shared<MivoraErrorLoggerCallback>(a);
    a->setCb(again);
    EXPECT_EQ(holder.callback(), b->cb());
    errorLoggerSetSink(holder, again);
    WkErrorCode::Report(WkErrorCode::kStartCalledTwice);
    // One report came through notify, the other through Report once the new sink was installed.
    EXPECT_EQ(first.reports.size(), 2u);
    EXPECT_TRUE(second.reports.empty());
    a->setCb(nullptr);
    EXPECT_EQ(a->cb(), nullptr);

    // The block of a captures first by reference and the holder outlives this test, so the sink
    // has to go before the locals do.
    errorLoggerSetSink(holder, nullptr);
}

}  // namespace
