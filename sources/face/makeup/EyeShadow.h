// CEyeShadow: the eye-shadow stage of the makeup engine. Its template (type 3) is a picture of the
// shadow over a left eye with a mask, a triangle mesh whose first 16 points follow the eye contour,
// and optionally up to 20 single-colour layers from which the picture is composed. A mirrored copy
// serves the right eye. Per face it measures how far each eye is open, fits the mesh to each eye
// (an affine fit of the contour, a similarity for the outer points), warps the template into a
// rectangle around the eye, adapts it to the face's light, smooths the mask and blends the result
// into the frame with the makeup weight.
//
// Template bytes: SetTemplateData and CheckTemplate take the engine's stored copy of the template
// buffer, i.e. the buffer from its offset 4 on (copy offset 0 = buffer offset 4), with that copy's
// length. The stage copies what it keeps; the bytes need not outlive the call.
//
// Threading: one object per engine, used on the engine's thread. The light-shift object given to
// a frame call is the engine's and must outlive the call. The caller's eye points are only read.
#pragma once

#include "face/ZelkoFaceTypes.h"
#include "face/beauty/warp/FusionWarp.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CGLobalLightShift;

class CEyeShadow {
public:
    static constexpr int kMaxPoints = 64;
    static constexpr int kMinPoints = 16;
    static constexpr int kMaxLayers = 20;
    /// Face eye point (of the 64 eye contour points) of each template contour point 0..15.
    static const int kLeftCorrespondence[16];
    static const int kRightCorrespondence[16];

    struct EyeShadowTemplate {
        int width = 0;
        int height = 0;
        std::vector<unsigned char> picture;  ///< YUV 4:2:0 semi-planar, the frame's chroma order
        std::vector<unsigned char> mask;     ///< width x height
    };

    CEyeShadow() = default;
    virtual ~CEyeShadow() = default;
    CEyeShadow(const CEyeShadow&) = delete;
    CEyeShadow& operator=(const CEyeShadow&) = delete;

    /// True when `stored` (the engine's copy from buffer offset 4, `length` bytes) holds a whole
    /// eye-shadow template: type 3; sides 2 .. 4096; picture length n >= w*h*3/2 and mask length
    /// m >= w*h; 16 <= P <= 64 points, finite and within 1e5 of the origin; triangle indices
    /// below P; the openness gain and adjustment limit either both present or both absent; a
    /// layer section, when present, of mode 1, 2 or 4, and for modes 2 and 4 with 1 <= L <= 20
    /// layers of lw x lh (sides 2 .. 4096) that fit the picture and mask lengths; every section
    /// inside the length.
    static bool CheckTemplate(const unsigned char* stored, size_t length);

    /// Builds both kernels and sizes the triangle warp; calling it again re-initialises it.
    bool Initialize(int width, int height);
    /// Loads a template: 0 when CheckTemplate refuses it (nothing changes), else 1. `colours`
    /// (20 entries, may be null for "keep") recolours a single picture with its first entry, or
    /// each layer with its own; 0xFFFFFFFF keeps. `layers` is not read: the count comes from the
    /// template. Chroma order 0 keeps the template's V-first chroma; other orders swap it once.
    int SetTemplateData(const unsigned char* stored, size_t length, int chromaOrder, const unsigned int* colours,
                        int layers);
    /// Draws both eyes of one face. `eyes` are the 64 eye contour points of the face record (left
    /// eye 0..31, right eye 32..63); `weight` is limited to 0 .. 1. Returns true.
    bool AddEyeShadow(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* eyes, float weight,
                      CGLobalLightShift* lightShift);
    bool Uninitialize();
    void UpdateColor(unsigned int colour, EyeShadowTemplate& t, int chromaOrder);

