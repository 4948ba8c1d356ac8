#include "platform/ui/Screen.h"

#include <atomic>
#include <cmath>

namespace platform::ui {

namespace {
std::atomic<double> g_scale{1.0};
}

double mainScreenScale() { return g_scale.load(std::memory_order_relaxed); }

void setMainScreenScale(double scale) {
    if (std::isfinite(scale) && scale > 0) g_scale.store(scale, std::memory_order_relaxed);
}

}  // namespace platform::ui
