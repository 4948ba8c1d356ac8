#include "support/TestLog.h"

#include <cstdlib>
#include <deque>
#include <mutex>

namespace mivora_test {
namespace {

// A test that logs without end must not exhaust memory: past this, the oldest lines go.
constexpr size_t kMaxKeptBytes = 8u << 20;

struct Kept {
    std::mutex mutex;
    std::deque<std::string> lines;
    size_t bytes = 0;
    size_t dropped = 0;
    bool installed = false;
};

Kept& kept() {
    // Never destroyed: threads may still log while static objects go away.
    static Kept* k = new Kept();
    return *k;
}

void keep(const WkLogRecord* record, void*) { keepTestLogLine(*record); }

void applyTestLevel() {
    // MIVORA_LOG_LEVEL, when set, is the kit's own business; otherwise tests keep information lines.
    if (!std::getenv("MIVORA_LOG_LEVEL")) wkLogSetLevel(kWkLogInfo);
}

}  // namespace

void installTestLog() {
    {
        std::lock_guard lock(kept().mutex);
        kept().installed = true;
    }
    applyTestLevel();
    wkLogSetSink(&keep, nullptr);
}

void restoreTestLog() {
    bool installed;
    {
        std::lock_guard lock(kept().mutex);
        installed = kept().installed;
    }
    if (!installed) {
        wkLogSetSink(nullptr, nullptr);
        return;
    }
    applyTestLevel();
    wkLogSetSink(&keep, nullptr);
}

void keepTestLogLine(const WkLogRecord& record) {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    k.lines.emplace_back(record.text, record.textLength);
    k.bytes += record.textLength;
    while (k.bytes > kMaxKeptBytes && k.lines.size() > 1) {
        k.bytes -= k.lines.front().size();
        k.lines.pop_front();
        ++k.dropped;
    }
}

std::string takeTestLog() {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    std::string all;
    if (k.dropped) all = "(" + std::to_string(k.dropped) + " earlier lines dropped)\n";
    for (const auto& l : k.lines) all += l;
    k.lines.clear();
    k.bytes = 0;
    k.dropped = 0;
    return all;
}

}  // namespace mivora_test
