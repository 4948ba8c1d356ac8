// Helpers shared by the lip, eye-shadow and eye-line makeup stages: template fields read from a
// bounded buffer, work rectangles cut from a semi-planar 4:2:0 frame, the 3-tap mask kernels, the
// masked blend of a rectangle back into the frame, template mirroring and chroma swapping, the
// least-squares affine fit and the eye openness measure.
//
// Frames and templates: a luma plane of width x height bytes followed by height / 2 chroma rows of
// width bytes (interleaved pairs). The stages draw only into frames of even width and height.
//
// Threading: pure functions; any thread.
#pragma once

#include "face/ZelkoFaceTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mivora::face::makeup {

using Pt = Zelko_FL51PT_KEY_POINT_2D;

/// Largest template side the stages accept (keeps every fixed-point product in range).
inline constexpr int kMaxTemplateSide = 4096;
/// Template control points must be finite and within this distance of the template's origin.
inline constexpr float kMaxTemplateCoordinate = 1e5f;

/// Sequential little-endian reader over [data, data + length) that refuses to read past the end:
/// after a short read ok() stays false and every further read gives 0.
class BoundedReader {
public:
    BoundedReader(const unsigned char* data, size_t length) : data_(data), length_(data ? length : 0) {}
    bool ok() const { return ok_; }
    size_t offset() const { return pos_; }
    size_t remaining() const { return ok_ ? length_ - pos_ : 0; }
    void seek(size_t offset);
    int32_t i32();
    uint32_t u32();
    float f32();
    /// Pointer to the next n bytes (null, and not ok, when fewer remain); advances past them.
    const unsigned char* bytes(size_t n);

private:
    const unsigned char* data_;
    size_t length_;
    size_t pos_ = 0;
    bool ok_ = true;
};

/// True for a template side in 2 .. kMaxTemplateSide.
inline bool TemplateSideOk(int32_t v) { return v >= 2 && v <= kMaxTemplateSide; }
/// Bytes of a w x h semi-planar picture: w * h luma and (h / 2) chroma rows of w bytes.
inline size_t PictureBytes(int w, int h) { return static_cast<size_t>(w) * h + static_cast<size_t>(h / 2) * w; }

/// True when the stages can draw into a frame of this size (even sides of at least 2).
bool FrameUsable(int width, int height);
/// True when all n points have finite coordinates.
bool AllFinite(const Pt* p, int n);
/// True when all n points are finite and within 1e6 pixels of the origin: face points a stage
/// can compute with without overflowing.
bool PointsUsable(const Pt* p, int n);
/// w limited to 0 .. 1; NaN gives 0.
float ClampUnit(float w);
/// A weight in 1/1024 limited to 0 .. 1024.
int ClampWeight1024(int w);

/// 3-tap style smoothing kernel: size = 2 * (int)ceil(sigma) + 1, weights exp(-d^2 / (2 sigma^2))
/// normalised to sum 1, times 255, truncated (sigma 0.99 gives 69, 115, 69).
std::vector<unsigned char> CreatGauss(float sigma);
/// Separable smoothing in place, taps past the picture repeating the edge row or column; each
/// output is the weighted sum shifted right by 8.
void GaussianSmoothRepeat(unsigned char* img, int w, int h, const std::vector<unsigned char>& kernel);
/// Separable smoothing in place: the vertical pass fills rows half .. h - half - 1 of a temporary
/// plane whose first and last half rows are 0, the horizontal pass writes columns half ..
/// w - half - 1 of every row from it; the outermost half columns keep their input values.
void GaussianSmoothInner(unsigned char* img, int w, int h, const std::vector<unsigned char>& kernel);

/// Copies the rw x rh rectangle at (left, top) of the frame into `rect` (rw x rh luma, then rh / 2
/// chroma rows of rw bytes); rw and rh even, the rectangle inside the frame.
void CopyRectFromFrame(const unsigned char* frame, int width, int height, int left, int top, int rw, int rh,
                       unsigned char* rect);
/// Blends the rectangle picture into the frame: a = (int)(alpha * 255) with alpha in 0 .. 1; luma
/// m = (mask * a) >> 8, frame = (frame * (255 - m) + rect * m) >> 8; each chroma pair likewise with
/// the half mask. A pixel whose m is 0 is left exactly as it was.
void FusionYuvWithAlpha(const unsigned char* mask, const unsigned char* rect, int rw, int rh,
                        const unsigned char* halfMask, unsigned char* frame, int width, int height, int left, int top,
                        float alpha);
/// The mask at every even row and column: (rw / 2) x (rh / 2), into `out` (resized; its memory is
/// reused from frame to frame).
void HalfMask(const unsigned char* mask, int rw, int rh, std::vector<unsigned char>& out);

/// Swaps the two bytes of every chroma pair of a w x h picture (nothing for h below 2).
void SwapChromaPairs(unsigned char* yuv, int w, int h);
/// Horizontal mirror of a w x h plane: (x, y) goes to (w - 1 - x, y).
void MirrorPlane(const unsigned char* src, unsigned char* dst, int w, int h);
/// Horizontal mirror of a w x h picture: luma as MirrorPlane; chroma pair k of a row goes to byte
/// w - 2 - 2k with its two bytes in order (pairs that would start before byte 0 are left as 128).
void MirrorPicture(const unsigned char* src, unsigned char* dst, int w, int h);

/// Least-squares affine map of (srcX, srcY) onto (dstX, dstY): dstX = o0 srcX + o1 srcY + o2,
/// dstY = o3 srcX + o4 srcY + o5. False (out all 0) when the points do not determine it.
bool AffineFit(const float* srcX, const float* srcY, const float* dstX, const float* dstY, int n, float out[6]);
inline Pt AffineApply(const float c[6], const Pt& p) {
    return Pt{c[0] * p.x + c[1] * p.y + c[2], c[3] * p.x + c[4] * p.y + c[5]};
}

/// Openness of one eye's 16 contour points (0, 1 corners; k + 7 facing k for k = 2..8): the mean
/// of the seven lid distances over (corner distance + eps).
float EyeOpenness(const Pt* eye, float eps);
float Distance(const Pt& a, const Pt& b);

}  // namespace mivora::face::makeup
