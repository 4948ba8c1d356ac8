// The main of every test suite: GoogleTest's, with the kit's log kept per test and printed only
// for a test that fails (support/TestLog.h), under the locale MIVORA_TEST_LOCALE names if set;
// it returns once the global queue has run what the tests left on it.
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"
#include "support/TestLog.h"

namespace {

class KitLogOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { mivora_test::takeTestLog(); }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const std::string log = mivora_test::takeTestLog();
        if (!info.result()->Failed() || log.empty()) return;
        std::fprintf(stdout, "---- the kit's log during %s.%s ----\n%s---- end of the kit's log ----\n",
                     info.test_suite_name(), info.name(), log.c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // A child run under another locale (support/LocaleChild.h): the whole process takes it, as
    // an application's toolkit sets it, before anything else runs.
    if (const char* locale = std::getenv("MIVORA_TEST_LOCALE"); locale && !std::setlocale(LC_ALL, locale)) {
        std::fprintf(stderr, "the locale %s is not installed\n", locale);
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new KitLogOnFailure);
    mivora_test::installTestLog();
    const int result = RUN_ALL_TESTS();
    // A test that drops a screen or a session mid-work leaves its global-queue work to finish on
    // its own. The process ends only once it has: libraries free their state in their exit
    // handlers (HarfBuzz its language list, for one), which a worker still laying out text or
    // decoding would read.
    constexpr std::chrono::seconds kWorkLeftAtExit{60};
    if (!platform::dispatch::waitGlobalQueueIdle(kWorkLeftAtExit)) {
        std::fprintf(stderr, "global-queue work was still running %lld s after the last test\n",
                     static_cast<long long>(kWorkLeftAtExit.count()));
        return result == 0 ? 1 : result;
    }
    return result;
}
