#include "common/NormalizedSample.h"

#include <cstring>

#include "common/Log.h"

namespace Wk::common {

NormalizedSample::NormalizedSample(const SoundBufferDescriptor& format)
    : chunkBytes_(format.plane0Bytes),
      plane1Bytes_(format.plane1Bytes),
      bytesPerSample_(BytesPerSample(static_cast<int32_t>(format.format))),
      channels_(format.channels),
      sampleRate_(format.sampleRate),
      planar_(IsPlanar(static_cast<int32_t>(format.format))),
      format_(format) {
    if (bytesPerSample_ != 0 && channels_ != 0 && sampleRate_ != 0) {
        const uint32_t samples = ((format.plane0Bytes + format.plane1Bytes) / bytesPerSample_) / channels_;
        chunkDuration_ = static_cast<int64_t>(1000000.0f / static_cast<float>(sampleRate_) * static_cast<float>(samples));
    } else {
        // Unusable format: pushes are refused below rather than dividing by zero.
        chunkBytes_ = 0;
    }
}

NormalizedSample::~NormalizedSample() { Reset(); }

void NormalizedSample::Reset() {
    chunks_.clear();
    ready_ = 0;
    readIndex_ = writeIndex_ = fillBytes_ = 0;
}

void NormalizedSample::Push(const SoundElement& element) {
    if (chunkBytes_ < 1) {
        WK_LOG("invlide output param\n");
        return;
    }
    if (element.eos) {
        Reserve(1);
        Chunk& c = *chunks_[writeIndex_];
        c.element.eos = true;
        ++ready_;
        writeIndex_ = (writeIndex_ + 1) % chunks_.size();
        // The partial data went out with the eos chunk; a later push starts a fresh chunk.
        fillBytes_ = 0;
        return;
    }

    const uint32_t factor = planar_ ? 1 : (channels_ == 2 ? 2 : 1);
    const uint64_t total = uint64_t{bytesPerSample_} * element.samples * factor;  // from each plane
    if (total < 1) return;
    // Enough free chunks for every byte this push takes (interleaved stereo takes twice the bytes).
    Reserve(static_cast<uint32_t>(total / chunkBytes_ + 1));

    uint64_t consumed = 0;
    while (true) {
        Chunk& c = *chunks_[writeIndex_];
        const uint64_t rest = total - consumed;
        if (fillBytes_ + rest < chunkBytes_) {
            std::memcpy(c.element.data[0] + fillBytes_, element.data[0] + consumed, rest);
            if (plane1Bytes_ != 0)
                std::memcpy(c.element.data[1] + fillBytes_, element.data[1] + consumed, rest);
            fillBytes_ += static_cast<uint32_t>(rest);
            return;
        }
        const uint32_t take = chunkBytes_ - fillBytes_;
        std::memcpy(c.element.data[0] + fillBytes_, element.data[0] + consumed, take);
        if (plane1Bytes_ != 0) std::memcpy(c.element.data[1] + fillBytes_, element.data[1] + consumed, take);
        // Stamp: the time of the byte at which this chunk began, relative to this element.
        const float startOffset = static_cast<float>(static_cast<int64_t>(consumed) - static_cast<int64_t>(fillBytes_));
        c.element.samples = chunkBytes_ / bytesPerSample_;
        c.element.pts = element.pts + static_cast<int64_t>(startOffset / static_cast<float>(bytesPerSample_) /
                                                           static_cast<float>(factor) /
                                                           static_cast<float>(sampleRate_) * 1000000.0f);
        c.element.eos = false;  // a recycled chunk may have carried an earlier end of stream
        writeIndex_ = (writeIndex_ + 1) % chunks_.size();
        fillBytes_ = 0;
        ++ready_;
        consumed += take;
        if (consumed >= total) return;
    }
}

SoundElement* NormalizedSample::Pop() {
    if (ready_ == 0) return nullptr;
    SoundElement* e = &chunks_[readIndex_]->element;
    readIndex_ = (readIndex_ + 1) % chunks_.size();
    --ready_;
    return e;
}

void NormalizedSample::Reserve(uint32_t n) {
    const int64_t free = static_cast<int64_t>(chunks_.size()) - ready_ - (fillBytes_ > 0 ? 1 : 0);
    if (free < n) Grow(static_cast<uint32_t>(n - free));
}

void NormalizedSample::Grow(uint32_t k) {
    const bool wasEmpty = chunks_.empty();
    const uint32_t R = readIndex_, W = writeIndex_;
    std::vector<std::unique_ptr<Chunk>> fresh;
    fresh.reserve(k);
    const uint32_t blockBytes = format_.plane0Bytes + format_.plane1Bytes;
    for (uint32_t i = 0; i < k; ++i) {
        auto c = std::make_unique<Chunk>();
        c->block.reset(new uint8_t[blockBytes]);
        c->element.data[0] = c->block.get();
        c->element.data[1] = c->block.get() + format_.plane0Bytes;
        c->element.samples = 1024;
        c->element.eos = false;
        fresh.push_back(std::move(c));
    }
    if (wasEmpty) {
        chunks_ = std::move(fresh);
        return;
    }
    // New empty chunks go in at the read index: between the chunk being filled and the oldest
    // unread one, so no filled or partly filled chunk changes its place in ring order.
    chunks_.insert(chunks_.begin() + R, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    const uint32_t S = static_cast<uint32_t>(chunks_.size());
    // When the write index equals the read index the ring is either empty (both move past the
    // new chunks) or full of unread chunks (the writer must land on the first new chunk, which
    // now sits at R, so only the read index moves).
    if (W > R || (W == R && ready_ == 0)) {
        writeIndex_ = (W + k) % S;
        readIndex_ = (R + k) % S;
    } else {
        readIndex_ = (R + k) % S;
    }
}

}  // namespace Wk::common
