/*
 * Vector, quaternion and matrix helpers in GL's convention: matrices are stored by columns,
 * vectors are columns, and a mat4 keeps its translation in elements 12 to 14. Translate, scale,
 * rotate and ortho multiply on the right, so the transform added last acts first on a vertex.
 * Results are put together in temporaries before they are stored, so a destination may also be an
 * operand. Quaternions hold their scalar part in w.
 */
#include "face/render/RenderMath.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace libZelkoRenderGLES {

namespace {
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
}

void vec3_multiply_mat3(vec3* dst, vec3* v, mat3* m) {
    const float* a = m->m;
    vec3 r{a[0] * v->x + a[3] * v->y + a[6] * v->z, a[1] * v->x + a[4] * v->y + a[7] * v->z,
           a[2] * v->x + a[5] * v->y + a[8] * v->z};
    *dst = r;
}

// Only the upper 3x3 part is used, so a translation in the matrix has no effect; this suits
// directions rather than points.
void vec3_multiply_mat4(vec3* dst, vec3* v, mat4* m) {
    const float* a = m->m;
    vec3 r{a[0] * v->x + a[4] * v->y + a[8] * v->z, a[1] * v->x + a[5] * v->y + a[9] * v->z,
           a[2] * v->x + a[6] * v->y + a[10] * v->z};
    *dst = r;
}

// With w = 1 the vector picks up the translation, with w = 0 it does not. There is no division by
// w, so a projected point still has to be divided by the caller.
void vec4_multiply_mat4(vec4* dst, vec4* v, mat4* m) {
    const float* a = m->m;
    vec4 r{a[0] * v->x + a[4] * v->y + a[8] * v->z + a[12] * v->w,
           a[1] * v->x + a[5] * v->y + a[9] * v->z + a[13] * v->w,
           a[2] * v->x + a[6] * v->y + a[10] * v->z + a[14] * v->w,
           a[3] * v->x + a[7] * v->y + a[11] * v->z + a[15] * v->w};
    *dst = r;
}

void mat3_identity(mat3* m) {
    std::memset(m->m, 0, sizeof m->m);
    m->m[0] = m->m[4] = m->m[8] = 1.0f;
}

void mat4_identity(mat4* m) {
    std::memset(m->m, 0, sizeof m->m);
    m->m[0] = m->m[5] = m->m[10] = m->m[15] = 1.0f;
}

void mat3_copy_mat4(mat3* dst, mat4* m) {
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) dst->m[c * 3 + r] = m->m[c * 4 + r];
}

// Only the upper 3x3 part is written; the other seven elements of dst keep their values and must
// have been set before.
void mat4_copy_mat3(mat4* dst, mat3* m) {
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) dst->m[c * 4 + r] = m->m[c * 3 + r];
}

void mat4_copy_mat4(mat4* dst, mat4* m) {
    if (dst != m) std::memcpy(dst->m, m->m, sizeof dst->m);
}

// Computes a * b, so b acts first on a vector. If a moves x by 5 and b scales by 2, x = 1 becomes
// 2 and then 7. The local result lets mat4_rotate and mat4_ortho pass the same matrix as dst and
// a.
void mat4_multiply_mat4(mat4* dst, mat4* a, mat4* b) {
    mat4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a->m[k * 4 + row] * b->m[c * 4 + k];
            r.m[c * 4 + row] = s;
        }
    *dst = r;
}

// Multiplies the upper 3x3 parts only. The translation and bottom row of dst stay as they were and
// are not taken from a.
void mat4_multiply_mat3(mat4* dst, mat4* a, mat3* b) {
    float r[9];
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) {
            float s = 0;
            for (int k = 0; k < 3; ++k) s += a->m[k * 4 + row] * b->m[c * 3 + k];
            r[c * 3 + row] = s;
        }
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) dst->m[c * 4 + row] = r[c * 3 + row];
}

// The new last column is m applied to (v, 1), so the offset is measured in m's own axes: with m
// scaling by 2, v.x = 3 moves the result by 6.
void mat4_translate(mat4* dst, mat4* m, vec3* v) {
    mat4 r = *m;
    for (int row = 0; row < 4; ++row)
        r.m[12 + row] = m->m[row] * v->x + m->m[4 + row] * v->y + m->m[8 + row] * v->z + m->m[12 + row];
    *dst = r;
}

