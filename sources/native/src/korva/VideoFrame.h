// Decoded pictures carried by address from the video-decoder service to its client.
//
// A VideoFrame is a MediaBuffer holding one picture in one block: its planes one after another,
// plane i being stride[i] x planeHeight(i) bytes (planeSize[i]). Which planes a pixel format has
// and their heights:
//   0, 1, 11, 12 (BGR24, RGB24, YUVJ444P, YUV444P)  3 planes, full height
//   5, 6, 9 (I420, YV12, YUVJ420P)                   3 planes, luma full height, chroma half
//   2, 3, 4, 13 (ARGB, BGRA, RGBA, ...)              4 planes, full height
//   7, 8, 10 (NV21, NV12, ...)                       2 planes, luma full height, chroma half
// A half height is rounded up (an odd picture height still has room for its last chroma row).
// Other formats have no planes; planes whose stride is 0 have size 0.
//
// A frame either owns its block (allocated by the constructor, or taken over and released with
// `free`) or refers to a platform pixel buffer's planes, which it keeps alive.
//
// Threading: written by its producer before it is posted; read by whoever holds a reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "korva/MediaBuffer.h"

namespace korva {

/// Pixel-format numbers of decoded pictures.
enum ImageFormat : int32_t {
    kImageBGR24 = 0,
    kImageRGB24 = 1,
    kImageARGB = 2,
    kImageBGRA = 3,
    kImageRGBA = 4,
    kImageI420 = 5,
    kImageYV12 = 6,
    kImageNV21 = 7,
    kImageNV12 = 8,
    kImageYUVJ420P = 9,
    kImageFormat10 = 10,
    kImageYUVJ444P = 11,
    kImageYUV444P = 12,
    kImageFormat13 = 13,
};

class MediaFrame : public MediaBuffer {
public:
    uint8_t* data = nullptr;
    size_t size = 0;
    int64_t pts = 0;  ///< microseconds

protected:
    MediaFrame() = default;
    ~MediaFrame() override = default;

    std::shared_ptr<uint8_t> owner_;  // the block, when the frame owns one
    std::shared_ptr<void> pixelBuffer_;  // a platform pixel buffer, kept alive while the frame lives
};

class VideoFrame : public MediaFrame {
public:
    /// A frame with its own zeroed block of the summed plane sizes (null block when out of memory:
    /// check `data`).
    VideoFrame(int32_t width, int32_t height, const int32_t strides[4], int32_t format, int64_t pts, int32_t flag);
    /// A frame taking over `block` (malloc'ed, `blockSize` bytes, released with `free`).
    VideoFrame(uint8_t* block, size_t blockSize, int32_t width, int32_t height, const int32_t strides[4],
               int32_t format, int64_t pts, int32_t flag);
    /// A frame referring to a platform pixel buffer's planes (no copy); `keepAlive` holds it.
    VideoFrame(std::shared_ptr<void> keepAlive, uint8_t* base, int32_t width, int32_t height,
               const int32_t strides[4], int32_t format, int64_t pts, int32_t flag);

    /// Number of planes of a pixel format (0 for formats without geometry).
    static int PlaneCount(int32_t format);
    /// Rows of plane `i` of a picture `height` rows high.
    static int32_t PlaneHeight(int32_t format, int i, int32_t height);
    /// Strides of a tightly packed picture `width` pixels wide (width x the plane's width factor,
    /// halves rounded up).
    static void PackedStrides(int32_t format, int32_t width, int32_t strides[4]);
    /// Sum of the plane sizes for these strides.
    static size_t PictureBytes(int32_t format, int32_t height, const int32_t strides[4]);

    /// The image-format code of the kit's buffer descriptors for a pixel-format number (0-5 the
    /// same, 6 -> 11, 7 NV21 -> 6, 8 NV12 -> 7, 9 YUVJ420P -> 8, 10 -> 9, 11 -> 12); -1 otherwise.
    static int32_t ToImageFormatCode(int32_t format);

    /// Start of plane i inside the block.
    uint8_t* plane(int i) const;
    bool hasPixelBuffer() const { return pixelBuffer_ != nullptr; }

    int32_t format = -1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t flag = 0;  ///< the decoder's extra value
    int32_t stride[4] = {0, 0, 0, 0};
    size_t planeSize[4] = {0, 0, 0, 0};

protected:
    ~VideoFrame() override = default;

private:
    void setGeometry(int32_t w, int32_t h, const int32_t strides[4], int32_t fmt);
};

}  // namespace korva
