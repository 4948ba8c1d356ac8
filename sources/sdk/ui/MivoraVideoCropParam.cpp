/*
 * Creates the parameters for a cutting job, starting from defaults that the longer factories
 * overwrite.
 */
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraVideoCropParam.h>

#include <filesystem>

// Only composes the default path under the home directory; no file or folder is created here.
// Objects that keep this default share one output file.
MivoraVideoCropParam::MivoraVideoCropParam()
    : outputPath_((std::filesystem::path(MivoraPathManager::homeDirectory()) / "Documents/mivora_video_cut.mp4")
                      .string()) {}

std::shared_ptr<MivoraVideoCropParam> MivoraVideoCropParam::create() {
    return std::shared_ptr<MivoraVideoCropParam>(new MivoraVideoCropParam());
}

std::shared_ptr<MivoraVideoCropParam> MivoraVideoCropParam::recordConfigWithVideoRatio(int64_t ratio,
                                                                                       int64_t size) {
    auto param = create();
    param->ratio_ = ratio;
    param->size_ = size;
    return param;
}

// The arguments are stored as given. Several neighbours have the same integer type, so a swapped
// pair still compiles; keep the order in step with the header.
std::shared_ptr<MivoraVideoCropParam> MivoraVideoCropParam::recordConfigWithVideoRatio(
    int64_t ratio, int64_t size, const std::string& outputPath, double minDuration, double maxDuration,
    int64_t cutMode, int64_t videoQuality, int64_t encodeMode, int32_t fps, int32_t gop) {
    auto param = recordConfigWithVideoRatio(ratio, size);
    param->outputPath_ = outputPath;
    param->minDuration_ = minDuration;
    param->maxDuration_ = maxDuration;
    param->cutMode_ = cutMode;
    param->videoQuality_ = videoQuality;
    param->encodeMode_ = encodeMode;
    param->fps_ = fps;
    param->gop_ = gop;
    return param;
}
