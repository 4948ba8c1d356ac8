// Wk::dj::Volume: scales the buffer of the pass by a percentage, limited to 16 bits.
//
// Threading: the mixing thread only.
#pragma once

#include "dj/APU.h"

namespace Wk::dj {

class Volume final : public APU {
public:
    explicit Volume(uint32_t level) : level_(level) {}

    int process(MixedList& mixed, int64_t clock) override;
    void flush() override {}
    bool headExclusive() const override { return false; }

    void setVolume(int32_t percent) { volume_ = percent; }
    int32_t volume() const { return volume_; }

private:
    uint32_t level_;
    int32_t volume_ = 100;
    OwnedElement silent_;
};

}  // namespace Wk::dj
