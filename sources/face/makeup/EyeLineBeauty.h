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

    // ---- Routines of the stage that its frame calls do not use. Frames and pictures are
    // semi-planar 4:2:0 (luma, then height / 2 chroma rows of width bytes). ----

    /// Upper line on both eyes as DoEyeLineBeauty_TwoEye_Up (same template, light shift and
    /// guards), plus a lower line along the lower lid: the band between the lower lid and its
    /// outward normal points (GenNomalLinePt_Down, the upper line's station thickness in lid
    /// order), filled with the template's mean colour at 0.618 times the closed-eye weight of the
    /// eye (CloseEyeWeight), truncated. A template without a mean colour draws no lower line.
    /// Returns true.
    bool DoEyeLineBeauty_TwoEye_BothLine_Up(unsigned char* frame, int width, int height,
                                            const Zelko_FL51PT_KEY_POINT_2D* eyes, int weight,
                                            CGLobalLightShift* lightShift);
    /// Scan-line fill of the polygon (n >= 3 vertices, rounded) into a width x height mask with
    /// `value`: crossings per row sorted and filled pairwise, inclusively, clamped to the mask.
    static void PolygonFill_Line(const Zelko_FL51PT_KEY_POINT_2D* points, int n, unsigned char* mask, int width,
                                 int height, unsigned char value);
    /// Line points along the normals of n >= 2 lid points given in the template's station order
    /// (from the template's corner 0: left to right on the left eye, right to left on the right
    /// eye): out[i] = lid[i] + N_i x thickness[i], N_i the unit normal of the lid's direction at
    /// point i (central difference, one-sided at the ends) on the side away from the eye: up for
    /// the upper lid, down for the lower lid, in image coordinates (y down). A point whose
    /// direction has no length stays on the lid.
    static void GenNomalLinePt_Up(const Zelko_FL51PT_KEY_POINT_2D* lid, const float* thickness, int n,
                                  Zelko_FL51PT_KEY_POINT_2D* out);
    static void GenNomalLinePt_Up_Right_Eye(const Zelko_FL51PT_KEY_POINT_2D* lid, const float* thickness, int n,
                                            Zelko_FL51PT_KEY_POINT_2D* out);
    static void GenNomalLinePt_Down(const Zelko_FL51PT_KEY_POINT_2D* lid, const float* thickness, int n,
                                    Zelko_FL51PT_KEY_POINT_2D* out);
    static void GenNomalLinePt_Down_Right_Eye(const Zelko_FL51PT_KEY_POINT_2D* lid, const float* thickness, int n,
                                              Zelko_FL51PT_KEY_POINT_2D* out);
    /// Smooths the line pixels of a frame: each luma pixel whose mask byte (width x height) is
    /// non-zero becomes the rounded mean of its 3 x 3 neighbourhood in the unfiltered luma
    /// (neighbours past the border repeat the edge); other pixels and the chroma stay.
    static void LineFilterWithMask(unsigned char* frame, int width, int height, const unsigned char* mask);
    /// Least-squares second-order transform of n >= 6 point pairs: dstX = o0 + o1 x + o2 y +
    /// o3 x^2 + o4 x y + o5 y^2, dstY the same with o6 .. o11. False (out all 0) when the points
    /// do not determine it or a value is not finite.
    static bool CalPolynomialTransformParamtes(const float* srcX, const float* srcY, const float* dstX,
                                               const float* dstY, int n, float out[12]);
    /// Affine resampling of a picture: destination pixel (x, y) reads the source at (c0 x + c1 y +
    /// c2, c3 x + c4 y + c5). Luma bilinear with weights in 1/1024, rounded; at even x and y the
    /// chroma pair is copied from the source pair nearest to the source position. Pixels whose
    /// source position falls outside the source picture are left as they are.
    static void AffineTransformImage_YUV(const unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst,
                                         int dstWidth, int dstHeight, const float c[6]);

