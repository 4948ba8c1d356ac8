#include "platform/ui/HudLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::ui {

namespace {

constexpr double kPadding = 4.0;

double nonNegative(double v) { return std::isnan(v) || v < 0 ? 0.0 : v; }
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// Centre on `want` while keeping `margin` from both ends of [0, extent]; centred when the span
// does not fit at all.
double clampCentre(double want, double size, double extent, double margin) {
    const double lo = margin + size / 2, hi = extent - margin - size / 2;
    if (lo > hi) return extent / 2;
    return std::clamp(want, lo, hi);
}

}  // namespace

std::string HudPadding::describe() const {
    char text[96];
    std::snprintf(text, sizeof text, "item %zu below item %zu: %g", lower, upper, constant);
    return text;
}

HudLayoutResult solveHudLayout(const HudLayoutInput& in) {
    const double m = nonNegative(in.margin);
    const double W = nonNegative(in.hudSize.width), H = nonNegative(in.hudSize.height);
    const double minW = nonNegative(in.minSize.width), minH = nonNegative(in.minSize.height);
    const size_t n = in.items.size();

    HudLayoutResult out;
    std::vector<Size> sizes(n);
    std::vector<bool> visible(n + 2, false);  // the spacers are hidden
    for (size_t i = 0; i < n; ++i) {
        sizes[i] = {nonNegative(in.items[i].size.width), nonNegative(in.items[i].size.height)};
        visible[i + 1] = !in.items[i].hidden && !(sizes[i].width == 0 && sizes[i].height == 0);
    }

    // Paddings, top to bottom: an item is set off only when it shows and something above shows.
    bool anythingAbove = false;
    double paddingSum = 0;
    for (size_t lower = 1; lower <= n + 1; ++lower) {
        const size_t upper = lower - 1;
        const double c = visible[lower] && (visible[upper] || anythingAbove) ? kPadding : 0.0;
        anythingAbove = anythingAbove || visible[upper];
        out.paddings.push_back({upper, lower, c});
        paddingSum += c;
    }

    double widest = 0, content = paddingSum;
    for (const Size& s : sizes) {
        widest = std::max(widest, s.width);
        content += s.height;
    }

    // The bezel: content and margins, raised to the minimum size and squared (997), then held
    // inside the HUD's margins (999).
    double w = std::max(widest + 2 * m, minW);
    double h = std::max(content + 2 * m, minH);
    if (in.square) w = h = std::max(w, h);
    w = std::min(w, std::max(0.0, W - 2 * m));
    h = std::min(h, std::max(0.0, H - 2 * m));

    // Items give way to a bezel that could not grow: narrowed to the inner width, and shortened
    // from the bottom up.
    const double inner = std::max(0.0, w - 2 * m);
    double excess = content + 2 * m - h;
    for (size_t i = n; i-- > 0 && excess > 0;) {
        const double take = std::min(excess, sizes[i].height);
        sizes[i].height -= take;
        excess -= take;
    }
    double used = paddingSum;
    for (Size& s : sizes) {
        s.width = std::min(s.width, inner);
        used += s.height;
    }
    const double spacer = std::max(0.0, (h - used) / 2);

    const double cx = clampCentre(W / 2 + finiteOrZero(in.offset.x), w, W, m);
    const double cy = clampCentre(H / 2 + finiteOrZero(in.offset.y), h, H, m);
    out.bezel = {{cx - w / 2, cy - h / 2}, {w, h}};

    out.topSpacer = {{m, 0}, {inner, spacer}};
    double y = spacer;
    for (size_t i = 0; i < n; ++i) {
        y += out.paddings[i].constant;
        out.items.push_back({{(w - sizes[i].width) / 2, y}, sizes[i]});
        y += sizes[i].height;
    }
    y += out.paddings[n].constant;
    out.bottomSpacer = {{m, y}, {inner, std::max(0.0, h - y)}};
    return out;
}

}  // namespace platform::ui
