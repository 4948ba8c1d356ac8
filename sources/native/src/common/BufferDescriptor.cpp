/*
 * Works out how many bytes picture and sound buffers need from their format codes. A picture
 * descriptor is filled by init(), which sets a stride and size per plane that totalBytes() then
 * adds up; a sound descriptor is built in one call. Nothing here allocates memory.
 */
#include "common/BufferDescriptor.h"

namespace Wk::common {

// Codes 4 to 7 repeat the widths of 0 to 3; a code outside the table gives 0, which
// NormalizedSample checks before dividing.
uint32_t BytesPerSample(int32_t sampleFormat) {
    static constexpr uint32_t kBytes[8] = {1, 2, 4, 4, 1, 2, 4, 4};
    return sampleFormat >= 0 && sampleFormat < 8 ? kBytes[sampleFormat] : 0;
}

bool IsPlanar(int32_t sampleFormat) { return sampleFormat >= 4 && sampleFormat <= 7; }

void ImageBufferDescriptor::init(uint32_t w, uint32_t h, uint32_t fmt, uint32_t al) {
    format = fmt;
    // The rounding masks low bits, so the alignment must be a power of two; 1 leaves sizes
    // unpadded.
    align = al == 0 ? 1 : al;
    width = w;
    height = h;
    rotation = 0;
    // Cleared first so that planes a format lacks, and unknown formats, count as 0 bytes even when
    // a descriptor is reused.
    for (int i = 0; i < 4; ++i) stride[i] = planeSize[i] = 0;

    // ((x - 1) with the low bits cleared) + align; 0 stays 0 rather than wrapping.
    auto alignUp = [a = align](uint32_t x) -> uint32_t { return x == 0 ? 0 : ((x - 1) & ~(a - 1)) + a; };
    const uint32_t W = alignUp(width);
    switch (format) {
    case kImageFormatBGR24:
    case kImageFormatRGB24:
        stride[0] = alignUp(width * 3);
        planeSize[0] = stride[0] * height;
        break;
    case kImageFormatBGRA:
    case kImageFormatRGBA:
        stride[0] = alignUp(width * 4);
        planeSize[0] = stride[0] * height;
        break;
    case kImageFormatI420:
    case kImageFormatJ420:
        stride[0] = W;
        // For 100x50 aligned to 16, luma rows take 112 bytes and chroma rows 64, giving planes of
        // 5600, 1600 and 1600.
        stride[1] = stride[2] = alignUp(width / 2);
        planeSize[0] = W * height;
        planeSize[1] = planeSize[2] = (stride[1] * height) / 2;
        break;
    case kImageFormatNV21:
    case kImageFormatNV12:
        stride[0] = stride[1] = W;
        planeSize[0] = W * height;
        planeSize[1] = (W * height) / 2;
        break;
    case kImageFormatI444:
        stride[0] = stride[1] = stride[2] = W;
        planeSize[0] = planeSize[1] = planeSize[2] = W * height;
        break;
    default:
        break;
    }
}

uint64_t ImageBufferDescriptor::totalBytes() const {
    // Widening the first term makes the whole sum 64-bit.
    return uint64_t{planeSize[0]} + planeSize[1] + planeSize[2] + planeSize[3];
}

SoundBufferDescriptor SoundBufferDescriptor::ForSamples(uint32_t samples, uint32_t sampleRate,
                                                        uint32_t format, uint32_t channels) {
    SoundBufferDescriptor d;
    d.format = format;
    d.sampleRate = sampleRate;
    d.channels = channels;
    switch (format) {
    case kSampleFormatS16:
        // Interleaved channels share plane 0: 1024 stereo samples take 4096 bytes.
        d.plane0Bytes = samples * (channels < 2 ? 2 : 4);
        break;
    case kSampleFormatS32:
    case kSampleFormatFLT:
        d.plane0Bytes = samples * (channels < 2 ? 4 : 8);
        break;
    case kSampleFormatS16P:
        d.plane0Bytes = samples * 2;
        d.plane1Bytes = channels > 1 ? d.plane0Bytes : 0;
        break;
    case kSampleFormatS32P:
    case kSampleFormatFLTP:
        d.plane0Bytes = samples * 4;
        d.plane1Bytes = channels >= 2 ? samples * 4 : 0;
        break;
    default:  // U8 and U8P (and unknown codes) carry no bytes in these queues
        break;
    }
    d.totalBytes = d.plane0Bytes + d.plane1Bytes;
    return d;
}

}  // namespace Wk::common
