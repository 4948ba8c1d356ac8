#include "platform/ui/Geometry.h"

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
