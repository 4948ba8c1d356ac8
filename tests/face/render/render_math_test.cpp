// Matrix stack, matrix routines and vector/quaternion math of the face renderer. Expected values
// are computed by hand or by a second, independent road (a general inverse against the fast one,
// a rotation applied to a known vector).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "face/render/BaseRenderX.h"
#include "face/render/RenderMath.h"

namespace zr = libZelkoRenderGLES;

namespace {

// Column-major test matrix of multiples of 0.25, exact in float. The ramp alone would be singular,
// since each entry is a row part plus a column part; the extra 3 on the diagonal makes it
// invertible (m[0] is 1.5, m[5] is 2.75).
zr::mat4 sample() {
    zr::mat4 m;
    for (int i = 0; i < 16; ++i) m.m[i] = 0.25f * static_cast<float>(i) - 1.5f + (i % 5 == 0 ? 3.0f : 0.0f);
    return m;
}

// Returns m x v with v as a column vector. Arguments come by value, so callers can pass brace
// lists while the routine gets addresses of local copies.
zr::vec4 apply(zr::mat4 m, zr::vec4 v) {
    zr::vec4 r;
    zr::vec4_multiply_mat4(&r, &v, &m);
    return r;
}

void expectNear(const zr::mat4& a, const zr::mat4& b, float tol) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

void expectIdentity(const zr::mat4& m, float tol) {
    zr::mat4 id;
    zr::mat4_identity(&id);
    expectNear(m, id, tol);
}

}  // namespace

// Mode 1 selects the projection stack, mode 0 the model-view one. The eye is sqrt(41), about 6.4,
// from the origin and the points lie within 2.5 of it, so their depths fall between near 0.5 and
// far 50 and window z stays strictly inside 0..1.
TEST(RenderMath, ProjectThenUnprojectReturnsThePoint) {
    zr::CBaseRenderX rx;
    rx.RX_set_matrix_mode(1);
    rx.RX_load_identity();
    rx.RX_set_perspective(60.0f, 4.0f / 3.0f, 0.5f, 50.0f, 0.0f);
    rx.RX_set_matrix_mode(0);
    rx.RX_load_identity();
    zr::vec3 eye{1.0f, 2.0f, 6.0f}, center{0.0f, 0.0f, 0.0f}, up{0.0f, 1.0f, 0.0f};
    rx.RX_look_at(&eye, &center, &up);
    rx.RX_rotate(20.0f, 0.0f, 1.0f, 0.0f);
    int viewport[4] = {10, 20, 640, 480};
    const zr::vec3 points[] = {{0, 0, 0}, {0.5f, -0.25f, 1.0f}, {-1.2f, 0.7f, -2.0f}, {2.0f, 1.0f, 0.5f}};
    for (const auto& p : points) {
        float wx, wy, wz, x, y, z;
        ASSERT_EQ(rx.RX_project(p.x, p.y, p.z, rx.RX_get_modelview_matrix(), rx.RX_get_projection_matrix(), viewport,
                                &wx, &wy, &wz), 1);
        EXPECT_GT(wz, 0.0f);
        EXPECT_LT(wz, 1.0f);
        ASSERT_EQ(rx.RX_unproject(wx, wy, wz, rx.RX_get_modelview_matrix(), rx.RX_get_projection_matrix(), viewport,
                                  &x, &y, &z), 1);
        EXPECT_NEAR(x, p.x, 1e-4);
        EXPECT_NEAR(y, p.y, 1e-4);
        EXPECT_NEAR(z, p.z, 1e-4);
    }
    // The look-at puts the centre in the middle of the viewport.
    float wx, wy, wz;
    zr::CBaseRenderX plain;
    plain.RX_set_matrix_mode(1);
    plain.RX_load_identity();
    plain.RX_set_perspective(60.0f, 4.0f / 3.0f, 0.5f, 50.0f, 0.0f);
    plain.RX_set_matrix_mode(0);
    plain.RX_load_identity();
    plain.RX_look_at(&eye, &center, &up);
    ASSERT_EQ(plain.RX_project(0, 0, 0, plain.RX_get_modelview_matrix(), plain.RX_get_projection_matrix(), viewport,
                               &wx, &wy, &wz), 1);
    // The centre has normalised x and y of 0, which map to the viewport origin plus half its size:
    // 10 + 640 / 2 = 330 and 20 + 480 / 2 = 260.
    EXPECT_NEAR(wx, 10 + 320, 1e-3);
    EXPECT_NEAR(wy, 20 + 240, 1e-3);
}

