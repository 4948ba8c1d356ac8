#include "platform/ui/Geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace platform::ui {

namespace {

void appendShortest(std::string& out, double v) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void skipBlanks(std::string_view text, size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
}

bool parseNumber(std::string_view text, size_t& i, double& out) {
    skipBlanks(text, i);
    size_t start = i;
    if (start < text.size() && text[start] == '+') ++start;  // from_chars takes no plus sign
    const auto r = std::from_chars(text.data() + start, text.data() + text.size(), out);
    if (r.ec != std::errc() || !std::isfinite(out)) return false;
    i = size_t(r.ptr - text.data());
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
    return {a * t.a + b * t.c, a * t.b + b * t.d, c * t.a + d * t.c, c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx,
            tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::inverted() const {
    const double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return {};
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Rect AffineTransform::apply(const Rect& r) const {
    const Point p[4] = {apply(r.origin), apply(Point{r.origin.x + r.size.width, r.origin.y}),
                        apply(Point{r.origin.x, r.origin.y + r.size.height}),
                        apply(Point{r.origin.x + r.size.width, r.origin.y + r.size.height})};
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
