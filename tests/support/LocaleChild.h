// Some of a suite's own tests run again in a child process under another locale, as an
// application runs the kit after its toolkit called setlocale(LC_ALL, "") in a German
// environment: the C library then writes and reads 1.5 as "1,5", and so do the libraries that
// format or parse numbers through it (FFmpeg, x264). The child's main sets the locale named by
// MIVORA_TEST_LOCALE for the whole process before any test runs (support/main/TestMain.cpp).
#pragma once

#include <gtest/gtest.h>

#include <locale.h>

#include <filesystem>
#include <string>

#include "support/Process.h"

namespace mivora::test {

/// The locale with a decimal comma that scripts/setup.sh makes.
inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

inline bool localeInstalled(const char* name) {
    const locale_t l = newlocale(LC_ALL_MASK, name, locale_t(0));
    if (l) freelocale(l);
    return l != locale_t(0);
}

/// Runs the tests of this program that `filter` names (never the calling test) in a child process
/// under `locale`, without the parent's sharding, filter or output file, and expects all `count`
/// of them to run and pass within 300 s. Skips when the locale is not installed.
inline void expectTestsPassUnderLocale(const char* locale, const std::string& filter, int count) {
    if (!localeInstalled(locale)) GTEST_SKIP() << locale << " is not installed: scripts/setup.sh makes it";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // A child that hangs is killed after a generous while and fails the test.
    const ProcessResult r =
        runProcess({"timeout", "-s", "KILL", "300", "env", "-u", "GTEST_SHARD_INDEX", "-u", "GTEST_TOTAL_SHARDS", "-u", "GTEST_SHARD_STATUS_FILE",
                    "-u", "GTEST_OUTPUT", "-u", "GTEST_FILTER", std::string("MIVORA_TEST_LOCALE=") + locale, self,
                    "--gtest_filter=" + filter});
    EXPECT_EQ(r.exitCode, 0) << "under " << locale << ":\n" << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] " + std::to_string(count) + " test"), std::string::npos)
        << "expected " << count << " tests to pass under " << locale << ":\n" << r.out;
}

}  // namespace mivora::test
