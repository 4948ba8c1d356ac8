// RedMouth: the lip colour stage of the makeup engine. Its template (type 0) is a small YUV 4:2:0
// picture of coloured lips with 34 control points and a mask for an open and for a closed mouth.
// Per face it builds a 52-point mesh around the tracked mouth contour, warps the template into a
// work rectangle around the mouth, keeps the face's own luma under the lips (optionally
// brightened), smooths the masks and blends the result into the frame with the makeup weight.
// Only pixels inside the work rectangle change, and only where the smoothed mask is non-zero.
//
// Template bytes: the loader and CheckTemplate take the engine's stored copy of the template
// buffer, i.e. the buffer from its offset 4 on (copy offset 0 = buffer offset 4), with that copy's
// length. The loader copies what it keeps; the bytes need not outlive the call.
//
// Threading: one object per engine, used on the engine's thread. The shared warp given to
// InitMouth and the light-shift object given to a frame call are the engine's and must outlive
// the calls that use them.
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/beauty/warp/FusionWarp.h"

#include <cstddef>
#include <vector>

class CBaseWarp;
class CGLobalLightShift;

class RedMouth {
public:
    static constexpr int kMouthPoints = 34;
    static constexpr int kMeshPoints = 52;
    static constexpr int kTriangles = 70;
    /// Outer contour (18 points) and inner contour (16 points), in order around the mouth.
    static const int kOuterContour[18];
    static const int kInnerContour[16];
    static const unsigned char kTriangleTable[kTriangles][3];

    RedMouth() = default;
    ~RedMouth() { ReleaseRedLipCls(); }
    RedMouth(const RedMouth&) = delete;
    RedMouth& operator=(const RedMouth&) = delete;

    /// True when `stored` (the engine's copy from buffer offset 4, `length` bytes) holds a whole
    /// lips template: type 0, sides 2 .. 4096, finite control points within 1e5 of the origin,
    /// and every section inside the length.
    static bool CheckTemplate(const unsigned char* stored, size_t length);

    /// Remembers the shared warp, builds both smoothing kernels and sizes the triangle warp for the
    /// frame. Calling it again (a new frame size) re-initialises the triangle warp.
    bool InitMouth(CBaseWarp* warp, int width, int height);
    /// Loads a template from the stored copy; false, with the previous template kept, when
    /// CheckTemplate refuses it. Chroma order 0 keeps the template's V-first chroma; any other
    /// order swaps every pair once (the stored bytes are not changed).
    bool LoadMouthTemplateFromBuffer(const unsigned char* stored, size_t length, int chromaOrder);
    /// Recolours the template where the colour-change mask is set.
    void ResetLipModelColor(unsigned char r, unsigned char g, unsigned char b, int chromaOrder);
    void DoEnhanceLight(bool on, int brightness, int contrast, int saturation);
    /// Draws the lips of one face. `mouth` is the 34-point mouth contour of the face record,
    /// `weight` the makeup weight times 1024 (limited to 0 .. 1024). Draws nothing without a
    /// template, for a frame of odd or tiny size, for non-finite points, for a mouth narrower than
    /// one pixel, or for a work rectangle below 4 x 4. The points are not changed. Returns true.
    bool DoMouthBeauty_RedLipNew(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* mouth,
                                 int weight, CGLobalLightShift* lightShift);
    void ReleaseRedLipCls();

    /// Older direct form (the engine draws with DoMouthBeauty_RedLipNew): warps the 34 lip
    /// triangles of the integer mouth points straight into the frame through the shared warp, whose
    /// visited mask it clears over the work rectangle first; the eight corner triangles fade
    /// radially from the mouth centre when the lips touch. Same arguments and limits as the new
    /// form; also draws nothing unless the shared warp is sized for this frame. Returns true.
    bool DoMouthBeauty_RedLip(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* mouth,
                              int weight, CGLobalLightShift* lightShift);
    /// Radial weighting of the direct form: the mouth centre (mean of the 34 points), the smallest
    /// squared distance from it among the twelve corner-side points and the reciprocal of their
    /// range; closed when |p4 - p13|^2 / (|p0 - p1|^2 + 0.01) is at most 0.06.
    static void CalCurWeightPara(const POINT_2D* points, float& cx, float& cy, float& r0, float& k, bool& closed);

