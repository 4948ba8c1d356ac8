// FFmpeg logging for the codec and container code.
//
// Two things live here:
//  - the one line written after every failed libavformat / libavcodec call,
//      "rv %d ,%s : %s\n"   (result, the call or step that failed, libav's text for the result)
//    behind the common native prefix (common/Log.h), through WK_LOG_AV(rv, what);
//  - forwarding of libav's own log output (av_log) to the native log line: InstallLogForwarding()
//    is platform::av::InstallLogForwarding() (platform/av/AvLog.h), for the codec code's use.
//
// Threading: every function may be called from any thread. InstallLogForwarding() is
// idempotent; the forwarding callback runs on whichever thread libav logs from.
#pragma once

#include <string>

#include "common/Log.h"

namespace Wk::ffcommon {

/// libav's text for a result code (av_strerror); never empty. platform::av::AvErrorText.
std::string AvErrorText(int rv);

/// Writes "rv %d ,%s : %s\n" behind the prefix for (file, line).
void LogAvFailure(const char* file, int line, int rv, const char* what);

/// Routes av_log output to the native log line (once per process; later calls do nothing).
void InstallLogForwarding();

}  // namespace Wk::ffcommon

/// Logs a failed libav call: WK_LOG_AV(rv, "avio_open2").
#define WK_LOG_AV(rv, what) \
    ::Wk::ffcommon::LogAvFailure(::Wk::common::LogBaseName(__FILE__), __LINE__, (rv), (what))
