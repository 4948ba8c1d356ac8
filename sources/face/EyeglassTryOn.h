// CPU eyeglass try-on: the software rasteriser it draws the glasses with, and the quarter-turn
// rotations of semi-planar images.
//
// Positions are pixels of the glass rectangle image (x right, y down); depths are camera-space z
// of the posed model, larger meaning nearer. Float depth buffers start at kEmptyDepth.
// All fills walk rows with integer edge equations and step depth and texture coordinates once per
// pixel. None of them writes outside the buffer they are given, whatever the corners.
//
// Threading: no shared state; every call allocates its working buffers and frees them before it
// returns. Ownership: callers own every buffer passed in.
#pragma once

#include <array>
#include <vector>

#include <mivora/face_types.h>

#include "face/render/GlassModelLayout.h"

namespace zelko_face_library {

/// An accepted model buffer read in place: sections are located by the layout check and every
/// field is read little-endian from the bytes (the buffer must outlive the record).
struct EyeGlassModelRecord {
    const unsigned char* base = nullptr;
    libZelkoRenderGLES::GlassModelLayout layout;

    /// Checks and indexes `data`; a GlassModelCheck code (0 accepted, record unchanged otherwise).
    int Load(const unsigned char* data, size_t size);
    bool loaded() const { return base != nullptr; }
    Zelko_FL51PT_KEY_POINT_3D vertex(int i) const;
    Zelko_FL51PT_KEY_POINT_2D texcoord(int i) const;
    int positionIndex(int triangle, int corner) const;
    int texcoordIndex(int triangle, int corner) const;
    unsigned char shadowStrength(int vertex) const { return base[layout.shadowOffset + vertex]; }
};

class CEyeglassTryOnCls {
public:
    CEyeglassTryOnCls();

    /// Sets the rendered width of the glasses. 3 (size kept) unless normSize > 2 x margin; else 1.
    int initialize(int normSize);
    /// Indexes `buffer` (which must outlive the model) and scales the intensity table by
    /// lightFactor; typeOS 1 swaps the chroma pairs of the model texture in the buffer.
    bool LoadEyeGlassModel(unsigned char* buffer, int size, float lightFactor, int typeOS);
    void Release3DModel();
    /// Stores a copy of the background turned by `rotation`; false (nothing stored) for a
    /// rotation other than 0, 90, 180, 270 or a size that is not positive and even.
    bool LoadBackgroundImages(const unsigned char* image, int width, int height, int rotation);
    /// Turns the stored background from its rotation to `rotation`; false when it cannot.
    bool UpdateBkImage(int rotation, int width, int height);
    static bool getCurBkImage(const unsigned char* src, int width, int height, int rotation, unsigned char* dst,
                              int& outWidth, int& outHeight);
    void UpdateLightDirection(int rotation);
    void SetReflectParam(float value, bool useDefault) { reflectRate = useDefault ? 2.5f : value; }
    /// Draws the glasses on every face with a usable pose into the semi-planar frame, in place.
    void ProcessMultipleEyeGlassTryOn(unsigned char* y, unsigned char* uv, int width, int height,
                                      const Zelko_FL51PT_FACE_RESULT* faces, int faceCount, bool unused,
                                      float upDownAngle, bool reflection);

    int bkRotation = 0;
    std::vector<unsigned char> bkImage;
    bool reflectionOn = true;
    int bkWidth = 0;
    int bkHeight = 0;
    int normSize = 288;
    int expandDivisor = 8;
    int margin = 4;
    std::array<unsigned char, 256> lightTable{};
    std::array<float, 3> lightDirection{0.0f, -0.707107f, 0.707107f};
    float reflectRate = 2.5f;
    float reflectScale = 2.5f;
    int rotation = 90;
    bool bkImageValid = false;

    static constexpr float kEmptyDepth = -2048.0f;
    /// Points of the face plane the shadow is measured against (model space, z = 0.45).
    static constexpr int kFacePlanePointCount = 9;

    EyeGlassModelRecord model;

    /// Marks each model vertex used by a viewer-facing triangle whose centroid lies strictly in
    /// front of the mean head (`head`: its tilted vertices, posed here with `pose` and projected
    /// with `focal` at a quarter of the w x h rectangle). A head vertex at z = 0 is left out.
    void Get3DEyeGlassFaceVisibleFlag(unsigned char* flags, int w, int h, const Zelko_FL51PT_KEY_POINT_2D* glass2D,
                                      const Zelko_FL51PT_KEY_POINT_3D* glass3D, float focal, const float* pose,
                                      const Zelko_FL51PT_KEY_POINT_3D* head) const;

