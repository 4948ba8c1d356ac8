// Stands in for CoreVideo pixel buffers and pixel-buffer pools.
//
// The buffer itself is the public MivoraPixelBuffer (<mivora/MivoraMediaTypes.h>), named here for
// the library; the pool is the layer's own. A PixelBuffer is one picture in one of four layouts (BGRA, planar 4:2:0 'y420', and the two
// bi-planar 4:2:0 kinds '420v' video range and '420f' full range) with its planes in one block.
// Rows are padded to 64 bytes, as the platform's buffers are, so code must use bytesPerRow().
// Buffers are shared (std::shared_ptr); a pool hands out buffers of one geometry and takes them
// back when the last holder drops them, so steady-state producers allocate no pixels.
//
// A producer may hand a buffer out before writing its pixels (setPendingFill): they are written
// when first needed, at the first lock(), or straight into a reader's own memory by copyPlanes(),
// which then saves the pass through the buffer. Readers therefore lock() before they read the
// planes, as the platform requires; copyPlanes() needs no lock.
//
// Threading: a buffer's pixels are plain memory: one writer at a time, by agreement of the
// holders. lock()/unlock() count (the platform needs them for CPU access; here memory is always
// mapped) and write pending pixels; they, copyPlanes() and the pending fill's hand-over are safe
// from any thread. A pool may be used from any thread; what the last holder of a pooled buffer
// wrote happens before the pool hands that buffer out again, and a fill still pending then is
// dropped (with what it held).
#pragma once

#include <mivora/MivoraMediaTypes.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::media {

/// Four-character pixel-format codes.
constexpr uint32_t FourCC(char a, char b, char c, char d) { return MivoraFourCC(a, b, c, d); }
inline constexpr uint32_t kPixelFormatBGRA = kMivoraPixelFormatBGRA;
inline constexpr uint32_t kPixelFormatI420 = kMivoraPixelFormatI420;            ///< three planes
inline constexpr uint32_t kPixelFormatNV12Video = kMivoraPixelFormatNV12Video;  ///< Y + CbCr, video range
inline constexpr uint32_t kPixelFormatNV12Full = kMivoraPixelFormatNV12Full;    ///< Y + CbCr, full range

/// The public picture type (<mivora/MivoraMediaTypes.h>) is the layer's own.
using PixelBuffer = MivoraPixelBuffer;

/// Statuses of createPixelBuffer(), in the platform's own numbering.
inline constexpr int32_t kPixelBufferNoErr = 0;
inline constexpr int32_t kPixelBufferInvalidArgument = -6661;
/// The pool has no free buffer and already holds the allocation threshold's number of buffers.
inline constexpr int32_t kPixelBufferWouldExceedAllocationThreshold = -6689;

/// Per-call attributes of PixelBufferPool::createPixelBuffer().
struct PixelBufferPoolAuxAttributes {
    /// Most buffers the pool may hold (free or out) for this call to allocate; 0: no limit.
    size_t allocationThreshold = 0;
};

/// Buffers of one geometry, reused once their last holder lets go. The pool keeps every buffer it
/// made in a slot; a hand-out's shared count is placed in its slot and holds the slot, and freeing
/// the count (when the last holder and the last weak reference let go) marks the slot free with a
/// release store; obtain() takes a free slot with an acquire load, so the last holder's writes are
/// seen by the next. Handing a buffer out again allocates nothing.
class PixelBufferPool {
public:
    /// Null for a zero size or unknown format. flush() leaves the pool at least
    /// `minimumBufferCount` buffers.
    static std::shared_ptr<PixelBufferPool> create(uint32_t width, uint32_t height, uint32_t pixelFormat,
                                                   size_t minimumBufferCount = 0);

    /// A free buffer from the pool (allocating one when none is free). Buffers still held when
    /// the pool is destroyed live on until their last holder lets go.
    std::shared_ptr<PixelBuffer> obtain();
    /// A free buffer into `*out` when there is one; else a new one when the pool holds fewer
    /// buffers than `aux`'s threshold (or `aux` is null or its threshold 0); else
    /// kPixelBufferWouldExceedAllocationThreshold. kPixelBufferInvalidArgument for a null `out`.
    /// `*out` is set only on success.
    int32_t createPixelBuffer(const PixelBufferPoolAuxAttributes* aux, std::shared_ptr<PixelBuffer>* out);
    /// Frees free buffers while the pool holds more than the minimum count; buffers out stay.
    void flush();
    /// Buffers the pool holds, free or out.
    size_t allocatedCount() const;
    size_t minimumBufferCount() const { return minimum_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    PixelBufferPool(uint32_t width, uint32_t height, uint32_t pixelFormat, size_t minimum)
        : width_(width), height_(height), format_(pixelFormat), minimum_(minimum) {}
public:
    struct Slot;  ///< one buffer and the room for its hand-out's shared count (PixelBuffer.cpp)

private:
    std::shared_ptr<PixelBuffer> lend(std::shared_ptr<Slot> slot);
    uint32_t width_, height_, format_;
    size_t minimum_;
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace platform::media
