// The log level an environment text names (MIVORA_LOG_LEVEL, read when the first line is logged).
//
// Threading: a pure function; any thread.
#pragma once

#include <optional>

#include <mivora/native/error_log.h>

namespace Wk::common {

/// The level `text` names: "error", "warning" (or "warn"), "info", "debug", in any case, or the
/// level's number (100 to 400). Nothing for null or any other text.
std::optional<WkLogLevel> LogLevelFromText(const char* text);

}  // namespace Wk::common
