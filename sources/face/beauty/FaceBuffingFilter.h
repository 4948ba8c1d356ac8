// CFaceBuffingFilterCls: smooths the skin of the faces in the luma plane of an NV12/NV21 frame,
// in place. An edge-preserving smoothing of a down-scaled copy (inside the faces' rectangle) is
// scaled back up and blended into the frame under three masks: a face mask drawn from the
// landmarks at 1/8 scale (eyes, brows and mouth cut out), a skin mask from the chroma through a
// skin map, and an edge mask from the smoothed layer. Pixels outside the face mask are never
// changed.
//
// Threading: one object per thread. The frame (luma, then width x height / 2 bytes of
// interleaved chroma) and the face records are the caller's, used only during the call.
#pragma once

#include "face/ZelkoFaceTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CFaceBuffingFilterCls {
public:
    CFaceBuffingFilterCls() = default;
    ~CFaceBuffingFilterCls();
    CFaceBuffingFilterCls(const CFaceBuffingFilterCls&) = delete;
    CFaceBuffingFilterCls& operator=(const CFaceBuffingFilterCls&) = delete;

    /// chromaOrder: 0 V then U, otherwise U then V. (Re)allocates the skin map and applies
    /// SetBuffingLevel(level). Returns 1.
    int Initialize(int chromaOrder, int level);
    /// Level 0: a map of all 255 (and the blend leaves the skin mask out); other levels are
    /// clamped to 1..2 and rebuild the map from the skin likelihood table. The same level again
    /// does nothing. Returns 1.
    int SetBuffingLevel(int level);
    /// Neighbours differing from the centre by this much or more count as edges (0..100).
    int SetBuffingGaussThress(int threshold);
    void Uninitialize();

    /// Smooths the faces' skin with strength in [0, 1] (values outside are clamped, NaN is 0).
    /// Nothing for a null frame or faces, no face, or a frame under 16 x 16. Faces with a
    /// non-finite point are left out. Returns true.
    bool DoFaceBilateralFilter(unsigned char* frame, int width, int height, const Zelko_FL51PT_FACE_RESULT* faces,
                               int faceCount, float strength);

    /// Down-scaling factor of the smoothing: 4 (the default), 2 or 1 (the full-size luma).
    void SetDownScaleFactor(int factor) { factor_ = factor == 1 || factor == 2 ? factor : 4; }

    /// Bytes of a frame down-scaled by `factor`: (width / f) x (height / f) luma, then the 4:2:0
    /// chroma pairs, 2 x ((width / f) / 2) bytes a row for (height / f) / 2 rows.
    static size_t DownScaledSize(int width, int height, int factor);
    /// Down-scales an NV12/NV21 frame (chroma rows of 2 x (width / 2) bytes) by f = 1, 2 or 4 into
    /// `out` (DownScaledSize bytes). Luma: the first and last sample of a down row are the first and
    /// last sample of frame row y·f, the first and last down row read frame row 0 and the last row,
    /// every inner sample is the mean of the f x f block starting f/2 before (x·f, y·f) (f = 1
    /// copies). Chroma: down pair (i, j) is frame pair (i·f, j·f), its bytes in the frame's order.
    static void DownScaleImage(const unsigned char* frame, int width, int height, int factor, unsigned char* out);
    /// The down-scaled frame of the last run (DownScaledSize bytes for its size and factor).
    const std::vector<unsigned char>& lastDownScaled() const { return down_; }

    void SetImageFormat(int chromaOrder) { chromaOrder_ = chromaOrder; }
    int imageFormat() const { return chromaOrder_; }
    int buffingLevel() const { return level_; }
    int gaussThreshold() const { return threshold_; }
    const unsigned char* skinMap() const { return map_; }
    /// How many times the skin map was filled (for checking that an unchanged level does no work).
    int mapBuilds() const { return mapBuilds_; }
    /// The smoothed 1/8-scale face mask of the last run (width / 8 x height / 8).
    const unsigned char* lastFaceMask() const { return faceMask_; }

    /// Edge weight of the blend from the layer's horizontal and vertical differences: 208 - 13 x
    /// the sum for sums under 16, else 0 (the sum saturates at 255 and never wraps).
    static int EdgeWeight(int dx, int dy) {
        const int edge = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
        const int sat = edge > 255 ? 255 : edge;
        return sat < 16 ? 208 - 13 * sat : 0;
    }

    /// Skin likelihood of a chroma pair, 0..255: 255 inside the chroma ellipse of the skin
    /// detector, falling off to 0 at 1.25 times its size (neutral grey is 0); zero for U = 0.
    static const unsigned char* SkinLikelihoodTable();

private:
    unsigned char* map_ = nullptr;
    int chromaOrder_ = 0;
    int level_ = -1;
    int threshold_ = 25;
    int factor_ = 4;
    int mapBuilds_ = 0;
    unsigned char* faceMask_ = nullptr;
    int64_t faceMaskSize_ = 0;
    std::vector<unsigned char> down_;
};
