// CFaceBlusherCls: blush on both cheeks of a face. One template (a small YUV 4:2:0 picture of one
// cheek's blush with an alpha mask, control points, the landmark each point follows on either
// cheek and a triangle mesh over the points) is kept as loaded for the first cheek and mirrored
// left to right for the second, and warped triangle by triangle onto the face through the
// makeup engine's shared CBaseWarp.
//
// Template bytes: what the loader and CheckTemplate take is the makeup engine's stored copy of a
// type 5 template buffer, i.e. the buffer from its byte 4 on (copy offset 0 = buffer offset 4).
// Little-endian, offsets into that copy (N control points, W x H template):
//   0   three i32 (the common header's unused word, version and type), kept, not drawn from
//   12  i32 (the colour word of the template), kept, not drawn from
//   16  i32 N (at least 1)
//   20  N x (i32 x, i32 y) control points in template pixels
//   20 + 8N   N landmark indexes (0..50) for the first cheek
//   20 + 12N  N landmark indexes (0..50) for the second cheek
//   20 + 16N  i32 H, then i32 W (both even and at least 2)
//   28 + 16N  template picture: W x H luma, then W x H / 2 interleaved chroma, V first
//   28 + 16N + 1.5WH  W x H alpha mask
//   28 + 16N + 2.5WH  i32 T, then T x 3 i32 point indexes (0..N; N is the centre of the points)
// A template whose fields do not fit the length it comes with is refused whole.
//
// Ownership: the loader copies everything it keeps; the caller's bytes are never written and need
// not outlive the call. The warp given to Initialize is the caller's and must outlive the stage's
// drawing; it must be initialised with a visited mask for the frame size that AddFaceBlusher gets.
//
// Threading: one object per thread; no internal locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "face/ZelkoFaceTypes.h"
#include "face/beauty/warp/BaseWarp.h"

class CGLobalLightShift;

class CFaceBlusherCls {
public:
    CFaceBlusherCls() = default;
    ~CFaceBlusherCls() { Uninitialize(); }
    CFaceBlusherCls(const CFaceBlusherCls&) = delete;
    CFaceBlusherCls& operator=(const CFaceBlusherCls&) = delete;

    /// True when `length` bytes at `data` hold a complete, consistent blush template (layout
    /// above): N >= 1, W and H even and >= 2, every section inside the length, landmark indexes in
    /// 0..50 and triangle indexes in 0..N. Reads nothing past `length`.
    static bool CheckTemplate(const unsigned char* data, size_t length);

    /// Keeps the shared warp (not owned); nothing loaded. Returns true.
    bool Initialize(CBaseWarp* warp);
    /// Frees the loaded template; not initialised. Returns true.
    bool Uninitialize();

    /// Loads a template (see the header note). `swapChroma` non-zero swaps every chroma pair of
    /// the copies (the templates are V first; a U-first frame wants them swapped). Returns false,
    /// keeping nothing loaded, when CheckTemplate refuses the bytes. Clears the recoloured state.
    bool ResetBlusherTemplateBuffer(const unsigned char* buffer, size_t length, int swapChroma);

    /// Recolours both cheeks' pictures under their masks to (r, g, b), keeping their shading
    /// (brightness-matched fill). `cbFirst` non-zero writes U before V. No-op when nothing is loaded.
    void ResetBlushColor(unsigned char r, unsigned char g, unsigned char b, int cbFirst);

    /// Draws blush for one face: the 51 landmarks place the control points; strength 0..1 (NaN
    /// and values outside are clamped) scales the mask. `light`, when given, matches the pictures
    /// to the face's measured brightness first. Draws inside the frame only. False, drawing
    /// nothing, when nothing is loaded, an argument is missing or the warp does not fit the frame.
    bool AddFaceBlusher(unsigned char* frame, int width, int height, const Zelko_FL51PT_KEY_POINT_2D* landmarks,
                        const Zelko_FL51PT_KEY_POINT_2D* unusedPoints, float strength, CGLobalLightShift* light);

    /// Blend weight out of 1024 for a strength: trunc(strength x 1024 + 0.5), strength clamped to
    /// 0..1 (NaN as 0).
    static int BlushAlpha(float strength);

    /// Mirror a mask, or a YUV 4:2:0 picture keeping each chroma pair together, left to right in
    /// place. rowLength must be even for the picture.
    static void calMaskMirror(unsigned char* mask, int rowLength, int rows);
    static void calYuvMirror(unsigned char* image, int rowLength, int rows);

    /// Bounding box of the points limited to 0..width-1 x 0..height-1, with right >= left and
    /// bottom >= top.
    static void LookForRectFromPtArray(const POINT_2D* points, int count, int& left, int& right, int& top,
                                       int& bottom, int width, int height);

    bool initialized() const { return initialized_; }
    bool loaded() const { return loaded_; }
    bool recoloured() const { return recoloured_; }
    int templateWidth() const { return width_; }
    int templateHeight() const { return height_; }
    int pointCount() const { return static_cast<int>(indexFirst_.size()); }
    int triangleCount() const { return static_cast<int>(triangles_.size() / 3); }
    /// The four words at copy offsets 0, 4, 8 and 12, as loaded.
    const int32_t* headerValues() const { return header_; }
    /// First cheek (as loaded) and second cheek (mirrored): picture (1.5 W x H), mask (W x H),
    /// control points (N, then their centre), landmark indexes (N).
    const std::vector<unsigned char>& picture(int cheek) const { return cheek == 0 ? pictureFirst_ : pictureSecond_; }
    const std::vector<unsigned char>& mask(int cheek) const { return cheek == 0 ? maskFirst_ : maskSecond_; }
    const std::vector<POINT_2D>& points(int cheek) const { return cheek == 0 ? pointsFirst_ : pointsSecond_; }
    const std::vector<int32_t>& landmarkIndexes(int cheek) const { return cheek == 0 ? indexFirst_ : indexSecond_; }

private:
    void releaseAllBlusherImages();
    void DrawCheek(unsigned char* frame, int width, int height, const std::vector<POINT_2D>& source,
                   const std::vector<POINT_2D>& target, const unsigned char* picture, const unsigned char* mask,
                   int alpha);

    CBaseWarp* warp_ = nullptr;
    bool initialized_ = false;
    bool loaded_ = false;
    bool recoloured_ = false;
    int width_ = 0;
    int height_ = 0;
    int32_t header_[4] = {0, 0, 0, 0};
    std::vector<unsigned char> pictureFirst_, maskFirst_, pictureSecond_, maskSecond_;
    std::vector<POINT_2D> pointsFirst_, pointsSecond_;
    std::vector<int32_t> indexFirst_, indexSecond_;
    std::vector<int32_t> triangles_;  // T x 3 point indexes
    std::vector<unsigned char> workFirst_, workSecond_;  // per-call pictures after the light match
    CGLobalLightShift* light_ = nullptr;                 // of the current call
};
