#include "platform/av/AvLog.h"

#include <cstdarg>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "common/Log.h"

namespace platform::av {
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

// Installed as the library is loaded, so that no libav call of any road comes before it.
[[maybe_unused]] const bool gInstalledAtLoad = (InstallLogForwarding(), true);

}  // namespace

void InstallLogForwarding() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(ForwardLog); });
}

}  // namespace platform::av
