// Face location: the rotation-aware tracker plus organ contours, a result area for three faces
// and the merging of overlapping faces. The engine entity's one object for where the faces are.
//
// The organ interface pairs its three organ trackers (FaceOrganTracking.h) with the tracked faces
// by face id; face location copies each organ record into the face record with the same id.
//
// Ownership and threading: Initialize reads the caller's model copy, which must outlive this
// object. One object serves one thread at a time.
#pragma once

#include <cstdint>

#include "face/FaceOrganTracking.h"
#include "face/FaceTracking.h"

struct FACE_ORGAN_TRACKING_OUTPUT_RESULT {
    int32_t faceId;
    Zelko_FL51PT_KEY_POINT_2D contour[122];
    float irisRadius;
    Zelko_FL51PT_KEY_POINT_2D iris[2];
};

class CFaceOrganTrackingInter {
public:
    CFaceOrganTrackingInter();
    ~CFaceOrganTrackingInter();
    CFaceOrganTrackingInter(const CFaceOrganTrackingInter&) = delete;
    CFaceOrganTrackingInter& operator=(const CFaceOrganTrackingInter&) = delete;

    bool Initialize(const unsigned char* model, const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets, int64_t copySize);
    bool Uninitialize();
    /// Pairs slots with faces by id, starts slots for new faces, writes one record per active
    /// slot in slot order; returns the number written.
    int TrackOrganContourPoint(const unsigned char* image, int width, int height, int faceCount,
                               const Zelko_FL51PT_FACE_RESULT* faces, FACE_ORGAN_TRACKING_OUTPUT_RESULT* out);
    void LocateOrganContourPoint(const unsigned char* image, int width, int height, const Zelko_FL51PT_FACE_RESULT& face,
                                 FACE_ORGAN_TRACKING_OUTPUT_RESULT* out);
    const CFaceOrganTrackingCls& slot(int i) const { return slots_[i]; }

private:
    static void Write(const CFaceOrganTrackingCls& s, FACE_ORGAN_TRACKING_OUTPUT_RESULT& out);
    CFaceOrganTrackingCls slots_[3];
    CZelko_FL51PT_HogFeatureCls* hog_;
};

class CFaceLocation : public Zelko_FaceLocationTrackingClsWithRotate {
public:
    CFaceLocation();
    ~CFaceLocation() override;

    /// 1, or 3 when any model part cannot be set up. `model` is the engine's copy (`size` - 4
    /// bytes of content from the model's byte 4) with its block offsets.
    int Initialize(int width, int height, const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets, const unsigned char* model,
                   int size, int rotation);
    int Uninitialize();
    /// 1 when at least one face (count receives the number, also 0); `out` gets three records.
    int GetFaceLocationResultsByVideo(const unsigned char* image, int width, int height, int interval,
                                      Zelko_FL51PT_FACE_RESULT* out, int* count, bool withOrgan, int maxFaces);
    int GetFaceLocationResultsByImage(const unsigned char* image, int width, int height, Zelko_FL51PT_FACE_RESULT* out,
                                      int* count, bool withOrgan);
    bool initialised() const { return initialised_; }

private:
    static void CopyOrgan(const FACE_ORGAN_TRACKING_OUTPUT_RESULT& o, Zelko_FL51PT_FACE_RESULT& r);
    static void ClearOrgan(Zelko_FL51PT_FACE_RESULT& r);

    Zelko_FL51PT_FACE_RESULT results_[3]{};
    FACE_ORGAN_TRACKING_OUTPUT_RESULT organ_[3]{};
    CFaceOrganTrackingInter organs_;
    bool initialised_ = false;
    uint32_t modelTag_ = 0;
};

/// Merges faces whose landmark rectangles overlap by at least half of the smaller; the larger
/// stays (equal areas: the one met first in the outer loop goes). Returns the new count.
int FaceLocation_CombineResults(Zelko_FL51PT_FACE_RESULT* records, int n);
/// Bounding box of the first n points and five anchors of the reference frame mapped onto them.
Zelko_FL51PT_MyRect GenFaceLocationRect(const Zelko_FL51PT_KEY_POINT_2D* points, int n);
bool FaceLocation_IsCoverObject(const Zelko_FL51PT_MyRect& a, const Zelko_FL51PT_MyRect& b);
