// Organ tracking: the fine contours of one face's eyes, mouth and eyebrows and its two irises,
// started from the face's 51 landmarks and followed from frame to frame.
//
// Each frame the face is normalised into a 192 x 192 gray patch (the 51-point reference shape
// placed as 2 s + 32), the four organ contours are refined by a two-level cascaded regression on
// HOG features and blended with template tracking from the previous frame, the mouth is
// constrained by its shape model, point chains are evened out, each iris is fitted as a circle
// to gradient edges inside its eye, and small frame-to-frame moves are held back.
//
// The 122 organ points, in image pixels: 0..31 eye 1 (0 and 1 the corners, 2..8 the upper lid,
// 9..15 the lower lid, 16..31 the iris circle starting at angle 0), 32..63 eye 2 the same way,
// 64..97 the mouth (34 points), 98..121 the eyebrows (12 a brow).
//
// Model: organ k (eye 1, eye 2, mouth, eyebrows) reads its regression rows from block 13 + k
// (2 levels x P points x (x row, y row) x 64 P signed 16-bit values), its mean feature from
// block 7 + k (64 P values) and its shape model from block 1 + k (mean shape at byte 128, 16
// modes of 2 P floats at byte (P + 16) x 8). Everything is copied at InitModel.
//
// Ownership and threading: the HOG extractor is the caller's (192 x 192, descriptor length 64),
// shared by the trackers of one face location object and used one after another on one thread.
// A tracker serves one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "face/FaceModel.h"
#include "face/HogFeature.h"
#include "face/ZelkoFaceTypes.h"

namespace zelko_face_library {

/// Patch-point template tracking. Stores, for `point` of a gray image `stride` pixels wide and
/// `rows` high, the side x side window (count = side^2 values, the point at its centre) sampled
/// bilinearly in quarter grey levels (0..1020), the image gradients `gradX`, `gradY` (5-tap Sobel images of the same size) at the
/// window's pixels, and the 2 x 2 matrix by which a gradient sum becomes a displacement.
/// Windows that would leave the image are moved inside it. A side other than 16 or a count
/// other than 256, or an image smaller than the window, stores an empty (all-zero) template.
void Zelko_FL51PT_GetPointGrayMatchData(const unsigned char* image, Zelko_FL51PT_KEY_POINT_2D point,
                                        const short* gradX, const short* gradY, short* tpl, short* tplGx,
                                        short* tplGy, float* G, int side, int count, int stride, int rows);

/// Matches a template stored by Zelko_FL51PT_GetPointGrayMatchData around `start` in a new image
/// (Lucas-Kanade steps, inverse compositional) and returns the displacement (dx, dy) by which
/// the caller corrects its point: new = start - displacement. Mode 1 (contour points) takes at
/// most 3 steps and a displacement of at most 4 pixels an axis, mode 2 (iris centres) 5 steps
/// and 6 pixels. An empty template, a flat window or a non-finite start gives (0, 0).
void Zelko_FL51PT_GetOneNewTrackingPoint(const unsigned char* image, Zelko_FL51PT_KEY_POINT_2D start, float& dx,
                                         float& dy, int side, int count, int mode, int stride, int rows,
                                         const short* tpl, const short* tplGx, const short* tplGy, const float* G);

/// The constant mean shapes of the four organs in the reference shape's 64-unit frame (see
/// FaceReferenceShape.h), and the table that aligns each with the landmarks.
struct OrganShapeTable {
    int points;                            ///< 32, 32, 34, 24
    int alignCount;                        ///< 8, 8, 14, 6
    int firstLandmark;                     ///< landmarks firstLandmark .. + alignCount - 1
    int alignPoint[14];                    ///< the mean-shape points aligned to them, in order
    const Zelko_FL51PT_KEY_POINT_2D* mean;  ///< `points` points
};
const OrganShapeTable& OrganMeanShape(int organ);

}  // namespace zelko_face_library

/// One organ tracker slot: the eyes, mouth and eyebrow contours and the irises of one face.
class CFaceOrganTrackingCls {
public:
    static constexpr int kPoints = 122;
    static constexpr int kPatch = 192;
    static constexpr int kOrgans = 4;

    CFaceOrganTrackingCls();
    ~CFaceOrganTrackingCls();
    CFaceOrganTrackingCls(const CFaceOrganTrackingCls&) = delete;
    CFaceOrganTrackingCls& operator=(const CFaceOrganTrackingCls&) = delete;

