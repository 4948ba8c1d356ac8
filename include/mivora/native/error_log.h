// The kit's two outward channels for diagnostics: the receiver of native error codes, and the
// log lines with their levels and a replaceable sink.
//
// Error codes. Every native failure with a code from the kit's table is reported once: a log line
// at error level, then WkLoggerCallback::notify with the code and its description. An application
// registers its receiver with
//     errorLoggerSetSink(ErrorCallbackHolder::Instance(), std::make_shared<MyReceiver>());
// The holder keeps a shared reference; registration replaces the earlier receiver (the last one
// wins) and null empties the slot. A receiver replaced while another thread is notifying it stays
// alive until that notification returns.
//
// Log lines. Each native log line has a level and goes to the log sink: by default standard
// output, as "DeDavo-VIV-Idov [File.cpp 42] text\n" (the tag, the source file's base name and line
// number, then the text; a line always ends with a newline). wkLogSetSink replaces the sink;
// wkLogSetLevel chooses the least severe level written. The kit is quiet by default: it writes
// warnings and errors only, unless the environment variable MIVORA_LOG_LEVEL names another level
// ("error", "warning", "info" or "debug") or wkLogSetLevel sets one. Lines above the level are
// dropped before they are formatted.
//
// Threading: every function here may be called from any thread at any time. notify() and the log
// sink run on the thread that reported or logged (decoder, encoder, muxer, audio, render and
// service threads), possibly on several at once: they must be thread-safe, must not block for
// long, and must not call errorLoggerSetSink / wkLogSetSink themselves. A line the sink logs through
// the kit while it runs goes to standard output instead of re-entering it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <mivora/MivoraExport.h>

/// Receiver of native error codes; implemented by the application (or the public error logger).
class MIVORA_EXPORT WkLoggerCallback {
public:
    virtual ~WkLoggerCallback() = default;
    /// One failure: `code` from the native table and its description (empty for unknown codes).
    virtual void notify(int32_t code, std::string description) = 0;
};

/// The process-wide slot holding the one WkLoggerCallback.
class MIVORA_EXPORT ErrorCallbackHolder {
public:
    /// The process-wide holder, created empty on first use and never freed.
    static ErrorCallbackHolder& Instance();

    /// Calls the registered receiver with `code` and a copy of `description`; no-op when empty.
    void Notify(int32_t code, const std::string& description);

    void setCallback(std::shared_ptr<WkLoggerCallback> callback);
    std::shared_ptr<WkLoggerCallback> callback() const;

private:
    ErrorCallbackHolder() = default;
    mutable std::mutex mutex_;  ///< guards callback_; never held while the receiver runs
    std::shared_ptr<WkLoggerCallback> callback_;
};

/// Stores `callback` in the holder's slot, replacing any earlier one (null: none). The holder
/// shares ownership of `callback` until it is replaced.
MIVORA_EXPORT void errorLoggerSetSink(ErrorCallbackHolder& holder, std::shared_ptr<WkLoggerCallback> callback);

/// Levels of native log lines, most severe first. A line is written when its level is at most the
/// level set with wkLogSetLevel.
enum WkLogLevel : int32_t {
    /// Something failed and was not recovered: a call returns a failure, a recording or decode
    /// stops, data is lost. Every reported native error code is logged at this level.
    kWkLogError = 100,
    /// Something unexpected that the kit worked around: a frame dropped, a damaged packet skipped,
    /// a setting replaced by its default, a library's own warning. The default threshold.
    kWkLogWarning = 200,
    /// The course of normal work: a file opened, a job started or ended, the figures of a run.
    /// Off by default.
    kWkLogInfo = 300,
    /// Detail for whoever debugs the kit itself: per-frame or per-packet traces. Off by default.
    kWkLogDebug = 400,
};

/// One log line as a sink receives it. Every pointer is valid only during the sink call.
struct WkLogRecord {
    WkLogLevel level;
    const char* file;       ///< base name of the source file ("Muxer.cpp"; "libav" for FFmpeg's own)
    int line;               ///< line number in that file (FFmpeg's level for FFmpeg's own lines)
    const char* message;    ///< the text after the prefix, ending with a newline, NUL-terminated
    size_t messageLength;
    const char* text;       ///< the whole line as the default sink writes it, NUL-terminated
    size_t textLength;
};

/// A log sink: called once per line with the record and the `userData` given with it.
using WkLogSink = void (*)(const WkLogRecord* record, void* userData);

/// Replaces the log sink; null restores the default (standard output). When this returns, no
/// thread is still inside the previous sink, so its `userData` may be freed.
MIVORA_EXPORT void wkLogSetSink(WkLogSink sink, void* userData);
/// The default sink: writes `record->text` to standard output in one call and flushes it.
MIVORA_EXPORT void wkLogDefaultSink(const WkLogRecord* record, void* userData);
/// Least severe level written (by default kWkLogWarning, or what MIVORA_LOG_LEVEL names). Lines
/// above it are dropped unformatted.
MIVORA_EXPORT void wkLogSetLevel(WkLogLevel level);
MIVORA_EXPORT WkLogLevel wkLogGetLevel();
