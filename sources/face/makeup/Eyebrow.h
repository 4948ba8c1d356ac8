// CEyebrow: draws a template eyebrow over each brow of a face. For each brow the natural brow
// region is first reshaped toward the template's shape with a triangle warp (its own CBaseWarp
// over a small region of the frame), then the template's colour is pasted with its alpha map and
// the makeup weight. The template is drawn as stored on the first brow and mirrored on the second.
//
// Template bytes: the makeup engine's stored copy of the template buffer, i.e. the buffer from
// its offset 4 on (copy offset 0 = buffer offset 4; the common 16-byte header ends at copy offset
// 12):
//   12 i32 n (at least 12; the first 12 points are used), 16 n x (f32 x, f32 y) template points,
//   16 + 8n i32 width w, 20 + 8n i32 height h, 24 + 8n picture (w*h luma, then chroma rows of w
//   bytes, w*h*3/2 bytes in all), then w*h alpha bytes. Chroma is stored V first.
// ParseEyebrowTemplate copies everything: the caller's bytes may go away after it returns.
//
// Threading: one object per caller thread (the makeup engine's). The light-shift object passed
// per call is only used during that call.
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/beauty/warp/BaseWarp.h"
#include "face/makeup/OrganPolygonFill.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CGLobalLightShift;

class CEyebrow {
public:
    static constexpr int kBrowPoints = 12;
    /// Contour points (of the 24 eyebrow points) for template points 0..11, first and second brow.
    static const int kFirstBrow[kBrowPoints];
    static const int kSecondBrow[kBrowPoints];

    CEyebrow() = default;
    virtual ~CEyebrow();
    CEyebrow(const CEyebrow&) = delete;
    CEyebrow& operator=(const CEyebrow&) = delete;

    /// True when `length` bytes of a stored copy hold the whole layout above: n >= 12 with finite
    /// points, w and h at least 2, picture and alpha inside the length. Reads nothing past
    /// `length`.
    static bool CheckTemplate(const unsigned char* data, size_t length);

    bool Initialize(int width, int height);
    bool Uninitialize();
    bool initialised() const { return initialised_; }

    /// Copies a stored copy after CheckTemplate; false (and the stage unloaded, drawing nothing)
    /// for a refused template. swapChroma non-zero exchanges the two bytes of every chroma pair
    /// in the copy. Builds the mirrored picture, alpha and points (x = (w - 1) - trunc(x)).
    bool ParseEyebrowTemplate(const unsigned char* buffer, int length, int swapChroma);
    bool loaded() const { return !picture_.empty(); }

    /// Paints both pictures flat in the colour: luma Y, chroma pairs (Cb, Cr) when uvOrder is
    /// non-zero, (Cr, Cb) when 0. The alphas keep their shape.
    void ResetEyebrowColor(unsigned char r, unsigned char g, unsigned char b, int uvOrder);

    /// Draws both brows. browPoints: the face's 24 eyebrow contour points. Nothing is drawn (the
    /// brows are not reshaped either) without a light-shift object, before Initialize or a
    /// template, with a template whose alpha is 0 everywhere, for a weight that is not above 0
    /// (or NaN), or for a brow with a non-finite point; a weight above 1 acts as 0.999.
    /// A brow whose region in the frame is under 4 x 4 pixels is left alone.
    void AddEyebrow(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* browPoints,
                    float weight, CGLobalLightShift* lightShift);

    /// Scales the template to trunc(w * sx) x trunc(h * sy), each rounded up to a multiple of 4.
    /// False (template unchanged) for a negative or non-finite factor, no template, or a new side
    /// below 2 or above 8192.
    bool ResizeTemplate(float sx, float sy);

    /// 8.8 fixed-point bilinear resize of one byte plane. Nothing for a destination or source
    /// below 1 x 1; a source of one row or column repeats it.
    static void BilinearResize(const unsigned char* src, unsigned char* dst, int srcWidth, int srcHeight, int dstWidth,
                               int dstHeight);

    /// The point at distance d from b on the line a-b, on the side away from a. a == b: out = b
    /// and false.
    static bool CalculateOutPoints(POINT_2D& out, const POINT_2D& a, const POINT_2D& b, int d);

    int templateWidth() const { return width_; }
    int templateHeight() const { return height_; }
    const std::vector<unsigned char>& picture() const { return picture_; }
    const std::vector<unsigned char>& alpha() const { return alpha_; }
    const std::vector<unsigned char>& mirroredPicture() const { return mirroredPicture_; }
    const std::vector<Zelko_FL51PT_KEY_POINT_2D>& points() const { return points_; }
    const std::vector<Zelko_FL51PT_KEY_POINT_2D>& mirroredPoints() const { return mirroredPoints_; }

private:
    /// Fills the brow polygon into a mask covering `window` (see OrganPolygonFill.h).
    static void PolygonFill_Set_eb(const Zelko_FL51PT_KEY_POINT_2D* points, int n,
                                   const mivora::face::makeup::IntBox& window, unsigned char* mask, unsigned char value);
    void BuildMirror();
    void SingleEyebrowProcess(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* browPoints,
                              const int* indices, const Zelko_FL51PT_KEY_POINT_2D* templatePoints,
                              const unsigned char* picture, const unsigned char* alpha, float weight);

    int width_ = 0;
    int height_ = 0;
    std::vector<unsigned char> picture_;
    std::vector<unsigned char> alpha_;
    std::vector<unsigned char> mirroredPicture_;
    std::vector<unsigned char> mirroredAlpha_;
    std::vector<Zelko_FL51PT_KEY_POINT_2D> points_;
    std::vector<Zelko_FL51PT_KEY_POINT_2D> mirroredPoints_;
    int count_ = 0;
    bool anyAlpha_ = false;
    std::unique_ptr<CBaseWarp> warp_;
    bool initialised_ = false;
    // Per-call scratch.
    std::vector<unsigned char> work_, mirroredWork_, source_, region_, regionMask_, browMask_;
};