// Scaling the first three columns applies the scale before m, which is why the translation column
// is left alone.
void mat4_scale(mat4* dst, mat4* m, vec3* v) {
    mat4 r = *m;
    const float s[3] = {v->x, v->y, v->z};
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 4; ++row) r.m[c * 4 + row] = m->m[c * 4 + row] * s[c];
    *dst = r;
}

// Works in place on m; the first argument is ignored. v holds the axis in x, y, z, of any nonzero
// length, and the angle in degrees in w. For 90 degrees about z, c is about 0 and s is 1, so
// elements 1 and 4 become 1 and -1 and the x axis turns onto y. A zero angle or zero axis leaves m
// unchanged.
void mat4_rotate(mat4* /*dst*/, mat4* m, vec4* v) {
    if (v->w == 0.0f) return;
    vec3 axis{v->x, v->y, v->z};
    if (vec3_normalize(&axis, &axis) == 0.0f) return;
    const double a = v->w * kDegToRad;
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a)), t = 1.0f - c;
    const float x = axis.x, y = axis.y, z = axis.z;
    mat4 rot;
    mat4_identity(&rot);
    rot.m[0] = x * x * t + c;
    rot.m[1] = x * y * t + z * s;
    rot.m[2] = x * z * t - y * s;
    rot.m[4] = x * y * t - z * s;
    rot.m[5] = y * y * t + c;
    rot.m[6] = y * z * t + x * s;
    rot.m[8] = x * z * t + y * s;
    rot.m[9] = y * z * t - x * s;
    rot.m[10] = z * z * t + c;
    mat4_multiply_mat4(m, m, &rot);
}

// Handles a rotation about one coordinate axis without normalising: only the sign of the nonzero
// component counts, so (0, -2, 0) with 90 degrees turns by -90 about y. Unless exactly one
// component is nonzero, m is left unchanged.
void mat4_rotate_fast(mat4* m, vec4* v) {
    const int nonZero = (v->x != 0.0f) + (v->y != 0.0f) + (v->z != 0.0f);
    if (nonZero != 1) return;
    const double a = v->w * kDegToRad;
    float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    mat4 rot;
    mat4_identity(&rot);
    if (v->x != 0.0f) {
        if (v->x < 0) s = -s;
        rot.m[5] = c, rot.m[6] = s, rot.m[9] = -s, rot.m[10] = c;
    } else if (v->y != 0.0f) {
        if (v->y < 0) s = -s;
        rot.m[0] = c, rot.m[2] = -s, rot.m[8] = s, rot.m[10] = c;
    } else {
        if (v->z < 0) s = -s;
        rot.m[0] = c, rot.m[1] = s, rot.m[4] = -s, rot.m[5] = c;
    }
    mat4_multiply_mat4(m, m, &rot);
}

// Valid for a rotation with one uniform scale and a translation: the inverse of the 3x3 part is
// then its transpose over the squared scale, read here from the first row. Scale 2 with x
// translation 6 gives s2 = 4, element 0 = 2 / 4 = 0.5 and element 12 = -(0.5 * 6) = -3. Returns 0
// with m unchanged when that row is zero.
int mat4_invert(mat4* m) {
    float* a = m->m;
    const float s2 = a[0] * a[0] + a[4] * a[4] + a[8] * a[8];
    if (s2 == 0.0f) return 0;
    mat4 r;
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) r.m[c * 4 + row] = a[row * 4 + c] / s2;
    for (int row = 0; row < 3; ++row)
        r.m[12 + row] = -(r.m[row] * a[12] + r.m[4 + row] * a[13] + r.m[8 + row] * a[14]);
    r.m[3] = r.m[7] = r.m[11] = 0.0f;
    r.m[15] = 1.0f;
    *m = r;
    return 1;
}

// Inverts a general matrix, projections included: inv collects the transposed cofactors, which are
// divided by the determinant at the end. Returns 0 with the matrix untouched when the determinant
// is zero or not finite.
int mat4_invert_full(mat4* mat) {
    const float* m = mat->m;
    float inv[16];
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
    // Expanding along the first column reuses cofactors already computed. For a diagonal of 2, 4,
    // 1, 1, inv[0] is 4 and det is 8, so element 0 becomes 0.5.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f || !std::isfinite(det)) return 0;
    for (int i = 0; i < 16; ++i) mat->m[i] = inv[i] / det;
    return 1;
}

void mat4_transpose(mat4* m) {
    // Starting r above the diagonal swaps each pair once; a full loop would swap everything back.
    for (int c = 0; c < 4; ++c)
        for (int r = c + 1; r < 4; ++r) std::swap(m->m[c * 4 + r], m->m[r * 4 + c]);
}

