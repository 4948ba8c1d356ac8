// The built-in mean head of the eyeglass try-on: 174 vertices and 338 triangles (0-based index
// triples, wound anticlockwise seen from outside), in glass model space before the model origin is
// subtracted. The try-on fills it into a depth buffer to hide the parts of the glasses behind the
// head; the GL renderer draws it depth-only before the glasses.
//
// Threading: the tables are built once, on first use (thread-safe), and are read-only afterwards.
#pragma once

#include <mivora/face_types.h>

namespace zelko_face_library {

inline constexpr int kMeanHeadVertexCount = 174;
inline constexpr int kMeanHeadTriangleCount = 338;
/// The up/down tilt turns about the midpoint of these two head vertices.
inline constexpr int kMeanHeadPivotA = 117;
inline constexpr int kMeanHeadPivotB = 128;

const Zelko_FL51PT_KEY_POINT_3D* MeanHeadVertices();
const int* MeanHeadTriangles();

}  // namespace zelko_face_library
