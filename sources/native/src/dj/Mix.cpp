/*
 * Blends one or two material streams into the last element of the pass's list, in place.
 * addMaterial fills the streams; process takes one chunk from each of them before it touches the
 * sound, and pending_ keeps a chunk across passes until the set is complete. The base is altered
 * only inside the time window.
 */
#include "dj/Mix.h"

#include <algorithm>

#include "common/Log.h"

namespace Wk::dj {

bool Mix::addMaterial(std::shared_ptr<Wk::common::SoundQue> stream) {
    if (materials_.size() >= 2) {
        WK_LOG("danger: only permit 2 material streams\n");
        return false;
    }
    materials_.push_back(std::make_unique<StreamChunks>(std::move(stream)));
    return true;
}

int Mix::process(MixedList& mixed, int64_t clock) {
    if (death_ > 0 && death_ <= clock) return kApuRemove;
    if (clock <= start_ || clock >= end_) return kApuNext;
    // The silent base must be silent every time it goes in: a previous pass mixed into it.
    if (mixed.empty()) mixed.push_back(silent_.silent());
    Wk::common::SoundElement* base = mixed.back();
    if (!base) return level_ < 2 ? kApuRemove : kApuNext;
    if (materials_.empty()) return kApuNext;

    for (size_t i = 0; i < materials_.size(); ++i) {
        // A held chunk stays valid because its stream is not read again until the chunk has been
        // used.
        if (!pending_[i]) pending_[i] = materials_[i]->next();
        if (!pending_[i]) return kApuNotReady;
        if (pending_[i]->eos) return kApuRemove;
        pending_[i]->pts = clock;
    }
    Wk::common::SoundElement* m[2] = {pending_[0], pending_[1]};
    pending_[0] = pending_[1] = nullptr;
    const uint32_t n = std::min(base->samples, kApuSamples);
    if (n == 0 || m[0]->samples == 0) return kApuNext;
    auto* b = reinterpret_cast<int16_t*>(base->data[0]);
    const auto* m0 = reinterpret_cast<const int16_t*>(m[0]->data[0]);
    const int32_t w = static_cast<int32_t>(weight_);
    if (!m[1]) {
        for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<int16_t>(b[i] + ((m0[i] - b[i]) * w) / 100);
        return kApuNext;
    }
    const auto* m1 = reinterpret_cast<const int16_t*>(m[1]->data[0]);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t s = std::clamp<int32_t>(int32_t{m0[i]} + m1[i], -32767, 32767);
        // With b 1000, s 3000 and weight 50 this gives 1000 + 2000 * 50 / 100 = 2000; weight 0
        // keeps the base and 100 replaces it.
        b[i] = static_cast<int16_t>(b[i] + ((s - b[i]) * w) / 100);
    }
    return kApuNext;
}

void Mix::flush() {
    // The chunks are valid only until their stream is flushed, so the pointers go first.
    pending_[0] = pending_[1] = nullptr;
    for (auto& m : materials_) m->flush();
}

}  // namespace Wk::dj
