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
