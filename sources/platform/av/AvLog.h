// Forwarding of libav's own log output (av_log) to the kit's log line (common/Log.h), so that
// FFmpeg's messages reach the application's sink at the kit's level instead of standard error.
// Warnings and errors (levels up to AV_LOG_WARNING, within the current av_log level) are written
// behind the common prefix, with "libav" as the file name and the libav level as the line number;
// informational lines are dropped. libavformat's refusal of a container off the opener's list
// ("Format not on whitelist") is written at debug level: the caller names the input and its
// container in its own error line (MediaInputFailure). Partial lines are collected per thread until their newline.
//
// While a QuietLibavScope lives on a thread, that thread's libav lines are written at debug level
// instead: the photo library probes a user's folder under one and names each file it skips in a
// warning of its own, so that FFmpeg's words about a file it cannot read (without the file's
// name) stay out of the default log. Every other road keeps the levels above.
//
// The callback is installed when the kit is loaded, before any libav call, and again (doing
// nothing) by the openers of platform/av, the first libav call of every road that reads a file.
//
// Threading: InstallLogForwarding() may be called from any thread and is idempotent; the callback
// runs on whichever thread libav logs from. A QuietLibavScope belongs to the thread that made it
// (scopes nest) and sees only the lines libav gives on that thread.
#pragma once

#include <string>

namespace platform::av {

/// Routes av_log output to the kit's log line (once per process; later calls do nothing).
void InstallLogForwarding();

/// For its lifetime, libav's warnings and errors on this thread go to the kit's log at debug level.
class QuietLibavScope {
public:
    QuietLibavScope();
    ~QuietLibavScope();
    QuietLibavScope(const QuietLibavScope&) = delete;
    QuietLibavScope& operator=(const QuietLibavScope&) = delete;

    /// The last whole warning or error libav gave on this thread while the scope lived, without
    /// the "[class @ address]" prefix or the newline ("moov atom not found"); empty for none.
    const std::string& lastMessage() const { return last_; }

private:
    friend struct QuietLibavScopeAccess;
    QuietLibavScope* outer_;
    std::string building_;
    std::string last_;
};

}  // namespace platform::av
