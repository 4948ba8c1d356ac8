// MV packages written at test time: "config.json" naming the music and one effect per video,
// with copies of the media files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mivora::test {

struct MvVideo {
    std::string name;               ///< file name inside the package
    std::filesystem::path source;   ///< copied in; empty: named but not copied (a missing video)
};

/// Writes an MV package into `dir`: "config.json" with `music` (empty: none; copied from
/// `musicSource`), one effect per video (eid 1, 2, ...) and `effects` (JSON objects, placed after
/// them), `extra` JSON members before "effects", and copies of the videos.
void writeMvPackage(const std::filesystem::path& dir, const std::string& music,
                    const std::filesystem::path& musicSource, const std::vector<MvVideo>& videos,
                    const std::vector<std::string>& effects, const std::string& extra = "");

/// One merge effect: {"eid": eid, "src": src, "filterName": filter}.
std::string mvEffect(int eid, const std::string& src, const std::string& filter);

}  // namespace mivora::test
