/*
 * Carries errors from the process-wide callback holder to the application's block: the holder
 * calls notify on the sink, which forwards to the logger, which runs the block.
 */
#include <mivora/MivoraErrorLogger.h>

#include "common/ErrorCallbackHolder.h"

void MivoraErrorLoggerCallback::notify(int32_t code, std::string description) {
    if (logger_) logger_->log(code, description);
}

std::shared_ptr<MivoraErrorLogger> MivoraErrorLogger::create() {
    std::shared_ptr<MivoraErrorLogger> logger(new MivoraErrorLogger());
    auto sink = std::make_shared<MivoraErrorLoggerCallback>(logger);
    logger->setCb(sink);
    // The logger keeps only a weak reference to the sink, so the holder's reference is what keeps
    // it alive. setCb must come first, as sink is moved from here.
    errorLoggerSetSink(ErrorCallbackHolder::Instance(), std::move(sink));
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

std::shared_ptr<MivoraErrorLoggerCallback> MivoraErrorLogger::cb() const {
    std::lock_guard lock(mutex_);
    return cb_.lock();
}

void MivoraErrorLogger::setCb(const std::shared_ptr<MivoraErrorLoggerCallback>& cb) {
    std::lock_guard lock(mutex_);
    cb_ = cb;
}

void MivoraErrorLogger::log(int32_t code, const std::string& description) {
    // The block is copied under the lock and run outside it, so it may itself call setLogCb
    // without deadlock.
    LogBlock block = logCb();
    if (block) block(code, description);
}
