// The kit's log during the test suites: quiet unless a test fails.
//
// Every suite's main (tests/support/main/TestMain.cpp) installs a sink that keeps the kit's log
// lines of the running test in memory, at information level (or the level MIVORA_LOG_LEVEL names),
// and prints them only when the test fails; a passing test prints nothing. A test that replaces the
// sink or the level puts the test sink back with restoreTestLog() (LogCapture does so itself).
//
// Threading: lines may arrive from any thread; every function takes the buffer's lock.
#pragma once

#include <mivora/native/error_log.h>

#include <string>

namespace mivora_test {

/// Installs the test sink and the test level; from now on lines are kept, not printed.
void installTestLog();
/// Puts back the test sink and level after a test changed them (the default sink when
/// installTestLog() was never called).
void restoreTestLog();
/// Keeps one line for the running test (for a sink of a test's own that should not hide it).
void keepTestLogLine(const WkLogRecord& record);
/// The lines kept since the last call, and forgets them.
std::string takeTestLog();

}  // namespace mivora_test
