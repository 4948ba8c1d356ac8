#include "common/ErrorCallbackHolder.h"

ErrorCallbackHolder& ErrorCallbackHolder::Instance() {
    // Never destroyed: native threads may still report while static destructors run at exit.
    static ErrorCallbackHolder* holder = new ErrorCallbackHolder();
    return *holder;
}

void ErrorCallbackHolder::Notify(int32_t code, const std::string& description) {
    // The copy keeps a receiver replaced meanwhile alive until this notification returns.
    if (auto cb = callback()) cb->notify(code, description);
}

void ErrorCallbackHolder::setCallback(std::shared_ptr<WkLoggerCallback> callback) {
    std::unique_lock<std::mutex> lock(mutex_);
    callback_.swap(callback);
    lock.unlock();
    // The replaced receiver (in `callback` now) is released outside the lock: its destructor may
    // report or log.
}

std::shared_ptr<WkLoggerCallback> ErrorCallbackHolder::callback() const {
    // A plain mutex: the lock-bit std::atomic<std::shared_ptr> of the standard library here
    // releases its lock after a load with relaxed order, so a load and a later store are not
    // ordered (ThreadSanitizer reports it).
    std::lock_guard<std::mutex> lock(mutex_);
    return callback_;
}

void errorLoggerSetSink(ErrorCallbackHolder& holder, std::shared_ptr<WkLoggerCallback> callback) {
    holder.setCallback(std::move(callback));
}
