// LashBeautyCls: false eyelashes on both eyes, from an upper-lash and a lower-lash template. Each
// template is a small YUV 4:2:0 picture with an alpha mask and a mesh of 21 key points (0..8 along
// the lid, 9..17 the lash tips of bases 0..8, 18..20 auxiliary). Per eye the mesh is placed by a
// least-squares affine fit to nine eye points, the tips are re-measured with the face scale, and
// the picture is warped triangle by triangle into the frame with mask-weighted blending through
// the makeup engine's shared CBaseWarp (each frame pixel blended at most once per eye). The
// second eye uses a mirrored template. A nearly closed eye (openness below 0.15) gets the upper
// lashes with a reduced weight and mesh and a thin dark line along the lid.
//
// Template bytes: the makeup engine's stored copy of the template buffer, i.e. the buffer from
// its offset 4 on (copy offset 0 = buffer offset 4, the version at copy offset 4, the type at 8):
//   12 u32 colour (bits 16..23, 8..15, 0..7: red, green, blue), 16 i32 N (at least 21),
//   20 N x (f32 x, f32 y) key points, 20 + 8N i32 tw, 24 + 8N i32 th, 28 + 8N picture (tw*th
//   luma, then chroma rows of tw bytes, tw*th*3/2 bytes in all), then tw*th mask bytes, then one
//   trailing u32. Chroma is stored V first.
// The loaders copy what they need: the caller's bytes may go away after they return.
//
// Threading: one object per caller thread (the makeup engine's), like the CBaseWarp it borrows;
// the warp must outlive every drawing call.
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/beauty/warp/BaseWarp.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class LashBeautyCls {
public:
    static constexpr int kMeshPoints = 21;
    static constexpr int kBasePoints = 9;

    /// Eye points for template points 0..8 (upper and lower lashes); the second eye adds 32.
    static const int kUpperLandmarks[kBasePoints];
    static const int kLowerLandmarks[kBasePoints];
    /// Template point of the second eye's mirrored template for each point.
    static const int kMirrorMap[kMeshPoints];
    static const int kUpperMesh[26][3];
    static const int kUpperClosedMesh[18][3];
    static const int kLowerMesh[26][3];
    static const int kClosedLineOrder[8];

    /// One loaded template.
    struct Template {
        uint32_t header[3] = {0, 0, 0};
        int colour[3] = {0, 0, 0};  ///< red, green, blue
        int count = 0;              ///< N
        std::vector<Zelko_FL51PT_KEY_POINT_2D> points;
        int width = 0, height = 0;
        std::vector<unsigned char> picture;  ///< width*height*3/2 bytes, chroma in the frame's order
        std::vector<unsigned char> mask;     ///< width*height bytes
        uint32_t trailing = 0;
        bool cbFirst = false;  ///< chroma order of the picture: (Cb, Cr) pairs when true
        bool loaded() const { return !picture.empty(); }
    };

    /// Affine map X = a*x + b*y + c, Y = d*x + e*y + f.
    struct Affine {
        float a, b, c, d, e, f;
    };

    /// True when `length` bytes of a stored copy hold the whole layout above: N >= 21 with
    /// finite points, tw and th at least 2, picture, mask and trailing word inside the length.
    /// Reads nothing past `length`.
    static bool CheckTemplate(const unsigned char* data, size_t length);

    LashBeautyCls() = default;
    void Initialize(CBaseWarp* warp) { warp_ = warp; }

    /// Load a stored copy after CheckTemplate; false (and that template unloaded, drawing
    /// nothing) for a refused one. swapChroma non-zero exchanges the bytes of every chroma pair
    /// of the copy (a V-first template on a U-first frame); the frame is never touched.
    bool LoadEyeLashUpTemplateFromBuffer(const unsigned char* stored, int length, int swapChroma);
    bool LoadEyeLashDownTemplateFromBuffer(const unsigned char* stored, int length, int swapChroma);
    /// Flat recolouring of the template picture under its mask; cbFirst non-zero for U-first
    /// frames. The colour also becomes the template's colour for the closed-eye line.
    void ResetLashUpModelColor(unsigned char r, unsigned char g, unsigned char b, int cbFirst);
    void ResetLashDownModelColor(unsigned char r, unsigned char g, unsigned char b, int cbFirst);
    void ReleaseEyeLashCls();

    /// Upper (lower) lashes on both eyes of one face. eyes: the face's organ contour points from
    /// the first eye's point 0 (first eye 32 points, then the second eye's 32). weight in 1/1024
    /// (clamped to 0..1024). Nothing is drawn without the warp, when the warp's size differs from
    /// the frame's, without a template, or for an eye whose points are not finite or whose fit
    /// fails. Returns true.
    bool Do_LashesBeauty_TwoEye_Up(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* eyes,
                                   int weight, float lengthFactor);
    bool Do_LashesBeauty_TwoEye_Down(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* eyes,
                                     int weight, float lengthFactor);

    /// Openness of an eye: mean distance of lid points k and k + 7 (k = 2..8) over the eye width.
    static float EyeOpenness(const Zelko_FL51PT_KEY_POINT_2D* eye);
    /// Least-squares affine fit frame = A * template over n pairs; false when it cannot be solved.
    static bool CalAffineTransformParamtes(const float* tx, const float* ty, const float* fx, const float* fy, int n,
                                          Affine& out);
    /// Colour means of the template under its mask (luma where the mask is at least 11, chroma
    /// over 2x2 blocks with a mask byte above 10). A mask without such a pixel gives the
    /// template's colour instead.
    static void CalMeanYUV(const Template& t, int& meanY, int& meanFirst, int& meanSecond);

    // ---- Softening routines of the stage that its drawing path does not use. Images are
    // width x height (BGR: 3 bytes a pixel; frames: semi-planar 4:2:0 with chroma rows of width
    // bytes); each filter reads a copy, leaves a border of the kernel radius as it is and
    // truncates its results. Kernel sizes are odd and at least 1; other sizes do nothing. ----

    /// size x size Gaussian exp(-r^2 / (2 sigma^2)) about the centre, normalised to sum 1.
    static void GenFilterKernel(float* kernel, int size, float sigma);
    static void GaussFilter(unsigned char* bgr, int width, int height, int size, float sigma);
    /// Only pixels whose mask byte is non-zero change.
    static void GaussFilterMask(unsigned char* bgr, const unsigned char* mask, int width, int height, int size,
                                float sigma);
    /// Luma on the full grid, then each chroma byte on the half-size grid.
    static void GaussFilterYUV(unsigned char* frame, int width, int height, int size, float sigma);
    /// As GaussFilterYUV where the mask (full size; a chroma pair follows its top-left pixel) is
    /// non-zero.
    static void GaussFilterMaskYUV(unsigned char* frame, const unsigned char* mask, int width, int height, int size,
                                   float sigma);
    /// Where the mask is above 254, the weight becomes the convolved weight times the old one.
    static void GaussFilterWeight(float* weight, const unsigned char* mask, int width, int height, int size,
                                  float sigma);
    /// Even-odd scan-line fill of a polygon (vertices rounded) with `value`, inside its bounding
    /// box clamped to the mask.
    static void PolygonFill_Lash(const Zelko_FL51PT_KEY_POINT_2D* points, int n, unsigned char* mask, int width,
                                 int height, unsigned char value);
    /// The ring around nine lid points: the points, then the nine scaled by 1.3 about their
    /// centroid in reverse order (18 points).
    static void LidRing(const Zelko_FL51PT_KEY_POINT_2D* lid, Zelko_FL51PT_KEY_POINT_2D* ring);
    /// weight (width x height floats): 1 inside the lid ring, 0 outside, softened inside the
    /// ring (kernel 5, sigma 0.8).
    static void GenMattingWeight(float* weight, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* lid);
    /// Softens a BGR image (kernel 9, sigma 1.0) inside the lid ring.
    static void EdgeGaussFilter(unsigned char* bgr, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* lid);
    /// The same on a semi-planar 4:2:0 frame.
    static void EdgeGaussFilterYUV(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* lid);

    const Template& upper() const { return up_; }
    const Template& lower() const { return down_; }

private:
    bool Load(Template& t, const unsigned char* stored, int length, int swapChroma);
    void ResetColor(Template& t, unsigned char r, unsigned char g, unsigned char b, int cbFirst);
    bool TwoEyes(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* eyes, int weight,
                 float lengthFactor, bool upper);
    /// One eye's 16 points scaled by `scale` about their centroid, clamped into the frame.
    static void ScaleEdgePt_Lash(const Zelko_FL51PT_KEY_POINT_2D* eye, Zelko_FL51PT_KEY_POINT_2D* out, float scale,
                                 int width, int height);
    // `mirrored`: the second eye, drawn with the mirrored template. Its triangles and lid line
    // are the first eye's taken through the mirror map, so that its mesh is the mirror image of
    // the first eye's (the tables' own triangulation is not mirror-symmetric).
    void DoLashBeauty_Up(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* framePoints,
                         float openRatio, const Template& t, const std::vector<unsigned char>& picture,
                         const std::vector<unsigned char>& mask, const POINT_2D* templatePoints, int weight,
                         float lengthFactor, bool mirrored);
    void DoLashBeauty_Down(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* framePoints,
                           const Template& t, const std::vector<unsigned char>& picture,
                           const std::vector<unsigned char>& mask, const POINT_2D* templatePoints, int weight,
                           float lengthFactor, bool mirrored);
    /// The template mesh placed on the eye (affine fit of the nine lid points, tips re-measured with
    /// the face scale), with the lash lengths; the visited mask cleared over its rectangle.
    bool PlaceMesh(int width, int height, const POINT_2D* templatePoints, const Zelko_FL51PT_KEY_POINT_2D* framePoints,
                   float lengthFactor, POINT_2D* mesh, float* lengths);
    /// Moves each tip along its fitted direction to the template's length times the face scale.
    static void GenArrayDirectPt(const POINT_2D* templatePoints, POINT_2D* mesh, float faceScale, float lengthFactor,
                                 float* lengths);
    /// Bounding box of `n` points clamped to the frame, its rows widened by `rowMargin`.
    static void LookForRect_Lash(const POINT_2D* points, int n, int width, int height, int rowMargin, int& left,
                                 int& top, int& right, int& bottom);
    /// Squared distance from (px, py) to the nearest point of the segment a-b.
    static float PointDistanceLine(float px, float py, const POINT_2D& a, const POINT_2D& b);
    void DoWarp_Up(unsigned char* frame, int width, int height, const Template& t,
                   const std::vector<unsigned char>& picture, const std::vector<unsigned char>& mask,
                   const POINT_2D* templatePoints, const POINT_2D* mesh, int weight, bool mirrored);
    void DoWarp_Down(unsigned char* frame, int width, int height, const Template& t,
                     const std::vector<unsigned char>& picture, const std::vector<unsigned char>& mask,
                     const POINT_2D* templatePoints, const POINT_2D* mesh, int weight, bool mirrored);
    void DoWarp_Up_Close(unsigned char* frame, int width, int height, const Template& t,
                         const std::vector<unsigned char>& picture, const std::vector<unsigned char>& mask,
                         const POINT_2D* templatePoints, const POINT_2D* mesh, int weight, bool mirrored);
    void DoWarp(unsigned char* frame, int width, int height, const Template& t, const std::vector<unsigned char>& picture,
                const std::vector<unsigned char>& mask, const POINT_2D* templatePoints, const POINT_2D* mesh,
                const int (*triangles)[3], int count, int weight, bool mirrored);
    void DoCloseEyeLash(unsigned char* frame, int width, int height, const Template& t, const POINT_2D* mesh,
                        const float* lengths, int weight, bool mirrored);

    Template up_;
    Template down_;
    CBaseWarp* warp_ = nullptr;
    // Per-call scratch: the mirrored template of the second eye.
    std::vector<unsigned char> mirroredPicture_, mirroredMask_;
};
