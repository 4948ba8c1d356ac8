// Captures the kit's log lines through the log sink (<mivora/native/error_log.h>) for the life of
// the object, instead of reading standard output. Installs itself on construction and puts the
// suites' sink back on destruction (support/TestLog.h); one capture at a time. The lines it
// captures are also kept for the test's log, printed if the test fails.
//
// Threading: lines may arrive from any thread; every accessor takes the lock.
#pragma once

#include <mivora/native/error_log.h>

#include "support/TestLog.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mivora_test {

class LogCapture {
public:
    struct Event {
        WkLogLevel level;
        std::string file;
        int line;
        std::string message;  ///< the text after the prefix
        std::string text;     ///< the whole line
    };

    LogCapture() { wkLogSetSink(&LogCapture::Receive, this); }
    ~LogCapture() { restoreTestLog(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    /// Every line as the default sink would have written it.
    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const auto& e : events_) all += e.text;
        return all;
    }
    /// Lines at `level` whose message holds `part`.
    size_t count(WkLogLevel level, const std::string& part) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) {
            return e.level == level && e.message.find(part) != std::string::npos;
        }));
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    static void Receive(const WkLogRecord* r, void* self) {
        auto* capture = static_cast<LogCapture*>(self);
        keepTestLogLine(*r);
        std::lock_guard<std::mutex> lock(capture->mutex_);
        capture->events_.push_back({r->level, r->file, r->line, std::string(r->message, r->messageLength),
                                    std::string(r->text, r->textLength)});
    }

    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

/// For a test that starts capturing at one statement and reads what came at a later one, in the
/// manner of GoogleTest's CaptureStdout / GetCapturedStdout: one such capture at a time.
inline std::optional<LogCapture>& PendingLogCapture() {
    static std::optional<LogCapture> capture;
    return capture;
}
inline void CaptureLog() { PendingLogCapture().emplace(); }
/// Every line since CaptureLog(), as the default sink would have written them; ends the capture.
inline std::string GetCapturedLog() {
    auto& capture = PendingLogCapture();
    std::string text = capture ? capture->text() : std::string();
    capture.reset();
    return text;
}

}  // namespace mivora_test
