// Tracking of up to three faces through a video: three landmark slots, the face detector run
// every few frames to start slots for new faces, and the 3D pose fit per face.
//
// CZelko_FL51PT_FaceLocationTrackingCls is the unrotated tracker (its own loading form and
// cycle, kept as designed though the engine uses the rotation-aware one);
// Zelko_FaceLocationTrackingClsWithRotate detects on a nearest-sampled copy of the frame turned
// upright (at most 320 x 320) and tracks on the frame itself, at rotations 0, 90, 180 and 270.
//
// Face ids come from process-wide counters that are never reset (atomic): one for the
// unrotated path, one for video and one for stills of the rotation-aware path.
//
// Ownership and threading: the trackers own their slots, HOG extractor, detector, pose fit and
// buffers; the offsets form of loading reads the caller's model copy, which must outlive the
// tracker. One tracker serves one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "face/FaceDetector.h"
#include "face/FaceModel.h"
#include "face/HogFeature.h"
#include "face/PoseFit3D.h"
#include "face/PoseSDMTracking.h"
#include "face/ZelkoFaceTypes.h"

/// One tracking slot: the landmark locator and tracker plus the face it follows.
class C3D_Zelko_FL51PT_ASMRegressionTrackingCls : public CZelko_FL51PT_PoseSDMTrackingCls {
public:
    C3D_Zelko_FL51PT_ASMRegressionTrackingCls();

    /// Blocks 6, 12 and 0 of the model (`copySize` bytes, offsets from FaceModel) into the base.
    bool InitModel(const unsigned char* model, const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets, int64_t copySize,
                   CZelko_FL51PT_HogFeatureCls* hog, int descriptorLength);
    void SetNewTrackState() { active = false; }
    /// One frame: regression, then the score; the slot stays active while the score is above 0.5.
    bool TrackFaceKeyPoint(const unsigned char* gray, int width, int height);
    void CreateNewTrackingFace(Zelko_FL51PT_MyRect rect, const unsigned char* gray, int width, int height, int id, int mode);
    /// As CreateNewTrackingFace without the tracking templates (still images).
    void CreateNewLoacationFace(Zelko_FL51PT_MyRect rect, const unsigned char* gray, int width, int height, int id, int mode);
    /// True when the landmark centre lies in the rectangle, borders included.
    bool MatchOneFace(Zelko_FL51PT_MyRect rect) const;
    void GetFaceCenterPoint(Zelko_FL51PT_KEY_POINT_2D& centre) const;

    int32_t faceId = 0;
    int32_t trackAge = 0;
    float pose[6]{};
    float shapeCoefficients[12]{};
    float expressionCoefficients[12]{};
    Zelko_FL51PT_KEY_POINT_2D landmarks[51]{};
    bool active = false;
    int32_t modelIndex = 0;
    Zelko_FL51PT_KEY_POINT_2D centre{};
};

class CZelko_FL51PT_FaceLocationTrackingCls {
public:
    static constexpr int kSlots = 3;

    CZelko_FL51PT_FaceLocationTrackingCls();
    virtual ~CZelko_FL51PT_FaceLocationTrackingCls();
    CZelko_FL51PT_FaceLocationTrackingCls(const CZelko_FL51PT_FaceLocationTrackingCls&) = delete;
    CZelko_FL51PT_FaceLocationTrackingCls& operator=(const CZelko_FL51PT_FaceLocationTrackingCls&) = delete;

    /// Unrotated loading form: a whole model file (header size and block count checked, no
    /// version check), copied; false when the header or any consumer's set-up fails.
    bool FL51PT_LoadAllModel(const unsigned char* model, int size, int maxWidth, int maxHeight);
    void FL51PT_ReleaseAllMemory();
    void FL51PT_ReleasePoseTrackingModel() {}
    void FL51PT_ResetTrackingState();
    /// Unrotated cycle; returns the records written (0 to 3).
    int FL51PT_TrackVideoFaceKeyPoint(const unsigned char* gray, int width, int height, int period,
                                      Zelko_FL51PT_FACE_RESULT* out, bool withPose);
    void FL51PT_GetFaceLocationPointFromOneFace(const unsigned char* gray, int width, int height,
                                                Zelko_FL51PT_MyRect rect, Zelko_FL51PT_KEY_POINT_2D* points);

