// CEnlargeEyes: enlarges both eyes of a face. Around each eye a two-ring elliptical mesh (33
// points, 48 triangles) is built in a template space where the eye corners sit at (-80, 0) and
// (80, 0); the inner ring that follows the eye is widened and heightened, the outer ring stays,
// and the triangles are re-mapped from the saved copy of the frame into the frame. Pixels
// outside the outer ellipse never change.
//
// Threading: one object per caller thread. Frames are NV12/NV21 with the chroma directly after
// the luma; source (the saved copy) and destination must not overlap.
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/beauty/warp/FaceSlimWarp.h"

#include <cstdint>

/// Eye points handed over by the slimming mesh: a tag (not read) and eight points q0 .. q7.
struct SlimForEnlargeEye {
    int32_t tag = 0;
    Zelko_FL51PT_KEY_POINT_2D points[8]{};
};

class CEnlargeEyes {
public:
    static constexpr int kMeshPoints = 33;
    static constexpr int kTriangles = 48;
    static const unsigned char kTriangleTable[kTriangles][3];

    bool Initialize(int width, int height) { return warp_.Initialize(width, height); }
    bool Uninitialize() { return warp_.Uninitialize(); }
    /// level < 0.001 (or NaN) disables the stage; otherwise builds the power table and stores
    /// `enabled`. The level is stored in every case. Returns true.
    bool RefreshParameter(bool enabled, float level);

    /// Enlarges both eyes of the face whose 51 landmarks are given (`count` must be at least 51).
    /// Returns true; the frame is unchanged when the stage is off, the face fills 65 % of the frame
    /// or more, a landmark is not finite, or an eye point is within 5 px of the border ("reach eye
    /// edge!" is logged).
    bool DoEnlargeEyes(const unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst, int dstWidth,
                       int dstHeight, const Zelko_FL51PT_KEY_POINT_2D* landmarks, int count, float eyeDistance);
    /// The same with the chroma planes given separately.
    bool DoEnlargeEyesYuv(const unsigned char* srcY, const unsigned char* srcUV, int srcWidth, int srcHeight,
                          unsigned char* dstY, unsigned char* dstUV, int dstWidth, int dstHeight,
                          const Zelko_FL51PT_KEY_POINT_2D* landmarks, int count);

    /// One eye's rings, image coordinates: the source inner ring always (points 0..16 of
    /// `sourceRing`); with outer, the outer ring into 17..32 of `targetRing`, else the enlarged inner
    /// ring into 0..16 of `targetRing`.
    static void CalSingleEyePoints(const Zelko_FL51PT_KEY_POINT_2D eyePoints[4], Zelko_FL51PT_KEY_POINT_2D* sourceRing,
                                   Zelko_FL51PT_KEY_POINT_2D* targetRing, bool outer, float scale);
    /// Radial magnification of one eye in a luma plane (corner0, corner1, lid0, lid1 and any
    /// further points in eyePoints, `count` >= 4), using the power table of RefreshParameter.
    /// Nothing when a point reaches the border after widening; source samples outside the source
    /// plane are skipped.
    bool EnlageEye(const Zelko_FL51PT_KEY_POINT_2D* eyePoints, int count, float level, const unsigned char* srcLuma,
                   int srcWidth, int srcHeight, unsigned char* dstLuma, int dstWidth, int dstHeight) const;
    static void PointsProcess(Zelko_FL51PT_KEY_POINT_2D* out, const Zelko_FL51PT_KEY_POINT_2D* in, int count,
                              int width, int height);

    /// Moves eight points of each of two meshes (each at least 42 points) onto the slimming
    /// mesh's eye points q: mesh1[17] = q2, [18] = mid(q2, q3), [19] = mid(q0, q1), [20] = q0,
    /// [38] = mid(q2, q3), [39] = q3, [40] = q1, [41] = mid(q0, q1); mesh2 the same with q6, q4,
    /// q7, q5 in place of q2, q0, q3, q1 (the midpoints still from q0 .. q3). Returns true; false,
    /// changing nothing, when a pointer is null.
    static bool AdjustEnlargeEyeFromSlimFace(Zelko_FL51PT_KEY_POINT_2D* mesh1, Zelko_FL51PT_KEY_POINT_2D* mesh2,
                                             const SlimForEnlargeEye* slim);

    bool enabled() const { return enabled_; }
    float level() const { return level_; }
    const uint16_t* powerTable() const { return powerTable_; }

private:
    uint16_t powerTable_[2049] = {};
    bool enabled_ = false;
    CFaceSlimWarp warp_;
    float level_ = 0.f;
};
