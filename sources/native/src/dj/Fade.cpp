/*
 * Replaces the last two buffers of the mixed list with one, blending the older into the newer in
 * place until the death time.
 */
#include "dj/Fade.h"

#include <algorithm>

namespace Wk::dj {

int Fade::process(MixedList& mixed, int64_t clock) {
    if (death_ <= clock || mixed.size() < 2) return kApuRemove;
    Wk::common::SoundElement* n = mixed.back();
    if (!n) return kApuRemove;
    Wk::common::SoundElement* o = mixed[mixed.size() - 2];
    mixed.resize(mixed.size() - 2);
    if (!o) {
        mixed.push_back(n);
        return kApuRemove;
    }
    if (n->samples == 0) {
        // With no new samples the older buffer passes unfaded; if both are empty, the newer one
        // does.
        mixed.push_back(o->samples != 0 ? o : n);
        return kApuNext;
    }
    auto* ns = reinterpret_cast<int16_t*>(n->data[0]);
    const auto* os = reinterpret_cast<const int16_t*>(o->data[0]);
    if (o->samples != 0 && os[0] != 0 && fadeLength_ > 0) {
        // The older buffer's share, constant within one pass: with fadeLength_ 1000000 and 250000
        // left, w is 0.25.
        const float w = static_cast<float>(death_ - clock) / static_cast<float>(fadeLength_);
        const uint32_t count = std::min({n->samples, o->samples, kApuSamples});
        for (uint32_t i = 0; i < count; ++i)
            ns[i] = static_cast<int16_t>(static_cast<float>(os[i]) * w + static_cast<float>(ns[i]) * (1.0f - w));
    }
    mixed.push_back(n);
    return kApuNext;
}

}  // namespace Wk::dj
