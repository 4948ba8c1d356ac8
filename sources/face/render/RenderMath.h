// Vector, quaternion and matrix routines of the face renderer. Matrices are column-major
// (element (row r, column c) at c * n + r); angles are in degrees, converted in double precision.
// Every function writes its first argument unless it returns a value; dst may alias a source.
//
// Threading: pure functions, any thread.
#pragma once

namespace libZelkoRenderGLES {

struct vec2 { float x, y; };
struct vec3 { float x, y, z; };
struct vec4 { float x, y, z, w; };
struct mat3 { float m[9]; };
struct mat4 { float m[16]; };

// Matrices.
void vec3_multiply_mat3(vec3* dst, vec3* v, mat3* m);
void vec3_multiply_mat4(vec3* dst, vec3* v, mat4* m);
void vec4_multiply_mat4(vec4* dst, vec4* v, mat4* m);
void mat3_identity(mat3* m);
void mat4_identity(mat4* m);
void mat3_copy_mat4(mat3* dst, mat4* m);
void mat4_copy_mat3(mat4* dst, mat3* m);
void mat4_copy_mat4(mat4* dst, mat4* m);
void mat4_multiply_mat4(mat4* dst, mat4* a, mat4* b);
void mat4_multiply_mat3(mat4* dst, mat4* a, mat3* b);
void mat4_translate(mat4* dst, mat4* m, vec3* v);
void mat4_scale(mat4* dst, mat4* m, vec3* v);
/// Multiplies m in place by the rotation of v.w degrees about axis (x, y, z); dst is not written.
void mat4_rotate(mat4* dst, mat4* m, vec4* v);
/// m = m * R about the one principal axis that is non-zero in v (its sign gives the direction);
/// any other axis leaves m unchanged.
void mat4_rotate_fast(mat4* m, vec4* v);
/// Inverse of a rotation with uniform scale and translation; 0 (m unchanged) for a zero scale.
int mat4_invert(mat4* m);
/// General inverse; 0 (m unchanged) for a singular matrix.
int mat4_invert_full(mat4* m);
void mat4_transpose(mat4* m);
void mat4_ortho(mat4* m, float left, float right, float bottom, float top, float near, float far);

// Vectors and quaternions (x, y, z vector part, w scalar).
void vec2_add(vec2* dst, vec2* a, vec2* b);
void vec2_diff(vec2* dst, vec2* a, vec2* b);
void vec3_add(vec3* dst, vec3* a, vec3* b);
void vec3_diff(vec3* dst, vec3* a, vec3* b);
void vec3_mul(vec3* dst, vec3* a, vec3* b);
float vec3_dot(vec3* v);
float vec4_dot(vec4* v);
float vec3_dot_vec3(vec3* a, vec3* b);
float vec4_dot_vec4(vec4* a, vec4* b);
float vec3_length(vec3* v);
float vec4_length(vec4* v);
/// dst = v / |v|, returns |v|; a zero vector returns 0 and leaves dst unchanged.
float vec3_normalize(vec3* dst, vec3* v);
/// dst = v / |v|; a zero vector gives zero.
void vec4_normalize(vec4* dst, vec4* v);
void vec3_cross(vec3* dst, vec3* a, vec3* b);
float vec3_dist(vec3* a, vec3* b);
void vec3_mid(vec3* dst, vec3* a, vec3* b);
void vec3_invert(vec3* dst, vec3* v);
void vec4_invert(vec4* dst, vec4* v);
void vec3_lerp(vec3* dst, vec3* a, vec3* b, float t);
void vec3_lerp2(vec3* dst, vec3* a, vec3* b, float t);
void vec3_rotate_vec4(vec3* dst, vec3* v, vec4* q);
void vec4_conjugate(vec4* dst, vec4* q);
void vec4_multiply_vec3(vec4* dst, vec4* q, vec3* v);
void vec4_multiply_vec4(vec4* dst, vec4* a, vec4* b);
void vec3_to_recast(vec3* v);
void recast_to_vec3(vec3* v);
void vec4_add(vec4* dst, vec4* a, vec4* b);
void vec4_diff(vec4* dst, vec4* a, vec4* b);
void vec4_build_w(vec4* q);
/// Spherical interpolation; with a negative dot product b is negated first (the short way).
void vec4_slerp(vec4* dst, vec4* a, vec4* b, float t);
void vec4_lerp(vec4* dst, vec4* a, vec4* b, float t);

}  // namespace libZelkoRenderGLES
