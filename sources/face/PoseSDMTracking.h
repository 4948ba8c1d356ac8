// Landmark placement and frame-to-frame tracking of the 51 points of one face.
//
// Placement: a supervised-descent regression on HOG features of a normalised 108 x 108 face
// patch, two cascade levels, started from the reference shape fitted into a detector rectangle
// at the frame's rotation. Tracking: a global Lucas-Kanade estimate of the face's motion on a
// 32 x 32 patch, the two cascade levels blended with per-point block tracking, a local search in
// the full frame, a 2D PCA shape constraint on all points but the eyes, and a dead zone against
// the previous frame; TrackingMatrixPreCompute then rebuilds the templates and returns the
// confidence score.
//
// Model (copied at InitModel; the model memory stays the caller's): block 6 the mean feature
// (1632 x i16), block 12 the regression rows (2 levels x 51 points x (x, y) x 1632 x i16),
// block 0 the PCA shape model (mean shape at byte 128, 16 components of 102 floats behind it).
//
// Ownership and threading: the HOG extractor is the caller's, shared by the slots of one face
// tracker and used one after another on one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "face/HogFeature.h"
#include "face/ZelkoFaceTypes.h"

class CZelko_FL51PT_PoseSDMTrackingCls {
public:
    static constexpr int kPoints = 51;
    static constexpr int kPatch = 108;
    static constexpr int64_t kMeanFeatureBytes = 3264;
    static constexpr int64_t kRegressionBytes = 665856;
    static constexpr int64_t kPcaBytes = 7064;

    CZelko_FL51PT_PoseSDMTrackingCls();
    virtual ~CZelko_FL51PT_PoseSDMTrackingCls() = default;

    /// Copies the three blocks and allocates the buffers. False (nothing kept) for a null
    /// pointer, a null extractor, a descriptor length that is not the extractor's, an extractor
    /// not made for 108 x 108, a block shorter than it reads, or a shape model value (block 0)
    /// that is not finite or beyond 1e6 in magnitude.
    bool InitModel(const unsigned char* meanFeature, int64_t meanLength, const unsigned char* regression,
                   int64_t regressionLength, const unsigned char* pcaModel, int64_t pcaLength,
                   CZelko_FL51PT_HogFeatureCls* hog, int d);
    void ReleaseModel();
    bool ready() const { return ready_; }

    /// One cascade step on the current HOG source image, in place (the points are clamped to the
    /// descriptor's range as the extractor does).
    void GetOneLevelLocateContourPt(int level, Zelko_FL51PT_KEY_POINT_2D* points);
    /// Places 51 points in `rect` of a gray image (stride = width) for a frame turned by
    /// `rotation` degrees (90, 180, 270; anything else is 0).
    void SDMLocateKeyPointFromFaceRectExt(const unsigned char* image, int width, int height, Zelko_FL51PT_MyRect rect,
                                          Zelko_FL51PT_KEY_POINT_2D* outPoints, int rotation);
    void SDMLocateKeyPointFromFaceRect(const unsigned char* image, int width, int height, Zelko_FL51PT_MyRect rect,
                                       Zelko_FL51PT_KEY_POINT_2D* outPoints) {
        SDMLocateKeyPointFromFaceRectExt(image, width, height, rect, outPoints, 0);
    }

    /// Tracks the previous shape into this frame.
    void GetRegressionTrackLocateResult(const unsigned char* image, int width, int height,
                                        Zelko_FL51PT_KEY_POINT_2D* outPoints);
    /// Stores `points` as the previous shape, rebuilds every template and returns the tracking
    /// confidence (cosine of this frame's feature with the mean feature).
    float TrackingMatrixPreCompute(const unsigned char* image, int width, int height,
                                   const Zelko_FL51PT_KEY_POINT_2D* points, bool newFace);

