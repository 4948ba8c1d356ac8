#include <mivora/MivoraVideoDub.h>
#include <mivora/native/dub.h>

#include <algorithm>
#include <cmath>

#include "common/Log.h"
#include "platform/file/StagedOutput.h"

namespace {
// Seconds to whole microseconds, truncated; a value past 9e12 s is held there. A value that is not
// finite gives -1, which the job refuses as a window.
int64_t micros(double seconds) {
    if (!std::isfinite(seconds)) return -1;
    return static_cast<int64_t>(std::clamp(seconds, -9.0e12, 9.0e12) * 1000000);
}
}  // namespace

std::shared_ptr<MivoraVideoDub> MivoraVideoDub::create() {
    std::shared_ptr<MivoraVideoDub> dub(new MivoraVideoDub());
    dub->handle_ = videoDubCreate();
    return dub;
}

MivoraVideoDub::~MivoraVideoDub() { videoDubDestroy(handle_); }

int32_t MivoraVideoDub::setVideoPath(const std::string& path) { return videoDubSetVideoPath(handle_, path.c_str()); }

int32_t MivoraVideoDub::setDubPath(const std::string& path, double start, double duration) {
    return videoDubSetDubPath(handle_, path.c_str(), micros(start), micros(duration), true);
}

int32_t MivoraVideoDub::start(const std::string& outputPath) {
    // Written under a temporary of its own beside the output, which takes its name once whole.
    platform::file::StagedOutput staged;
    if (!staged.open(outputPath)) {
        WK_LOGE("dub: cannot write %s: %s\n", outputPath.c_str(), staged.reason().c_str());
        return -2;
    }
    const int32_t rv = videoDubStart(handle_, staged.tempPath().c_str());
    if (rv != 0) return rv;  // the stage removes what the job left
    if (!staged.commit()) {
        WK_LOGE("dub: cannot write %s: %s\n", outputPath.c_str(), staged.reason().c_str());
        return -2;
    }
    return 0;
}

void MivoraVideoDub::cancel() { videoDubCancel(handle_); }
