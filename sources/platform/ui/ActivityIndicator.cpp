/*
 * Draws a still ring of fading spokes and leaves the turning to a repeating rotation of the layer,
 * so drawRect needs no phase or timer. The animating_ flag guards both ends: the rotation is added
 * once under the key "spin" and removed by that same key. Visibility follows animating_ and
 * hidesWhenStopped_ together.
 */
#include "platform/ui/ActivityIndicator.h"

#include <cairo.h>

#include <cmath>

#include "platform/ui/Render.h"

namespace platform::ui {

std::shared_ptr<ActivityIndicator> ActivityIndicator::create(Style style) { return std::make_shared<ActivityIndicator>(style); }

// Starts hidden because it starts stopped and hidesWhenStopped_ is on by default.
ActivityIndicator::ActivityIndicator(Style style) : View(Rect{}), style_(style) {
    const Size s = intrinsicSize();
    setFrame({{0, 0}, s});
    setHidden(true);
    setUserInteractionEnabled(false);
}

Size ActivityIndicator::intrinsicSize() const { return style_ == Style::kWhiteLarge ? Size{37, 37} : Size{20, 20}; }

Color ActivityIndicator::color() const {
    if (color_) return *color_;
    return style_ == Style::kGray ? Color{0.5, 0.5, 0.5, 1} : Color{1, 1, 1, 1};
}

void ActivityIndicator::setColor(std::optional<Color> color) {
    color_ = std::move(color);
    setNeedsDisplay();
}

void ActivityIndicator::startAnimating() {
    if (animating_) return;
    animating_ = true;
    setHidden(false);
    Animation spin;
    spin.keyPath = "transform.rotation.z";
    spin.values = {{0}, {2 * M_PI}};
    spin.duration = 1.0;
    // An infinite repeat count: the spin ends only when stopAnimating removes it by key.
    spin.repeatCount = HUGE_VAL;
    layer()->addAnimation(spin, "spin");
}

void ActivityIndicator::stopAnimating() {
    if (!animating_) return;
    animating_ = false;
    layer()->removeAnimation("spin");
    if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicator::setHidesWhenStopped(bool on) {
    hidesWhenStopped_ = on;
    // While spinning only the flag is stored; stopAnimating applies it later.
    if (!animating_) setHidden(on);
}

void ActivityIndicator::drawRect(cairo_t* cr, Rect rect) {
    const double cx = rect.origin.x + rect.size.width / 2, cy = rect.origin.y + rect.size.height / 2;
    const double r = std::min(rect.size.width, rect.size.height) / 2;
    const Color c = color();
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // A 37-point ring has r = 18.5 and strokes about 3.1 wide; below r = 6 the width stays at 1.
    cairo_set_line_width(cr, std::max(1.0, r / 6));
    for (int i = 0; i < 12; ++i) {
        const double a = i * M_PI / 6;
        Color faded = c;
        // Opacity climbs with i: spoke 0 has 0.25 of the colour's alpha, spoke 5 about 0.59, spoke
        // 11 all of it.
        faded.alpha = c.alpha * (0.25 + 0.75 * i / 11.0);  // the head spoke the most opaque
        setSourceColor(cr, faded);
        cairo_move_to(cr, cx + std::cos(a) * r * 0.5, cy + std::sin(a) * r * 0.5);
        cairo_line_to(cr, cx + std::cos(a) * r * 0.9, cy + std::sin(a) * r * 0.9);
        cairo_stroke(cr);
    }
}

void ActivityIndicator::dumpFields(DumpFields& out) const {
    View::dumpFields(out);
    out.boolean("animating", animating_);
    out.color("color", color());
}

}  // namespace platform::ui
