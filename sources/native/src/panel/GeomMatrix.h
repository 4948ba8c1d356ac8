// 4 x 4 single-precision matrix helpers of the preview and the face map, and buildGeomMatrix,
// which turns the camera transform a caller supplies into the matrix that maps normalised camera
// coordinates (x right, y up) into display coordinates (x right, y down), with the camera picture
// fitted to the display's aspect ratio.
//
// Matrices are 16 floats. Products of this file are column-major (row r, column c at 4c + r);
// geomMapPointRows reads its matrix row-major, as the caller's camera transform is given.
// A point is (x, y, z) with an implied w = 1; a point whose w comes out 0 maps to non-numbers.
//
// Threading: plain functions on the caller's data.
#pragma once

#include <array>
#include <cstddef>

using GeomMatrix = std::array<float, 16>;

/// pi as the single-precision value used by the builder.
inline constexpr float kGeomPi = 3.1415927f;

GeomMatrix geomIdentity();
/// Identity with the fourth column (tx, ty, tz, 1).
GeomMatrix geomTranslate(float tx, float ty, float tz);
/// Rotation by `angle` radians about the x axis.
GeomMatrix geomRotateX(float angle);
/// Diagonal (sx, sy, sz, 1).
GeomMatrix geomScale(float sx, float sy, float sz);
/// The column-major product a x b.
GeomMatrix geomMultiply(const GeomMatrix& a, const GeomMatrix& b);
/// Replaces m by its inverse; false (m unchanged) when the determinant is exactly 0.
bool geomInvert(GeomMatrix& m);
/// (x, y, z) through m read row-major, divided by w.
std::array<float, 3> geomMapPointRows(const float* m, float x, float y, float z);
/// (x, y, z) through m read column-major, divided by w.
std::array<float, 3> geomMapPointColumns(const float* m, float x, float y, float z);
/// Maps whole (x, y) pairs of `values` (count floats) through m column-major, with z = 0, into
/// `out` (x, y per pair). At most `maxPairs` pairs are taken; nothing when count is odd or below 2.
/// Returns the number of pairs written.
size_t geomMapPoints(const float* m, const float* values, int count, float* out, size_t maxPairs);
/// translate(0, 1, 0) x rotateX(pi) x translate(tx, ty, 0) x scale(sx, sy, 1) x inverse(m), with
/// the scale stretching the wider axis by the ratio of the picture's aspect after m to
/// displayAspect and `anchor` placing the stretched picture (0.5 centres it). A singular m is used
/// as it is.
GeomMatrix buildGeomMatrix(const float* m, float textureAspect, float displayAspect, float anchor);