TEST(RenderMath, ProjectAndUnprojectRefuseDegenerateInputWithoutWriting) {
    zr::CBaseRenderX rx;
    zr::mat4 mv, proj;
    zr::mat4_identity(&mv);
    zr::mat4_identity(&proj);
    proj.m[15] = 0.0f;  // w of every point at z = 0 becomes 0
    int viewport[4] = {0, 0, 100, 100};
    // Markers that are exact in float, so the EXPECT_EQ checks notice a write to an output of a
    // refused call.
    float wx = 7, wy = 8, wz = 9;
    EXPECT_EQ(rx.RX_project(1, 2, 0, &mv, &proj, viewport, &wx, &wy, &wz), 0);
    EXPECT_EQ(wx, 7);
    EXPECT_EQ(wy, 8);
    EXPECT_EQ(wz, 9);

    zr::mat4 singular;
    std::memset(&singular, 0, sizeof singular);
    float x = 1, y = 2, z = 3;
    EXPECT_EQ(rx.RX_unproject(50, 50, 0.5f, &mv, &singular, viewport, &x, &y, &z), 0);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(z, 3);
    int empty[4] = {0, 0, 0, 100};
    EXPECT_EQ(rx.RX_unproject(50, 50, 0.5f, &mv, &proj, empty, &x, &y, &z), 0);
}

// Compares bytes, so a change in the last bit or a -0 in place of 0 would fail. No mode is set:
// the test relies on a new object working on its model-view stack.
TEST(RenderMath, NeutralRotateAndScaleLeaveTheMatrixBitForBit) {
    zr::CBaseRenderX rx;
    zr::mat4 m = sample();
    rx.RX_load_matrix(&m);
    rx.RX_rotate(0.0f, 0.3f, 0.4f, 0.5f);
    rx.RX_scale(1.0f, 1.0f, 1.0f);
    EXPECT_EQ(std::memcmp(rx.RX_get_modelview_matrix(), &m, sizeof m), 0);
}

TEST(RenderMath, StackOperationsPostMultiplyTheTop) {
    // top = T x S: a point is scaled first, then moved.
    zr::CBaseRenderX rx;
    rx.RX_load_identity();
    rx.RX_translate(1.0f, 2.0f, 3.0f);
    rx.RX_scale(2.0f, 3.0f, 4.0f);
    // (1,1,1) is scaled to (2,3,4), then moved to (3,5,7). The opposite order would give (4,9,16).
    zr::vec4 p = apply(*rx.RX_get_modelview_matrix(), {1, 1, 1, 1});
    EXPECT_FLOAT_EQ(p.x, 3.0f);
    EXPECT_FLOAT_EQ(p.y, 5.0f);
    EXPECT_FLOAT_EQ(p.z, 7.0f);
    // The push duplicates the top, so the rotation is applied to T x S and the pop brings that
    // matrix back: x is then 1 * 2 + 1 = 3.
    rx.RX_push_matrix();
    rx.RX_rotate(90.0f, 0.0f, 0.0f, 2.0f);  // axis is normalised
    p = apply(*rx.RX_get_modelview_matrix(), {1, 0, 0, 1});
    EXPECT_NEAR(p.x, 1.0f, 1e-6);  // (1,0,0) -> (0,1,0) -> scaled (0,3,0) -> moved (1,5,3)
    EXPECT_NEAR(p.y, 5.0f, 1e-6);
    EXPECT_NEAR(p.z, 3.0f, 1e-6);
    rx.RX_pop_matrix();
    p = apply(*rx.RX_get_modelview_matrix(), {1, 0, 0, 1});
    EXPECT_FLOAT_EQ(p.x, 3.0f);

    // Orthographic: the box corners land on the clip cube's corners.
    zr::mat4 o;
    zr::mat4_identity(&o);
    // Near and far are distances along -z, which is why the corners use z = -0.5 and z = -10.
    zr::mat4_ortho(&o, -2.0f, 6.0f, 1.0f, 5.0f, 0.5f, 10.0f);
    zr::vec4 lo = apply(o, {-2, 1, -0.5f, 1}), hi = apply(o, {6, 5, -10, 1});
    EXPECT_NEAR(lo.x, -1, 1e-6);
    EXPECT_NEAR(lo.y, -1, 1e-6);
    EXPECT_NEAR(lo.z, -1, 1e-6);
    EXPECT_NEAR(hi.x, 1, 1e-6);
    EXPECT_NEAR(hi.y, 1, 1e-6);
    EXPECT_NEAR(hi.z, 1, 1e-6);
}