private:
    struct EyeFit {
        int fx[kBothPoints], fy[kBothPoints];  ///< face-side integer points
        int tx[kBothPoints], ty[kBothPoints];  ///< template-side integer points
        Zelko_FL51PT_KEY_POINT_2D q[kBothPoints];  ///< face-side float points
        float thickness[11];
        int left = 0, top = 0, right = -1, bottom = -1;
    };
    /// p' = c + (p - c) x scale about the points' centroid c, clamped into the frame.
    static void ScaleEdgePt_Line(const Zelko_FL51PT_KEY_POINT_2D* in, Zelko_FL51PT_KEY_POINT_2D* out, int n,
                                 float scale, int width, int height);
    static bool CalAffineTransformParamtes(const float* srcX, const float* srcY, const float* dstX, const float* dstY,
                                           int n, float out[6]);
    /// Bounding box of n integer points clamped to the frame.
    static void LookForRect_Line(const int* x, const int* y, int n, int width, int height, int& left, int& top,
                                 int& right, int& bottom);
    /// Moves the line's edge points so that its mean thickness over the lid stations matches the
    /// template's scaled thickness.
    static void GenArrayDirectPt(EyeFit& fit, bool rightEye);
    static void StationThickness(EyeFit& fit, float scale);
    /// Steps 1-4 of the upper line: the fitted mesh, the stations' thickness, whole-pixel points.
    bool FitUpperLine(const Zelko_FL51PT_KEY_POINT_2D* eye, bool rightEye, EyeFit& fit) const;
    /// Upper line on one eye (clamped contour points): warped when open, the lid line when closed.
    void DoEyeLineBeauty_Up(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* eye,
                            float openness, const unsigned char* picture, const unsigned char* mask, int weight);
    void DoEyeLineBeauty_Up_RightEye(unsigned char* frame, int width, int height,
                                     const Zelko_FL51PT_KEY_POINT_2D* eye, float openness,
                                     const unsigned char* picture, const unsigned char* mask, int weight);
    void DoEyeLineBeautyUpOneEye(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* eye,
                                 float openness, const unsigned char* picture, const unsigned char* mask, int weight,
                                 bool rightEye);
    /// The frame call of the upper line, with the older path's lower line when asked.
    bool UpperLineOnBothEyes(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* eyes,
                             int weight, CGLobalLightShift* lightShift, bool withLowerLine);
    /// The older two-line path on one eye.
    void DoEyeLineBeauty_BothLine_Up(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* eye,
                                     float openness, const unsigned char* picture, const unsigned char* mask,
                                     int weight, bool rightEye);
    /// The 37-point mesh fitted to one eye (17 pairs), with its thickness and rectangle.
    bool calDoubleEyelineLocations(const Zelko_FL51PT_KEY_POINT_2D* eye, bool rightEye, float openness, int width,
                                   int height, EyeFit& fit) const;
    void WarpTriangleList(const unsigned char (*tri)[3], int count, const EyeFit& fit, const unsigned char* picture,
                          const unsigned char* mask, unsigned char* frame, int width, int height, int weight);
    /// The upper-line triangles, all 50 of the two-line mesh, and its 25 lower-line triangles.
    void DoWarp_Up(const EyeFit& fit, const unsigned char* picture, const unsigned char* mask, unsigned char* frame,
                   int width, int height, int weight);
    void DoWarp_BothLine(const EyeFit& fit, const unsigned char* picture, const unsigned char* mask,
                         unsigned char* frame, int width, int height, int weight);
    void DoWarp_BothLineDown(const EyeFit& fit, const unsigned char* picture, const unsigned char* mask,
                             unsigned char* frame, int width, int height, int weight);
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
    std::vector<unsigned char> bandMask_;  ///< the lower band of the older two-line path
    CGLobalLightShift* lightShift_ = nullptr;
    CBaseWarp* warp_ = nullptr;
};
