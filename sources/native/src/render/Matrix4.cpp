/*
 * Builds and combines 4 x 4 transforms in one array where element 4 * column + row holds an entry.
 * translate(), scale() and rotate() each fill a temporary identity and pass it to multiply(), so
 * the transform added last acts on a vertex first. perspective() and ortho() overwrite the matrix
 * instead, so they belong before the transforms that build on them.
 */
#include "render/Matrix4.h"

#include <cmath>

namespace korva::render {

void Matrix4::identity() {
    m_.fill(0.0f);
    m_[0] = m_[5] = m_[10] = m_[15] = 1.0f;
}

void Matrix4::set(const float* values) {
    for (size_t i = 0; i < 16; ++i) m_[i] = values[i];
}

void Matrix4::multiply(const Matrix4& b) {
    // The product is gathered apart from m_, since each entry still needs the old values; this
    // also lets b be this same matrix.
    std::array<float, 16> r{};
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += m_[size_t(4 * k + i)] * b.m_[size_t(4 * j + k)];
            r[size_t(4 * j + i)] = sum;
        }
    }
    m_ = r;
}

void Matrix4::translate(float x, float y, float z) {
    Matrix4 t;
    t.m_[12] = x;
    t.m_[13] = y;
    t.m_[14] = z;
    multiply(t);
}

void Matrix4::scale(float x, float y, float z) {
    Matrix4 t;
    t.m_[0] = x;
    t.m_[5] = y;
    t.m_[10] = z;
    multiply(t);
}

void Matrix4::rotate(float angle, float x, float y, float z) {
    const float len = std::sqrt(x * x + y * y + z * z);
    if (len == 0.0f) return;
    if (len != 1.0f) {
        x /= len;
        y /= len;
        z /= len;
    }
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float ic = 1.0f - c;
    Matrix4 t;
    // A quarter turn about z has c = 0 and s = 1, so element 1 is 1 and element 4 is -1: the x
    // axis turns onto the y axis.
    t.m_[0] = x * x * ic + c;
    t.m_[1] = x * y * ic + z * s;
    t.m_[2] = x * z * ic - y * s;
    t.m_[4] = x * y * ic - z * s;
    t.m_[5] = y * y * ic + c;
    t.m_[6] = y * z * ic + x * s;
    t.m_[8] = x * z * ic + y * s;
    t.m_[9] = y * z * ic - x * s;
    t.m_[10] = z * z * ic + c;
    multiply(t);
}

void Matrix4::perspective(float a, float f, float n, float m) {
    m_.fill(0.0f);
    m_[0] = f / a;
    m_[5] = f;
    // Depth runs from -1 at the near plane to 1 at the far one. With n = 1 and m = 3 the two terms
    // are -2 and -3: z = -1 gives (2 - 3) / 1 = -1, z = -3 gives (6 - 3) / 3 = 1. The planes must
    // differ.
    m_[10] = -(n + m) / (m - n);
    m_[11] = -1.0f;
    m_[14] = -2.0f * m * n / (m - n);
}

void Matrix4::ortho(float l, float r, float b, float t, float n, float f) {
    m_.fill(0.0f);
    m_[0] = 2.0f / (r - l);
    m_[5] = 2.0f / (t - b);
    m_[10] = -2.0f / (f - n);
    m_[12] = -(l + r) / (r - l);
    m_[13] = -(b + t) / (t - b);
    m_[14] = -(n + f) / (f - n);
    m_[15] = 1.0f;
}

Matrix4::Point Matrix4::project(Point p) const {
    const float w = m_[12] * p.x + m_[13] * p.y + m_[14] * p.z + m_[15];
    Point r;
    r.x = (m_[0] * p.x + m_[1] * p.y + m_[2] * p.z + m_[3]) / w;
    r.y = (m_[4] * p.x + m_[5] * p.y + m_[6] * p.z + m_[7]) / w;
    r.z = (m_[8] * p.x + m_[9] * p.y + m_[10] * p.z + m_[11]) / w;
    return r;
}

}  // namespace korva::render