TEST(RenderMath, StacksIgnorePushesPastTheLastSlotAndPopsBelowTheFirst) {
    zr::CBaseRenderX rx;
    const zr::mat4 guard = sample();
    zr::mat4 copy = guard;
    rx.RX_set_matrix_mode(1);
    rx.RX_load_matrix(&copy);  // the projection stack sits right after the model-view one
    rx.RX_set_matrix_mode(0);
    zr::mat4 scaled;
    zr::mat4_identity(&scaled);
    scaled.m[0] = 5.0f;
    rx.RX_load_matrix(&scaled);
    // The index must stop at the last slot, and projection[0], the memory right behind the stack,
    // must keep its bytes. The top still reads 5 because a push copies the matrix below it.
    for (int i = 0; i < 12; ++i) rx.RX_push_matrix();
    EXPECT_EQ(rx.modelviewIndex, zr::CBaseRenderX::kModelviewDepth - 1);
    EXPECT_EQ(std::memcmp(&rx.projection[0], &guard, sizeof guard), 0);
    EXPECT_EQ(rx.RX_get_modelview_matrix()->m[0], 5.0f);
    for (int i = 0; i < 12; ++i) rx.RX_pop_matrix();
    EXPECT_EQ(rx.modelviewIndex, 0);
    EXPECT_EQ(rx.RX_get_modelview_matrix()->m[0], 5.0f);

    // Mode 1 is the projection stack, mode 2 the texture stack. Five pushes face six pops, so the
    // last pop meets an index already at 0.
    for (unsigned mode : {1u, 2u}) {
        rx.RX_set_matrix_mode(mode);
        for (int i = 0; i < 5; ++i) rx.RX_push_matrix();
        for (int i = 0; i < 5; ++i) rx.RX_pop_matrix();
        rx.RX_pop_matrix();
    }
    EXPECT_EQ(rx.projectionIndex, 0);
    EXPECT_EQ(rx.textureIndex, 0);
    EXPECT_EQ(std::memcmp(&rx.projection[0], &guard, sizeof guard), 0);
    // An unknown mode changes nothing.
    rx.RX_set_matrix_mode(7);
    rx.RX_load_identity();
    rx.RX_push_matrix();
    EXPECT_EQ(std::memcmp(&rx.projection[0], &guard, sizeof guard), 0);
    EXPECT_EQ(rx.modelviewIndex, 0);
}