    /// Rasterises every model triangle whose three vertices are flagged visible into `mask`
    /// (255 where covered; the caller clears it) and `texelCoords`, nearest triangle winning.
    /// glass2D are rectangle positions inside the w x h image, glass3D the posed vertices.
    void Get3DEyeGlassMaskData(const unsigned char* flags, unsigned char* mask,
                               Zelko_FL51PT_KEY_POINT_2D* texelCoords, int w, int h,
                               const Zelko_FL51PT_KEY_POINT_2D* glass2D,
                               const Zelko_FL51PT_KEY_POINT_3D* glass3D) const;

    /// Face depth plane of the rectangle, in 1/128 units: the face plane points are posed with
    /// `pose` (three angles, depth offset, rectangle position of the origin) and projected with
    /// `focal`; depths below -16 count as -16. False, with `depth` untouched, when a plane corner
    /// projects from z = 0 or a non-finite value.
    static bool GetFaceRegionZValue(short* depth, float focal, const float* pose, int w, int h, int n);

    /// Barycentric coefficients c0..c5 of P0, P1, P2: b0 = c0 x + c1 y + c2, b1 = c3 x + c4 y + c5,
    /// b2 = 1 - b0 - b1. A triangle of doubled area |D| < 4 uses 1/D = 0.25. Returns D.
    static float CalBarycentricCoef(Zelko_FL51PT_KEY_POINT_2D p0, Zelko_FL51PT_KEY_POINT_2D p1,
                                    Zelko_FL51PT_KEY_POINT_2D p2, float* coef);

    /// Depth-only fill of `depth` (row stride w, h rows) keeping the larger z.
    static void TriangleFill_BC_z_Value_Compare(Zelko_FL51PT_KEY_POINT_2D p0, Zelko_FL51PT_KEY_POINT_2D p1,
                                                Zelko_FL51PT_KEY_POINT_2D p2, const float* z, int w, int h,
                                                const float* coef, float* depth);
    /// One row of the fill above: pixels xStart..xEnd of row y. Nothing when xStart > xEnd.
    static void EYEGLASS_CompareTriangleBCZValue(int y, int xStart, int xEnd, const float* z, const float* coef,
                                                 float* depth, int stride);
    /// Depth, texture-coordinate and mask fill: every row covers one pixel more on the right than
    /// the depth-only fill (a pixel that would fall past the last column is dropped). Where the
    /// depth test passes (strictly nearer), texelCoords gets the interpolated coordinate and mask 255.
    static void TriangleFill_BC_z_Value_TriIndex(Zelko_FL51PT_KEY_POINT_2D p0, Zelko_FL51PT_KEY_POINT_2D p1,
                                                 Zelko_FL51PT_KEY_POINT_2D p2, const float* z, int w, int h,
                                                 const float* coef, float* depth,
                                                 const Zelko_FL51PT_KEY_POINT_2D* texcoords, unsigned char* mask,
                                                 Zelko_FL51PT_KEY_POINT_2D* texelCoords);
    /// Constant fill of a byte image (corners rounded) keeping the larger value.
    static void TriangleFill_BC_Shadow_Value(Zelko_FL51PT_KEY_POINT_2D p0, Zelko_FL51PT_KEY_POINT_2D p1,
                                             Zelko_FL51PT_KEY_POINT_2D p2, unsigned char value, int width,
                                             int height, unsigned char* image);
    /// Plane fill v = c0 x + c1 y + c2 of a 16-bit depth map (corners rounded), clipped to the map,
    /// keeping the larger value.
    static void TriangleFill_BC_z_Value(Zelko_FL51PT_KEY_POINT_2D p0, Zelko_FL51PT_KEY_POINT_2D p1,
                                        Zelko_FL51PT_KEY_POINT_2D p2, const float* coef, int w, int h, short* depth);

    /// Least-squares plane z = a x + b y + c through n points; (a, b, c) into coef. Degenerate
    /// points give (0, 0, 0).
    static void GetPlaneEquationCoef(float* coef, const Zelko_FL51PT_KEY_POINT_2D* points, const short* z, int n);

    /// a x b.
    static std::array<float, 3> multiCross(const float* a, const float* b);