    /// Organ model k (k = 0..3) from blocks 13 + k, 7 + k and 1 + k of the engine's model copy
    /// (`copySize` bytes), each checked against the size its organ reads, copied, and the
    /// buffers allocated. False (nothing kept) when a block is short, a pointer is null, or the
    /// extractor is not 192 x 192 with `descriptorLength` (64) values a point.
    bool InitModel(const unsigned char* model, const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets, int64_t copySize,
                   CZelko_FL51PT_HogFeatureCls* hog, int descriptorLength);
    /// Frees what InitModel allocated; safe to call twice.
    void ReleaseModel();
    bool ready() const { return ready_; }

    /// Starts following the face `faceId` whose 51 landmarks (image pixels) are given, on a gray
    /// image (stride = width). Without a model, landmarks or a usable image (below 2 x 2) the slot
    /// is only marked active for the face; its results are then zero.
    void CreateNewTrackOrgan(const Zelko_FL51PT_KEY_POINT_2D* points51, int faceId, const unsigned char* image, int width,
                             int height);
    /// Follows the face into the next frame (a fresh start when the slot was started without an
    /// image or model).
    void TrackOrganPoint(const Zelko_FL51PT_KEY_POINT_2D* points51, const unsigned char* image, int width, int height);

    // ---- helpers (static: exposed for tests) ----

    /// Jitter weights of a point against its previous position: s = |dx| + |dy|; wx 0 below 1,
    /// 1 above 4, else (s - 1) / 3; wy 0 below 0.25, 1 above 1, else (s - 0.25) / 0.75.
    static void GetSmoothWeight(Zelko_FL51PT_KEY_POINT_2D a, Zelko_FL51PT_KEY_POINT_2D b, float& wx, float& wy);
    /// Evens out a chain of n points (indices into `points`) by arc length; the end points stay.
    /// Fewer than three points, or a zero-length chain, change nothing.
    static void SeperateRefineLinePt(Zelko_FL51PT_KEY_POINT_2D* points, const int* chain, int n);
    /// Moves n points toward their centroid by `factor` and clamps them into width x height
    /// (non-finite coordinates land on 0).
    static void ScaleEdgePt(Zelko_FL51PT_KEY_POINT_2D* points, int n, float factor, int width, int height);
    /// Integer bounding box of n points (coordinates truncated); false for n < 1 or a non-finite
    /// point.
    static bool LookForRectEyeMouth(const Zelko_FL51PT_KEY_POINT_2D* points, int n, int& left, int& top, int& right,
                                    int& bottom);
    /// Fills the polygon of n vertices (rounded) into a width x height byte mask with `value`:
    /// per row, edge crossings sorted, spans 1-2, 3-4, ... filled inclusively inside the polygon's
    /// x range and the image. Fewer than three vertices, or a non-finite one, fill nothing.
    static void PolygonFillEyeMouth(const Zelko_FL51PT_KEY_POINT_2D* points, int n, unsigned char* mask, int width,
                                    int height, unsigned char value);

    /// Reserved for a finer eye and mouth contour search: changes nothing and returns 0 for a
    /// positive point count, else the count.
    static int AccurateLocateEyeMouthContour(const unsigned char* gray, int width, int height,
                                             Zelko_FL51PT_KEY_POINT_2D* points, int count);

    /// Result of one iris fit.
    struct IrisCircle {
        Zelko_FL51PT_KEY_POINT_2D centre;
        float radius;
        int count;  ///< edge points used, or 1 for the prior circle
    };
    /// Fits the iris of one eye (its 32 points in patch coordinates, the circle at 16..31) to the
    /// gradient edges gx, gy of a kPatch x kPatch patch inside the eye's lids; `mask` is a
    /// patch-sized scratch buffer. Fewer than 9 edge points, or a fit that moves more than 2
    /// pixels, give the prior circle with count 1.
    static IrisCircle AccurateLocateIrisCircle(const Zelko_FL51PT_KEY_POINT_2D* eye, const short* gx, const short* gy,
                                               unsigned char* mask);

    // ---- state read by the organ interface and by tests ----

    bool active = false;
    int32_t faceId = 0;
    Zelko_FL51PT_KEY_POINT_2D contour[kPoints]{};  ///< the 976-byte contour block (image pixels)
    float irisRadius = 0.0f;                       ///< image pixels
    Zelko_FL51PT_KEY_POINT_2D iris[2]{};           ///< iris centres of eye 1 and eye 2 (image pixels)

