#include "platform/media/PixelBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

namespace {
constexpr size_t kRowAlign = 64;
size_t AlignRow(size_t bytes) { return (bytes + kRowAlign - 1) / kRowAlign * kRowAlign; }
}  // namespace

bool MivoraPixelBuffer::layout(uint32_t w, uint32_t h, uint32_t fmt) {
    if (w == 0 || h == 0 || w > 16384 || h > 16384) return false;
    width_ = w;
    height_ = h;
    format_ = fmt;
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    size_t rows[3] = {}, heights[3] = {};
    switch (fmt) {
    case kMivoraPixelFormatBGRA:
        planeCount_ = 1;
        planes_[0] = {nullptr, AlignRow(size_t{w} * 4), w, h};
        break;
    case kMivoraPixelFormatI420:
        planeCount_ = 3;
        planes_[0] = {nullptr, AlignRow(w), w, h};
        planes_[1] = {nullptr, AlignRow(cw), cw, ch};
        planes_[2] = {nullptr, AlignRow(cw), cw, ch};
        break;
    case kMivoraPixelFormatNV12Video:
    case kMivoraPixelFormatNV12Full:
        planeCount_ = 2;
        planes_[0] = {nullptr, AlignRow(w), w, h};
        planes_[1] = {nullptr, AlignRow(size_t{cw} * 2), cw, ch};
        break;
    default:
        return false;
    }
    size_t total = 0;
    for (size_t i = 0; i < planeCount_; ++i) {
        rows[i] = planes_[i].bytesPerRow;
        heights[i] = planes_[i].height;
        total += rows[i] * heights[i];
    }
    storage_.assign(total, 0);
    size_t offset = 0;
    for (size_t i = 0; i < planeCount_; ++i) {
        planes_[i].base = storage_.data() + offset;
        offset += rows[i] * heights[i];
    }
    return true;
}

size_t MivoraPixelBuffer::rowBytes(size_t i) const {
    if (i >= planeCount_) return 0;
    if (format_ == kMivoraPixelFormatBGRA) return size_t{planes_[i].width} * 4;
    const bool interleavedChroma = (format_ == kMivoraPixelFormatNV12Video || format_ == kMivoraPixelFormatNV12Full) && i == 1;
    return size_t{planes_[i].width} * (interleavedChroma ? 2 : 1);
}

void MivoraPixelBuffer::setPendingFill(PixelFill fill) {
    PixelFill old;
    {
        std::lock_guard<std::mutex> lock(fillMu_);
        old = std::exchange(fill_, std::move(fill));
        pending_.store(static_cast<bool>(fill_), std::memory_order_release);
    }
    // `old` (and what it held) goes outside the lock.
}

void MivoraPixelBuffer::writePending() {
    PixelFill fill;
    std::lock_guard<std::mutex> lock(fillMu_);
    if (!fill_) return;
    uint8_t* bases[3] = {planes_[0].base, planes_[1].base, planes_[2].base};
    const size_t rows[3] = {planes_[0].bytesPerRow, planes_[1].bytesPerRow, planes_[2].bytesPerRow};
    // A fill that fails leaves a defined picture (zeros), never the pool's previous one.
    if (!fill_(bases, rows)) std::fill(storage_.begin(), storage_.end(), uint8_t{0});
    fill = std::move(fill_);
    fill_ = nullptr;
    pending_.store(false, std::memory_order_release);
}

void MivoraPixelBuffer::dropPendingFill() {
    PixelFill fill;
    std::lock_guard<std::mutex> lock(fillMu_);
    fill = std::move(fill_);
    fill_ = nullptr;
    pending_.store(false, std::memory_order_release);
}

bool MivoraPixelBuffer::copyPlanes(uint8_t* const* dst, const size_t* dstBytesPerRow) {
    if (!dst || !dstBytesPerRow) return false;
    for (size_t i = 0; i < planeCount_; ++i)
        if (!dst[i] || dstBytesPerRow[i] < rowBytes(i)) return false;
    std::lock_guard<std::mutex> lock(fillMu_);
    bool ok = true;
    if (fill_) {
        ok = fill_(dst, dstBytesPerRow);
    } else {
        for (size_t i = 0; i < planeCount_; ++i) {
            const uint8_t* src = planes_[i].base;
            const size_t n = rowBytes(i);
            if (dstBytesPerRow[i] == planes_[i].bytesPerRow) {
                // Same layout: the plane in one go (the source's row padding is zero).
                std::memcpy(dst[i], src, n + (planes_[i].height - 1) * planes_[i].bytesPerRow);
                continue;
            }
            for (uint32_t y = 0; y < planes_[i].height; ++y)
                std::memcpy(dst[i] + y * dstBytesPerRow[i], src + y * planes_[i].bytesPerRow, n);
        }
    }
    for (size_t i = 0; i < planeCount_; ++i) {
        const size_t n = rowBytes(i), pad = dstBytesPerRow[i] - n;
        if (pad == 0) continue;
        for (uint32_t y = 0; y < planes_[i].height; ++y) std::memset(dst[i] + y * dstBytesPerRow[i] + n, 0, pad);
    }
    return ok;
}