// Multiplies the projection onto m, so m must already hold a matrix, the identity for a plain
// projection. With left 0 and right 640, element 0 is 0.003125 and element 12 is -1, so x = 0 maps
// to -1 and x = 640 to 1. Opposite bounds must differ, or the divisions are by zero.
void mat4_ortho(mat4* m, float left, float right, float bottom, float top, float near, float far) {
    mat4 o;
    mat4_identity(&o);
    o.m[0] = 2.0f / (right - left);
    o.m[5] = 2.0f / (top - bottom);
    o.m[10] = -2.0f / (far - near);
    o.m[12] = -(right + left) / (right - left);
    o.m[13] = -(top + bottom) / (top - bottom);
    o.m[14] = -(far + near) / (far - near);
    mat4_multiply_mat4(m, m, &o);
}

void vec2_add(vec2* d, vec2* a, vec2* b) { *d = {a->x + b->x, a->y + b->y}; }
void vec2_diff(vec2* d, vec2* a, vec2* b) { *d = {a->x - b->x, a->y - b->y}; }
void vec3_add(vec3* d, vec3* a, vec3* b) { *d = {a->x + b->x, a->y + b->y, a->z + b->z}; }
void vec3_diff(vec3* d, vec3* a, vec3* b) { *d = {a->x - b->x, a->y - b->y, a->z - b->z}; }
void vec3_mul(vec3* d, vec3* a, vec3* b) { *d = {a->x * b->x, a->y * b->y, a->z * b->z}; }
// Takes one vector and gives its squared length; the product of two vectors is vec3_dot_vec3.
float vec3_dot(vec3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }
float vec4_dot(vec4* v) { return v->x * v->x + v->y * v->y + v->z * v->z + v->w * v->w; }
float vec3_dot_vec3(vec3* a, vec3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }
float vec4_dot_vec4(vec4* a, vec4* b) { return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w; }
float vec3_length(vec3* v) { return std::sqrt(vec3_dot(v)); }
float vec4_length(vec4* v) { return std::sqrt(vec4_dot(v)); }

// Returns the length before scaling. For a zero vector it returns 0 and does not write d, which
// mat4_rotate uses to detect a missing axis; vec4_normalize writes zeros instead.
float vec3_normalize(vec3* d, vec3* v) {
    const float l = vec3_length(v);
    if (l == 0.0f) return 0.0f;
    const float inv = 1.0f / l;
    *d = {v->x * inv, v->y * inv, v->z * inv};
    return l;
}

void vec4_normalize(vec4* d, vec4* v) {
    const float l = vec4_length(v);
    if (l == 0.0f) {
        *d = {0, 0, 0, 0};
        return;
    }
    const float inv = 1.0f / l;
    *d = {v->x * inv, v->y * inv, v->z * inv, v->w * inv};
}

void vec3_cross(vec3* d, vec3* a, vec3* b) {
    *d = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
}

float vec3_dist(vec3* a, vec3* b) {
    vec3 d;
    vec3_diff(&d, a, b);
    return vec3_length(&d);
}

void vec3_mid(vec3* d, vec3* a, vec3* b) { *d = {(a->x + b->x) * 0.5f, (a->y + b->y) * 0.5f, (a->z + b->z) * 0.5f}; }
void vec3_invert(vec3* d, vec3* v) { *d = {-v->x, -v->y, -v->z}; }
void vec4_invert(vec4* d, vec4* v) { *d = {-v->x, -v->y, -v->z, -v->w}; }

// The tests for 0 and 1 return the end points exactly, free of rounding. Other values of t are not
// clamped, so they extrapolate outside 0..1.
void vec3_lerp(vec3* d, vec3* a, vec3* b, float t) {
    if (t == 1.0f) {
        *d = *b;
    } else if (t == 0.0f) {
        *d = *a;
    } else {
        *d = {a->x + (b->x - a->x) * t, a->y + (b->y - a->y) * t, a->z + (b->z - a->z) * t};
    }
}

// Here t is the weight of a, the reverse of vec3_lerp: for 10 and 20 with t = 0.25 this gives
// 17.5, vec3_lerp 12.5.
void vec3_lerp2(vec3* d, vec3* a, vec3* b, float t) {
    *d = {b->x * (1 - t) + a->x * t, b->y * (1 - t) + a->y * t, b->z * (1 - t) + a->z * t};
}

