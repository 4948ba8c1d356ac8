#include "dj/Volume.h"

#include <algorithm>

namespace Wk::dj {

int Volume::process(MixedList& mixed, int64_t clock) {
    if (death_ <= clock) return kApuRemove;
    if (mixed.empty()) {
        // Silent again every time: a later unit may have written into it.
        mixed.push_back(silent_.silent());
        return kApuNext;
    }
    Wk::common::SoundElement* e = mixed.back();
    if (!e) return level_ < 2 ? kApuRemove : kApuNext;
    auto* s = reinterpret_cast<int16_t*>(e->data[0]);
    const uint32_t n = std::min(e->samples, kApuSamples);
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t v = int64_t{s[i]} * volume_ / 100;
        s[i] = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
    }
    return kApuNext;
}

}  // namespace Wk::dj
