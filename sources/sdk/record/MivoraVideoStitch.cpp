#include <mivora/MivoraVideoStitch.h>

#include <limits>

#include "common/Log.h"
#include "muxer/VideoStitcher.h"
#include "platform/file/StagedOutput.h"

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
    // The stitcher keeps what it wrote before a failure: it writes a temporary beside the output,
    // which becomes the output only once whole.
    platform::file::StagedOutput staged;
    if (!staged.open(output)) {
        WK_LOGE("stitchVideos: cannot write %s: %s\n", output.c_str(), staged.reason().c_str());
        return false;
    }
    std::string why;
    if (const int rv = videoStitch(list.data(), int32_t(list.size()), staged.tempPath().c_str(), why); rv != 0) {
        // The stitcher's reason names the inputs that differ, the input or the write that failed, and why.
        if (why.empty()) why = "the stitcher failed";
        WK_LOGE("stitchVideos: %s not written: %s (%d)\n", output.c_str(), why.c_str(), rv);
        return false;
    }
    if (!staged.commit()) {
        WK_LOGE("stitchVideos: cannot write %s: %s\n", output.c_str(), staged.reason().c_str());
        return false;
    }
    return true;
}
