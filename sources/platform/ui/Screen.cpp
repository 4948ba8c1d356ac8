/*
 * Keeps the process-wide screen scale and size behind getters and setters; the setters drop
 * unusable values before touching the stored state.
 */
#include "platform/ui/Screen.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace platform::ui {

namespace {
std::atomic<double> g_scale{1.0};
// Guards both sides together, so no reader pairs an old width with a new height.
std::mutex g_sizeMutex;
Size g_size{375.0, 667.0};
}

double mainScreenScale() { return g_scale.load(std::memory_order_relaxed); }

void setMainScreenScale(double scale) {
    if (std::isfinite(scale) && scale > 0) g_scale.store(scale, std::memory_order_relaxed);
}

Rect mainScreenBounds() {
    std::lock_guard lock(g_sizeMutex);
    return {{0, 0}, g_size};
}

void setMainScreenSize(Size size) {
    if (!(std::isfinite(size.width) && size.width > 0 && std::isfinite(size.height) && size.height > 0)) return;
    std::lock_guard lock(g_sizeMutex);
    g_size = size;
}

}  // namespace platform::ui
