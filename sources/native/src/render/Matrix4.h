// korva::render::Matrix4: a 4 x 4 float matrix in column-major order (elements 12, 13, 14 hold the
// translation), with the transforms the views use. Every transform post-multiplies: M = M x T.
//
// Threading: a plain value; no shared state.
#pragma once

#include <array>
#include <cstddef>

namespace korva::render {

class Matrix4 {
public:
    struct Point {
        float x = 0, y = 0, z = 0;
    };

    /// The identity.
    Matrix4() { identity(); }
    explicit Matrix4(const float (&values)[16]) { set(values); }

    void identity();
    /// Replaces the 16 values (column-major).
    void set(const float* values);

    /// M = M x B.
    void multiply(const Matrix4& b);
    void translate(float x, float y, float z);
    void scale(float x, float y, float z);
    /// Rotation by `angle` radians about (x, y, z); the axis is normalised unless its length is
    /// exactly 1; a zero axis leaves the matrix unchanged.
    void rotate(float angle, float x, float y, float z);
    /// Replaces the matrix by the perspective projection with aspect `a`, focal length `f`, near
    /// `n` and far `m`. With a = 1 and f = 10 the plane z = -10 maps one to one onto normalised
    /// device coordinates.
    void perspective(float a, float f, float n, float m);
    /// Replaces the matrix by the standard orthographic projection.
    void ortho(float l, float r, float b, float t, float n, float f);
    /// Point projection: w = M[12]x + M[13]y + M[14]z + M[15]; result i =
    /// (M[4i]x + M[4i+1]y + M[4i+2]z + M[4i+3]) / w.
    Point project(Point p) const;

    const float* data() const { return m_.data(); }
    float operator[](int i) const { return m_[static_cast<std::size_t>(i)]; }
    bool operator==(const Matrix4& o) const { return m_ == o.m_; }

private:
    std::array<float, 16> m_{};
};

}  // namespace korva::render
