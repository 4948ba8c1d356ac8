// CIrisBeautyCls: coloured irises. A small YUV 4:2:0 iris picture with an alpha map is scaled so
// that its iris radius matches 1.2 x the tracked radius, blended with a radial profile that keeps
// the pupil (rho < 0.3) and fades at the rim, and confined to the inside of the eyelids.
//
// Template bytes: the makeup engine's stored copy of the template buffer, i.e. the buffer from
// its offset 4 on (copy offset 0 = buffer offset 4, the version at copy offset 4, the type at 8):
//   12 i32 template iris radius, 16/20 i32 iris centre x/y, 24/28 i32 width w and height h,
//   32 f32 (not used), 36 picture (w*h luma, then chroma rows of w bytes, w*h*3/2 bytes in all),
//   then w*h alpha bytes. Chroma is stored V first.
// The loader copies what it needs: the caller's bytes may go away after it returns.
//
// Threading: one object per caller thread (the makeup engine's). The light-shift object passed
// per call is only used during that call.
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/makeup/OrganPolygonFill.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CGLobalLightShift;

class CIrisBeautyCls {
public:
    static constexpr size_t kPictureOffset = 36;

    CIrisBeautyCls();
    ~CIrisBeautyCls() = default;
    CIrisBeautyCls(const CIrisBeautyCls&) = delete;
    CIrisBeautyCls& operator=(const CIrisBeautyCls&) = delete;

    /// True when `length` bytes of a stored copy hold the whole layout above: w and h at least 2,
    /// picture and alpha inside the length. Reads nothing past `length`.
    static bool CheckTemplate(const unsigned char* data, size_t length);

    /// Loads a stored copy after CheckTemplate; false (and the stage unloaded, drawing nothing)
    /// for a refused template. swapChroma non-zero exchanges the two bytes of every chroma pair
    /// of the copy, so that a V-first template matches a U-first frame.
    bool LoadIrisTemplateFromBuffer(const unsigned char* buffer, int length, int swapChroma);
    void Unload();
    bool loaded() const { return !picture_.empty(); }

    /// Recolours one iris in place. eyePoints: the eye's 32 organ points (0, 1 corners, 2..8 one
    /// lid, 9..15 the other). weight is clamped to 0..1 (NaN counts as 0). Nothing is drawn for
    /// a radius that is not a positive finite number, a non-finite centre or lid point, or when
    /// no template is loaded. mirror exchanges the template's left and right.
    void AccurateIrisBeautyFunc(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* eyePoints,
                                Zelko_FL51PT_KEY_POINT_2D irisCentre, float irisRadius, float weight, bool mirror,
                                CGLobalLightShift* lightShift);

    /// Square root through the table of squares 0..255: 0 below 0, 256 from 255^2 on, linear
    /// between neighbouring squares otherwise.
    float Iris_SQRT(float x) const;
    /// Signed distance of p from the line a -> b, scaled by invLength.
    static float CalLineDistance(const Zelko_FL51PT_KEY_POINT_2D& p, const Zelko_FL51PT_KEY_POINT_2D& a,
                                 const Zelko_FL51PT_KEY_POINT_2D& b, float invLength);
    /// Distance of (x, y) from the two lid edges at the nearest of the 16 polygon vertices.
    static float GetPixelEyeContourDis(float x, float y, const Zelko_FL51PT_KEY_POINT_2D* polygon,
                                       const float* invLengths);
    /// One template sample at (tx, ty) (inside 0 .. w - 2, 0 .. h - 2): bilinear luma (truncated),
    /// alpha / 255 at the truncated position and, when asked, the chroma pair of that position
    /// (false when the pair would lie past the picture, as on the last row of an odd height).
    struct TemplateSample {
        int luma;
        float alpha;
        unsigned char chroma[2];
        bool hasChroma;
    };
    void GetCurPointWeightYUV(const unsigned char* picture, float tx, float ty, bool withChroma,
                              TemplateSample& out) const;
    /// Bilinear luma at (x, y) and bilinear chroma pair at (x / 2, y / 2) of a semi-planar
    /// 4:2:0 frame, neighbours clamped to the planes; out = {luma, first, second}.
    static void GetBilinearImagePixel_YUV(float out[3], const unsigned char* frame, float x, float y, int width,
                                          int height);
    /// Radial profile of rho (distance from the centre over the enlarged radius).
    static float RadialProfile(float rho);
    /// Lid factor of a pixel at lid distance d inside (or outside) the lids, for radius R.
    static float GetIrisPixelWeight(float d, bool insideLids, float R);

    int templateRadius() const { return radius_; }
    int templateWidth() const { return width_; }
    int templateHeight() const { return height_; }
    const std::vector<unsigned char>& picture() const { return picture_; }

    /// The lid polygon's order of the eye's organ points.
    static const int kLidOrder[16];

private:
    /// Fills the lid polygon into a mask covering `window` (see OrganPolygonFill.h).
    static void PolygonFill_eye_mouth(const Zelko_FL51PT_KEY_POINT_2D* points, int n,
                                      const mivora::face::makeup::IntBox& window, unsigned char* mask,
                                      unsigned char value);
    int word8_ = 0;
    int radius_ = 0;
    int centreX_ = 0;
    int centreY_ = 0;
    int width_ = 0;
    int height_ = 0;
    float radiusFactor_ = 1.2f;
    std::vector<unsigned char> picture_;  ///< w*h*3/2 bytes, chroma in the frame's order
    std::vector<unsigned char> alpha_;    ///< w*h bytes
    float squares_[256];
    std::vector<unsigned char> work_;   ///< the light-matched picture of the current call
    std::vector<unsigned char> lidMask_;
};