    // Steps of the frame call, public for tests.
    /// Builds the 52-point face mesh (see the header comment of the .cpp); true when the mouth
    /// counts as closed (its inner pairs then meet at their midpoints).
    static bool AdjustMouthCountourPt(const Zelko_FL51PT_KEY_POINT_2D* mouth, float scale, float pull, int width,
                                      int height, Zelko_FL51PT_KEY_POINT_2D* mesh);
    static void AdjustMouthModelPt(const Zelko_FL51PT_KEY_POINT_2D* points, float scale, int w, int h,
                                   Zelko_FL51PT_KEY_POINT_2D* mesh);
    /// Work rectangle of integer points (5-pixel margin, clamped); false when empty.
    static bool LookForRectFromPtArray(const int* xs, const int* ys, int n, int width, int height, int& left,
                                       int& top, int& right, int& bottom);
    static void GenMouthChangeColorMask(const unsigned char* mask, unsigned char* out, int w, int h, int window);
    /// 256-entry tables of the light enhancement.
    static void Light(int brightness, int contrast, unsigned char table[256]);
    static void Saturate(int saturation, unsigned char table[256]);

    bool loaded() const { return !picture_.empty(); }
    int templateWidth() const { return w_; }
    int templateHeight() const { return h_; }
    const std::vector<unsigned char>& picture() const { return picture_; }
    const std::vector<unsigned char>& changeMask() const { return changeMask_; }
    const std::vector<unsigned char>& maskKernel() const { return maskKernel_; }
    /// True when the last frame call took the closed-mouth points.
    bool lastClosed() const { return lastClosed_; }
    /// Work rectangle of the last frame call that drew (left, top, width, height).
    void lastRect(int& left, int& top, int& width, int& height) const {
        left = rectLeft_, top = rectTop_, width = rectWidth_, height = rectHeight_;
    }

private:
    /// Summed-area table ((w + 1) x (h + 1), zero first row and column) of a w x h plane.
    static void IntegralImg(const unsigned char* in, int* out, int w, int h);
    /// 255 where the boxW x boxH box centred on the pixel (clipped to the picture) holds a
    /// non-zero sum of the table, else 0.
    static void Dilate(const int* integral, unsigned char* out, int w, int h, int boxW, int boxH);
    static void GaussianSmooth(unsigned char* image, int w, int h, const std::vector<unsigned char>& kernel);
    static void FillYUVWithOrigImg(const unsigned char* frame, int width, int height, int left, int top, int rw, int rh,
                                   unsigned char* rect);
    static void GetYuvRectImage(const unsigned char* frame, int width, int height, int left, int top, int rw, int rh,
                                unsigned char* rect);
    /// Writes the rectangle picture back into the frame where the mask is set.
    static void TransRectToImage(const unsigned char* rect, const unsigned char* mask, int rw, int rh,
                                 unsigned char* frame, int width, int height, int left, int top);
    /// The warped lips take the face's own luma back, lightened when the switch is on.
    void EnhanceMouthLight(unsigned char* rect, const unsigned char* base, const unsigned char* mask, size_t n) const;
    void DoWarpWithINT(unsigned char* frame, int width, int height, const POINT_2D* face, const POINT_2D* src,
                       const unsigned char* tmask, int weight);
    void AdjustSaturnColor(unsigned char* frame, int width, int height, const unsigned char* mask, int left, int top,
                           int rw, int rh) const;

    int w_ = 0;
    int h_ = 0;
    std::vector<unsigned char> picture_;
    std::vector<unsigned char> changeMask_;
    // Per-frame work buffers, kept so that drawing allocates only when the mouth region grows.
    std::vector<unsigned char> scratchTemplate_;
    std::vector<unsigned char> scratchMask_;
    std::vector<unsigned char> scratchRect_;
    std::vector<unsigned char> scratchBase_;
    std::vector<unsigned char> scratchHalf_;
    Zelko_FL51PT_KEY_POINT_2D openPoints_[kMouthPoints] = {};
    std::vector<unsigned char> openMask_;
    Zelko_FL51PT_KEY_POINT_2D closedPoints_[kMouthPoints] = {};
    std::vector<unsigned char> closedMask_;
    CGLobalLightShift* lightShift_ = nullptr;
    int chromaOrder_ = 0;
    CBaseWarp* warp_ = nullptr;
    CFusionWarp triangleWarp_;
    int warpWidth_ = 0;
    int warpHeight_ = 0;
    std::vector<unsigned char> maskKernel_;
    bool lightOn_ = true;
    int brightness_ = 30;
    int contrast_ = 100;
    int saturation_ = 10;
    bool lastClosed_ = false;
    int rectLeft_ = 0, rectTop_ = 0, rectWidth_ = 0, rectHeight_ = 0;
};
