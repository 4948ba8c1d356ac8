// Native log lines.
//
// Every native log line is a printf format written to standard output behind the common prefix
// "%s [%s %d] ": the tag "DeDavo-VIV-Idov", the base name of the source file and the line number.
// Use WK_LOG for every native line; the text after the prefix is the caller's format. A line
// always ends with a newline: one is added when the formatted text does not end with one.
//
// Threading: WK_LOG may be called from any thread. Each line is formatted first and written with
// one call, so lines from different threads never interleave inside a line.
#pragma once

#include <cstdarg>

namespace Wk::common {

/// The tag that opens every native log line.
inline constexpr const char kLogTag[] = "DeDavo-VIV-Idov";

/// Base name of a path known at compile time ("a/b/File.cpp" -> "File.cpp").
constexpr const char* LogBaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/') base = p + 1;
    }
    return base;
}

/// Writes one line: the prefix for (file, line), then `fmt` with its arguments.
/// `fmt` is the text after the prefix (it carries its own trailing newline, if any).
void LogWrite(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void LogWriteV(const char* file, int line, const char* fmt, va_list args);

}  // namespace Wk::common

#define WK_LOG(fmt, ...) ::Wk::common::LogWrite(::Wk::common::LogBaseName(__FILE__), __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
