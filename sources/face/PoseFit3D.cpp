/*
 * Fits a deformable 3D face model to 51 image landmarks, solving for head pose, identity and
 * expression. InitModel copies the mean shape, bases and variances and must succeed before
 * GetPoseFromLabelPoint does anything. That method sets focal_, takes a starting pose from a
 * similarity fit against template_, then runs two rounds of least-squares steps over pose,
 * identity and expression in turn. Each step projects the current model and corrects one group of
 * parameters from the remaining distance to the landmarks. For a tracked face, slot arrays owned
 * by the caller carry the parameters between frames and damp changes.
 */
#include "face/PoseFit3D.h"

#include <cmath>
#include <cstring>

#include "face/LittleEndian.h"
#include "face/beauty/matrix/FaceLibraryMath.h"

namespace {

// Yaw bins (radians) and the model points of landmarks 42..50 for each.
constexpr float kYawBins[7] = {-0.5235988f, -0.3490658f, -0.1745329f, 0.0f, 0.1745329f, 0.3490658f, 0.5235988f};
// Row 3 is the frontal one. On rows 0 to 2 landmarks 43, 46, 48 and 50 keep points 67, 69, 68 and
// 70; on rows 4 to 6 landmarks 42, 45, 47 and 49 keep 47, 49, 48 and 50. So on either side of the
// turn just the other four move, while landmark 44 is point 42 in all rows.
constexpr int kContour[7][9] = {
    {59, 67, 42, 61, 69, 60, 68, 62, 70}, {55, 67, 42, 57, 69, 56, 68, 58, 70}, {51, 67, 42, 53, 69, 52, 68, 54, 70},
    {43, 63, 42, 45, 65, 44, 64, 46, 66}, {47, 71, 42, 49, 73, 48, 72, 50, 74}, {47, 75, 42, 49, 77, 48, 76, 50, 78},
    {47, 79, 42, 49, 81, 48, 80, 50, 82},
};
constexpr int kFrontalRow = 3;

void ReadFloats(const unsigned char* p, size_t count, std::vector<float>& out) {
    out.resize(count);
    for (size_t i = 0; i < count; ++i) out[i] = zelko_face_library::le::F32(p + 4 * i);
}

// Used to reject a solver result as a whole when one value is NaN or infinite, before it can reach
// the parameters.
bool Finite(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

}  // namespace

C3D_Zelko_FL51PT_PCALocationCls::C3D_Zelko_FL51PT_PCALocationCls() = default;

// Landmarks below 42 are model points of the same index at any yaw. The rest go through the table:
// on row 3, landmark 42 is point 43. The row is clamped to 0 to 6, but j must be at most 50.
int C3D_Zelko_FL51PT_PCALocationCls::ContourModelPoint(int row, int j) {
    if (j < 42) return j;
    return kContour[row < 0 ? 0 : row > 6 ? 6 : row][j - 42];
}

// Releases the old model first, so a failed load leaves the object not ready rather than on the
// previous model. The offsets are in bytes, and the floats are copied, so the block is not needed
// after the call.
bool C3D_Zelko_FL51PT_PCALocationCls::InitModel(const unsigned char* block, int64_t length) {
    ReleaseModel();
    if (block == nullptr || length < kBlockSize) return false;
    const size_t pointFloats = kModelPoints * 3;
    ReadFloats(block + 64, pointFloats, mean_);
    ReadFloats(block + 1960, pointFloats * kIdentity, identity_);
    ReadFloats(block + 32296, kExpression, variances_);
    ReadFloats(block + 34256, pointFloats * kExpression, expression_);
    // Projects the frontal mean shape into a flat template centred on (54, 54), with y negated
    // because image rows grow downwards. The starting pose is measured against these points, so
    // they must be rebuilt whenever the mean, template focal length or depth offset changes.
    for (int j = 0; j < kLandmarks; ++j) {
        const int p = ContourModelPoint(kFrontalRow, j);
        const float x = mean_[3 * p], y = mean_[3 * p + 1], z = mean_[3 * p + 2];
        const float d = z + depthOffset_;
        template_[j].x = x / d * templateFocal_ + 54.0f;
        template_[j].y = 54.0f - y / d * templateFocal_;
    }
    ready_ = true;
    return true;
}

void C3D_Zelko_FL51PT_PCALocationCls::ReleaseModel() {
    ready_ = false;
    mean_.clear();
    identity_.clear();
    variances_.clear();
    expression_.clear();
}

// Turns a point about z by a[2], then about y by a[1], then about x by a[0]; a[1] is the yaw that
// picks the contour row. With just a[2] at 90 degrees, (1, 0, 0) becomes (0, -1, 0).
void C3D_Zelko_FL51PT_PCALocationCls::GetRotateMatrix_ZYX(const float* a, float R[3][3]) {
    const float sa = std::sin(a[0]), ca = std::cos(a[0]), sb = std::sin(a[1]), cb = std::cos(a[1]);
    const float sc = std::sin(a[2]), cc = std::cos(a[2]);
    const float m[3][3] = {{cb * cc, cb * sc, sb},
                           {-ca * sc - sa * sb * cc, ca * cc - sa * sb * sc, sa * cb},
                           {sa * sc - ca * sb * cc, -ca * sb * sc - sa * cc, ca * cb}};
    std::memcpy(R, m, sizeof m);
}

// Adds the derivatives of R by a[0], a[1] and a[2] in dA, dB and dC. They are written out term by
// term from the matrix in GetRotateMatrix_ZYX, so a change of angle order or sign there must be
// repeated here, or the pose step would head the wrong way.
void C3D_Zelko_FL51PT_PCALocationCls::GetRotateMatrix_ZYX_Delta(const float* a, float R[3][3], float dA[3][3],
                                                                float dB[3][3], float dC[3][3]) {
    GetRotateMatrix_ZYX(a, R);
    const float sa = std::sin(a[0]), ca = std::cos(a[0]), sb = std::sin(a[1]), cb = std::cos(a[1]);
    const float sc = std::sin(a[2]), cc = std::cos(a[2]);
    const float da[3][3] = {{0, 0, 0},
                            {sa * sc - ca * sb * cc, -sa * cc - ca * sb * sc, ca * cb},
                            {ca * sc + sa * sb * cc, sa * sb * sc - ca * cc, -sa * cb}};
    const float db[3][3] = {{-sb * cc, -sb * sc, cb},
                            {-sa * cb * cc, -sa * cb * sc, -sa * sb},
                            {-ca * cb * cc, -ca * cb * sc, -ca * sb}};
    const float dc[3][3] = {{-cb * sc, cb * cc, 0},
                            {-ca * cc + sa * sb * sc, -ca * sc - sa * sb * cc, 0},
                            {sa * cc + ca * sb * sc, -ca * sb * cc + sa * sc, 0}};
    std::memcpy(dA, da, sizeof da);
    std::memcpy(dB, db, sizeof db);
    std::memcpy(dC, dc, sizeof dc);
}

// Finds the two yaw rows to blend; weight belongs to the low row and 1 - weight to the high one. A
// yaw of 0.0872665, halfway between bins 3 and 4, gives low 3, high 4 and weight 0.5. Beyond
// either end both rows are the end row, so the weight of 0 still selects the right point. NaN
// falls through to row 6.
void C3D_Zelko_FL51PT_PCALocationCls::GetCombineAngleCoef(float yaw, float& weight, int& low, int& high) {
    int bin = 0;
    while (bin < 7 && !(kYawBins[bin] > yaw)) ++bin;  // first bin whose angle exceeds the yaw (NaN: none)
    if (bin == 7) {
        low = high = 6;
        weight = 0.0f;
    } else if (bin == 0) {
        low = high = 0;
        weight = 0.0f;
    } else if (yaw == 0.0f) {
        low = high = bin - 1;
        weight = 0.0f;
    } else {
        low = bin - 1;
        high = bin;
        weight = 1.0f - (yaw - kYawBins[low]) / (kYawBins[high] - kYawBins[low]);
    }
}

// Gives the shift of landmark j per unit of one basis component. It blends rows with the same
// weights as GetCombine3D2DPartPt, so that the derivatives in SolvePCACoef match the points being
// projected. Floats are grouped by component, then by model point, then x, y, z.
C3D_Zelko_FL51PT_PCALocationCls::Vec3 C3D_Zelko_FL51PT_PCALocationCls::GetCombine3D2DPCAFeatValue(
    const std::vector<float>& basis, int component, int j, float weight, int low, int high) const {
    const size_t base = static_cast<size_t>(component) * kModelPoints * 3;
    const int pl = ContourModelPoint(low, j), ph = ContourModelPoint(high, j);
    const float* a = &basis[base + 3 * static_cast<size_t>(pl)];
    const float* b = &basis[base + 3 * static_cast<size_t>(ph)];
    return {weight * a[0] + (1.0f - weight) * b[0], weight * a[1] + (1.0f - weight) * b[1],
            weight * a[2] + (1.0f - weight) * b[2]};
}

// Linear model: the mean point plus the identity and expression basis vectors, scaled by their
// coefficients. All-zero coefficients therefore return the mean shape.
C3D_Zelko_FL51PT_PCALocationCls::Vec3 C3D_Zelko_FL51PT_PCALocationCls::ModelPoint(int i, const float* identity,
                                                                                  const float* expression) const {
    Vec3 p{mean_[3 * i], mean_[3 * i + 1], mean_[3 * i + 2]};
    for (int k = 0; k < kIdentity; ++k) {
        const float* e = &identity_[(static_cast<size_t>(k) * kModelPoints + i) * 3];
        p.x += e[0] * identity[k], p.y += e[1] * identity[k], p.z += e[2] * identity[k];
    }
    for (int k = 0; k < kExpression; ++k) {
        const float* e = &expression_[(static_cast<size_t>(k) * kModelPoints + i) * 3];
        p.x += e[0] * expression[k], p.y += e[1] * expression[k], p.z += e[2] * expression[k];
    }
    return p;
}

C3D_Zelko_FL51PT_PCALocationCls::Vec3 C3D_Zelko_FL51PT_PCALocationCls::GetCombine3D2DPartPt(int j, const float* identity,
                                                                                            const float* expression,
                                                                                            float weight, int low,
                                                                                            int high) const {
    if (j < 42) return ModelPoint(j, identity, expression);
    const Vec3 a = ModelPoint(ContourModelPoint(low, j), identity, expression);
    const Vec3 b = ModelPoint(ContourModelPoint(high, j), identity, expression);
    return {weight * a.x + (1.0f - weight) * b.x, weight * a.y + (1.0f - weight) * b.y, weight * a.z + (1.0f - weight) * b.z};
}

// Shows the layout of pose: 0 to 2 are angles, 3 is added to depth after the rotation, and 4 and 5
// are the image position of the projection axis. The minus sign in Y flips the model's upward y
// into downward image rows.
void C3D_Zelko_FL51PT_PCALocationCls::ProjectPoint(const float* pose, const Vec3& p, float& X, float& Y, Vec3& posed) const {
    float R[3][3];
    GetRotateMatrix_ZYX(pose, R);
    posed.x = R[0][0] * p.x + R[0][1] * p.y + R[0][2] * p.z;
    posed.y = R[1][0] * p.x + R[1][1] * p.y + R[1][2] * p.z;
    posed.z = R[2][0] * p.x + R[2][1] * p.y + R[2][2] * p.z + pose[3];
    X = posed.x * focal_ / posed.z + pose[4];
    Y = pose[5] - posed.y * focal_ / posed.z;
}

void C3D_Zelko_FL51PT_PCALocationCls::GetNew3DPt2DProjPt(const float* pose, const float* identity,
                                                         const float* expression, Zelko_FL51PT_KEY_POINT_3D* out3D,
                                                         Zelko_FL51PT_KEY_POINT_2D* out2D) const {
    for (int i = 0; i < kModelPoints; ++i) {
        Vec3 q;
        float px, py;
        ProjectPoint(pose, ModelPoint(i, identity, expression), px, py, q);
        if (out2D) out2D[i] = {px, py};
        if (out3D) out3D[i] = {q.x, q.y, q.z};
    }
}

// One Gauss-Newton step on the six pose values with the shape held fixed. A landmark fills two
// rows of J, one for x and one for y, and r holds landmark minus projection, so the solved delta
// is added to the pose.
void C3D_Zelko_FL51PT_PCALocationCls::GetRigidTransCoef(const Zelko_FL51PT_KEY_POINT_2D* landmarks, float* pose,
                                                        const float* identity, const float* expression, float weight,
                                                        int low, int high) const {
    float R[3][3], dR[3][3][3];
    GetRotateMatrix_ZYX_Delta(pose, R, dR[0], dR[1], dR[2]);
    std::vector<float> J(static_cast<size_t>(2 * kLandmarks) * 6), r(2 * kLandmarks);
    const float f = focal_;
    for (int j = 0; j < kLandmarks; ++j) {
        const Vec3 p = GetCombine3D2DPartPt(j, identity, expression, weight, low, high);
        const float qx = R[0][0] * p.x + R[0][1] * p.y + R[0][2] * p.z;
        const float qy = R[1][0] * p.x + R[1][1] * p.y + R[1][2] * p.z;
        const float qz = R[2][0] * p.x + R[2][1] * p.y + R[2][2] * p.z + pose[3];
        const float z2 = qz * qz;
        r[2 * j] = landmarks[j].x - (qx * f / qz + pose[4]);
        r[2 * j + 1] = landmarks[j].y - (pose[5] - qy * f / qz);
        float* jx = &J[static_cast<size_t>(2 * j) * 6];
        float* jy = jx + 6;
        for (int k = 0; k < 3; ++k) {
            const float dx = dR[k][0][0] * p.x + dR[k][0][1] * p.y + dR[k][0][2] * p.z;
            const float dy = dR[k][1][0] * p.x + dR[k][1][1] * p.y + dR[k][1][2] * p.z;
            const float dz = dR[k][2][0] * p.x + dR[k][2][1] * p.y + dR[k][2][2] * p.z;
            // Quotient rule on qx * f / qz: the angle moves both the numerator and the depth. The
            // y row has the opposite sign because Y subtracts its term.
            jx[k] = f * (dx * qz - qx * dz) / z2;
            jy[k] = -f * (dy * qz - qy * dz) / z2;
        }
        jx[3] = -f * qx / z2;
        jy[3] = f * qy / z2;
        jx[4] = 1.0f, jy[4] = 0.0f;
        jx[5] = 0.0f, jy[5] = 1.0f;
    }
    float delta[6];
    zelko_face_library::Zelko_FL51PT_CalLeastSquareResult(J.data(), r.data(), 2 * kLandmarks, 6, delta);
    // A step that is not finite is dropped and the pose stays as it was, so one degenerate solve
    // does not spoil the steps that follow.
    if (!Finite(delta, 6)) return;
    for (int k = 0; k < 6; ++k) pose[k] += delta[k];
}

void C3D_Zelko_FL51PT_PCALocationCls::GetNeutralPCACoef(const Zelko_FL51PT_KEY_POINT_2D* landmarks, const float* pose,
                                                        float* identity, const float* expression, float weight, int low,
                                                        int high) const {
    SolvePCACoef(landmarks, pose, identity, expression, identity_, kIdentity, identity, weight, low, high);
}

void C3D_Zelko_FL51PT_PCALocationCls::GetExpressionPCACoef(const Zelko_FL51PT_KEY_POINT_2D* landmarks,
                                                           const float* pose, const float* identity, float* expression,
                                                           float weight, int low, int high) const {
    SolvePCACoef(landmarks, pose, identity, expression, expression_, kExpression, expression, weight, low, high);
}

// Shared step for both coefficient sets: pose and the other set stay fixed while m coefficients of
// the given basis are corrected. Here coefficients is the same array as identity or expression, so
// it must not be written until the loop over the landmarks has finished; otherwise later rows
// would be built from a different shape.
void C3D_Zelko_FL51PT_PCALocationCls::SolvePCACoef(const Zelko_FL51PT_KEY_POINT_2D* landmarks, const float* pose,
                                                   const float* identity, const float* expression,
                                                   const std::vector<float>& basis, int m, float* coefficients,
                                                   float weight, int low, int high) const {
    float R[3][3];
    GetRotateMatrix_ZYX(pose, R);
    std::vector<float> J(static_cast<size_t>(2 * kLandmarks) * m), r(2 * kLandmarks);
    const float f = focal_;
    for (int j = 0; j < kLandmarks; ++j) {
        const Vec3 p = GetCombine3D2DPartPt(j, identity, expression, weight, low, high);
        Vec3 q;
        float X, Y;
        ProjectPoint(pose, p, X, Y, q);
        r[2 * j] = landmarks[j].x - X;
        r[2 * j + 1] = landmarks[j].y - Y;
        const float z2 = q.z * q.z;
        for (int k = 0; k < m; ++k) {
            const Vec3 d = GetCombine3D2DPCAFeatValue(basis, k, j, weight, low, high);
            const float dx = R[0][0] * d.x + R[0][1] * d.y + R[0][2] * d.z;
            const float dy = R[1][0] * d.x + R[1][1] * d.y + R[1][2] * d.z;
            const float dz = R[2][0] * d.x + R[2][1] * d.y + R[2][2] * d.z;
            J[static_cast<size_t>(2 * j) * m + k] = (f / q.z) * dx - (f * q.x / z2) * dz;
            J[static_cast<size_t>(2 * j + 1) * m + k] = (f * q.y / z2) * dz - (f / q.z) * dy;
        }
    }
    std::vector<float> delta(m);
    zelko_face_library::Zelko_FL51PT_CalLeastSquareResult(J.data(), r.data(), 2 * kLandmarks, m, delta.data());
    if (!Finite(delta.data(), m)) return;
    for (int k = 0; k < m; ++k) coefficients[k] += delta[k];
}

// Damps jitter against the previous frame: changes below t are dropped, changes from 5t up pass
// unchanged, and a ramp joins the two without a jump. For an angle going from 0.100 to 0.115, t is
// 0.005 and the factor (0.015 - 0.005) / 0.02 = 0.5, giving 0.1075. The image position uses a
// limit that grows with the face scale.
void C3D_Zelko_FL51PT_PCALocationCls::SmoothTransParam(float* pose, const float* previous, float scale) {
    for (int k = 0; k < 6; ++k) {
        const float t = k < 4 ? 0.005f : 0.05f * scale;
        const float d = pose[k] - previous[k], ad = std::fabs(d);
        if (ad < t) pose[k] = previous[k];
        else if (ad < 5.0f * t) pose[k] = previous[k] + d * (ad - t) / (4.0f * t);
    }
}

// Running mean in which the stored value counts as count frames: stored 2, new 6 and count 3 give
// (2 * 3 + 6) / 4 = 3. Identity thus settles as the track gets older.
void C3D_Zelko_FL51PT_PCALocationCls::SmoothNeutralPCACoef(float* a, const float* b, int n, int count) {
    for (int k = 0; k < n; ++k) a[k] = (b[k] * static_cast<float>(count) + a[k]) / static_cast<float>(count + 1);
}

// Same dead zone and ramp as for the pose, but the limit follows the spread of the component and
// the ramp ends at 2t. With variance 4, t is 0.4, so a change of 0.6 is halved to 0.3.
void C3D_Zelko_FL51PT_PCALocationCls::SmoothExpressionPCACoef(float* coefficients, const float* previous,
                                                              const float* variances, int count) {
    for (int k = 0; k < count; ++k) {
        const float t = 0.2f * std::sqrt(std::fabs(variances[k]));
        const float d = coefficients[k] - previous[k], ad = std::fabs(d);
        if (ad < t) coefficients[k] = previous[k];
        else if (ad < 2.0f * t) coefficients[k] = previous[k] + d * (ad - t) / t;
    }
}

float C3D_Zelko_FL51PT_PCALocationCls::GetInitial3DKeyPt_SetPose(const Zelko_FL51PT_KEY_POINT_2D* landmarks,
                                                                float* pose) const {
    // Initial pose and scale from the similarity of the frontal template onto the landmarks.
    double sx = 0, sy = 0;
    Vec3 M{0, 0, 0};
    for (int j = 0; j < kLandmarks; ++j) {
        sx += landmarks[j].x, sy += landmarks[j].y;
        const int p = ContourModelPoint(kFrontalRow, j);
        M.x += mean_[3 * p], M.y += mean_[3 * p + 1], M.z += mean_[3 * p + 2];
    }
    const float mx = static_cast<float>(sx / 51.0), my = static_cast<float>(sy / 51.0);
    M.x /= kLandmarks, M.y /= kLandmarks, M.z /= kLandmarks;
    float X[kLandmarks], Y[kLandmarks], tx[kLandmarks], ty[kLandmarks];
    for (int j = 0; j < kLandmarks; ++j) {
        X[j] = landmarks[j].x, Y[j] = landmarks[j].y, tx[j] = template_[j].x, ty[j] = template_[j].y;
    }
    float a, b, t0, t1;
    zelko_face_library::Zelko_FL51PT_CalAffineTransformData_float(X, Y, tx, ty, kLandmarks, a, b, t0, t1);
    float s = std::sqrt(a * a + b * b);
    // The negated test also catches NaN. A scale of 1 keeps the division for the depth below
    // finite when the landmarks collapse to a point.
    if (!(s > 1e-6f) || !std::isfinite(s)) s = 1.0f;
    pose[0] = 0.0f;
    pose[1] = 0.0f;
    pose[2] = std::atan2(b, a);
    // Picks the depth at which focal_ over depth equals the template's own ratio times s, so a
    // face twice the template's size starts at half the depth.
    pose[3] = focal_ / (templateFocal_ * s) * depthOffset_;
    {
        float R[3][3];
        GetRotateMatrix_ZYX(pose, R);
        const float x = R[0][0] * M.x + R[0][1] * M.y + R[0][2] * M.z;
        const float y = R[1][0] * M.x + R[1][1] * M.y + R[1][2] * M.z;
        const float z = R[2][0] * M.x + R[2][1] * M.y + R[2][2] * M.z + pose[3];
        // Solved from ProjectPoint so that the mean of the model points lands on the mean of the
        // landmarks. This needs the rotation and depth from above, so those entries are set first.
        pose[4] = mx - focal_ * x / z;
        pose[5] = my + focal_ * y / z;
    }
    return s;
}

void C3D_Zelko_FL51PT_PCALocationCls::GetPoseFromLabelPoint(const Zelko_FL51PT_KEY_POINT_2D* landmarks,
                                                            Zelko_FL51PT_KEY_POINT_3D* outShapeA,
                                                            Zelko_FL51PT_KEY_POINT_2D* outProjected,
                                                            Zelko_FL51PT_KEY_POINT_3D* outShapeB, float* outPose,
                                                            int width, float* slotPose, float* slotIdentity,
                                                            float* slotExpression, int trackAge, bool keepState) {
    if (!ready_ || landmarks == nullptr) return;
    // Depends on the frame width, 640 giving -512, and must be set before the starting pose and
    // the projections below read it.
    focal_ = -0.8f * static_cast<float>(width);
    float identity[kIdentity] = {}, expression[kExpression] = {};
    float pose[6];
    const float s = GetInitial3DKeyPt_SetPose(landmarks, pose);
    // At track age 0 the slot holds nothing to smooth against, so the first fit is stored as it
    // comes out.
    const bool smooth = keepState && slotPose && slotIdentity && slotExpression && trackAge != 0;
    float weight;
    int low, high;
    GetCombineAngleCoef(pose[1], weight, low, high);
    // The pose is solved and smoothed first, and the contour rows are then chosen again from its
    // new yaw, so that the coefficients are fitted to the pose that will be reported. The first
    // round starts at yaw 0, hence on the frontal row.
    for (int round = 0; round < 2; ++round) {
        GetRigidTransCoef(landmarks, pose, identity, expression, weight, low, high);
        if (smooth) SmoothTransParam(pose, slotPose, s);
        GetCombineAngleCoef(pose[1], weight, low, high);
        GetNeutralPCACoef(landmarks, pose, identity, expression, weight, low, high);
        if (smooth) SmoothNeutralPCACoef(identity, slotIdentity, kIdentity, trackAge);
        GetExpressionPCACoef(landmarks, pose, identity, expression, weight, low, high);
        if (smooth) SmoothExpressionPCACoef(expression, slotExpression, variances_.data(), kExpression);
    }
    // Stored after both rounds, because the smoothing in either round must compare with the
    // previous frame and not with a half-finished fit.
    if (keepState && slotPose && slotIdentity && slotExpression) {
        std::memcpy(slotPose, pose, sizeof pose);
        std::memcpy(slotIdentity, identity, sizeof identity);
        std::memcpy(slotExpression, expression, sizeof expression);
    }
    GetNew3DPt2DProjPt(pose, identity, expression, nullptr, outProjected);
    // Zero coefficients make the 3D outputs the mean shape in the fitted pose, while the 2D output
    // above uses the fitted coefficients. The array also stands in for the identity set, so
    // kExpression must not be smaller than kIdentity.
    const float zero[kExpression] = {};
    GetNew3DPt2DProjPt(pose, zero, zero, outShapeA, nullptr);
    if (outShapeB && outShapeA) std::memcpy(outShapeB, outShapeA, sizeof(Zelko_FL51PT_KEY_POINT_3D) * kModelPoints);
    else if (outShapeB) GetNew3DPt2DProjPt(pose, zero, zero, outShapeB, nullptr);
    if (outPose) std::memcpy(outPose, pose, sizeof pose);
}
