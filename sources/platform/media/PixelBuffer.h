// Stands in for CoreVideo pixel buffers and pixel-buffer pools.
//
// A PixelBuffer is one picture in one of four layouts (BGRA, planar 4:2:0 'y420', and the two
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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::media {

/// Four-character pixel-format codes.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}
inline constexpr uint32_t kPixelFormatBGRA = FourCC('B', 'G', 'R', 'A');
inline constexpr uint32_t kPixelFormatI420 = FourCC('y', '4', '2', '0');       ///< three planes
inline constexpr uint32_t kPixelFormatNV12Video = FourCC('4', '2', '0', 'v');  ///< Y + CbCr, video range
inline constexpr uint32_t kPixelFormatNV12Full = FourCC('4', '2', '0', 'f');   ///< Y + CbCr, full range

class PixelBufferPool;

class PixelBuffer {
public:
    /// Writes the picture into planes laid out as this buffer's are (same plane count, sizes and
    /// sample layout) at `planes` with `bytesPerRow` bytes from one row to the next; it writes the
    /// picture's bytes of every row (widthOfPlane() samples). False when it could not.
    using PixelFill = std::function<bool(uint8_t* const* planes, const size_t* bytesPerRow)>;

    /// A new buffer, or null for a zero size or an unknown format. Contents are zero.
    static std::shared_ptr<PixelBuffer> create(uint32_t width, uint32_t height, uint32_t pixelFormat);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t pixelFormat() const { return format_; }
    bool isPlanar() const { return planeCount_ > 1; }
    size_t planeCount() const { return planeCount_; }  ///< 1 for BGRA, 2 for NV12, 3 for y420
    uint8_t* baseAddress() { return planes_[0].base; }
    uint8_t* baseAddressOfPlane(size_t plane) { return plane < planeCount_ ? planes_[plane].base : nullptr; }
    const uint8_t* baseAddressOfPlane(size_t plane) const { return plane < planeCount_ ? planes_[plane].base : nullptr; }
    size_t bytesPerRow() const { return planes_[0].bytesPerRow; }
    size_t bytesPerRowOfPlane(size_t plane) const { return plane < planeCount_ ? planes_[plane].bytesPerRow : 0; }
    uint32_t widthOfPlane(size_t plane) const { return plane < planeCount_ ? planes_[plane].width : 0; }
    uint32_t heightOfPlane(size_t plane) const { return plane < planeCount_ ? planes_[plane].height : 0; }
    size_t dataSize() const { return storage_.size(); }

    /// Counts a lock; pixels still pending are written first, so the planes hold the picture
    /// from here on.
    void lock() {
        locks_.fetch_add(1, std::memory_order_relaxed);
        if (pending_.load(std::memory_order_acquire)) writePending();
    }
    void unlock() { locks_.fetch_sub(1, std::memory_order_relaxed); }

    /// Producer, before the buffer is handed out: the pixels are written by `fill` when first
    /// needed instead of now. `fill` keeps what it needs alive (the decoded picture) until then;
    /// it is dropped once run into the planes, or when a pooled buffer goes back to its pool.
    void setPendingFill(PixelFill fill);
    /// True while the pixels are still to be written.
    bool fillPending() const { return pending_.load(std::memory_order_acquire); }
    /// Copies the picture into the caller's planes (one entry per plane, each heightOfPlane(i)
    /// rows `bytesPerRow[i]` apart, at least the picture's row bytes): every byte of each row is
    /// written, bytes past the picture's with zero. Pending pixels are written straight there
    /// (and stay pending here). False when the pending fill failed.
    bool copyPlanes(uint8_t* const* planes, const size_t* bytesPerRow);

    /// Pixel-format code as the kit's image-format code (BGRA 3, y420 5, 420v/420f 7), -1 else.
    static int32_t ImageFormatOf(uint32_t pixelFormat);

private:
    struct Plane {
        uint8_t* base = nullptr;
        size_t bytesPerRow = 0;
        uint32_t width = 0;   ///< in samples of that plane (pairs for the CbCr plane)
        uint32_t height = 0;
    };
    friend class PixelBufferPool;
    PixelBuffer() = default;
    bool layout(uint32_t width, uint32_t height, uint32_t pixelFormat);
    /// Bytes of one row of plane `i` that belong to the picture.
    size_t rowBytes(size_t i) const;
    void writePending();
    void dropPendingFill();

    uint32_t width_ = 0, height_ = 0, format_ = 0;
    size_t planeCount_ = 0;
    Plane planes_[3];
    std::vector<uint8_t> storage_;
    std::atomic<int> locks_{0};
    std::mutex fillMu_;            ///< guards fill_ and the writing of pending pixels
    PixelFill fill_;
    std::atomic<bool> pending_{false};
};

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
/// made in a slot; a buffer handed out carries its slot in its deleter, which marks the slot free
/// (a release store) when the last holder lets go, and obtain() takes a free slot with an acquire
/// load, so the last holder's writes are seen by the next. Handing a buffer out again allocates
/// no pixels (only the shared count of the new hand-out).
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
    struct Slot;
    std::shared_ptr<PixelBuffer> lend(std::shared_ptr<Slot> slot);
    uint32_t width_, height_, format_;
    size_t minimum_;
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace platform::media
