// Wk::dj::Fade: cross-fades from the older Source's buffer to the newer one's over its length.
//
// Threading: the mixing thread only.
#pragma once

#include "dj/APU.h"

namespace Wk::dj {

class Fade final : public APU {
public:
    /// Fades over `lengthUs`, ending (and removing itself) at `death`.
    Fade(int64_t lengthUs, int64_t death) : fadeLength_(lengthUs) { death_ = death; }

    int process(MixedList& mixed, int64_t clock) override;
    void flush() override {}
    bool headExclusive() const override { return true; }

private:
    int64_t fadeLength_;
};

}  // namespace Wk::dj
