// Picture and sound buffer queues between an application's producer thread and the kit.
//
// A recorder takes pictures and sound from a source the application may implement itself
// (RecorderImageInput / RecorderSoundInput in <mivora/native/recorder.h>): the recorder owns the
// queue and hands the source a pointer to it; the source is the queue's one producer.
//
// An ImageBufferDescriptor or SoundBufferDescriptor fixes the size of every slot of a queue:
// strides and plane sizes are computed once, and every slot's memory is one block with the planes
// back to back. Every slot is allocated when the queue is made; nothing is allocated afterwards.
// The producer takes a free slot with obtain()/tryObtain(), fills the element and commit()s it;
// the consumer takes the oldest committed element with get()/tryGet(), uses it and release()s it.
//
// Ownership: the queue belongs to whoever made it (for a recorder's input, the recorder); element
// and plane pointers point into the queue and stay valid only while the queue lives and only
// between obtain and commit (producer) or get and release (consumer).
//
// Threading: exactly one producer thread (obtain, tryObtain, commit; wakeProducer is called by
// the consumer side to unblock it) and exactly one consumer thread (get, tryGet, release;
// wakeConsumer is called by the producer side to unblock it). isEmpty, isFull and freeCount may be
// read from either side; their answer may be stale by the time it is used. A thread woken by
// wakeProducer/wakeConsumer gets an element that may not be free/filled: it must check isEmpty,
// the element's eos or its own stop flag before using it. Descriptors are plain values.
#pragma once

#include <cstdint>

#include <mivora/MivoraExport.h>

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
MIVORA_EXPORT uint32_t BytesPerSample(int32_t sampleFormat);
/// True for the planar codes 4-7.
MIVORA_EXPORT bool IsPlanar(int32_t sampleFormat);

/// One picture's geometry. Thirteen unsigned 32-bit fields, in this order.
struct MIVORA_EXPORT ImageBufferDescriptor {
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
struct MIVORA_EXPORT SoundBufferDescriptor {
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


/// One picture of an image queue.
struct ImageElement {
    bool eos = false;                ///< true marks the end of the stream (no picture)
    uint8_t* data[4] = {};           ///< plane pointers into the slot's block
    int64_t pts = 0;                 ///< microseconds
    int64_t duration = 0;            ///< microseconds the picture is shown, set by the producer
};

/// One buffer of a sound queue.
struct SoundElement {
    uint8_t* data[2] = {};           ///< plane pointers into the slot's block
    int64_t pts = 0;                 ///< microseconds
    uint32_t samples = 1024;         ///< samples per channel
    bool eos = false;                ///< true marks the end of the stream
};

template <typename T> struct QueElementOf;
template <> struct QueElementOf<ImageBufferDescriptor> { using type = ImageElement; };
template <> struct QueElementOf<SoundBufferDescriptor> { using type = SoundElement; };

/// The queue interface. T is ImageBufferDescriptor or SoundBufferDescriptor.
template <typename T>
class MIVORA_EXPORT PktQue {
public:
    using Element = typename QueElementOf<T>::type;

    explicit PktQue(const T& descriptor) : descriptor_(descriptor) {}
    virtual ~PktQue() = default;
    PktQue(const PktQue&) = delete;
    PktQue& operator=(const PktQue&) = delete;

    /// Waits for a free slot and returns its element (the slot at the write index).
    virtual Element* obtain() = 0;
    /// As obtain() without waiting; null when no slot is free.
    virtual Element* tryObtain() = 0;
    /// Marks the slot at the write index filled, advances the write index, wakes the consumer.
    virtual void commit() = 0;
    /// Signals the free semaphore once without freeing a slot (unblocks a waiting producer).
    virtual void wakeProducer() = 0;
    /// Waits for a filled slot and returns the element at the read index.
    virtual Element* get() = 0;
    /// As get() without waiting; null when nothing is filled.
    virtual Element* tryGet() = 0;
    /// Clears the slot at the read index, advances the read index, wakes the producer.
    virtual void release() = 0;
    /// Signals the filled semaphore once without filling a slot (unblocks a waiting consumer).
    virtual void wakeConsumer() = 0;
    /// True when the slot at the read index is not filled.
    virtual bool isEmpty() const = 0;
    /// True when the slot at the write index is filled.
    virtual bool isFull() const = 0;
    /// Free slots: capacity when empty, 0 when full, else (read - write) mod capacity.
    virtual uint32_t freeCount() const = 0;
    virtual uint32_t capacity() const = 0;

    const T& descriptor() const { return descriptor_; }
    bool open() const { return open_; }

protected:
    T descriptor_;
    bool open_ = true;  ///< set at construction; nothing in the kit clears it
};

using ImageQue = PktQue<ImageBufferDescriptor>;
using SoundQue = PktQue<SoundBufferDescriptor>;

}  // namespace Wk::common
