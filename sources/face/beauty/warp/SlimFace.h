// CSlimFace: narrows the lower face. Builds a 95-point mesh from the 51 landmarks, moves eight
// symmetric pairs of jaw points towards the face centre, re-maps 28 lower-face triangles from the
// saved copy of the frame into the frame, and smooths the seam along the jaw.
//
// Threading: one object per caller thread. Planes are the caller's: the frame (y, uv) and its
// saved copy (workY, workUV), same size, not overlapping.
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/beauty/warp/FaceSlimSmooth.h"
#include "face/beauty/warp/FaceSlimWarp.h"

class CSlimFace {
public:
    static constexpr int kMeshPoints = 95;
    static constexpr int kTriangles = 28;
    static constexpr int kPairs = 8;
    static const unsigned char kTriangleTable[kTriangles][3];
    static const unsigned char kPairTable[kPairs][2];
    static const float kPairStrength[kPairs];
    static const unsigned char kSeamChain[19];

    bool Initialize(int width, int height) { return warp_.Initialize(width, height); }
    bool Uninitialize() { return warp_.Uninitialize(); }
    void RefreshParam(bool enabled, float slimLevel) {
        enabled_ = enabled;
        slimLevel_ = slimLevel;
    }
    /// 1, or 0 when count != 8 or a value is outside [0, 1] (values before it stay stored).
    int SetSlimFaceFactor(const float* factors, int count);

    /// Slims one face (51 landmarks, read only). The frame is left unchanged when the level is 0,
    /// the stage is off, a landmark or the level is not finite, a jaw point is within 5 px of the
    /// valid border, or a triangle would fold. Returns true.
    bool DoSlim(unsigned char* y, unsigned char* uv, int width, int height, int validWidth, int validHeight,
                const unsigned char* workY, const unsigned char* workUV, const Zelko_FL51PT_KEY_POINT_2D* landmarks,
                float eyeDistance);

    /// Builds the source mesh (steps before the move): 95 points.
    static void BuildMesh(const Zelko_FL51PT_KEY_POINT_2D* landmarks, int validWidth, int validHeight,
                          float eyeDistance, Zelko_FL51PT_KEY_POINT_2D* mesh);
    /// Moves the pairs in `dst` (a copy of `src`). 0: do not warp.
    int AdjustPointsForSlim(const Zelko_FL51PT_KEY_POINT_2D* src, Zelko_FL51PT_KEY_POINT_2D* dst, int validWidth,
                            int validHeight, float slimLevel, float eyeDistance) const;

    const float* factors() const { return factors_; }

private:
    /// Moves the nine jaw-chain points a tenth of the eye distance (whole pixels) away from
    /// their centroid.
    static void ExtendEdgePoints(Zelko_FL51PT_KEY_POINT_2D* mesh, float eyeDistance);

    CFaceSlimWarp warp_;
    CFaceSlimSmooth smooth_;
    float factors_[kPairs] = {1, 1, 1, 1, 1, 1, 1, 1};
    float slimLevel_ = 0.f;
    bool enabled_ = true;
};
