#include <mivora/MivoraErrorLogger.h>
#include <mivora/MivoraVideoSDKInfo.h>

#include "common/ErrorCallbackHolder.h"

namespace {

// The native sink: holds its logger strongly, so an installed logger lives until a newer one
// replaces it in the holder.
class MivoraErrorLoggerCallback final : public WkLoggerCallback {
public:
    explicit MivoraErrorLoggerCallback(std::shared_ptr<MivoraErrorLogger> logger) : logger_(std::move(logger)) {}
    void notify(int32_t code, std::string description) override { logger_->log(code, description); }

private:
    std::shared_ptr<MivoraErrorLogger> logger_;
};

}  // namespace

std::shared_ptr<MivoraErrorLogger> MivoraErrorLogger::create() {
    std::shared_ptr<MivoraErrorLogger> logger(new MivoraErrorLogger());
    errorLoggerSetSink(ErrorCallbackHolder::Instance(), std::make_shared<MivoraErrorLoggerCallback>(logger));
    return logger;
}

MivoraErrorLogger::LogBlock MivoraErrorLogger::logCb() const {
    std::lock_guard lock(mutex_);
    return logCb_;
}

void MivoraErrorLogger::setLogCb(LogBlock block) {
    std::lock_guard lock(mutex_);
    logCb_ = std::move(block);
}

void MivoraErrorLogger::log(int32_t code, const std::string& description) {
    LogBlock block = logCb();
    if (block) block(code, description);
}

std::string MivoraVideoSDKInfo::version() { return "3.5.0"; }
