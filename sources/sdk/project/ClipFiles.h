// The names the project store gives clip files in a task's "video" folder: "<UUID>.mp4", a
// canonical upper-case UUID. The recorder names its segments the same way; a segment takes its
// name only once it is whole (it is written under a staged temporary until then).
//
// Threading: plain functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "sdk/support/Uuid.h"

namespace mivora::project {

/// An absolute path "<videoDir>/<UUID>.mp4" of a fresh UUID; nothing is created.
inline std::string NewClipName(const std::string& videoDir) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(videoDir, ec);
    if (ec) dir = videoDir;
    return (dir / (mivora::support::NewUuidString() + ".mp4")).string();
}

/// Whether `name` (a file name) is one NewClipName gives.
inline bool IsClipName(const std::string& name) {
    if (name.size() != 40 || name.compare(36, 4, ".mp4") != 0) return false;
    for (size_t i = 0; i < 36; ++i) {
        const char c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace mivora::project
