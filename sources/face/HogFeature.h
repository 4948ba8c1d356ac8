// Histogram-of-oriented-gradient descriptors around key points of a small fixed-size gray image
// (the landmark trackers work on 108 x 108 face crops, the organ tracker on 192 x 192).
//
// SetSourceImage computes the two 5-tap gradient images (16-bit) and bins every pixel's
// magnitude into one of 8 orientation bins; GetHogFeature writes one descriptor of
// `descriptorLength` 16-bit values per point: per cell the 8 bin sums (16-bit, wrapping), then
// normalised so that a descriptor sums to about 32768. The interpolated form blends the four
// descriptors around a fractional point in 10-bit fixed point.
//
// Ownership and threading: the object owns its image-sized buffers (allocated once at
// construction); one object serves one thread at a time (the three tracking slots of one face
// tracker share it, one after another).
#pragma once

#include <cstdint>
#include <vector>

namespace zelko_face_library {
/// 16-bit gradients: derivative (-2, -1, 0, 1, 2) along x and smoothing (1, 2, 3, 2, 1) along
/// y (X), or the reverse (Y). Zero outside columns and rows 2 .. size - 3.
void Zelko_FL51PT_CalSobelImage_X_fast(const unsigned char* gray, short* out, int width, int height);
void Zelko_FL51PT_CalSobelImage_Y_fast(const unsigned char* gray, short* out, int width, int height);
}  // namespace zelko_face_library

class CZelko_FL51PT_HogFeatureCls {
public:
    /// Sizes below 16 x 16, a descriptor length other than 8 x cells, or cells that do not divide
    /// 16 make an extractor that accepts no image.
    CZelko_FL51PT_HogFeatureCls(int width, int height, int descriptorLength, int cellsAcross, int cellsDown);

    /// Computes gradients and bins; does nothing unless width and height are the configured size.
    void SetSourceImage(const unsigned char* gray, int width, int height);
    /// Clamps each (x, y) of `points` in place to [7, width - 10] x [7, height - 10], then writes
    /// `count` descriptors to `out`. NaN coordinates clamp to the low bound.
    void GetHogFeature(float* points, int count, short* out, bool interpolate);

    int width() const { return width_; }
    int height() const { return height_; }
    int descriptorLength() const { return descLen_; }
    const short* sobelX() const { return gx_.data(); }
    const short* sobelY() const { return gy_.data(); }

    /// The descriptor at one integer patch origin (exposed for tests).
    void ExtractKeypointDescriptors(int px, int py, short* out) const;
    void GetHogFeature_Interpolation(float x, float y, short* out) const;

private:
    int width_, height_, descLen_, cellsAcross_, cellsDown_;
    bool usable_;
    std::vector<short> gx_, gy_;
    std::vector<uint16_t> bins_;  ///< 8 per pixel
};
