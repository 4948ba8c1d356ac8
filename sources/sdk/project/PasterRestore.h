// The restore functions of the project's "pasterList" items, chosen by their "pasterType":
// 1 subtitle, 2 paster, 3 caption and 4 static image are built in; other item types register
// theirs here.
//
// Threading: register during start-up, before any project is read.
#pragma once

#include <mivora/MivoraEffectPasterBase.h>

#include <cstdint>
#include <memory>

#include "sdk/project/ModelJson.h"

namespace mivora::support {

using PasterRestoreFn = std::shared_ptr<MivoraEffectPasterBase> (*)(const mivora::json::In& item);

/// Adds or replaces the restore function of an item type.
void registerPasterRestore(int64_t pasterType, PasterRestoreFn fn);

/// The item restored by the function of its "pasterType" (0 when missing); null for an element
/// that is not an object or a type without a function (such items are dropped).
std::shared_ptr<MivoraEffectPasterBase> restorePaster(const mivora::json::In& item);

}  // namespace mivora::support
