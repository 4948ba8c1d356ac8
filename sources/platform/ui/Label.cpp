/*
 * Measures and draws a block of text in a single font and colour. The setters store a value and
 * ask for a redraw; nothing is cached, so sizeThatFits() and drawRect() each lay the text out
 * afresh. Both use the same wrapping rule, which keeps the measured size in step with what is
 * drawn.
 */
#include "platform/ui/Label.h"

#include <cairo.h>

#include <algorithm>

#include "platform/ui/Render.h"

namespace platform::ui {

namespace {
// Layout width for one-line labels, large enough that ordinary text does not wrap.
constexpr double kUnbounded = 1e6;
}

Label::Label(Rect frame) : View(frame), font_(text::systemFontOfSize(17)) { setUserInteractionEnabled(false); }

void Label::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay();
}

void Label::setFont(text::Font font) {
    font_ = std::move(font);
    setNeedsDisplay();
}

void Label::setTextColor(std::optional<Color> color) {
    textColor_ = std::move(color);
    setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment a) {
    alignment_ = a;
    setNeedsDisplay();
}

void Label::setNumberOfLines(int n) {
    // Negative counts become 0, and 0 wraps the text at the available width.
    lines_ = std::max(0, n);
    setNeedsDisplay();
}

Size Label::sizeThatFits(double width) const {
    if (text_.empty()) return {0, 0};
    text::TextAttributes a;
    a.font = font_;
    text::TextFrame frame(text_, a, lines_ == 1 ? kUnbounded : std::max(1.0, width));
    return frame.suggestedSize();
}

void Label::sizeToFit() {
    const Rect f = frame();
    // When wrapping, the current width decides the line breaks, so set it first. Empty text
    // collapses the label to zero size.
    setFrame({f.origin, sizeThatFits(lines_ == 1 ? kUnbounded : bounds().size.width)});
}

void Label::drawRect(cairo_t* cr, Rect rect) {
    if (text_.empty() || !textColor_) return;
    text::TextAttributes a;
    a.font = font_;
    a.foreground = *textColor_;
    // Laid out at its own width, so the block starts at its left edge and can be placed.
    const double wrap = lines_ == 1 ? kUnbounded : std::max(1.0, rect.size.width);
    const Size need = text::TextFrame(text_, a, wrap).suggestedSize();
    text::TextFrame frame(text_, a, std::max(1.0, need.width));
    double x = rect.origin.x;
    // Text 60 wide in a rect of 100 moves right by 20 when centred and by 40 when right-aligned.
    if (alignment_ == TextAlignment::kCenter) x += (rect.size.width - need.width) / 2;
    else if (alignment_ == TextAlignment::kRight) x += rect.size.width - need.width;
    const double y = rect.origin.y + (rect.size.height - need.height) / 2;
    const double h = rect.size.height;
    cairo_save(cr);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_clip(cr);
    // The text frame draws with the y axis up.
    cairo_translate(cr, 0, rect.origin.y * 2 + h);
    cairo_scale(cr, 1, -1);
    // The flip maps v to 2 * origin.y + h - v, so the block's bottom edge is converted the same
    // way. With origin.y 10, h 40 and a text height of 20, y is 20 and the block spans 20 to 40 on
    // both sides of the flip.
    frame.draw(cr, {{x, rect.origin.y * 2 + h - y - need.height}, {need.width, need.height}});
    cairo_restore(cr);
}

void Label::dumpFields(DumpFields& out) const {
    View::dumpFields(out);
    out.string("text", text_);
    out.color("textColor", textColor_);
    out.string("font", font_.family);
    out.number("fontSize", font_.pointSize);
    if (font_.weight != text::kFontWeightRegular) out.number("fontWeight", font_.weight);
}

}  // namespace platform::ui
