#include "common/Log.h"
#include "common/LogLevel.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace {

// The threshold; 0 until first read or set. The first read takes it from MIVORA_LOG_LEVEL (or
// warnings and errors when that is unset), unless wkLogSetLevel came first.
constexpr int32_t kLevelUnset = 0;
std::atomic<int32_t> gLevel{kLevelUnset};

int32_t CurrentLevel() {
    int32_t level = gLevel.load(std::memory_order_relaxed);
    if (level != kLevelUnset) return level;
    const char* text = std::getenv("MIVORA_LOG_LEVEL");
    const std::optional<WkLogLevel> named = Wk::common::LogLevelFromText(text);
    const int32_t initial = named ? *named : kWkLogWarning;
    if (!gLevel.compare_exchange_strong(level, initial, std::memory_order_relaxed)) return level;
    if (text && *text && !named)
        WK_LOGW("MIVORA_LOG_LEVEL=\"%s\" is not a level (error, warning, info or debug); warnings and errors are logged\n",
                text);
    return initial;
}

// The sink and its user data change together. A line is handed to the sink outside the lock, with
// the slot counting it as under way; wkLogSetSink waits until no line is under way, so it returns
// only once no thread is inside the old sink. Replacement takes precedence: while one waits, new
// lines wait for it, so a steady stream of lines cannot hold a replacement off for ever.
struct SinkSlot {
    std::mutex mutex;
    std::condition_variable changed;
    WkLogSink sink = nullptr;  // null: the default sink
    void* userData = nullptr;
    int inSink = 0;            // lines being handed to `sink` now
    int replacing = 0;         // wkLogSetSink calls waiting for them
};

SinkSlot& Slot() {
    // Never destroyed: native threads may still log while static destructors run at exit.
    static SinkSlot* slot = new SinkSlot();
    return *slot;
}

// Set while this thread runs the application's sink: a line logged from inside it goes to the
// default sink rather than waiting on the slot again.
thread_local bool tInSink = false;

void Deliver(const WkLogRecord& record) {
    if (tInSink) {
        wkLogDefaultSink(&record, nullptr);
        return;
    }
    SinkSlot& slot = Slot();
    WkLogSink sink;
    void* userData;
    {
        std::unique_lock<std::mutex> lock(slot.mutex);
        slot.changed.wait(lock, [&] { return slot.replacing == 0; });
        sink = slot.sink;
        userData = slot.userData;
        if (sink) ++slot.inSink;
    }
    if (!sink) {
        wkLogDefaultSink(&record, nullptr);
        return;
    }
    tInSink = true;
    sink(&record, userData);
    tInSink = false;
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (--slot.inSink == 0) slot.changed.notify_all();
}

}  // namespace

void wkLogDefaultSink(const WkLogRecord* record, void*) {
    if (!record || !record->text) return;
    std::fwrite(record->text, 1, record->textLength, stdout);
    std::fflush(stdout);
}

void wkLogSetSink(WkLogSink sink, void* userData) {
    if (tInSink) {
        // This thread is inside the sink: waiting for the lines under way would never end.
        WK_LOGW("wkLogSetSink called from inside the log sink; the sink is not changed\n");
        return;
    }
    SinkSlot& slot = Slot();
    std::unique_lock<std::mutex> lock(slot.mutex);
    ++slot.replacing;
    slot.changed.wait(lock, [&] { return slot.inSink == 0; });
    slot.sink = sink;
    slot.userData = sink ? userData : nullptr;
    --slot.replacing;
    slot.changed.notify_all();
}

void wkLogSetLevel(WkLogLevel level) { gLevel.store(level, std::memory_order_relaxed); }

WkLogLevel wkLogGetLevel() { return static_cast<WkLogLevel>(CurrentLevel()); }

namespace Wk::common {

std::optional<WkLogLevel> LogLevelFromText(const char* text) {
    if (!text) return std::nullopt;
    std::string name(text);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr struct {
        const char* name;
        WkLogLevel level;
    } kNames[] = {{"error", kWkLogError}, {"warning", kWkLogWarning}, {"warn", kWkLogWarning},
                  {"info", kWkLogInfo},   {"debug", kWkLogDebug}};
    for (const auto& n : kNames)
        if (name == n.name || name == std::to_string(static_cast<int>(n.level))) return n.level;
    return std::nullopt;
}

bool LogEnabled(WkLogLevel level) { return level <= CurrentLevel(); }

void LogWriteAtV(WkLogLevel level, const char* file, int line, const char* fmt, va_list args) {
    if (!LogEnabled(level)) return;
    va_list copy;
    va_copy(copy, args);
    const int body = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    const int prefix = std::snprintf(nullptr, 0, "%s [%s %d] ", kLogTag, file, line);
    if (body < 0 || prefix < 0) return;
    const size_t total = static_cast<size_t>(prefix) + static_cast<size_t>(body);

    // One buffer with room for a closing newline and the terminator; the stack one serves short
    // lines.
    char stackBuf[512];
    std::string heapBuf;
    char* out = stackBuf;
    if (total + 2 > sizeof stackBuf) {
        heapBuf.resize(total + 2);
        out = heapBuf.data();
    }
    std::snprintf(out, total + 2, "%s [%s %d] ", kLogTag, file, line);
    std::vsnprintf(out + prefix, total + 2 - static_cast<size_t>(prefix), fmt, args);
    // Some quoted texts carry no newline of their own; a log line always ends with one.
    size_t len = total;
    if (len == 0 || out[len - 1] != '\n') out[len++] = '\n';
    out[len] = '\0';

    WkLogRecord record{};
    record.level = level;
    record.file = file;
    record.line = line;
    record.message = out + prefix;
    record.messageLength = len - static_cast<size_t>(prefix);
    record.text = out;
    record.textLength = len;
    Deliver(record);
}

void LogWriteAt(WkLogLevel level, const char* file, int line, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    LogWriteAtV(level, file, line, fmt, args);
    va_end(args);
}

void LogWriteV(const char* file, int line, const char* fmt, va_list args) {
    LogWriteAtV(kWkLogInfo, file, line, fmt, args);
}

void LogWrite(const char* file, int line, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    LogWriteAtV(kWkLogInfo, file, line, fmt, args);
    va_end(args);
}

}  // namespace Wk::common
