/*
 * Crops, rotates, scales and reformats one picture by way of two I420 work buffers. Prepare()
 * checks the stored settings, works out the sizes and allocates crop_ and out_; Convert() then
 * fills crop_ from the source, fits it into out_ and writes the destination from there. Both
 * methods derive the turned width and height from the same fields, so source or output settings
 * changed after Prepare() need another Prepare(), or the buffers no longer match the picture.
 */
#include "korva/FrameFormatConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <libyuv.h>

namespace korva {

namespace {

// libyuv has several codes for one layout, such as YU24 for I444 and RGB3 for RAW, so codes are
// compared only in this form. Negative values pass through, as the cast would turn -1 into a large
// unsigned code.
int64_t Canonical(int64_t fourCC) { return fourCC < 0 ? fourCC : libyuv::CanonicalFourCC(static_cast<uint32_t>(fourCC)); }

bool Is420(int64_t c) {
    c = Canonical(c);
    return c == libyuv::FOURCC_I420 || c == libyuv::FOURCC_YV12 || c == libyuv::FOURCC_NV12 || c == libyuv::FOURCC_NV21;
}

// Rounds up, so an odd side keeps its last column or row: 5 gives 3.
int Half(int v) { return (v + 1) / 2; }

/// Plane pointers of a packed 4:2:0 picture of row length w and h rows.
struct Planes420 {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int stride;
    // Row length of both u and v.
    int cstride;
};
// Only computes pointers; base must hold the full I420 size. For w = 5 and h = 3, luma takes 15
// bytes and each chroma plane 3 x 2, so u starts at 15, v at 21 and the picture ends at 27, which
// is what PictureSize() returns.
Planes420 Split420(uint8_t* base, int w, int h) {
    const int cs = Half(w);
    uint8_t* u = base + static_cast<size_t>(w) * h;
    return {base, u, u + static_cast<size_t>(cs) * Half(h), w, cs};
}

}  // namespace

int64_t FrameFormatConverter::ToFourCC(int number) {
    switch (number) {
        case 0: return libyuv::FOURCC_BGR3;
        case 1: return libyuv::FOURCC_RGB3;
        case 2: return libyuv::FOURCC_BGRA;
        case 3: return libyuv::FOURCC_ARGB;
        case 4: return libyuv::FOURCC_ABGR;
        case 5:
        case 9: return libyuv::FOURCC_I420;
        case 6: return libyuv::FOURCC_YV12;
        case 7:
        case 10: return libyuv::FOURCC_NV21;
        case 8: return libyuv::FOURCC_NV12;
        case 11:
        case 12: return libyuv::FOURCC_YU24;
        default: return -1;
    }
}

// The sides are widened to size_t before multiplying so that large pictures do not overflow int.
// Prepare() reads a result of 0 as an unsupported source.
size_t FrameFormatConverter::PictureSize(int64_t fourCC, int rowLength, int height) {
    if (rowLength <= 0 || height <= 0) return 0;
    const size_t w = static_cast<size_t>(rowLength), h = static_cast<size_t>(height);
    if (Is420(fourCC)) return w * h + 2 * static_cast<size_t>(Half(rowLength)) * Half(height);
    switch (Canonical(fourCC)) {
        case libyuv::FOURCC_I444:
        case libyuv::FOURCC_24BG:
        case libyuv::FOURCC_RAW: return 3 * w * h;
        case libyuv::FOURCC_BGRA:
        case libyuv::FOURCC_ARGB:
        case libyuv::FOURCC_ABGR: return 4 * w * h;
        default: return 0;
    }
}

void FrameFormatConverter::SetSource(int rotation, int cropX, int cropY, int cropWidth, int cropHeight) {
    rotation_ = rotation;
    cropX_ = cropX;
    cropY_ = cropY;
    cropWidth_ = cropWidth;
    cropHeight_ = cropHeight;
}

void FrameFormatConverter::SetOutput(int width, int height, int number, int align) {
    outFourCC_ = ToFourCC(number);
    outWidth_ = width;
    outHeight_ = height;
    align_ = align;
    // Rounds up to the alignment: width 1278 with align 16 gives 1293 / 16 = 80 and a stride of
    // 1280. A non-positive align skips the division here and is refused by Prepare().
    outStride_ = align > 0 ? (width + align - 1) / align * align : width;
}

int FrameFormatConverter::Prepare() {
    if (sourceWidth <= 0 || outWidth_ <= 0 || cropWidth_ <= 0 || sourceFourCC < 0 || outFourCC_ < 0) return -1;
    if (sourceHeight <= 0 || outHeight_ <= 0 || cropHeight_ <= 0 || align_ <= 0) return -1;
    if (rotation_ != 0 && rotation_ != 90 && rotation_ != 180 && rotation_ != 270) return -1;
    if (cropX_ < 0 || cropY_ < 0 || cropX_ + cropWidth_ > sourceWidth || cropY_ + cropHeight_ > sourceHeight)
        return -1;
    // Interleaved chroma rows of an odd width do not fit a row of `width` bytes.
    const int64_t outCanon = Canonical(outFourCC_);
    // Width 641 with align 1 is refused; with align 2 the row becomes 642 and passes.
    if ((outCanon == libyuv::FOURCC_NV12 || outCanon == libyuv::FOURCC_NV21) && (outStride_ % 2) != 0) return -1;

    sampleSize_ = PictureSize(sourceFourCC, sourceWidth, sourceHeight);
    if (sampleSize_ == 0) return -1;
    // The single copy cannot add row padding, so the source width must already be a multiple of
    // align_. A 642-wide picture with align 4 takes the full path and comes out with rows of 644.
    passThrough_ = outWidth_ == sourceWidth && outHeight_ == sourceHeight && Canonical(outFourCC_) == Canonical(sourceFourCC) &&
                   rotation_ == 0 && sourceWidth % align_ == 0 && cropX_ == 0 && cropY_ == 0 &&
                   cropWidth_ == sourceWidth && cropHeight_ == sourceHeight;
    outputSize_ = passThrough_ ? sampleSize_ : PictureSize(outFourCC_, outStride_, outHeight_);

    // A quarter turn swaps the sides: a 640x360 crop becomes a 360x640 work picture.
    const bool turned = rotation_ == 90 || rotation_ == 270;
    const int w = turned ? cropHeight_ : cropWidth_;
    const int h = turned ? cropWidth_ : cropHeight_;
    cropSize_ = PictureSize(libyuv::FOURCC_I420, w, h);
    outWorkSize_ = PictureSize(libyuv::FOURCC_I420, outStride_, outHeight_);
    // Allocated even for a pass-through, because Convert() takes two non-null buffers as proof of
    // a successful Prepare().
    crop_.reset(new (std::nothrow) uint8_t[cropSize_]);
    out_.reset(new (std::nothrow) uint8_t[outWorkSize_]);
    if (!crop_ || !out_) {
        // Release() also clears the source and output settings, so they must be set again before
        // another attempt.
        Release();
        return -1;
    }
    return 0;
}

int FrameFormatConverter::Convert(const uint8_t* src, uint8_t* dst) {
    if (!src || !dst || !crop_ || !out_) return -1;
    if (passThrough_) {
        std::memcpy(dst, src, sampleSize_);
        return 0;
    }

    // 1. Crop, rotate and convert into the work picture.
    const bool turned = rotation_ == 90 || rotation_ == 270;
    const int w = turned ? cropHeight_ : cropWidth_;
    const int h = turned ? cropWidth_ : cropHeight_;
    const Planes420 c = Split420(crop_.get(), w, h);
    // libyuv reads a YV12 source's chroma planes in their own order (V first), so the destination
    // planes are the plain U and V ones for every source format.
    if (libyuv::ConvertToI420(src, sampleSize_, c.y, c.stride, c.u, c.cstride, c.v, c.cstride, cropX_, cropY_,
                              sourceWidth, sourceHeight, cropWidth_, cropHeight_,
                              static_cast<libyuv::RotationMode>(rotation_),
                              static_cast<uint32_t>(Canonical(sourceFourCC))) != 0)
        return -1;

    // 2. Fit into the output, with bars when the aspect ratios differ.
    const Planes420 o = Split420(out_.get(), outStride_, outHeight_);
    int fw = outWidth_, fh = outHeight_;
    // Source pixels per output pixel on each axis. For 1920x1080 into 1280x960, sx is 1.5 and sy
    // 1.125, so the width decides: fh = 1080 / 1.5 = 720, with bars above and below. For 1920x1088
    // into 1280x720 the scales differ by about 0.011, so the picture is stretched to fill the
    // output.
    const float sx = static_cast<float>(w) / static_cast<float>(outWidth_);
    const float sy = static_cast<float>(h) / static_cast<float>(outHeight_);
    if (std::fabs(sy - sx) >= 0.02f) {
        const size_t luma = static_cast<size_t>(outStride_) * outHeight_;
        std::memset(o.y, 16, luma);
        // The chroma planes directly follow luma, so one call covers both.
        std::memset(o.u, 128, outWorkSize_ - luma);
        if (sx > sy) {
            fh = static_cast<int>(static_cast<float>(h) / sx);
            // An odd result is raised to the next even number, 405 to 406, so that the chroma
            // planes cover whole pixel pairs.
            fh = (fh + 1) & ~1;
        } else {
            fw = static_cast<int>(static_cast<float>(w) / sy);
            fw = (fw + 1) & ~1;
        }
        // Raising to even must not leave the output (an odd output side).
        fw = std::max(1, std::min(fw, outWidth_));
        // The lower limit of 1 matters for extreme shapes: 4000x10 into 100x100 gives a height of
        // 0.25, cut to 0, which cannot be scaled to.
        fh = std::max(1, std::min(fh, outHeight_));
    }
    fittedWidth_ = fw;
    fittedHeight_ = fh;

    // The last condition makes outStride_ equal w, so both buffers share one layout and cropSize_
    // equals outWorkSize_. Otherwise the rows must be placed one by one by the scaler.
    if (w == fw && h == fh && fw == outWidth_ && fh == outHeight_ && w % align_ == 0) {
        std::memcpy(out_.get(), crop_.get(), cropSize_);
    } else {
        const int top = (outHeight_ - fh) / 2, left = (outWidth_ - fw) / 2;
        // Chroma has half the resolution, so its offset is half the luma one: 240 spare rows give
        // top = 120 and ctop = 60.
        const int ctop = (outHeight_ - fh) / 4, cleft = (outWidth_ - fw) / 4;
        uint8_t* dy = o.y + static_cast<size_t>(top) * o.stride + left;
        uint8_t* du = o.u + static_cast<size_t>(ctop) * o.cstride + cleft;
        uint8_t* dv = o.v + static_cast<size_t>(ctop) * o.cstride + cleft;
        if (libyuv::I420Scale(c.y, c.stride, c.u, c.cstride, c.v, c.cstride, w, h, dy, o.stride, du, o.cstride, dv,
                              o.cstride, fw, fh, libyuv::kFilterBilinear) != 0)
            return -3;
    }

    // 3. Into the output format.
    if (Canonical(outFourCC_) == libyuv::FOURCC_I420) {
        // Rows keep their alignment padding, so this writes exactly the OutputSize() bytes.
        std::memcpy(dst, out_.get(), outWorkSize_);
        return 0;
    }
    // outStride_ is passed as the width, so padding columns are converted like pixels and the rows
    // come out at the aligned length. The 0 lets libyuv pick the packed row size of the format.
    if (libyuv::ConvertFromI420(o.y, o.stride, o.u, o.cstride, o.v, o.cstride, dst, 0, outStride_, outHeight_,
                                static_cast<uint32_t>(Canonical(outFourCC_))) != 0)
        return -4;
    return 0;
}

// Convert() returns -1 after this until the settings are given again and Prepare() succeeds.
void FrameFormatConverter::Release() {
    crop_.reset();
    out_.reset();
    sourceWidth = sourceHeight = 0;
    sourceFourCC = -1;
    rotation_ = 0;
    sampleSize_ = 0;
    cropX_ = cropY_ = cropWidth_ = cropHeight_ = 0;
    outWidth_ = outStride_ = outHeight_ = align_ = 0;
    outFourCC_ = -1;
    passThrough_ = false;
    outputSize_ = 0;
    fittedWidth_ = fittedHeight_ = 0;
    cropSize_ = outWorkSize_ = 0;
}

}  // namespace korva