    int irisWeight() const { return irisWeight_; }
    float irisRadiusPatch() const { return runningRadius_; }
    const Zelko_FL51PT_KEY_POINT_2D* patchPoints() const { return current_; }
    const Zelko_FL51PT_KEY_POINT_2D* irisPatchCentres() const { return irisPatch_; }
    int irisEdgeCount(int eye) const { return edgeCount_[eye & 1]; }
    const unsigned char* patch() const { return patch_.data(); }
    /// The similarity from patch to image (x' = a x - b y + tx, y' = b x + a y + ty).
    void similarity(float& a, float& b, float& tx, float& ty) const { a = a_, b = b_, tx = tx_, ty = ty_; }

private:
    struct OrganModel {
        int levels = 2;
        int points = 0;
        float scale = 0.0f;
        int featureLength = 0;
        Zelko_FL51PT_KEY_POINT_2D meanCentre{};
        std::vector<int16_t> meanFeature;  ///< featureLength
        std::vector<int16_t> rows;         ///< levels x points x 2 x featureLength
        std::vector<float> shapeMean;      ///< 2 x points
        std::vector<float> shapeModes;     ///< modes x 2 x points
        int modes = 16;
        bool shapeUsable = false;          ///< the shape mean has spread and finite values
    };

    /// Builds organ model k (0 eye 1, 1 eye 2, 2 mouth, 3 eyebrows) from its three model blocks.
    void InitOneOrganModel(int k, const unsigned char* model, const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets,
                           int descriptorLength);
    /// Normalisation: the patch sampled from the image and the four organs' start shapes.
    void GetAffineTransImage(const Zelko_FL51PT_KEY_POINT_2D* points51, const unsigned char* image, int width,
                             int height, Zelko_FL51PT_KEY_POINT_2D* start);
    /// One regression pass of one organ at one level, in patch coordinates.
    void GetOneLevelLocateContourPt(int organ, int level, Zelko_FL51PT_KEY_POINT_2D* points);
    /// Mouth shape model, evened chains, iris circles and the running radius.
    void RefineNormLocatePoint(Zelko_FL51PT_KEY_POINT_2D* points);
    /// Stores the previous image points and the tracking templates of the points and iris centres.
    void TrackingMatrixPreCompute(const Zelko_FL51PT_KEY_POINT_2D* imagePoints);
    /// The follow steps of TrackOrganPoint on an active, started slot.
    void GetRegressionTrackLocateResult(const Zelko_FL51PT_KEY_POINT_2D* points51, const unsigned char* image,
                                        int width, int height);
    Zelko_FL51PT_KEY_POINT_2D ToImage(Zelko_FL51PT_KEY_POINT_2D p) const;
    Zelko_FL51PT_KEY_POINT_2D ToPatch(Zelko_FL51PT_KEY_POINT_2D p) const;
    void ClearResults();

    bool ready_ = false;
    bool tracking_ = false;  ///< a start ran on an image: follow may use the previous frame
    OrganModel models_[kOrgans];
    int descriptorLength_ = 64;
    CZelko_FL51PT_HogFeatureCls* hog_ = nullptr;  ///< not owned
    std::vector<unsigned char> patch_;            ///< kPatch x kPatch
    std::vector<unsigned char> mask_;             ///< kPatch x kPatch, iris search
    std::vector<short> feature_;                  ///< the largest organ's features
    float a_ = 1.0f, b_ = 0.0f, tx_ = 0.0f, ty_ = 0.0f;     ///< patch -> image
    float ia_ = 1.0f, ib_ = 0.0f, itx_ = 0.0f, ity_ = 0.0f;  ///< image -> patch
    Zelko_FL51PT_KEY_POINT_2D reference_[51]{};   ///< the reference shape in the patch
    // Tracking templates: 122 points and the two iris centres.
    std::vector<short> tpl_, tplGx_, tplGy_;  ///< 124 x 256 each
    std::vector<float> tplG_;                 ///< 124 x 4
    Zelko_FL51PT_KEY_POINT_2D previousImage_[kPoints]{};
    Zelko_FL51PT_KEY_POINT_2D current_[kPoints]{}, previous_[kPoints]{};  ///< patch coordinates
    float runningRadius_ = 0.0f;  ///< patch units
    int irisWeight_ = 0;          ///< at most 4096
    Zelko_FL51PT_KEY_POINT_2D irisPatch_[2]{}, irisPreviousImage_[2]{};
    int edgeCount_[2] = {1, 1};
};
