// Receives every native failure report (native code and description) and hands it to the
// application's block.
//
// create() installs the new logger as the process-wide receiver, replacing any earlier one (the
// earlier logger is released by the library then). The installed logger stays alive for the rest
// of the process even when the application drops its reference.
//
// Threading: the block runs synchronously on whichever thread reported the failure (decoder,
// encoder, job threads or the caller's), never on the main queue: it must be safe on any thread
// and must not block. Create the logger before native work starts; setLogCb() may be called at
// any time.
#pragma once

#include <mivora/MivoraExport.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class MIVORA_EXPORT MivoraErrorLogger : public std::enable_shared_from_this<MivoraErrorLogger> {
public:
    using LogBlock = std::function<void(int32_t nativeCode, const std::string& description)>;

    /// A logger installed as the receiver of native reports.
    static std::shared_ptr<MivoraErrorLogger> create();

    LogBlock logCb() const;
    void setLogCb(LogBlock block);

    /// Calls the block with (code, description) when one is set; otherwise nothing.
    void log(int32_t code, const std::string& description);

private:
    MivoraErrorLogger() = default;
    mutable std::mutex mutex_;
    LogBlock logCb_;
};
