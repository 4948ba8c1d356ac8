// Geometry of the pictures and sound buffers that travel between native threads.
//
// An ImageBufferDescriptor or SoundBufferDescriptor fixes the size of every slot of a queue
// (SemQue.h): strides and plane sizes are computed once here, and every slot's memory is one
// block with the planes back to back.
//
// Threading: plain values; no shared state.
#pragma once

#include <cstdint>

namespace Wk::common {

/// Image-format codes: the kit's own numbering, shared by decoders, queues and encoders.
enum ImageFormat : int32_t {
    kImageFormatNone = -1,
    kImageFormatBGR24 = 0,
    kImageFormatRGB24 = 1,
    kImageFormatARGB = 2,
    kImageFormatBGRA = 3,
    kImageFormatRGBA = 4,
    kImageFormatI420 = 5,  ///< YUV 4:2:0 planar, video range
    kImageFormatNV21 = 6,  ///< Y plane, then interleaved V/U
    kImageFormatNV12 = 7,  ///< Y plane, then interleaved U/V
    kImageFormatJ420 = 8,  ///< YUV 4:2:0 planar, full range
    kImageFormatI444 = 12, ///< YUV 4:4:4 planar, full range
};

/// Sample-format codes (bytes per sample of one channel in brackets).
enum SampleFormat : int32_t {
    kSampleFormatNone = -1,
    kSampleFormatU8 = 0,    ///< unsigned 8-bit interleaved [1]
    kSampleFormatS16 = 1,   ///< signed 16-bit interleaved [2]
    kSampleFormatS32 = 2,   ///< signed 32-bit interleaved [4]
    kSampleFormatFLT = 3,   ///< 32-bit float interleaved [4]
    kSampleFormatU8P = 4,   ///< unsigned 8-bit planar [1]
    kSampleFormatS16P = 5,  ///< signed 16-bit planar [2]
    kSampleFormatS32P = 6,  ///< signed 32-bit planar [4]
    kSampleFormatFLTP = 7,  ///< 32-bit float planar [4]
};

/// Bytes per sample of one channel for codes 0-7; 0 for any other code.
uint32_t BytesPerSample(int32_t sampleFormat);
/// True for the planar codes 4-7.
bool IsPlanar(int32_t sampleFormat);

/// One picture's geometry. Thirteen unsigned 32-bit fields, in this order.
struct ImageBufferDescriptor {
    uint32_t format = 0;    ///< image-format code
    uint32_t align = 1;     ///< row alignment in bytes, a power of two
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rotation = 0;  ///< degrees; set by the producer after init()
    uint32_t stride[4] = {0, 0, 0, 0};
    uint32_t planeSize[4] = {0, 0, 0, 0};

    ImageBufferDescriptor() = default;
    ImageBufferDescriptor(uint32_t width, uint32_t height, uint32_t format, uint32_t align) {
        init(width, height, format, align);
    }

    /// Stores the four inputs, zeroes rotation, strides and sizes, then fills strides and plane
    /// sizes for the known layouts: 0/1 (3 bytes a pixel), 3/4 (4 bytes), 5/8 (three 4:2:0 planes),
    /// 6/7 (Y + interleaved chroma), 12 (three full planes). Codes 2, 9-11 and >= 13 get no
    /// planes. `align` must be a power of two; 0 is treated as 1.
    void init(uint32_t width, uint32_t height, uint32_t format, uint32_t align);

    /// Sum of the four plane sizes: bytes of one slot.
    uint64_t totalBytes() const;
};
static_assert(sizeof(ImageBufferDescriptor) == 13 * 4);

/// One sound buffer's geometry. Six unsigned 32-bit fields, in this order.
struct SoundBufferDescriptor {
    uint32_t format = kSampleFormatS16;  ///< sample-format code
    uint32_t sampleRate = 44100;         ///< Hz
    uint32_t channels = 1;
    uint32_t totalBytes = 0;   ///< plane 0 plus plane 1
    uint32_t plane0Bytes = 0;
    uint32_t plane1Bytes = 0;

    /// The descriptor of a queue whose buffers hold `samples` samples per channel. Queues carry
    /// mono or stereo: interleaved layouts count at most two channels, planar at most two planes.
    static SoundBufferDescriptor ForSamples(uint32_t samples, uint32_t sampleRate, uint32_t format,
                                            uint32_t channels);
};
static_assert(sizeof(SoundBufferDescriptor) == 6 * 4);

}  // namespace Wk::common
