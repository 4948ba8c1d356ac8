#include "common/ErrorCallbackHolder.h"

ErrorCallbackHolder& ErrorCallbackHolder::Instance() {
    // Never destroyed: native threads may still report while static destructors run at exit.
    static ErrorCallbackHolder* holder = new ErrorCallbackHolder();
    return *holder;
}

void ErrorCallbackHolder::Notify(int32_t code, const std::string& description) {
    if (auto cb = slot_.load(std::memory_order_acquire)) cb->notify(code, description);
}

void ErrorCallbackHolder::setCallback(std::shared_ptr<WkLoggerCallback> callback) {
    slot_.store(std::move(callback), std::memory_order_release);
}

std::shared_ptr<WkLoggerCallback> ErrorCallbackHolder::callback() const {
    return slot_.load(std::memory_order_acquire);
}

void errorLoggerSetSink(ErrorCallbackHolder& holder, std::shared_ptr<WkLoggerCallback> callback) {
    holder.setCallback(std::move(callback));
}
