// Polygon mask fills of the makeup stages: rasterise a polygon of integer points row by row into a
// width x height byte mask, either setting it to 255 or copying the covered pixels from a source
// plane of the same size.
//
// Row crossings: edge i runs from vertex i - 1 (vertex n - 1 for i = 0) to vertex i; row y meets it
// at x = trunc((dx * y + c) * q), dx = x(i-1) - x(i), c = -(y(i) * dx + (y(i) - y(i-1)) * x(i)),
// q = -1 / (y(i) - y(i-1)). A horizontal edge lying on the row gives both its end columns. Rows
// are the polygon's bounding box clamped to the image; columns are clamped to 0 .. width - 1.
// Fewer than one point, null buffers or non-positive sizes fill nothing and return false.
//
// Threading: pure functions over the caller's buffers.
#pragma once

#include "face/beauty/warp/BaseWarp.h"

namespace zelko_face_library {

/// Bounding box of n points; false (outputs untouched) for n < 1.
bool LookForRect(const POINT_2D* p, int n, int& minX, int& maxX, int& minY, int& maxY);

/// Fills each row from its first to its last crossing with 255 (a concave row is filled whole).
/// An edge counts when the row lies between its ends, the end at vertex i inclusive.
bool MaskPloygonArea(const POINT_2D* p, int n, int width, int height, unsigned char* mask);
/// Same crossings, even-odd: the spans between crossings 0-1, 2-3, ... are copied from src to dst;
/// a single crossing copies one pixel.
bool MaskPloygonArea(const POINT_2D* p, int n, int width, int height, unsigned char* dst, const unsigned char* src);
/// Convex polygon: edges count with both ends inclusive, equal crossings merge; one crossing copies
/// one pixel, more copy from the first to the last.
bool MaskProtrudeArea(const POINT_2D* p, int n, int width, int height, unsigned char* dst, const unsigned char* src);
/// Per vertex the sign (1, -1, 0) of (y(next) - y) * (x - x(prev)) - (x(next) - x) * (y - y(prev)).
void JudgePointsAttribute(const POINT_2D* p, int n, signed char* attribute);
/// Concave polygon, walked so that its reflex vertices have attribute 1 and its convex ones -1:
/// a vertex of attribute 0 or -1 next to exactly one reflex vertex is cut off as a triangle and
/// filled with MaskProtrudeArea, passes repeat until one changes nothing, then the rest of the
/// ring is filled the same way. Without a vertex of attribute 1 the polygon is filled whole as
/// convex.
bool MaskSunkenArea(const POINT_2D* p, int n, int width, int height, unsigned char* dst, const unsigned char* src);

}  // namespace zelko_face_library
