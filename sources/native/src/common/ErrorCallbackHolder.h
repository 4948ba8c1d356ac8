// The one receiver of native error codes.
//
// The public error logger registers a WkLoggerCallback through errorLoggerSetSink(); from then on
// every WkErrorCode::Report() on any native thread calls it with the code and its description.
// Registration replaces the earlier receiver (the last one wins); passing null empties the slot.
//
// Threading: Instance(), Notify() and errorLoggerSetSink() may be called from any thread at any
// time. The slot is an atomic shared pointer: a receiver that is replaced while another thread is
// notifying it stays alive until that notification returns. The receiver's notify() runs on the
// reporting thread and must be safe to call from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

/// Receiver of native error codes; implemented by the public error logger.
class WkLoggerCallback {
public:
    virtual ~WkLoggerCallback() = default;
    /// One failure: `code` from the native table and its description (empty for unknown codes).
    virtual void notify(int32_t code, std::string description) = 0;
};

class ErrorCallbackHolder {
public:
    /// The process-wide holder, created empty on first use and never freed.
    static ErrorCallbackHolder& Instance();

    /// Calls the registered receiver with `code` and a copy of `description`; no-op when empty.
    void Notify(int32_t code, const std::string& description);

    void setCallback(std::shared_ptr<WkLoggerCallback> callback);
    std::shared_ptr<WkLoggerCallback> callback() const;

private:
    ErrorCallbackHolder() = default;
    std::atomic<std::shared_ptr<WkLoggerCallback>> slot_;
};

/// Stores `callback` in the holder's slot, replacing any earlier one.
void errorLoggerSetSink(ErrorCallbackHolder& holder, std::shared_ptr<WkLoggerCallback> callback);
