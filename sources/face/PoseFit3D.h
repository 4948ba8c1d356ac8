// 3D pose and shape fit of a deformable face model (a mean shape of 158 points, 12 identity and
// 12 expression components) to a face's 51 tracked landmarks under a perspective camera.
//
// The model is block 5 of the model file (f32 throughout): mean shape at byte 64, identity basis
// at 1960 (component k at 1960 + 1896 k), expression variances at 32296, expression basis at
// 34256. InitModel copies what it reads, so the block need not outlive the object.
//
// Pose: six floats, three rotation angles (radians; the second is the yaw that selects the
// contour points), tz, then the image translation tx, ty. Projection: X = f x / z + tx,
// Y = ty - f y / z with f = -0.8 x the image width.
//
// Threading: one object per thread.
#pragma once

#include <cstdint>
#include <vector>

#include "face/ZelkoFaceTypes.h"

class C3D_Zelko_FL51PT_PCALocationCls {
public:
    static constexpr int kModelPoints = 158;
    static constexpr int kLandmarks = 51;
    static constexpr int kIdentity = 12;
    static constexpr int kExpression = 12;
    static constexpr int64_t kBlockSize = 57008;

    C3D_Zelko_FL51PT_PCALocationCls();

    /// Reads the block (`length` bytes; false, nothing kept, when shorter than the model) and
    /// builds the frontal template of the 51 landmarks.
    bool InitModel(const unsigned char* block, int64_t length);
    void ReleaseModel();
    bool ready() const { return ready_; }

    /// The fit (see the class note). `slotPose` (6), `slotIdentity` (12) and `slotExpression` (12)
    /// are the slot's state from the previous frame, used for smoothing when keepState is true
    /// and trackAge is not 0, and overwritten with this frame's values when keepState is true.
    /// Any of them may be null (no smoothing, nothing kept). Does nothing before InitModel.
    void GetPoseFromLabelPoint(const Zelko_FL51PT_KEY_POINT_2D* landmarks, Zelko_FL51PT_KEY_POINT_3D* outShapeA,
                               Zelko_FL51PT_KEY_POINT_2D* outProjected, Zelko_FL51PT_KEY_POINT_3D* outShapeB,
                               float* outPose, int width, float* slotPose, float* slotIdentity, float* slotExpression,
                               int trackAge, bool keepState);

    float focal() const { return focal_; }
    const Zelko_FL51PT_KEY_POINT_2D* frontalTemplate() const { return template_; }

    // Steps of the fit, exposed for tests.
    static void GetRotateMatrix_ZYX(const float* angles, float R[3][3]);
    /// The rotation and its derivatives by the three angles.
    static void GetRotateMatrix_ZYX_Delta(const float* angles, float R[3][3], float dA[3][3], float dB[3][3], float dC[3][3]);
    /// Weights of the two yaw rows for landmarks 42..50.
    static void GetCombineAngleCoef(float yaw, float& weight, int& low, int& high);
    /// Model point of landmark j for the given yaw rows and weight.
    static int ContourModelPoint(int row, int j);
    static void SmoothTransParam(float* pose, const float* previous, float scale);
    /// Running mean of the identity coefficients over a track: a = (b x count + a) / (count + 1).
    static void SmoothNeutralPCACoef(float* a, const float* b, int n, int count);
    static void SmoothExpressionPCACoef(float* coefficients, const float* previous, const float* variances, int count);

private:
    struct Vec3 {
        float x, y, z;
    };
    Vec3 ModelPoint(int i, const float* identity, const float* expression) const;
    /// Model point of landmark j, blended between the two yaw rows.
    Vec3 GetCombine3D2DPartPt(int j, const float* identity, const float* expression, float weight, int low, int high) const;
    /// Displacement of landmark j by one basis component, blended between the two yaw rows.
    Vec3 GetCombine3D2DPCAFeatValue(const std::vector<float>& basis, int component, int j, float weight, int low,
                                    int high) const;
    void ProjectPoint(const float* pose, const Vec3& p, float& X, float& Y, Vec3& posed) const;
    /// The 158 model points under the pose: posed 3D points and their projections (either may be null).
    void GetNew3DPt2DProjPt(const float* pose, const float* identity, const float* expression,
                            Zelko_FL51PT_KEY_POINT_3D* out3D, Zelko_FL51PT_KEY_POINT_2D* out2D) const;
    /// Initial pose from the similarity of the frontal template onto the landmarks; returns the scale.
    float GetInitial3DKeyPt_SetPose(const Zelko_FL51PT_KEY_POINT_2D* landmarks, float* pose) const;
    void GetRigidTransCoef(const Zelko_FL51PT_KEY_POINT_2D* landmarks, float* pose, const float* identity,
                           const float* expression, float weight, int low, int high) const;
    void GetNeutralPCACoef(const Zelko_FL51PT_KEY_POINT_2D* landmarks, const float* pose, float* identity,
                           const float* expression, float weight, int low, int high) const;
    void GetExpressionPCACoef(const Zelko_FL51PT_KEY_POINT_2D* landmarks, const float* pose, const float* identity,
                              float* expression, float weight, int low, int high) const;
    /// Least-squares update of one coefficient set (`basis`, `count` components) added to `coefficients`.
    void SolvePCACoef(const Zelko_FL51PT_KEY_POINT_2D* landmarks, const float* pose, const float* identity,
                      const float* expression, const std::vector<float>& basis, int count, float* coefficients,
                      float weight, int low, int high) const;

    bool ready_ = false;
    float depthOffset_ = -6.0f;
    float templateFocal_ = -120.0f;
    float focal_ = 512.0f;
    std::vector<float> mean_;        ///< 158 x 3
    std::vector<float> identity_;    ///< 12 x 158 x 3
    std::vector<float> variances_;   ///< 12
    std::vector<float> expression_;  ///< 12 x 158 x 3
    Zelko_FL51PT_KEY_POINT_2D template_[kLandmarks]{};
};
