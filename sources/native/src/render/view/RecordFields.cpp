/*
 * Stores and reads texts in render records, normally as an owning pointer and otherwise as a plain
 * string. Both readers try the boxed form first and fall back to the string member at the same
 * offset.
 */
#include "render/view/RecordFields.h"

#include <utility>

namespace korva::render {

bool putText(RenderOperation& record, size_t offset, std::string text) {
    return record.emplace<RecordText>(offset, std::make_unique<std::string>(std::move(text))) != nullptr;
}

const std::string* textAt(const RenderOperation& record, size_t offset) {
    // A box that holds no string also yields nullptr, without trying the string member.
    if (const RecordText* boxed = record.member<RecordText>(offset)) return boxed->get();
    return record.member<std::string>(offset);
}

std::string takeText(RenderOperation& record, size_t offset) {
    if (RecordText* boxed = record.member<RecordText>(offset)) {
        // The text is moved out before release() ends the member that owns it; an empty box gives
        // an empty string.
        std::string out = *boxed ? std::move(**boxed) : std::string();
        record.release(offset);
        return out;
    }
    return record.take<std::string>(offset);
}

}  // namespace korva::render
