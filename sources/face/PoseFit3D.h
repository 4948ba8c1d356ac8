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
    static void SmoothExpressionPCACoef(float* coefficients, const float* previous, const float* variances, int count);

private:
    struct Vec3 {
        float x, y, z;
    };
    Vec3 ModelPoint(int i, const float* identity, const float* expression) const;
    Vec3 LandmarkModelPoint(int j, const float* identity, const float* expression, float weight, int low, int high) const;
    Vec3 Blend(const std::vector<float>& basis, int component, int j, float weight, int low, int high) const;
    void Project(const float* pose, const Vec3& p, float& X, float& Y, Vec3& posed) const;
    void RigidStep(const Zelko_FL51PT_KEY_POINT_2D* landmarks, float* pose, const float* identity,
                   const float* expression, float weight, int low, int high) const;
    void CoefficientStep(const Zelko_FL51PT_KEY_POINT_2D* landmarks, const float* pose, float* identity,
                         float* expression, bool expressionStep, float weight, int low, int high) const;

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
