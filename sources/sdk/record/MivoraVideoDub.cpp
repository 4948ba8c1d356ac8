#include <mivora/MivoraVideoDub.h>
#include <mivora/native/dub.h>

#include <cmath>

#include "common/Log.h"
#include "platform/file/StagedOutput.h"

namespace {
// Seconds to whole microseconds; a value that is not finite or does not fit gives 0.
int64_t micros(double seconds) {
    return std::isfinite(seconds) && std::abs(seconds) < 9.0e12 ? static_cast<int64_t>(seconds * 1000000) : 0;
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
