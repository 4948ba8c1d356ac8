/*
 * Converts sizes to and from text and does the arithmetic of affine transforms. The parser moves
 * one index through the text, each helper advancing it past what it consumed, and stops at the
 * first mismatch.
 */
#include "platform/ui/Geometry.h"

#include <algorithm>
#include <cmath>

#include "platform/base/NumberText.h"

namespace platform::ui {

namespace {

void appendShortest(std::string& out, double v) { out += base::FormatNumber(v); }

void skipBlanks(std::string_view text, size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
}

bool parseNumber(std::string_view text, size_t& i, double& out) {
    skipBlanks(text, i);
    const size_t used = base::ParseNumber(text.substr(i), out);
    if (used == 0 || !std::isfinite(out)) return false;
    i += used;
    skipBlanks(text, i);
    return true;
}

}  // namespace

std::string StringFromSize(Size size) {
    std::string s = "{";
    appendShortest(s, size.width);
    s += ", ";
    appendShortest(s, size.height);
    s += "}";
    return s;
}

Size SizeFromString(std::string_view text) {
    size_t i = 0;
    skipBlanks(text, i);
    if (i >= text.size() || text[i] != '{') return {};
    ++i;
    Size s;
    // Failures return a fresh zero size and not s, so "{360, x}" does not leak the width already
    // read.
    if (!parseNumber(text, i, s.width)) return {};
    if (i >= text.size() || text[i] != ',') return {};
    ++i;
    if (!parseNumber(text, i, s.height)) return {};
    if (i >= text.size() || text[i] != '}') return {};
    return s;
}

}  // namespace platform::ui

namespace platform::ui {

AffineTransform AffineTransform::rotation(double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::concat(const AffineTransform& t) const {
    // Order matters: scaling by 2 and then moving by 10 takes x = 3 to 16, while moving first
    // takes it to 26.
    return {a * t.a + b * t.c, a * t.b + b * t.d, c * t.a + d * t.c, c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx,
            tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::inverted() const {
    const double det = a * d - b * c;
    // scale(0, 2) has determinant 0; returning here avoids dividing by it.
    if (det == 0 || !std::isfinite(det)) return {};
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Rect AffineTransform::apply(const Rect& r) const {
    const Point p[4] = {apply(r.origin), apply(Point{r.origin.x + r.size.width, r.origin.y}),
                        apply(Point{r.origin.x, r.origin.y + r.size.height}),
                        apply(Point{r.origin.x + r.size.width, r.origin.y + r.size.height})};
    // Rotation can make any corner the extreme one, so all four are compared. A 10 x 4 rectangle
    // at the origin, turned by 90 degrees, gives a box of about 4 x 10 starting at x = -4.
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const auto& q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

}  // namespace platform::ui
