// FaceWhiter: brightens the luma of the faces, and a body region below each face, through one of
// 120 precomputed tone curves, blended in with a soft mask drawn from the outline at a coarse
// grid (8, 16 or 32-pixel cells) and interpolated back to full size.
//
// Threading: one object per thread; buffers are the caller's, used only during the call.
#pragma once

#include "face/ZelkoFaceTypes.h"

#include <cstdint>
#include <vector>

class FaceWhiter {
public:
    FaceWhiter();

    void setParam(int level) { level_ = level; }
    int level() const { return level_; }

    /// 0 for a null luma or face pointer; 1 otherwise (nothing changes for level < 1). Faces with
    /// a non-finite point are left out of the mask.
    int faceWhite_Y_Background_MultiFaces(unsigned char* luma, const Zelko_FL51PT_FACE_RESULT* faces, int faceCount,
                                          int width, int height);

    /// Table index for a level: truncation of (100 - level) x 1.2, within 1..119.
    static int TableIndex(int level);
    /// Tone curve j (0..119) of the table block.
    const unsigned char* Table(int j) const { return tables_[j]; }
    /// dst[i] = 255 (i / 255)^e with e = (0.3162 + 0.6838 level / 127)^2.
    static void GetPsLevels(unsigned char* dst, int level);
    /// The 9-point body polygon below a face from its 14 outline points (false for other counts).
    static bool GetBodyExtentEdge(const Zelko_FL51PT_KEY_POINT_2D* contour, int contourCount,
                                  Zelko_FL51PT_KEY_POINT_2D* body, int bodyCount);
    /// Gradient-aware blend of `out` towards `kept` under `mask` (interior pixels): the weight
    /// falls with the local gradient and is 0 at or above `threshold`.
    static void FusionImageLayer(unsigned char* out, const unsigned char* kept, const unsigned char* mask, int width,
                                 int height, int threshold, int base, int slope);

    /// Full-size mask of the last call (width x height), for inspection; empty before.
    const unsigned char* lastMask() const { return mask_; }

    ~FaceWhiter();
    FaceWhiter(const FaceWhiter&) = delete;
    FaceWhiter& operator=(const FaceWhiter&) = delete;

private:
    /// The 120 tone curves: element-wise minimum of a levels curve and a gamma curve.
    void GetAllWhiterTable();
    /// The coarse mask grid (gw x gh, 4 cells of margin): ten nested levels of each face's outline
    /// and body polygon, the largest (faintest) first, over the background weight.
    void GetDownMask(const Zelko_FL51PT_FACE_RESULT* faces, int faceCount, int cell, int gw, int gh,
                     std::vector<unsigned char>& grid) const;
    /// 8 x 8 smoothing of the grid for cells at least 4 from every border (the others copied).
    static void SmoothMask(const std::vector<unsigned char>& work, int gw, int gh, std::vector<unsigned char>& grid);
    /// Full-size mask by bilinear interpolation of the grid with the per-cell weights.
    static void GetOriginMask(const unsigned char* grid, int gw, int cell, int shift, unsigned char* mask, int width,
                              int height);
    /// luma = ((255 - m) kept + m luma) >> 8 for interior pixels; the outer ring keeps luma.
    static void FusionImageLayerNoGrad(unsigned char* luma, const unsigned char* kept, const unsigned char* mask,
                                       int width, int height);

    float baseWeight_ = 0.2f;
    int level_ = 0;
    const unsigned char* current_ = nullptr;
    unsigned char tables_[120][256];
    unsigned char* mask_ = nullptr;
    int64_t maskSize_ = 0;
};
