// CAdjustJaw_5Pts: lengthens (level > 0) or shortens the chin. Nine lower-jaw points move along
// the face's vertical axis with a bell-shaped weight, 12 triangles are re-mapped from the saved
// copy of the frame into the frame, and the seam is smoothed.
//
// Threading: one object per caller thread. Planes are the caller's (frame and saved copy, same
// size, not overlapping).
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/beauty/warp/FaceSlimSmooth.h"
#include "face/beauty/warp/FaceSlimWarp.h"

class CAdjustJaw_5Pts {
public:
    static constexpr int kMeshPoints = 55;
    static constexpr int kTriangles = 12;
    static const unsigned char EDGE_INDEX_ARR[9];
    static const float m_pullRate[9];
    static const unsigned char INDEX_TRIANGLE_ARR[kTriangles][3];

    bool Initialize(int width, int height) { return warp_.Initialize(width, height); }
    bool Uninitialize() { return warp_.Uninitialize(); }
    void RefreshParam(bool enabled, float jawLevel) {
        enabled_ = enabled;
        jawLevel_ = jawLevel;
    }
    /// 1, or 0 when count != 9 or a value is outside [0, 1] (values before it stay stored).
    int SetAdjustFactor(const float* factors, int count);

    /// Reshapes one face (51 landmarks, read only). Returns true.
    bool AdjustJaw(unsigned char* y, unsigned char* uv, int width, int height, const unsigned char* workY,
                   const unsigned char* workUV, const Zelko_FL51PT_KEY_POINT_2D* landmarks, float eyeDistance);
    /// Moves the chain points in `dst` (a copy of `src`); true when the warp may run.
    bool AdjustPointsForPullJaw(Zelko_FL51PT_KEY_POINT_2D* src, Zelko_FL51PT_KEY_POINT_2D* dst, int width,
                                int height, float jawLevel, float eyeDistance) const;

private:
    CFaceSlimWarp warp_;
    CFaceSlimSmooth smooth_;
    float factors_[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    float jawLevel_ = 0.f;
    bool enabled_ = true;
};
