#include "sdk/ui/MivoraCycleProgressView.h"

#include <cairo.h>

#include <cmath>
#include <numbers>

using platform::ui::Color;
using platform::ui::Rect;

MivoraCycleProgressView::MivoraCycleProgressView(Rect frame) : View(frame) { setHidden(true); }

void MivoraCycleProgressView::setProgress(double progress) {
    progress_ = progress;
    setNeedsDisplay();
    setHidden(!(progress > 0));
}

void MivoraCycleProgressView::setProgressColor(Color c) {
    progressColor_ = c;
    setNeedsDisplay();
}

void MivoraCycleProgressView::setProgressBackgroundColor(Color c) {
    progressBackgroundColor_ = c;
    setNeedsDisplay();
}

void MivoraCycleProgressView::drawRect(cairo_t* cr, Rect rect) {
    constexpr double kPi = std::numbers::pi;
    const double w = rect.size.width, h = rect.size.height;
    // Too small for a ring of a positive radius (a negative one would put Cairo in its error state).
    if (!(w >= 10) || !(h >= 10) || !std::isfinite(w) || !std::isfinite(h)) return;
    const double cx = std::trunc(rect.origin.x + w / 2);
    const double cy = std::trunc(rect.origin.y + h / 2);
    const double radius = std::trunc(h / 2 - 5);
    if (radius <= 0) return;
    cairo_save(cr);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Track: counter-clockwise on screen from the top, all round but for the 0.05 rad gap.
    const Color& bg = progressBackgroundColor_;
    cairo_set_source_rgba(cr, bg.red, bg.green, bg.blue, bg.alpha);
    cairo_new_path(cr);
    cairo_arc_negative(cr, cx, cy, radius, -kPi / 2, 3 * kPi / 2 + 0.05);
    cairo_stroke(cr);
    // Progress: clockwise on screen from the top by progress x 2 pi.
    if (progress_ > 0) {
        const double p = std::min(progress_, 1.0);
        const Color& fg = progressColor_;
        cairo_set_source_rgba(cr, fg.red, fg.green, fg.blue, fg.alpha);
        cairo_new_path(cr);
        // The arc from -pi/2 to -pi/2 - (1 - p) 2 pi, taken clockwise; at 1 that would be empty.
        cairo_arc(cr, cx, cy, radius, -kPi / 2, p >= 1 ? 3 * kPi / 2 : -kPi / 2 - (1 - p) * 2 * kPi);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}
