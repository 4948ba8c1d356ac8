// EyeLineBeautyCls: the eye-line stage of the makeup engine. Its template is a picture of a line
// drawn over a left eye with a mask and a mesh of control points: 21 points for an upper line
// (template type 4) or 37 for an upper and a lower line (type 9). Per face it fits the mesh to each
// eye with an affine transform, corrects the line's thickness with a similarity scale and blends
// the template into the frame triangle by triangle through the shared warp. When an eye is nearly
// closed (openness 0.15 or less) the upper line is painted along the lid with the template's mean
// colour instead, at (0.5 + 0.3 x openness / 0.15) of the weight; a template whose mask marks no
// pixel above 10 has no mean colour, and then the closed-eye line is skipped.
//
// Template bytes: the loader and CheckTemplate take the engine's stored copy of the template
// buffer, i.e. the buffer from its offset 4 on (copy offset 0 = buffer offset 4), with that copy's
// length. The loader copies what it keeps; the bytes need not outlive the call.
//
// Threading: one object per engine, used on the engine's thread. The shared warp given to
// Initialize and the light-shift object given to a frame call are the engine's and must outlive
// the calls that use them. The caller's eye points are only read.
#pragma once

#include "face/ZelkoFaceTypes.h"

#include <cstddef>
#include <vector>

class CBaseWarp;
class CGLobalLightShift;

class EyeLineBeautyCls {
public:
    static constexpr int kUpperPoints = 21;
    static constexpr int kBothPoints = 37;
    static const unsigned char kUpperTriangles[26][3];
    static const unsigned char kBothTriangles[50][3];
    /// Template stations (template point pairs) whose distance is the line's thickness.
    static const int kStations[11][2];

    EyeLineBeautyCls() = default;
    EyeLineBeautyCls(const EyeLineBeautyCls&) = delete;
    EyeLineBeautyCls& operator=(const EyeLineBeautyCls&) = delete;

    /// True when `stored` (the engine's copy from buffer offset 4, `length` bytes) holds a whole
    /// eye-line template: type 4 with P = 21 or type 9 with P = 37, points finite and within 1e5
    /// of the origin, sides 2 .. 4096, picture and mask inside the length (the trailing data is not needed).
    static bool CheckTemplate(const unsigned char* stored, size_t length);

    void Initialize(CBaseWarp* warp) { warp_ = warp; }
    /// Loads a template; false, with the previous template kept, when CheckTemplate refuses it.
    /// Chroma order 0 keeps the template's V-first chroma; other orders swap every pair once.
    bool LoadEyeLineTemplateFromBuffer(const unsigned char* stored, size_t length, int chromaOrder);
    void ResetLineModelColor(unsigned char r, unsigned char g, unsigned char b, int chromaOrder);
    void ReleaseEyeLineModel();

    /// Upper line on both eyes. `eyes` are the 64 eye contour points of the face record (left eye
    /// 0..31, right 32..63); `weight` is the makeup weight times 1024 (limited to 0 .. 1024).
    /// Nothing is drawn without a light-shift object, a 21-point template, the shared warp sized
    /// for this frame, or for an eye whose points are not finite or whose corners are less than a
    /// pixel apart. Returns true.
    bool DoEyeLineBeauty_TwoEye_Up(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* eyes,
                                   int weight, CGLobalLightShift* lightShift);
    /// Upper and lower lines (a 37-point template); a closed eye gets the lid line and the warped
    /// lower line. Returns true.
    bool DoEyeLineBeauty_TwoEye_Both(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* eyes,
                                     int weight, CGLobalLightShift* lightShift);

    /// Openness of one eye's 16 contour points (corner distance + 0.01 below the line).
    static float Openness(const Zelko_FL51PT_KEY_POINT_2D* eye);
    /// Weight of the closed-eye line: (int)((openness / 0.15 * 0.3 + 0.5) * weight).
    static int CloseEyeWeight(float openness, int weight);
    /// Mean template colour over the mask (luma where mask >= 11, chroma over 2 x 2 blocks with a
    /// mask value above 10); false when no mask value exceeds 10.
    static bool CalMeanYUV(const unsigned char* picture, const unsigned char* mask, int w, int h, int& y, int& c0,
                           int& c1);