    // Steps of the frame call, public for tests.
    /// Moves the template contour points toward their centre by whole pixels: amount =
    /// min(limit, max(-1, gain * (openness - 0.09))), each point by (int)(factor * amount).
    void FineAdjustmentPoints(Zelko_FL51PT_KEY_POINT_2D* mesh, float openness) const;
    static void CalculateOutPoints2(const Zelko_FL51PT_KEY_POINT_2D& p, Zelko_FL51PT_KEY_POINT_2D& out, int distance,
                                    const Zelko_FL51PT_KEY_POINT_2D& centre);
    static void CalculateOutPoints(const Zelko_FL51PT_KEY_POINT_2D& a, const Zelko_FL51PT_KEY_POINT_2D& b,
                                   const Zelko_FL51PT_KEY_POINT_2D& p, Zelko_FL51PT_KEY_POINT_2D& out, int distance);
    /// Least-squares affine map (a11, a12, a13, a21, a22, a23) of the source onto the destination.
    static bool CalAffineTransformParamtes(const float* srcX, const float* srcY, const float* dstX, const float* dstY,
                                           int n, float out[6]);
    /// Composes L layers of lw x lh BGRA pixels into a BGR picture and a mask.
    static void FusionAllLayerEyeshdow(unsigned char* bgr, unsigned char* mask, int lw, int lh,
                                       const unsigned char* const* layers, int count);

    int pointCount() const { return pointCount_; }
    int triangleCount() const { return triangleCount_; }
    int layerMode() const { return layerMode_; }
    int layerCount() const { return layerCount_; }
    int opennessGain() const { return opennessGain_; }
    int adjustmentLimit() const { return adjustmentLimit_; }
    const EyeShadowTemplate& leftTemplate() const { return left_; }
    const EyeShadowTemplate& rightTemplate() const { return right_; }
    /// The nine outer points of each eye (above the lid) from the last frame call, kept here; the
    /// caller's face record is never written.
    const Zelko_FL51PT_KEY_POINT_2D* outerPoints(int eye) const { return outer_[eye & 1]; }

private:
    struct EyeMesh {
        Zelko_FL51PT_KEY_POINT_2D face[kMaxPoints];
        Zelko_FL51PT_KEY_POINT_2D tmpl[kMaxPoints];
        int left = 0, top = 0, right = -1, bottom = -1;
    };
    bool CalSigleEyePointsPos(float openness, const Zelko_FL51PT_KEY_POINT_2D* tmplPoints,
                              const Zelko_FL51PT_KEY_POINT_2D* faceEyes, const int* correspondence, int width,
                              int height, EyeMesh& out) const;
    void WarpSingleEyeArea(unsigned char* frame, int width, int height, float weight, const EyeShadowTemplate& t,
                           const EyeMesh& mesh);
    void OuterPoints(const Zelko_FL51PT_KEY_POINT_2D* eye, Zelko_FL51PT_KEY_POINT_2D* out) const;
    /// Swaps the two bytes of every chroma pair of a template picture.
    static void VU2UV(EyeShadowTemplate& t);
    /// Layer copies with every pixel's colour bytes set from the caller's colour (alpha kept);
    /// a colour of 0xFFFFFFFF keeps the layer's own.
    static void RefreshAllLayerColor(std::vector<std::vector<unsigned char>>& layers, const unsigned int* colours,
                                     size_t area);
    /// The right eye's template and points: the left ones mirrored horizontally.
    void GenerateRightEyeTemp();
    /// The working templates start as copies of the templates.
    void GeterateAutoLightTemp();
    static void GaussianSmooth(unsigned char* image, int w, int h, const std::vector<unsigned char>& kernel);

    std::vector<unsigned char> maskKernel_;
    EyeShadowTemplate left_;
    EyeShadowTemplate leftWork_;
    EyeShadowTemplate right_;
    EyeShadowTemplate rightWork_;
    std::vector<Zelko_FL51PT_KEY_POINT_2D> points_;
    std::vector<Zelko_FL51PT_KEY_POINT_2D> mirroredPoints_;  ///< points_ for the right eye's mirrored template
    // Per-eye work buffers, kept so that drawing allocates only when a region grows.
    std::vector<unsigned char> scratchMask_;
    std::vector<unsigned char> scratchRect_;
    std::vector<unsigned char> scratchHalf_;
    std::vector<int32_t> triangles_;
    int pointCount_ = 0;
    int triangleCount_ = 0;
    CFusionWarp triangleWarp_;
    int warpWidth_ = 0;
    int warpHeight_ = 0;
    CGLobalLightShift* lightShift_ = nullptr;
    int layerMode_ = 1;
    int layerCount_ = 0;
    int layerWidth_ = 0;
    int layerHeight_ = 0;
    int opennessGain_ = 40;
    int adjustmentLimit_ = 5;
    Zelko_FL51PT_KEY_POINT_2D outer_[2][9] = {};
};