    const C3D_Zelko_FL51PT_ASMRegressionTrackingCls& slot(int i) const { return slots_[i]; }
    int frameCounter() const { return frameCounter_; }
    CZelko_FL51PT_FD16_FaceDetectionClass& detector() { return detector_; }

protected:
    // Sets up the three slots from blocks 6, 12 and 0, stopping at the first failure.
    bool InitSlots(const unsigned char* model, const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets, int64_t size);
    // Writes the record of slot `s` (id, landmarks, and the pose fit when asked).
    void WriteRecord(C3D_Zelko_FL51PT_ASMRegressionTrackingCls& s, Zelko_FL51PT_FACE_RESULT& r, int width,
                     bool withPose, bool tracking);

    C3D_Zelko_FL51PT_ASMRegressionTrackingCls slots_[kSlots];
    CZelko_FL51PT_HogFeatureCls* hog_;
    CZelko_FL51PT_FD16_FaceDetectionClass detector_;
    C3D_Zelko_FL51PT_PCALocationCls poseFit_;
    int32_t frameCounter_ = 0;
    std::vector<unsigned char> modelCopy_;
    int maxWidth_ = 0, maxHeight_ = 0;  ///< the unrotated form's detector size
};

class Zelko_FaceLocationTrackingClsWithRotate : public CZelko_FL51PT_FaceLocationTrackingCls {
public:
    static constexpr int kDetectSide = 320;

    /// Offsets form (what face location uses): `model` is the engine's copy of `size` - 4 bytes
    /// of content. False when the detector, a slot or the pose fit cannot be set up from its block.
    bool FL51PT_LoadAllModel(int width, int height, const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets,
                             const unsigned char* model, int size, int rotation);
    /// Self-contained form for a whole model file (no pose fit).
    bool FL51PT_LoadAllModel(const unsigned char* model, int size, int width, int height, int rotation);
    void FL51PT_ReleaseAllMemory();
    /// Stores the frame size and rotation and resets tracking; sizes below 1 change nothing.
    void SetParameter(int width, int height, int rotation);
    bool RefreshDetectionParam(int mode);
    void RequestDetectionClear() { clearRequest_ = true; }
    int FL51PT_TrackVideoFaceKeyPoint(const unsigned char* image, int width, int height, int interval,
                                      Zelko_FL51PT_FACE_RESULT* results, bool withPose, int maxFaces);
    int FL51PT_GetImageFaceKeyPoint(const unsigned char* image, int width, int height,
                                    Zelko_FL51PT_FACE_RESULT* results, bool withPose);
    /// Nearest-sampled upright copy of the frame into `buffer` (stride 320).
    void GetImageDataForFaceDetect(const unsigned char* image, int width, int height, unsigned char* buffer, int detWidth,
                                   int detHeight, int rotation);
    static Zelko_FL51PT_MyRect GetOriRect(int rotation, int step, Zelko_FL51PT_MyRect rect, int detWidth, int detHeight);

    int step() const { return step_; }
    int detectWidth() const { return detWidth_; }
    int detectHeight() const { return detHeight_; }
    const unsigned char* detectionBuffer() const { return detection_.data(); }

private:
    // Detects on the current frame; rectangles in frame coordinates.
    int Detect(const unsigned char* image, int width, int height, std::vector<Zelko_FL51PT_MyRect>& rects);

    int detWidth_ = 0, detHeight_ = 0, rotation_ = 0, step_ = 1, width_ = 0, height_ = 0;
    bool clearRequest_ = false;
    std::vector<unsigned char> detection_;
    std::vector<Zelko_FL51PT_FD16_face_detection_data_struct> found_;
};
