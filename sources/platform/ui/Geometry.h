// Stands in for the platform's geometry values (size, point, rectangle) and their text form.
//
// The value types are the public ones of <mivora/MivoraGeometry.h> (installed with the API); this
// header names them for the library and adds the text "{w, h}" that "project.json" stores:
// numbers in shortest round-trip form, so reading the text gives back the same doubles.
//
// Threading: plain functions on values; any thread.
#pragma once

#include <mivora/MivoraGeometry.h>

#include <string>
#include <string_view>

namespace platform::ui {

using Size = MivoraSize;
using Point = MivoraPoint;
using Rect = MivoraRect;

/// "{w, h}", e.g. "{360, 640}" or "{0.5, 1e+300}".
std::string StringFromSize(Size size);
/// Parses "{w, h}" (blanks allowed around the numbers). Anything else, or a number that is not
/// finite, gives {0, 0}.
Size SizeFromString(std::string_view text);

inline double RectGetMidX(const Rect& r) { return r.origin.x + r.size.width / 2; }
inline double RectGetMidY(const Rect& r) { return r.origin.y + r.size.height / 2; }

}  // namespace platform::ui

namespace platform::ui {

/// A 2-D affine transform: x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform rotation(double radians);
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    /// This transform, then `then`.
    AffineTransform concat(const AffineTransform& then) const;
    /// The inverse; identity when not invertible.
    AffineTransform inverted() const;
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    /// The bounding box of the transformed rectangle.
    Rect apply(const Rect& r) const;
    bool operator==(const AffineTransform&) const = default;
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
};

inline bool RectContainsPoint(const Rect& r, Point p) {
    return p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.size.width && p.y < r.origin.y + r.size.height;
}

}  // namespace platform::ui
