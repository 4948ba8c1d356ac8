/*
 * Creates the parameters for a recording job, starting from defaults that the longer factories
 * overwrite.
 */
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraVideoRecordParam.h>

#include <filesystem>

// Composes the default path only, without touching the disk. Its file name differs from the
// cutting default, so a recording and a cut that both use defaults do not share an output file.
MivoraVideoRecordParam::MivoraVideoRecordParam()
    : outputPath_((std::filesystem::path(MivoraPathManager::homeDirectory()) / "Documents/mivora_video_record.mp4")
                      .string()) {}

std::shared_ptr<MivoraVideoRecordParam> MivoraVideoRecordParam::create() {
    return std::shared_ptr<MivoraVideoRecordParam>(new MivoraVideoRecordParam());
}

std::shared_ptr<MivoraVideoRecordParam> MivoraVideoRecordParam::recordConfigWithVideoRatio(int64_t ratio,
                                                                                           int64_t size) {
    auto param = create();
    param->ratio_ = ratio;
    param->size_ = size;
    return param;
}

// Sets ratio and size through the short form, then replaces the other defaults, the output path
// included. `position` and `trochMode` are neighbours of the same type, so the compiler does not
// notice them swapped.
std::shared_ptr<MivoraVideoRecordParam> MivoraVideoRecordParam::recordConfigWithVideoRatio(
    int64_t ratio, int64_t size, int64_t position, int64_t trochMode, bool beautifyStatus, int32_t beautifyValue,
    const std::string& outputPath, double minDuration, double maxDuration, int64_t videoQuality, int64_t encodeMode,
    int32_t fps, int32_t gop) {
    auto param = recordConfigWithVideoRatio(ratio, size);
    param->position_ = position;
    param->torchMode_ = trochMode;
    param->beautifyStatus_ = beautifyStatus;
    param->beautifyValue_ = beautifyValue;
    param->outputPath_ = outputPath;
    param->minDuration_ = minDuration;
    param->maxDuration_ = maxDuration;
    param->videoQuality_ = videoQuality;
    param->encodeMode_ = encodeMode;
    param->fps_ = fps;
    param->gop_ = gop;
    return param;
}