void vec4_conjugate(vec4* d, vec4* q) { *d = {-q->x, -q->y, -q->z, q->w}; }

// Quaternion product a * b; the order matters, and as a rotation b acts before a.
void vec4_multiply_vec4(vec4* d, vec4* a, vec4* b) {
    *d = {a->w * b->x + a->x * b->w + a->y * b->z - a->z * b->y,
          a->w * b->y - a->x * b->z + a->y * b->w + a->z * b->x,
          a->w * b->z + a->x * b->y - a->y * b->x + a->z * b->w,
          a->w * b->w - a->x * b->x - a->y * b->y - a->z * b->z};
}

void vec4_multiply_vec3(vec4* d, vec4* q, vec3* v) {
    vec4 p{v->x, v->y, v->z, 0.0f};
    vec4_multiply_vec4(d, q, &p);
}

// Computes q * v * inverse(q), with v as a quaternion of w = 0. For a unit q the inverse is the
// conjugate: q = (0, 0, 0.7071, 0.7071), 90 degrees about z, turns (1, 0, 0) into (0, 1, 0). A
// zero q gives a zero vector.
void vec3_rotate_vec4(vec3* d, vec3* v, vec4* q) {
    const float l = vec4_length(q);
    vec4 inv{0, 0, 0, 0};
    if (l != 0.0f) inv = {-q->x / l, -q->y / l, -q->z / l, q->w / l};
    vec4 t, r;
    vec4_multiply_vec3(&t, q, v);
    vec4_multiply_vec4(&r, &t, &inv);
    *d = {r.x, r.y, r.z};
}

// Swaps the y and z axes with one sign change, which keeps the handedness: (1, 2, 3) becomes (1,
// 3, -2), and recast_to_vec3 takes it back.
void vec3_to_recast(vec3* v) { *v = {v->x, v->z, -v->y}; }
void recast_to_vec3(vec3* v) { *v = {v->x, -v->z, v->y}; }
// Only x, y and z are combined; w is taken from a, here and in vec4_diff.
void vec4_add(vec4* d, vec4* a, vec4* b) { *d = {a->x + b->x, a->y + b->y, a->z + b->z, a->w}; }
void vec4_diff(vec4* d, vec4* a, vec4* b) { *d = {a->x - b->x, a->y - b->y, a->z - b->z, a->w}; }

// Restores w of a unit quaternion from its other parts, choosing the negative root: x = 0.6 alone
// gives w = -0.8. Rounding can push the sum of squares above 1, and w is then 0 instead of NaN.
void vec4_build_w(vec4* q) {
    const float r = 1.0f - q->x * q->x - q->y * q->y - q->z * q->z;
    q->w = r < 0.0f ? 0.0f : -std::sqrt(r);
}

// Interpolates along the arc between two quaternions, which must be of unit length because their
// dot product is used as the cosine of the angle.
void vec4_slerp(vec4* d, vec4* a, vec4* b, float t) {
    if (t == 1.0f) {
        *d = *b;
        return;
    }
    if (t == 0.0f) {
        *d = *a;
        return;
    }
    vec4 bb = *b;
    float c = vec4_dot_vec4(a, &bb);
    // q and -q are the same rotation, so flipping the copy of b selects the shorter arc and leaves
    // the caller's b unchanged.
    if (c < 0.0f) {
        bb = {-bb.x, -bb.y, -bb.z, -bb.w};
        c = -c;
    }
    float wa, wb;
    // Nearly equal inputs make s almost 0, so linear weights replace the division. This branch
    // also catches a dot product rounded above 1, which would make the square root NaN.
    if (c > 0.999999f) {
        wa = 1.0f - t;
        wb = t;
    } else {
        const float s = std::sqrt(1.0f - c * c);
        const float theta = std::atan2(s, c);
        // For c = 0 the angle is 90 degrees and s is 1, so t = 0.5 gives both weights as sin(45
        // degrees), about 0.7071.
        wa = std::sin((1.0f - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    *d = {wa * a->x + wb * bb.x, wa * a->y + wb * bb.y, wa * a->z + wb * bb.z, wa * a->w + wb * bb.w};
}

// Follows the arc like vec4_slerp and does not blend component by component, so it too needs unit
// quaternions.
void vec4_lerp(vec4* d, vec4* a, vec4* b, float t) { vec4_slerp(d, a, b, t); }

}  // namespace libZelkoRenderGLES
