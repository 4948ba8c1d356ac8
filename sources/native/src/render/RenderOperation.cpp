/*
 * Creates records and ends their owning members, using the members_ list that emplace() fills.
 */
#include "render/RenderOperation.h"

namespace korva::render {

std::unique_ptr<RenderOperation> RenderOperation::create(uint32_t code, int64_t time) {
    std::unique_ptr<RenderOperation> op(new RenderOperation());
    op->setCode(code);
    op->setTime(time);
    return op;
}

RenderOperation::~RenderOperation() {
    // Members end in reverse order of construction.
    while (count_ > 0) {
        Member m = members_[--count_];
        m.destroy(bytes_ + m.offset);
    }
}

// Later entries shift down rather than swap, which keeps the construction order the destructor
// relies on. The entry leaves the list before its destructor runs, so it cannot be destroyed
// twice.
bool RenderOperation::release(size_t offset) {
    for (size_t i = 0; i < count_; ++i) {
        if (members_[i].offset != offset) continue;
        Member m = members_[i];
        for (size_t j = i + 1; j < count_; ++j) members_[j - 1] = members_[j];
        --count_;
        m.destroy(bytes_ + m.offset);
        std::memset(bytes_ + m.offset, 0, m.size);
        return true;
    }
    return false;
}

}  // namespace korva::render
