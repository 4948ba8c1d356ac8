// The main of every test suite: GoogleTest's, with the kit's log kept per test and printed only
// for a test that fails (support/TestLog.h), under the locale MIVORA_TEST_LOCALE names if set.
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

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
    return RUN_ALL_TESTS();
}
