// Wk::dj::Rate: changes speed and pitch together by resampling 44100 Hz to 44100 / factor Hz
// (played back at 44100 Hz the sound runs `factor` times as fast).
//
// Threading: the mixing thread only.
#pragma once

#include "decoder/SoundConversion.h"
#include "dj/APU.h"

namespace Wk::dj {

class Rate final : public APU {
public:
    explicit Rate(uint32_t level) : level_(level) {}

    /// 0, or -1 for a factor not above 0 (the earlier setting stays).
    int setRate(float factor);
    /// Whether setRate takes `factor` (above 0; NaN is not).
    static constexpr bool factorAccepted(float factor) { return factor > 0.0f; }
    int process(MixedList& mixed, int64_t clock) override;
    /// Releases the converter; a unit without one passes its input through.
    void flush() override;
    /// Its partial output and what the converter holds go; the factor stays.
    void discard(const Wk::common::SoundQue* stream) override;
    bool headExclusive() const override { return false; }

    uint32_t outRate() const { return outRate_; }
    bool ready() const { return conversion_.valid(); }

private:
    /// Converts `in` (or only drains when null) into the rest of the own element.
    int convertInto(const Wk::common::SoundElement* in);
    /// Takes `in` into the converter without output: it waits there for the next pass.
    void stash(const Wk::common::SoundElement* in);

    uint32_t level_;
    uint32_t outRate_ = 44100;
    uint32_t filled_ = 0;
    Wk::decoder::SoundConversion conversion_;
    OwnedElement out_;
};

}  // namespace Wk::dj
