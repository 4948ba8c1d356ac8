// What the screen host's child-process tests share: the child's log sink, a drain of the main
// queue until something holds, and a view found by name in the host's dump.
//
// Threading: the sink runs on whichever thread logs; the rest on the child's main thread.
#pragma once

#include <mivora/MivoraMainQueue.h>
#include <mivora/native/error_log.h>

#include <unistd.h>

#include <rapidjson/document.h>

#include <chrono>
#include <functional>
#include <string>

namespace mivora::test::host_child {

/// Every kit line goes to standard output with its level first ("E ", "W ", "I "), so that the
/// parent can tell errors.
inline void childSink(const WkLogRecord* record, void*) {
    const char* level = record->level == kWkLogError ? "E " : record->level == kWkLogWarning ? "W " : "I ";
    std::string line = std::string(level) + std::string(record->text, record->textLength);
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, line.data(), line.size());
}

/// Drains the main queue until `done` holds; false after a generous real-time deadline.
inline bool drainUntil(const std::function<bool()>& done) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MivoraMainQueue::runUntil(done, 20ms);
    }
    return true;
}

/// The view named `name` in a dump's tree, or null.
inline const rapidjson::Value* findNamed(const rapidjson::Value& node, const std::string& name) {
    if (name == node["name"].GetString()) return &node;
    for (const auto& child : node["subviews"].GetArray())
        if (const auto* hit = findNamed(child, name)) return hit;
    return nullptr;
}

}  // namespace mivora::test::host_child
