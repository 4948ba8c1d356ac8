/*
 * Works out where the planes of a picture lie in one block and ties that block's lifetime to the
 * frame. The format code decides plane count, heights and packed strides, from which the byte
 * sizes follow. Each constructor calls setGeometry first, then allocates a block, takes one over
 * or refers to one kept alive elsewhere.
 */
#include "korva/VideoFrame.h"

#include <cstdlib>

namespace korva {

int VideoFrame::PlaneCount(int32_t format) {
    switch (format) {
        case 0: case 1: case 11: case 12: return 3;
        case 5: case 6: case 9: return 3;
        case 2: case 3: case 4: case 13: return 4;
        case 7: case 8: case 10: return 2;
        default: return 0;
    }
}

int32_t VideoFrame::PlaneHeight(int32_t format, int i, int32_t height) {
    if (i < 0 || i >= PlaneCount(format) || height <= 0) return 0;
    const bool halfChroma = format == 5 || format == 6 || format == 9 || format == 7 || format == 8 || format == 10;
    // Rounds up, so a height of 5 gives 3 chroma rows.
    return (halfChroma && i > 0) ? (height + 1) / 2 : height;
}

// Interleaved formats are described as several planes of one byte per pixel: a 4x2 BGR24 picture
// gets strides 4, 4, 4, 0 and so 24 bytes. I420 at width 5 gets 5, 3, 3, 0.
void VideoFrame::PackedStrides(int32_t format, int32_t width, int32_t strides[4]) {
    const int n = PlaneCount(format);
    const bool halfWidth = format == 5 || format == 6 || format == 9;
    for (int i = 0; i < 4; ++i) strides[i] = (i < n && width > 0) ? ((halfWidth && i > 0) ? (width + 1) / 2 : width) : 0;
}

// I420 at 1280x720 with strides 1280, 640, 640 gives 921600 + 2 * 230400 = 1382400. Widening
// before the multiplication avoids 32-bit overflow.
size_t VideoFrame::PictureBytes(int32_t format, int32_t height, const int32_t strides[4]) {
    size_t total = 0;
    for (int i = 0; i < PlaneCount(format); ++i)
        if (strides[i] > 0) total += static_cast<size_t>(strides[i]) * PlaneHeight(format, i, height);
    return total;
}

void VideoFrame::setGeometry(int32_t w, int32_t h, const int32_t strides[4], int32_t fmt) {
    width = w;
    height = h;
    format = fmt;
    const int n = PlaneCount(fmt);
    for (int i = 0; i < 4; ++i) {
        stride[i] = strides ? strides[i] : 0;
        planeSize[i] = (i < n && stride[i] > 0) ? static_cast<size_t>(stride[i]) * PlaneHeight(fmt, i, h) : 0;
    }
}

VideoFrame::VideoFrame(int32_t w, int32_t h, const int32_t strides[4], int32_t fmt, int64_t ts, int32_t fl) {
    setGeometry(w, h, strides, fmt);
    pts = ts;
    flag = fl;
    // Uses the member `stride`, which setGeometry has filled with zeros if `strides` was null.
    const size_t bytes = PictureBytes(fmt, h, stride);
    if (bytes > 0) {
        owner_.reset(static_cast<uint8_t*>(std::calloc(1, bytes)), [](uint8_t* p) { std::free(p); });
        if (owner_) {
            data = owner_.get();
            size = bytes;
        }
    }
}

// Takes ownership of `block`, which must come from malloc or calloc because it is released with
// free.
VideoFrame::VideoFrame(uint8_t* block, size_t blockSize, int32_t w, int32_t h, const int32_t strides[4],
                       int32_t fmt, int64_t ts, int32_t fl) {
    setGeometry(w, h, strides, fmt);
    pts = ts;
    flag = fl;
    owner_.reset(block, [](uint8_t* p) { std::free(p); });
    data = block;
    size = block ? blockSize : 0;
}

VideoFrame::VideoFrame(std::shared_ptr<void> keepAlive, uint8_t* base, int32_t w, int32_t h,
                       const int32_t strides[4], int32_t fmt, int64_t ts, int32_t fl) {
    setGeometry(w, h, strides, fmt);
    pts = ts;
    flag = fl;
    pixelBuffer_ = std::move(keepAlive);
    data = base;
    size = PictureBytes(fmt, h, stride);
}

int32_t VideoFrame::ToImageFormatCode(int32_t format) {
    static constexpr int32_t kCodes[] = {0, 1, 2, 3, 4, 5, 11, 6, 7, 8, 9, 12};
    return (format >= 0 && format < 12) ? kCodes[format] : -1;
}

// Adds up the sizes of the planes before i: plane 2 of that I420 picture starts at 1152000. An
// index below 4 but past the format's planes gives the end of the picture, not null.
uint8_t* VideoFrame::plane(int i) const {
    if (!data || i < 0 || i >= 4) return nullptr;
    size_t offset = 0;
    for (int k = 0; k < i; ++k) offset += planeSize[k];
    return data + offset;
}

}  // namespace korva
