// Stands in for the platform's number formatting and scanning in texts that machines read (filter
// graphs and encoder settings for FFmpeg and x264, model and configuration files, JSON, the text
// form of geometry values): always with a point, whatever locale the application set. The C
// library formats and reads numbers in the locale an application chose with setlocale ("1,5"
// under a German one), and so do FFmpeg's option parser, x264's settings text and sscanf.
//
// The kit's own texts are written and read here (std::to_chars / std::from_chars); a library call
// that formats or reads numbers itself through the C library runs inside a ClassicLocaleScope.
//
// Threading: any thread; a scope changes only its own thread's locale.
#pragma once

#include <locale.h>

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace platform::base {

/// The shortest text that reads back as `v` ("1.5", "0.25", "2", "1e-07"); "nan", "inf", "-inf".
inline std::string FormatNumber(double v) {
    if (std::isnan(v)) return "nan";
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

/// `v` with `decimals` digits after the point, as "%.*f" writes it in the "C" locale ("1.500000").
inline std::string FormatFixed(double v, int decimals) {
    if (!std::isfinite(v)) return FormatNumber(v);
    char buf[400];  // the largest double has 309 digits before the point
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    if (r.ec != std::errc()) return FormatNumber(v);
    return std::string(buf, r.ptr);
}

/// Reads the number at the start of `text` as strtod does in the "C" locale, without its
/// hexadecimal form: leading blanks, a sign ('+' too), digits with a point and an exponent, or
/// "inf" / "nan". Returns the characters read, with the value in `out`; 0 (and `out` untouched)
/// when no number starts there or it lies beyond a double's range.
inline size_t ParseNumber(std::string_view text, double& out) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\f' || text[i] == '\v'))
        ++i;
    const bool plus = i < text.size() && text[i] == '+';
    const size_t from = plus ? i + 1 : i;
    if (plus && from < text.size() && text[from] == '-') return 0;  // "+-1" is no number
    double v = 0;
    const auto r = std::from_chars(text.data() + from, text.data() + text.size(), v);
    if (r.ec != std::errc()) return 0;
    out = v;
    return size_t(r.ptr - text.data());
}

/// While it lives, the calling thread formats and reads numbers in the "C" locale; its own locale
/// comes back at the end. For calls into libraries that print or parse numbers through the C
/// library: FFmpeg's filter graphs and options, x264's encoder set-up, sscanf of a stored text.
class ClassicLocaleScope {
public:
    ClassicLocaleScope() : previous_(uselocale(Classic())) {}
    ~ClassicLocaleScope() {
        if (previous_) uselocale(previous_);
    }
    ClassicLocaleScope(const ClassicLocaleScope&) = delete;
    ClassicLocaleScope& operator=(const ClassicLocaleScope&) = delete;

private:
    static locale_t Classic() {
        // Made once and never freed (the C library hands out its own built-in "C" locale).
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        return c;
    }

    locale_t previous_;
};

}  // namespace platform::base