    int pointCount() const { return pointCount_; }
    int templateWidth() const { return w_; }
    int templateHeight() const { return h_; }
    const std::vector<unsigned char>& leftPicture() const { return leftPicture_; }
    const std::vector<unsigned char>& rightPicture() const { return rightPicture_; }
    const std::vector<unsigned char>& leftMask() const { return leftMask_; }
    const std::vector<unsigned char>& rightMask() const { return rightMask_; }

private:
    struct EyeFit {
        int fx[kBothPoints], fy[kBothPoints];  ///< face-side integer points
        int tx[kBothPoints], ty[kBothPoints];  ///< template-side integer points
        Zelko_FL51PT_KEY_POINT_2D q[kBothPoints];  ///< face-side float points
        float thickness[11];
        int left = 0, top = 0, right = -1, bottom = -1;
    };
    /// One eye's 16 contour points moved from their centre by `scale` and clamped into the frame.
    static void ScaleEdgePt_Line(const Zelko_FL51PT_KEY_POINT_2D* eye, Zelko_FL51PT_KEY_POINT_2D* out, float scale,
                                 int width, int height);
    /// Upper line on one eye (the left eye's template and point order; `rightEye` for the mirror).
    void DoEyeLineBeauty_Up(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* eye,
                            float openness, const unsigned char* picture, const unsigned char* mask, int weight,
                            bool rightEye = false);
    void DoEyeLineBeauty_Up_RightEye(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* eye,
                                     float openness, const unsigned char* picture, const unsigned char* mask,
                                     int weight);
    /// Edge points moved along their stations so that the line's mean thickness matches the
    /// template's, scaled.
    static void GenArrayDirectPt(EyeFit& fit);
    /// Bounding rectangle of the first `count` face-side points, clamped to the frame.
    static void LookForRect_Line(EyeFit& fit, int count, int width, int height);
    bool calDoubleEyelineLocations(const Zelko_FL51PT_KEY_POINT_2D* eye, bool rightEye, float openness, int width,
                                   int height, EyeFit& fit) const;
    void DoWarp_Up(const EyeFit& fit, const unsigned char* picture, const unsigned char* mask, unsigned char* frame,
                   int width, int height, int weight);
    void DoWarp_BothLine(const EyeFit& fit, const unsigned char* picture, const unsigned char* mask,
                         unsigned char* frame, int width, int height, int weight);
    void DoWarp_BothLineDown(const EyeFit& fit, const unsigned char* picture, const unsigned char* mask,
                             unsigned char* frame, int width, int height, int weight);
    void WarpTriangles(const unsigned char (*tri)[3], int count, const EyeFit& fit, const unsigned char* picture,
                       const unsigned char* mask, unsigned char* frame, int width, int height, int weight);
    void DoCloseEyeLine(const unsigned char* picture, const unsigned char* mask, unsigned char* frame, int width,
                        int height, const EyeFit& fit, int weight) const;
    bool WarpReady(int width, int height) const;

    int pointCount_ = 0;
    std::vector<Zelko_FL51PT_KEY_POINT_2D> points_;
    int w_ = 0;
    int h_ = 0;
    std::vector<unsigned char> leftPicture_;
    std::vector<unsigned char> leftMask_;
    std::vector<unsigned char> rightPicture_;
    std::vector<unsigned char> rightMask_;
    // The templates as adjusted to the face's light, rebuilt each frame in kept buffers.
    std::vector<unsigned char> scratchLeft_;
    std::vector<unsigned char> scratchRight_;
    CGLobalLightShift* lightShift_ = nullptr;
    CBaseWarp* warp_ = nullptr;
};
