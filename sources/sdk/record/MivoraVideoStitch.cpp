#include <mivora/MivoraVideoStitch.h>
#include <mivora/native/stitch.h>

#include <limits>

std::shared_ptr<MivoraVideoStitch> MivoraVideoStitch::create() {
    return std::shared_ptr<MivoraVideoStitch>(new MivoraVideoStitch());
}

bool MivoraVideoStitch::stitchVideos(const std::vector<std::string>& paths, const std::string& output) const {
    if (paths.empty() || paths.size() > size_t(std::numeric_limits<int32_t>::max())) return false;
    // A NUL inside a path would silently name another file once the path is a C string.
    if (output.find('\0') != std::string::npos) return false;
    std::vector<const char*> list;
    list.reserve(paths.size());
    for (const auto& p : paths) {
        if (p.find('\0') != std::string::npos) return false;
        list.push_back(p.c_str());
    }
    return videoStitch(list.data(), int32_t(list.size()), output.c_str()) == 0;
}
