// Forwarding of libav's own log output (av_log) to the kit's log line (common/Log.h), so that
// FFmpeg's messages reach the application's sink at the kit's level instead of standard error.
// Warnings and errors (levels up to AV_LOG_WARNING, within the current av_log level) are written
// behind the common prefix, with "libav" as the file name and the libav level as the line number;
// informational lines are dropped. Partial lines are collected per thread until their newline.
//
// The callback is installed when the kit is loaded, before any libav call, and again (doing
// nothing) by the openers of platform/av, the first libav call of every road that reads a file.
//
// Threading: InstallLogForwarding() may be called from any thread and is idempotent; the callback
// runs on whichever thread libav logs from.
#pragma once

namespace platform::av {

/// Routes av_log output to the kit's log line (once per process; later calls do nothing).
void InstallLogForwarding();

}  // namespace platform::av