    /// One Gauss-Newton step for the similarity, then (m > 0) one for m shape coefficients.
    static void Zelko_FL51PT_ASMEstimate2DPCAParam(const Zelko_FL51PT_KEY_POINT_2D* points,
                                                   Zelko_FL51PT_KEY_POINT_2D* outShape, int n, int m,
                                                   const float* mean, const float* eigen);
    /// params: m coefficients, then a, b, tx, ty.
    static void Zelko_FL51PT_Get2DPCAPoint(const float* params, Zelko_FL51PT_KEY_POINT_2D* outShape, int n, int m,
                                           const float* mean, const float* eigen);
    /// 16 x 16 (2 half) block with 7-bit bilinear weights from (x, y) of an image.
    static void Zelko_FL51PT_GetBlockGrayImageValue(short* out, float x, float y, int half, const unsigned char* image,
                                                    int stride);
    static void SmoothOneTrackPoint(Zelko_FL51PT_KEY_POINT_2D& point, const Zelko_FL51PT_KEY_POINT_2D& previous,
                                    float threshold);

    float similarityScale() const { return scale_; }
    const Zelko_FL51PT_KEY_POINT_2D* lastShape108() const { return last108_; }
    const Zelko_FL51PT_KEY_POINT_2D* reference108() const { return ref108_; }
    const unsigned char* patch() const { return patch_.data(); }

protected:
    /// The 2D PCA shape model (model block 0), copied.
    struct Zelko_FL51PT_ASM_2D_PCA_key_point_train_struct {
        std::vector<float> mean;   ///< 51 x (x, y)
        std::vector<float> eigen;  ///< 16 components x 102
    };
    /// 16 x 16 block of the 32 x 32 patch at (8 + dx, 8 + dy), bilinear; samples whose position
    /// reaches 31 or is negative read 0; values rounded.
    static void GetShiftGrayValue(float* out, float dx, float dy, const unsigned char* patch32);
    struct Similarity {
        float a, b, tx, ty;
    };
    // Fits the similarity mapping `from` onto `to` (51 points).
    static Similarity Fit(const Zelko_FL51PT_KEY_POINT_2D* to, const Zelko_FL51PT_KEY_POINT_2D* from);
    static Zelko_FL51PT_KEY_POINT_2D Map(const Similarity& s, Zelko_FL51PT_KEY_POINT_2D p);
    static Similarity Inverse(const Similarity& s);
    void MakePatch(const unsigned char* image, int width, int height, const Similarity& s);
    void KLTUpdateBlockMatchParam(const unsigned char* image, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* points);
    void KLTGetBlockMoveParameter(float& dx, float& dy, const unsigned char* image, int width, int height);
    void MatchFinalKeyPointBasedOnOriImage(const unsigned char* image, int width, int height,
                                           Zelko_FL51PT_KEY_POINT_2D* points) const;

    bool ready_ = false;
    int d_ = 32;
    int m_ = 16;
    CZelko_FL51PT_HogFeatureCls* hog_ = nullptr;
    float scale_ = 1.0f;
    bool flags_[kPoints]{};
    Zelko_FL51PT_KEY_POINT_2D ref108_[kPoints]{}, ref32_[kPoints]{};
    std::vector<int16_t> meanFeature_;  ///< 51 x d
    std::vector<int16_t> rows_;         ///< 2 levels x 51 x 2 x (51 d)
    Zelko_FL51PT_ASM_2D_PCA_key_point_train_struct pca_;
    std::vector<unsigned char> patch_;  ///< 108 x 108
    std::vector<short> feature_;        ///< 51 x d
    Zelko_FL51PT_KEY_POINT_2D last_[kPoints]{}, last108_[kPoints]{};
    // Tracking templates.
    std::vector<short> pointTemplate_, pointGx_, pointGy_;  ///< 51 x 256 each
    std::vector<float> pointG_;                             ///< 51 x 4
    std::vector<unsigned char> framePatch_;                 ///< 51 x 256
    float globalTemplate_[256]{}, globalGx_[256]{}, globalGy_[256]{}, globalG_[4]{};
};

/// The rectangle entry (SDMLocateKeyPointFromFaceRectExt) and the tracker are one object.
using CZelko_FL51PT_PoseSDMTrackingClsExt = CZelko_FL51PT_PoseSDMTrackingCls;
