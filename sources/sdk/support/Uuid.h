// Fresh random UUIDs (version 4) in canonical upper-case text form, e.g.
// "1B4E28BA-2FA1-41D2-883F-0016D3CCA427".
//
// Threading: any thread.
#pragma once

#include <string>

namespace mivora::support {

std::string NewUuidString();

}  // namespace mivora::support
