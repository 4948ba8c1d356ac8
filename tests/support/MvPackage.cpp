/*
 * Writes a small MV package by joining strings into JSON and copying the media files next to it.
 */
#include "support/MvPackage.h"

#include <fstream>

namespace fs = std::filesystem;

namespace mivora::test {

void writeMvPackage(const fs::path& dir, const std::string& music, const fs::path& musicSource,
                    const std::vector<MvVideo>& videos, const std::vector<std::string>& effects,
                    const std::string& extra) {
    fs::create_directories(dir);
    // sep stays empty until the first entry is written, so videos and effects share one list
    // without a leading comma.
    std::string list, sep;
    int eid = 1;
    for (const MvVideo& v : videos) {
        if (!v.source.empty()) fs::copy_file(v.source, dir / v.name, fs::copy_options::overwrite_existing);
        list += sep + "{\"eid\":" + std::to_string(eid++) + ",\"video\":\"" + v.name + "\"}";
        sep = ",";
    }
    for (const std::string& e : effects) {
        list += sep + e;
        sep = ",";
    }
    if (!music.empty()) fs::copy_file(musicSource, dir / music, fs::copy_options::overwrite_existing);
    std::ofstream out(dir / "config.json");
    // extra is pasted in as it is, so a non-empty one has to end with its own comma.
    out << "{\"music\":\"" << music << "\"," << extra << "\"effects\":[" << list << "]}";
}

std::string mvEffect(int eid, const std::string& src, const std::string& filter) {
    return "{\"eid\":" + std::to_string(eid) + ",\"src\":\"" + src + "\",\"filterName\":\"" + filter + "\"}";
}

}  // namespace mivora::test