std::shared_ptr<MivoraPixelBuffer> MivoraPixelBuffer::create(uint32_t width, uint32_t height, uint32_t pixelFormat) {
    std::shared_ptr<MivoraPixelBuffer> pb(new MivoraPixelBuffer());
    if (!pb->layout(width, height, pixelFormat)) return nullptr;
    return pb;
}

int32_t MivoraPixelBuffer::ImageFormatOf(uint32_t pixelFormat) {
    switch (pixelFormat) {
    case kMivoraPixelFormatBGRA: return 3;
    case kMivoraPixelFormatI420: return 5;
    case kMivoraPixelFormatNV12Video:
    case kMivoraPixelFormatNV12Full: return 7;
    default: return -1;
    }
}

namespace platform::media {

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(uint32_t width, uint32_t height, uint32_t pixelFormat,
                                                         size_t minimumBufferCount) {
    if (!PixelBuffer::create(width, height, pixelFormat)) return nullptr;
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(width, height, pixelFormat, minimumBufferCount));
}

struct PixelBufferPool::Slot {
    PixelBuffer buffer;
    /// True from the hand-out until its shared count is gone (the last holder, and the last weak
    /// reference, let go).
    std::atomic<bool> lent{false};
    /// Room for the hand-out's shared count, so that handing a buffer out allocates nothing.
    alignas(std::max_align_t) unsigned char countStorage[96];
};

namespace {

// Places a hand-out's shared count inside its slot. The allocator's copies share the slot, so the
// slot outlives the pool for as long as the count lives; freeing the count frees the slot for the
// next hand-out (a release store, paired with the acquire load that takes a free slot).
template <class T>
struct SlotAllocator {
    using value_type = T;
    std::shared_ptr<PixelBufferPool::Slot> slot;

    explicit SlotAllocator(std::shared_ptr<PixelBufferPool::Slot> s) noexcept : slot(std::move(s)) {}
    template <class U>
    SlotAllocator(const SlotAllocator<U>& other) noexcept : slot(other.slot) {}

    T* allocate(size_t n) {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        static_assert(sizeof(T) <= sizeof(PixelBufferPool::Slot::countStorage), "the shared count does not fit its slot");
        if (n != 1) throw std::bad_alloc();
        return reinterpret_cast<T*>(slot->countStorage);
    }
    void deallocate(T*, size_t) noexcept { slot->lent.store(false, std::memory_order_release); }

    template <class U>
    bool operator==(const SlotAllocator<U>& other) const noexcept { return slot == other.slot; }
};

}  // namespace

std::shared_ptr<PixelBuffer> PixelBufferPool::obtain() {
    std::shared_ptr<PixelBuffer> out;
    createPixelBuffer(nullptr, &out);
    return out;
}

int32_t PixelBufferPool::createPixelBuffer(const PixelBufferPoolAuxAttributes* aux, std::shared_ptr<PixelBuffer>* out) {
    if (!out) return kPixelBufferInvalidArgument;
    std::lock_guard<std::mutex> lock(mu_);
    std::shared_ptr<Slot> slot;
    for (const auto& s : slots_) {
        // Pairs with the release store of the last holder's deleter: its pixel writes are seen.
        if (!s->lent.load(std::memory_order_acquire)) {
            slot = s;
            break;
        }
    }
    if (!slot) {
        const size_t threshold = aux ? aux->allocationThreshold : 0;
        if (threshold > 0 && slots_.size() >= threshold) return kPixelBufferWouldExceedAllocationThreshold;
        slot = std::make_shared<Slot>();
        slot->buffer.layout(width_, height_, format_);
        slots_.push_back(slot);
    }
    *out = lend(std::move(slot));
    return kPixelBufferNoErr;
}

std::shared_ptr<PixelBuffer> PixelBufferPool::lend(std::shared_ptr<Slot> slot) {
    // Only createPixelBuffer() sets the flag, under the pool's lock.
    slot->lent.store(true, std::memory_order_relaxed);
    PixelBuffer* buffer = &slot->buffer;
    // The buffer lives in its slot: nothing to delete, only what a fill never run holds (it goes
    // now, not at the next hand-out). The count, placed in the slot, keeps the slot alive after
    // the pool is gone and frees it when the count goes.
    return std::shared_ptr<PixelBuffer>(
        buffer, [](PixelBuffer* b) { b->dropPendingFill(); }, SlotAllocator<PixelBuffer>(std::move(slot)));
}

void PixelBufferPool::flush() {
    std::vector<std::shared_ptr<Slot>> freed;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (size_t i = slots_.size(); i-- > 0 && slots_.size() > minimum_;) {
            // Acquire, as in createPixelBuffer(): the last holder's writes happen before the free.
            if (slots_[i]->lent.load(std::memory_order_acquire)) continue;
            freed.push_back(std::move(slots_[i]));
            slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // `freed` releases the pixels outside the lock.
}

size_t PixelBufferPool::allocatedCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return slots_.size();
}

}  // namespace platform::media
