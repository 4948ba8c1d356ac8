// Converts one picture into another size and pixel format with libyuv.
//
// The source is cropped, rotated and converted into a planar 4:2:0 work picture (ConvertToI420),
// fitted into the output size (I420Scale, bilinear; black bars, luma 16 / chroma 128, when the
// aspect ratios differ by 0.02 or more, the picture centred), and converted to the output format
// (ConvertFromI420, or a plain copy for I420 output). Output equal to the source in size and
// format, without rotation and with a row length that is a multiple of `align`, is one copy.
//
// Pixel-format numbers (FourCC): 0 BGR3, 1 RGB3, 2 BGRA, 3 ARGB, 4 ABGR, 5 and 9 I420, 6 YV12,
// 7 and 10 NV21, 8 NV12, 11 and 12 YU24 (I444); anything else has none.
//
// Layout of the pictures: planar sources and outputs are packed planes, one after another; the
// chroma planes of 4:2:0 pictures are ceil(width / 2) x ceil(height / 2) with a stride of
// ceil(row length / 2). Packed RGB rows are width x bytes per pixel. Output sizes: OutputSize().
//
// Use: set the source fields and SetSource, SetOutput, Prepare, then Convert as often as needed,
// then Release. All buffers are allocated in Prepare; Convert allocates nothing.
//
// Threading: one object is used by one thread at a time; separate objects are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korva {

class FrameFormatConverter {
public:
    FrameFormatConverter() = default;
    ~FrameFormatConverter() = default;
    FrameFormatConverter(const FrameFormatConverter&) = delete;
    FrameFormatConverter& operator=(const FrameFormatConverter&) = delete;

    /// FourCC of a pixel-format number, or -1.
    static int64_t ToFourCC(int number);

    /// Bytes of one picture of `fourCC` with rows of `rowLength` pixels and `height` rows in the
    /// layout above; 0 for an unknown FourCC or a size that is not positive.
    static size_t PictureSize(int64_t fourCC, int rowLength, int height);

    /// Rotation (0, 90, 180, 270) and crop rectangle of the source.
    void SetSource(int rotation, int cropX, int cropY, int cropWidth, int cropHeight);
    /// Output size, pixel-format number and row alignment (outStride = width raised to a multiple of align).
    void SetOutput(int width, int height, int number, int align);

    /// 0, or -1 unless sourceWidth, outWidth and cropWidth are positive, both FourCCs are known
    /// and the crop rectangle, rotation and sizes are usable.
    int Prepare();
    /// 0; -1 for a null argument or a failed source conversion; -3 when scaling fails; -4 when the
    /// output conversion fails. `src` holds sampleSize() bytes, `dst` OutputSize() bytes.
    int Convert(const uint8_t* src, uint8_t* dst);
    /// Frees the work buffers and resets every field.
    void Release();

    /// Bytes the destination of Convert must hold (after Prepare).
    size_t OutputSize() const { return outputSize_; }
    size_t sampleSize() const { return sampleSize_; }
    bool passThrough() const { return passThrough_; }
    /// Fitted picture inside the output (after the first Convert), for inspection.
    int fittedWidth() const { return fittedWidth_; }
    int fittedHeight() const { return fittedHeight_; }

    // Source description, set by the caller before Prepare.
    int sourceWidth = 0;   ///< row length of the input in pixels (planar: the luma row length)
    int sourceHeight = 0;
    int64_t sourceFourCC = -1;

private:
    int rotation_ = 0;
    size_t sampleSize_ = 0;
    int cropX_ = 0, cropY_ = 0, cropWidth_ = 0, cropHeight_ = 0;
    int outWidth_ = 0, outStride_ = 0, outHeight_ = 0, align_ = 0;
    int64_t outFourCC_ = -1;
    bool passThrough_ = false;
    size_t outputSize_ = 0;
    int fittedWidth_ = 0, fittedHeight_ = 0;
    std::unique_ptr<uint8_t[]> crop_;  // cropped, rotated 4:2:0 picture
    std::unique_ptr<uint8_t[]> out_;   // the fitted 4:2:0 output picture (outStride x outHeight)
    size_t cropSize_ = 0, outWorkSize_ = 0;
};

}  // namespace korva
