/*
 * Keeps one process-wide version string behind a mutex; readers receive a copy, so a later set
 * cannot alter text they already hold.
 */
#include "platform/ui/Device.h"

#include <mutex>
#include <utility>

namespace platform::ui {

namespace {
std::mutex g_mutex;
std::string& version() {
    static auto& v = *new std::string("12.4");  // never destroyed
    return v;
}
}  // namespace

std::string systemVersion() {
    std::lock_guard lock(g_mutex);
    return version();
}

void setSystemVersion(std::string v) {
    std::lock_guard lock(g_mutex);
    version() = std::move(v);
}

}  // namespace platform::ui