    /// Row-major rotation matrix of the pose angles (a, b, c) in radians.
    static void GetRotateMatrix_ZYX(float* m, const float* angles);

private:
    /// Where and how large one face's glass rectangle is.
    struct GlassRect {
        float scale = 1, offsetX = 0, offsetY = 0;
        int left = 0, top = 0, right = 0, bottom = 0;  ///< frame pixels
        int w = 0, h = 0;                                ///< rectangle image
        float focal = 0;                                 ///< rectangle projection
        float pose[6]{};                                 ///< angles, depth offset, rectangle centre
    };
    /// Poses and projects the (tilted) glasses, grows their box by the roll and scales it into the
    /// rectangle image; `g2` are the vertices in rectangle pixels. False: nothing to draw.
    bool GetExpandGlassRect(const Zelko_FL51PT_FACE_RESULT& face, const std::vector<Zelko_FL51PT_KEY_POINT_3D>& glass,
                            std::vector<Zelko_FL51PT_KEY_POINT_3D>& posed, std::vector<Zelko_FL51PT_KEY_POINT_2D>& g2,
                            GlassRect& r, int width, int height) const;
    /// Renders the glasses into the rectangle: coverage mask, glass picture and frame weight.
    void GetGlassRectPixelWeight(const Zelko_FL51PT_FACE_RESULT& face, float eyeX, float eyeY, int width, int height,
                                 const GlassRect& r, std::vector<Zelko_FL51PT_KEY_POINT_2D>& g2,
                                 const std::vector<Zelko_FL51PT_KEY_POINT_3D>& posed,
                                 const std::vector<Zelko_FL51PT_KEY_POINT_3D>& head, std::vector<unsigned char>& mask,
                                 std::vector<unsigned char>& glassYuv, std::vector<unsigned char>& weight) const;
    /// Textures the covered pixels from the model texture and alpha.
    void GetRenderTextureImage(const unsigned char* mask, const Zelko_FL51PT_KEY_POINT_2D* texelCoords,
                               std::vector<unsigned char>& alphaOut, std::vector<unsigned char>& yuvOut, int w,
                               int h) const;
    /// Lens reflection: the background picture seen from the eye centre, under the mask.
    void GetReflexBackgroundImage(const Zelko_FL51PT_FACE_RESULT& face, float eyeX, float eyeY, int width, int height,
                                  const GlassRect& r, const unsigned char* mask, std::vector<unsigned char>& refl) const;
    /// Shadow of the glasses on the face plane along the light direction.
    void GetShadowRegionMask(const GlassRect& r, const std::vector<Zelko_FL51PT_KEY_POINT_2D>& g2,
                             const std::vector<Zelko_FL51PT_KEY_POINT_3D>& posed, const unsigned char* flags,
                             std::vector<unsigned char>& shadow) const;
    /// Merges texture, reflection and shadow into the glass picture and the frame weight.
    void SmoothCombineRenderOriImage(int w, int h, const unsigned char* mask, const unsigned char* shadow,
                                     std::vector<unsigned char>& alpha, std::vector<unsigned char>& tex,
                                     const std::vector<unsigned char>& refl, std::vector<unsigned char>& glassYuv,
                                     std::vector<unsigned char>& weight) const;
    /// Blends the rectangle into the frame.
    static void CombineOriGlassPixel(unsigned char* y, unsigned char* uv, int width, int height, const GlassRect& r,
                                     const unsigned char* mask, const std::vector<unsigned char>& glassYuv,
                                     const std::vector<unsigned char>& weight);
};

/// The engine's wrapper around the CPU try-on. Results: 1 success, 2 not initialised, 3 bad
/// argument, 4 and 5 model older or newer than supported, 6 allocation failure, 0 nothing done.
class CGlassFittingAlgorithm {
public:
    int Initialize(int width, int height, int normSize, int typeOS);
    int SetNormWidthHiehgit(int normSize);
    int SetTypeOS(int value);
    int Uninitialize();
    /// Copies and checks the model (any refusal leaves no model loaded).
    int ResetGlassModel(const unsigned char* data, int size);
    /// Background for lens reflections; null clears it. The caller's image is never modified.
    int ResetBkImage(const unsigned char* image, int width, int height);
    int SetRotate(int rotation, int width, int height);
    /// 0 without a model (frame untouched), else draws on the faces and returns 1.
    int GlassFittingByVideo(unsigned char* y, unsigned char* uv, int width, int height,
                            const Zelko_FL51PT_FACE_RESULT* faces, int faceCount, float upDownAngle,
                            bool reflection);

    int width = 0;
    int height = 0;
    int rotation = 0;
    std::vector<unsigned char> modelBuffer;
    int modelSize = 0;
    CEyeglassTryOnCls tryOn;
    bool modelLoaded = false;
    bool initialized = false;
    int typeOS = 0;
};

/// Quarter turns of a semi-planar 4:2:0 image (luma, then interleaved chroma pairs moved as pairs).
/// Sides must be even; false (nothing written) for null buffers or odd or non-positive sides.
/// 90 turns counter-clockwise, 270 clockwise; `dst` must not overlap `src`.
bool glass_fitting_yuv_rotate_90(const unsigned char* src, int width, int height, unsigned char* dst,
                                 int& outWidth, int& outHeight);
bool glass_fitting_yuv_rotate_180(const unsigned char* src, int width, int height, unsigned char* dst,
                                  int& outWidth, int& outHeight);
bool glass_fitting_yuv_rotate_270(const unsigned char* src, int width, int height, unsigned char* dst,
                                  int& outWidth, int& outHeight);

}  // namespace zelko_face_library
