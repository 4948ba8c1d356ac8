#include <mivora/MivoraVideoDub.h>
#include <mivora/native/dub.h>

#include <cmath>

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

int32_t MivoraVideoDub::start(const std::string& outputPath) { return videoDubStart(handle_, outputPath.c_str()); }

void MivoraVideoDub::cancel() { videoDubCancel(handle_); }
