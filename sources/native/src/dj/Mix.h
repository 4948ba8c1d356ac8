// Wk::dj::Mix: mixes up to two material streams into the buffer of the pass, by a weight in
// percent, while the clock is inside its window.
//
// Threading: the mixing thread only.
#pragma once

#include <memory>
#include <vector>

#include "dj/APU.h"
#include "dj/Source.h"

namespace Wk::dj {

class Mix final : public APU {
public:
    explicit Mix(uint32_t level) : level_(level) {}

    int process(MixedList& mixed, int64_t clock) override;
    void flush() override;
    bool headExclusive() const override { return false; }

    /// Adds a material stream; false (and the stream is dropped) when two are held already.
    bool addMaterial(std::shared_ptr<Wk::common::SoundQue> stream);
    void setWeight(uint32_t percent) { weight_ = percent; }
    /// Active while start < clock < end.
    void setWindow(int64_t start, int64_t end) {
        start_ = start;
        end_ = end;
    }
    uint32_t weight() const { return weight_; }
    int materialCount() const { return static_cast<int>(materials_.size()); }

private:
    uint32_t level_;
    uint32_t weight_ = 50;
    int64_t start_ = 0;
    int64_t end_ = INT64_MAX;
    std::vector<std::unique_ptr<StreamChunks>> materials_;
    /// A chunk taken while the other stream had nothing yet: used on the next pass, not lost.
    Wk::common::SoundElement* pending_[2] = {nullptr, nullptr};
    OwnedElement silent_;
};

}  // namespace Wk::dj
