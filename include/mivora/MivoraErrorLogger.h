// Receives every native failure report (native code and description) and hands it to the
// application's block.
//
// create() makes the logger's native sink (a MivoraErrorLoggerCallback, cb()) and installs it as
// the process-wide receiver, replacing any earlier one (the earlier sink and its logger are
// released by the library then). The sink holds its logger, so the installed logger stays alive
// for the rest of the process even when the application drops its reference.
//
// Threading: the block runs synchronously on whichever thread reported the failure (decoder,
// encoder, job threads or the caller's), never on the main queue: it must be safe on any thread
// and must not block. Create the logger before native work starts; setLogCb() and setCb() may be
// called at any time.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/native/error_log.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class MivoraErrorLoggerCallback;

class MIVORA_EXPORT MivoraErrorLogger : public std::enable_shared_from_this<MivoraErrorLogger> {
public:
    using LogBlock = std::function<void(int32_t nativeCode, const std::string& description)>;

    /// A logger installed as the receiver of native reports.
    static std::shared_ptr<MivoraErrorLogger> create();

    LogBlock logCb() const;
    void setLogCb(LogBlock block);

    /// The native sink create() made, or what setCb() stored last. Held weakly (the sink holds
    /// the logger, not the reverse): null once nothing else keeps the sink, as when a newer
    /// logger has replaced it in the holder.
    std::shared_ptr<MivoraErrorLoggerCallback> cb() const;
    /// Stores `cb` (weakly) without installing it; errorLoggerSetSink installs a sink.
    void setCb(const std::shared_ptr<MivoraErrorLoggerCallback>& cb);

    /// Calls the block with (code, description) when one is set; otherwise nothing.
    void log(int32_t code, const std::string& description);

private:
    MivoraErrorLogger() = default;
    mutable std::mutex mutex_;
    LogBlock logCb_;
    std::weak_ptr<MivoraErrorLoggerCallback> cb_;
};

/// The native sink of a MivoraErrorLogger: passes each report (native code and description) to
/// its logger's log(), on the reporting thread. Holds its logger strongly.
class MIVORA_EXPORT MivoraErrorLoggerCallback final : public WkLoggerCallback {
public:
    explicit MivoraErrorLoggerCallback(std::shared_ptr<MivoraErrorLogger> logger) : logger_(std::move(logger)) {}
    void notify(int32_t code, std::string description) override;
    const std::shared_ptr<MivoraErrorLogger>& logger() const { return logger_; }

private:
    std::shared_ptr<MivoraErrorLogger> logger_;
};