// The axis is in x, y, z and the angle in degrees in w. A negative component turns the other way,
// so (0,0,-1) by 90 equals (0,0,1) by -90, and the lengths 3, 0.5 and 2 act like 1. A diagonal or
// zero axis leaves the matrix alone.
TEST(RenderMath, RotateFastMatchesTheGeneralRotationOnPrincipalAxesOnly) {
    struct Case {
        zr::vec4 fast;
        zr::vec4 general;  // w = 0: the matrix must stay unchanged
    } cases[] = {
        {{0, 0, -1, 90}, {0, 0, 1, -90}},
        {{0, 0, 3, 30}, {0, 0, 1, 30}},
        {{0.5f, 0, 0, 45}, {1, 0, 0, 45}},
        {{0, -2, 0, 120}, {0, 1, 0, -120}},
        {{1, 1, 0, 90}, {0, 0, 0, 0}},
        {{0, 0, 0, 90}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Starting from the identity would hide on which side the rotation is multiplied; a full
        // matrix shows it.
        zr::mat4 a = sample(), b = sample();
        zr::vec4 fa = c.fast, gb = c.general;
        zr::mat4_rotate_fast(&a, &fa);
        zr::mat4_rotate(&b, &b, &gb);
        expectNear(a, b, 1e-5f);
    }
    // An independent check of the general rotation: 90 degrees about z takes x to y.
    zr::mat4 r;
    zr::mat4_identity(&r);
    zr::vec4 axis{0, 0, 1, 90};
    zr::mat4_rotate(&r, &r, &axis);
    zr::vec4 p = apply(r, {1, 0, 0, 1});
    EXPECT_NEAR(p.x, 0, 1e-6);
    EXPECT_NEAR(p.y, 1, 1e-6);
}

TEST(RenderMath, InversesUndoTheMatrixAndRefuseSingularOnes) {
    // Rotation with uniform scale and translation: the fast inverse agrees with the general one.
    zr::mat4 m;
    zr::mat4_identity(&m);
    zr::vec3 t{3, -2, 5}, s{2, 2, 2};
    zr::vec4 axis{1, 2, 3, 37};
    zr::mat4_translate(&m, &m, &t);
    zr::mat4_rotate(&m, &m, &axis);
    zr::mat4_scale(&m, &m, &s);
    zr::mat4 fast = m, full = m, product;
    ASSERT_EQ(zr::mat4_invert(&fast), 1);
    ASSERT_EQ(zr::mat4_invert_full(&full), 1);
    expectNear(fast, full, 1e-5f);
    zr::mat4_multiply_mat4(&product, &m, &fast);
    expectIdentity(product, 1e-5f);

    zr::mat4 general = sample(), inv = sample();
    ASSERT_EQ(zr::mat4_invert_full(&inv), 1);
    zr::mat4_multiply_mat4(&product, &general, &inv);
    expectIdentity(product, 1e-4f);

    zr::mat4 zeroRow = sample();
    // Elements 0, 4 and 8 are row 0 of the upper-left 3x3 part, which thereby loses its inverse.
    // The routine works in place, so a refusal has to come before it writes to its argument.
    zeroRow.m[0] = zeroRow.m[4] = zeroRow.m[8] = 0.0f;
    const zr::mat4 before = zeroRow;
    EXPECT_EQ(zr::mat4_invert(&zeroRow), 0);
    EXPECT_EQ(std::memcmp(&zeroRow, &before, sizeof before), 0);

    zr::mat4 singular = sample();
    for (int r = 0; r < 4; ++r) singular.m[4 + r] = 2.0f * singular.m[r];  // column 1 = 2 x column 0
    const zr::mat4 singularBefore = singular;
    EXPECT_EQ(zr::mat4_invert_full(&singular), 0);
    EXPECT_EQ(std::memcmp(&singular, &singularBefore, sizeof singular), 0);
}

// The two normalisations treat a zero vector differently: vec3_normalize returns 0 and leaves the
// destination as it was, vec4_normalize overwrites it with zeros.
TEST(RenderMath, VectorEdgeCases) {
    zr::vec3 zero{0, 0, 0}, dst{4, 5, 6};
    EXPECT_EQ(zr::vec3_normalize(&dst, &zero), 0.0f);
    EXPECT_EQ(dst.x, 4);
    EXPECT_EQ(dst.y, 5);
    EXPECT_EQ(dst.z, 6);
    zr::vec3 v{3, 0, 4};
    EXPECT_FLOAT_EQ(zr::vec3_normalize(&dst, &v), 5.0f);
    EXPECT_FLOAT_EQ(dst.x, 0.6f);
    EXPECT_FLOAT_EQ(dst.z, 0.8f);

    zr::vec4 z4{0, 0, 0, 0}, d4{1, 1, 1, 1};
    zr::vec4_normalize(&d4, &z4);
    EXPECT_EQ(d4.x, 0);
    EXPECT_EQ(d4.w, 0);

    // w is rebuilt as the negative root: -sqrt(1 - 0.36) = -0.8. For (1,1,0) the radicand is 1 - 2
    // = -1, and w becomes 0 instead of NaN.
    zr::vec4 q{0.6f, 0, 0, 0};
    zr::vec4_build_w(&q);
    EXPECT_FLOAT_EQ(q.w, -0.8f);
    zr::vec4 big{1, 1, 0, 5};
    zr::vec4_build_w(&big);
    EXPECT_EQ(big.w, 0.0f);

    // Maps (x, y, z) to (x, z, -y) in place, so the old y must survive until z is written. The
    // second call reverses it.
    zr::vec3 r{1, 2, 3};
    zr::vec3_to_recast(&r);
    EXPECT_EQ(r.y, 3);
    EXPECT_EQ(r.z, -2);
    zr::recast_to_vec3(&r);
    EXPECT_EQ(r.x, 1);
    EXPECT_EQ(r.y, 2);
    EXPECT_EQ(r.z, 3);
}

TEST(RenderMath, QuaternionsRotateAndSlerpTakesTheShortWay) {
    const float h = std::sqrt(0.5f);
    zr::vec4 identity{0, 0, 0, 1}, quarterZ{0, 0, h, h};  // 90 degrees about z
    zr::vec3 x{1, 0, 0}, out;
    zr::vec3_rotate_vec4(&out, &x, &quarterZ);
    EXPECT_NEAR(out.x, 0, 1e-6);
    EXPECT_NEAR(out.y, 1, 1e-6);
    EXPECT_NEAR(out.z, 0, 1e-6);

    // A quaternion and its negative are the same rotation, but the dot product of identity and
    // negated is about -0.71. Without flipping a sign the midpoint would lie on the long arc, at z
    // about -0.92 and w about 0.38.
    zr::vec4 half, viaNegated, negated{-quarterZ.x, -quarterZ.y, -quarterZ.z, -quarterZ.w};
    zr::vec4_slerp(&half, &identity, &quarterZ, 0.5f);
    zr::vec4_slerp(&viaNegated, &identity, &negated, 0.5f);
    // 45 degrees about z, whichever sign the target carries.
    const float c = std::cos(3.14159265f / 8), s = std::sin(3.14159265f / 8);
    // Quaternions hold half the angle, so 45 degrees means pi / 8: z about 0.383, w about 0.924.
    for (const zr::vec4& q : {half, viaNegated}) {
        EXPECT_NEAR(q.x, 0, 1e-6);
        EXPECT_NEAR(q.z, s, 1e-5);
        EXPECT_NEAR(q.w, c, 1e-5);
    }
    zr::vec4 end;
    zr::vec4_slerp(&end, &identity, &negated, 1.0f);
    EXPECT_EQ(end.w, negated.w);  // t = 1 gives b as it is
    // The dot product is exactly 1, so the arc computed from it is 0 and dividing by its sine
    // would give 0 / 0. Linear weights give 0.25 * 1e-4 = 2.5e-5.
    zr::vec4 nearly{0, 0, 1e-4f, 1}, lerped;
    zr::vec4_slerp(&lerped, &identity, &nearly, 0.25f);  // almost equal: linear weights
    EXPECT_NEAR(lerped.z, 0.25e-4f, 1e-9);
}
