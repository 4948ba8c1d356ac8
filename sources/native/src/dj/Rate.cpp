/*
 * Resamples mono 16-bit sound and hands it on in blocks of kApuSamples. Each pass first drains
 * what the converter still holds, and reads the list's last element for output only if that did
 * not fill the block. filled_ carries a partial block in out_ from pass to pass, and setRate has
 * to succeed before any sound is changed.
 */
#include "dj/Rate.h"

#include <algorithm>

#include "common/Log.h"

namespace Wk::dj {

int Rate::setRate(float factor) {
    if (!factorAccepted(factor)) {
        WK_LOG("failed to setRate: %f\n", static_cast<double>(factor));
        return -1;
    }
    // Cut to whole hertz: factor 1.5 gives 29400 and factor 2 gives 22050. A factor above 44100
    // gives 0 and is refused below.
    const auto rate = static_cast<uint32_t>(44100.0f / factor);
    if (rate < 1 || conversion_.init(1, 44100, Wk::common::kSampleFormatS16, 1, static_cast<int>(rate),
                                     Wk::common::kSampleFormatS16) != 0) {
        WK_LOG("failed to setRate: %f\n", static_cast<double>(factor));
        return -1;
    }
    // Stored only once the converter accepted it, since discard builds its new converter from this
    // value.
    outRate_ = rate;
    return 0;
}

void Rate::flush() { conversion_.release(); }

void Rate::discard(const Wk::common::SoundQue*) {
    filled_ = 0;
    // A new converter for the same rates holds nothing.
    if (conversion_.valid() && conversion_.init(1, 44100, Wk::common::kSampleFormatS16, 1, static_cast<int>(outRate_),
                                                Wk::common::kSampleFormatS16) != 0)
        WK_LOG("failed to setRate: %f\n", 44100.0 / outRate_);
}

int Rate::convertInto(const Wk::common::SoundElement* in) {
    // Output goes behind the samples gathered so far, and the room shrinks by the same amount.
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(out_.samples() + filled_)};
    const int room = static_cast<int>(kApuSamples - filled_);
    int n;
    if (in) {
        const uint8_t* src[1] = {in->data[0]};
        n = conversion_.convert(out, room, src, static_cast<int>(std::min(in->samples, kApuSamples)));
    } else {
        n = conversion_.takeBuffered(out, room);
    }
    if (n > 0) filled_ += static_cast<uint32_t>(n);
    return n;
}

void Rate::stash(const Wk::common::SoundElement* in) {
    uint8_t* none[1] = {reinterpret_cast<uint8_t*>(out_.samples())};
    const uint8_t* src[1] = {in->data[0]};
    // An output room of 0 keeps the finished block in out_ intact, which process has yet to hand
    // on.
    conversion_.convert(none, 0, src, static_cast<int>(std::min(in->samples, kApuSamples)));
}

int Rate::process(MixedList& mixed, int64_t clock) {
    if (death_ <= clock) return kApuRemove;
    if (!conversion_.valid()) return kApuNext;  // no converter: the sound passes unchanged
    convertInto(nullptr);
    if (filled_ >= kApuSamples) {
        // Full from what the converter held: fresh input of this pass waits inside the
        // converter instead of being left behind in the list.
        if (!mixed.empty() && mixed.back()) {
            stash(mixed.back());
            mixed.pop_back();
        }
        filled_ = 0;
        out_.element.pts = clock;
        out_.element.samples = kApuSamples;
        out_.element.eos = false;
        mixed.push_back(&out_.element);
        return kApuProduced;
    }
    if (mixed.empty()) return kApuNeedInput;
    Wk::common::SoundElement* in = mixed.back();
    if (!in) return level_ < 2 ? kApuRemove : kApuNext;
    convertInto(in);
    mixed.pop_back();
    // At factor 2 an input of 1024 samples yields about 512, so a block takes about two inputs. At
    // factor 0.5 it yields about 2048, and the surplus is drained on the next pass.
    if (filled_ < kApuSamples) return kApuNeedInput;
    filled_ = 0;
    out_.element.pts = clock;
    out_.element.samples = kApuSamples;
    out_.element.eos = false;
    mixed.push_back(&out_.element);
    return kApuProduced;
}

}  // namespace Wk::dj
