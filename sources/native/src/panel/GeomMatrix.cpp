/*
 * Builds and combines 4x4 matrices, stored column by column in 16 floats, and maps 2D points
 * through them. buildGeomMatrix joins the helpers into one matrix that undoes a camera transform,
 * enlarges one axis to match the display's aspect and flips y. geomMapPoints then applies such a
 * matrix to a list of x, y pairs. Products act on column vectors, so the right-hand factor takes
 * effect first.
 */
#include "panel/GeomMatrix.h"

#include <cmath>

GeomMatrix geomIdentity() {
    GeomMatrix m{};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return m;
}

// The offsets sit in column 3, elements 12 to 14, where geomMapPointColumns adds them to x, y and
// z.
GeomMatrix geomTranslate(float tx, float ty, float tz) {
    GeomMatrix m = geomIdentity();
    m[12] = tx;
    m[13] = ty;
    m[14] = tz;
    return m;
}

GeomMatrix geomRotateX(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    GeomMatrix m = geomIdentity();
    // Column-major: column 1 = (0, c, s, 0), column 2 = (0, -s, c, 0).
    m[5] = c;
    m[6] = s;
    m[9] = -s;
    m[10] = c;
    return m;
}

GeomMatrix geomScale(float sx, float sy, float sz) {
    GeomMatrix m{};
    m[0] = sx;
    m[5] = sy;
    m[10] = sz;
    m[15] = 1.0f;
    return m;
}

// Column c of the result is a applied to column c of b. Order matters: translate(1, 0, 0) times
// scale(2, 2, 1) takes x = 3 to 7, while the reverse order gives 8.
GeomMatrix geomMultiply(const GeomMatrix& a, const GeomMatrix& b) {
    GeomMatrix out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float v = 0.0f;
            for (int k = 0; k < 4; ++k) v += a[size_t(4 * k + r)] * b[size_t(4 * c + k)];
            out[size_t(4 * c + r)] = v;
        }
    return out;
}

// Inverts in place by cofactors: inv first collects the adjugate, which is then divided by the
// determinant. m is written only after the determinant test, so on false it still holds its input.
// For geomScale(2, 4, 1), inv[0] is 4 and the determinant 8, so m[0] becomes 0.5.
bool geomInvert(GeomMatrix& m) {
    GeomMatrix inv;
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Reuses the four cofactors already in inv, so the determinant needs no separate expansion.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f) return false;
    const float scale = 1.0f / det;
    for (size_t i = 0; i < 16; ++i) m[i] = inv[i] * scale;
    return true;
}

// Reads m as rows, which for a column-major matrix means applying its transpose;
// geomMapPointColumns is the ordinary mapping. Both divide by w.
std::array<float, 3> geomMapPointRows(const float* m, float x, float y, float z) {
    const float w = m[12] * x + m[13] * y + m[14] * z + m[15];
    return {(m[0] * x + m[1] * y + m[2] * z + m[3]) / w, (m[4] * x + m[5] * y + m[6] * z + m[7]) / w,
            (m[8] * x + m[9] * y + m[10] * z + m[11]) / w};
}

std::array<float, 3> geomMapPointColumns(const float* m, float x, float y, float z) {
    const float w = m[3] * x + m[7] * y + m[11] * z + m[15];
    return {(m[0] * x + m[4] * y + m[8] * z + m[12]) / w, (m[1] * x + m[5] * y + m[9] * z + m[13]) / w,
            (m[2] * x + m[6] * y + m[10] * z + m[14]) / w};
}

// Returns the number of pairs written, or 0 with out untouched for a null pointer or a count that
// is odd or below 2. out needs room for 2 * maxPairs floats at most: count 8 with maxPairs 3
// writes six and returns 3.
size_t geomMapPoints(const float* m, const float* values, int count, float* out, size_t maxPairs) {
    if (!m || !values || !out || count < 2 || count % 2 != 0) return 0;
    size_t pairs = size_t(count) / 2;
    if (pairs > maxPairs) pairs = maxPairs;
    for (size_t i = 0; i < pairs; ++i) {
        // Both coordinates are read before either is written, so out may be the same array as
        // values.
        const std::array<float, 3> p = geomMapPointColumns(m, values[2 * i], values[2 * i + 1], 0.0f);
        out[2 * i] = p[0];
        out[2 * i + 1] = p[1];
    }
    return pairs;
}

GeomMatrix buildGeomMatrix(const float* m, float textureAspect, float displayAspect, float anchor) {
    // Only the ratio of the two results is used, so their common divisor w cancels. With an
    // identity m the ratio is textureAspect itself; with a quarter turn it is the reciprocal.
    const std::array<float, 3> p = geomMapPointRows(m, textureAspect, 1.0f, 0.0f);
    const float r = std::fabs(p[0] / p[1]);
    float sx = 1.0f, sy = 1.0f, tx = 0.0f, ty = 0.0f;
    // One axis is stretched by a factor of at least 1 and the other kept. The offset holds the
    // anchor still: ratio 1.5 on a display of 0.75 gives sx = 2 and tx = -0.5 for anchor 0.5, so x
    // = 0.5 stays at 0.5.
    if (r > displayAspect) {
        sx = r / displayAspect;
        tx = (1.0f - sx) * anchor;
    } else {
        sy = displayAspect / r;
        ty = (1.0f - sy) * anchor;
    }
    GeomMatrix inverse;
    for (size_t i = 0; i < 16; ++i) inverse[i] = m[i];
    // The result is not checked here: a singular m leaves the copy as it was. setTransforamMatrix
    // tests invertibility itself, and setFace relies on that flag before showing anything.
    geomInvert(inverse);
    // A point meets these factors from right to left: inverse, scale, offset, then the half turn
    // about x and the shift by 1, which together turn y into 1 - y.
    GeomMatrix out = geomMultiply(geomTranslate(0.0f, 1.0f, 0.0f), geomRotateX(kGeomPi));
    out = geomMultiply(out, geomTranslate(tx, ty, 0.0f));
    out = geomMultiply(out, geomScale(sx, sy, 1.0f));
    return geomMultiply(out, inverse);
}
