#include "platform/av/AvLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "common/Log.h"

namespace platform::av {

// The scope quieting this thread's libav lines, innermost first (null: none).
thread_local QuietLibavScope* tQuietScope = nullptr;

struct QuietLibavScopeAccess {
    /// Keeps the text of one av_log call (a whole line or a part of one) in `scope`.
    static void keep(QuietLibavScope& scope, const char* fmt, va_list args) {
        char piece[1024];
        const int n = std::vsnprintf(piece, sizeof piece, fmt, args);
        if (n <= 0) return;
        scope.building_.append(piece);
        if (scope.building_.size() > 4096 || scope.building_.back() == '\n') {
            while (!scope.building_.empty() && (scope.building_.back() == '\n' || scope.building_.back() == '\r'))
                scope.building_.pop_back();
            if (!scope.building_.empty()) scope.last_ = std::move(scope.building_);
            scope.building_.clear();
        }
    }
};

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
    QuietLibavScope* quiet = tQuietScope;
    if (quiet) {
        va_list copy;
        va_copy(copy, args);
        QuietLibavScopeAccess::keep(*quiet, fmt, copy);
        va_end(copy);
    }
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
        // A container off the kit's list is refused by the opener's caller in its own line, which
        // names the input and the container: libavformat's words for it stay at debug level.
        const bool offList = pending.text.find("Format not on whitelist") != std::string::npos;
        const WkLogLevel kitLevel = quiet || offList ? kWkLogDebug : level <= AV_LOG_ERROR ? kWkLogError : kWkLogWarning;
        Wk::common::LogWriteAt(kitLevel, "libav", level, "%s", pending.text.c_str());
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

QuietLibavScope::QuietLibavScope() : outer_(tQuietScope) { tQuietScope = this; }

QuietLibavScope::~QuietLibavScope() { tQuietScope = outer_; }

}  // namespace platform::av
