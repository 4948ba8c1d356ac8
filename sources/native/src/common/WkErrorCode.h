// Native error codes and the one function that reports them.
//
// Every native failure carries one 32-bit code from a fixed table of 92 entries
// (0x40003000-0x40003009, 0x40003010-0x40003019, ... 0x40003090-0x40003091: the low byte is
// written with decimal digits only, so 0x4000300A is not a code). Report() logs the failure as
//   "DeDavo-VIV-Idov [File.cpp 42] error: error code:0x40003035 desc:<text>\n"
// and hands code and text to the registered sink (ErrorCallbackHolder.h). Callers return what
// Report() returns, so a native function's result is the code it reported.
//
// Threading: the table is built during static initialisation and is read-only afterwards;
// Describe(), Contains(), Count() and Report() may be called from any thread. The sink runs on
// the reporting thread.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

namespace WkErrorCode {

/// Description of `code`, copied; empty for a value that is not in the table.
std::string Describe(int32_t code);

/// True when `code` is one of the 92 table entries.
bool Contains(int32_t code);

/// Number of entries in the table (92).
size_t Count();

/// Logs one failure, notifies the registered sink with the code and its description (empty for
/// an unknown code) and returns `code` unchanged. Has no failure of its own. The log prefix names
/// the calling source file and line.
uint32_t Report(uint32_t code, std::source_location where = std::source_location::current());

}  // namespace WkErrorCode
