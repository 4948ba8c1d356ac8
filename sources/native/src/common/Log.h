// Native log lines.
//
// Every native log line has a level (WkLogLevel, <mivora/native/error_log.h>, which says when to
// use each) and goes to the log sink an application may replace; the default sink writes it to
// standard output behind the common prefix "%s [%s %d] ": the tag "DeDavo-VIV-Idov", the base name
// of the source file and the line number. The text after the prefix is the caller's format. A line
// always ends with a newline: one is added when the formatted text does not end with one.
//
//   WK_LOG(fmt, ...)    information: the course of normal work (the level of every plain WK_LOG)
//   WK_LOGE(fmt, ...)   error: a failure that was not recovered
//   WK_LOGW(fmt, ...)   warning: something unexpected that was worked around
//   WK_LOGI(fmt, ...)   information, spelled out
//   WK_LOGD(fmt, ...)   debug: detail for whoever debugs the kit itself (off by default)
//   WK_LOG_AT(level, fmt, ...)
// A line above the current level is dropped before it is formatted, but its arguments are still
// evaluated. The level is warnings and errors unless the environment variable MIVORA_LOG_LEVEL
// names another when the first line is logged, or the application sets one (wkLogSetLevel).
//
// Threading: WK_LOG may be called from any thread. Each line is formatted first and handed to the
// sink in one call, so the default sink's lines from different threads never interleave.
#pragma once

#include <cstdarg>

#include <mivora/native/error_log.h>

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

/// True when a line of `level` would be written.
bool LogEnabled(WkLogLevel level);

/// Writes one line at `level`: the prefix for (file, line), then `fmt` with its arguments.
/// `fmt` is the text after the prefix (it carries its own trailing newline, if any).
void LogWriteAt(WkLogLevel level, const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void LogWriteAtV(WkLogLevel level, const char* file, int line, const char* fmt, va_list args);
/// LogWriteAt at information level.
void LogWrite(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void LogWriteV(const char* file, int line, const char* fmt, va_list args);

}  // namespace Wk::common

#define WK_LOG_AT(level, fmt, ...) \
    ::Wk::common::LogWriteAt((level), ::Wk::common::LogBaseName(__FILE__), __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define WK_LOG(fmt, ...) WK_LOG_AT(kWkLogInfo, fmt __VA_OPT__(, ) __VA_ARGS__)
#define WK_LOGE(fmt, ...) WK_LOG_AT(kWkLogError, fmt __VA_OPT__(, ) __VA_ARGS__)
#define WK_LOGW(fmt, ...) WK_LOG_AT(kWkLogWarning, fmt __VA_OPT__(, ) __VA_ARGS__)
#define WK_LOGI(fmt, ...) WK_LOG_AT(kWkLogInfo, fmt __VA_OPT__(, ) __VA_ARGS__)
#define WK_LOGD(fmt, ...) WK_LOG_AT(kWkLogDebug, fmt __VA_OPT__(, ) __VA_ARGS__)
