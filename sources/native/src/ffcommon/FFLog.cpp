#include "ffcommon/FFLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace Wk::ffcommon {
namespace {

// Progress notes ("Starting second pass ...") stay quiet; warnings and errors are forwarded.
constexpr int kForwardedLevel = AV_LOG_WARNING;

// The line being assembled on this thread and libav's "print the [class @ ptr] prefix" state.
struct PendingLine {
    std::string text;
    int printPrefix = 1;
};

void ForwardLog(void* avcl, int level, const char* fmt, va_list args) {
    if (level > av_log_get_level() || level > kForwardedLevel) return;
    thread_local PendingLine pending;
    char piece[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = av_log_format_line2(avcl, level, fmt, copy, piece, sizeof piece, &pending.printPrefix);
    va_end(copy);
    if (n <= 0) return;
    pending.text.append(piece);  // av_log_format_line2 always terminates, truncating long lines
    if (pending.text.size() > 4096 || (!pending.text.empty() && pending.text.back() == '\n')) {
        if (pending.text.back() != '\n') pending.text.push_back('\n');
        Wk::common::LogWriteAt(level <= AV_LOG_ERROR ? kWkLogError : kWkLogWarning, "libav", level, "%s",
                                  pending.text.c_str());
        pending.text.clear();
    }
}

}  // namespace

std::string AvErrorText(int rv) {
    char text[kAvErrorTextSize] = {0};
    if (av_strerror(rv, text, sizeof text) < 0) {
        std::snprintf(text, sizeof text, "Error number %d occurred", rv);
    }
    return text;
}

void LogAvFailure(const char* file, int line, int rv, const char* what) {
    Wk::common::LogWriteAt(kWkLogError, file, line, "rv %d ,%s : %s\n", rv, what ? what : "", AvErrorText(rv).c_str());
}

void InstallLogForwarding() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(ForwardLog); });
}

}  // namespace Wk::ffcommon
